#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pkcs11trace.h"
#include "support/toolkit.h"

namespace {

constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/traceunit"};

TEST(TraceUnit, RecordsCarryTheUnitTheComponentAndTheCallersLine) {
    txvtest::TraceCapture capture;
    const unsigned long first = __LINE__ + 1;
    kUnit.info("a line of text");
    std::ostringstream built;
    built << "a line of " << 2 << " parts";
    kUnit.info(built);

    const std::vector<txvtest::TraceRecord> records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string texts[] = {"a line of text", "a line of 2 parts"};
    const unsigned long lines[] = {first, first + 3};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].component, txvtest::kPlugInComponent);
        EXPECT_EQ(records[i].level, TXVTrace::kLevelInfo);
        EXPECT_EQ(records[i].file, "./pkcs11/src/traceunit");
        EXPECT_EQ(records[i].line, lines[i]);
        EXPECT_EQ(records[i].text, texts[i]);
    }
}

TEST(TraceUnit, FailuresCarryTheUnitTheCodeTheMessageAndTheCallersLine) {
    unsigned long line = 0;
    try {
        line = __LINE__ + 1;
        kUnit.fail(TXVError::BadArgument, "a bad argument");
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_STREQ(e.getFile(), "./pkcs11/src/traceunit");
        EXPECT_EQ(e.getLine(), line);
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
        EXPECT_STREQ(e.getMessage().c_str(), "a bad argument");
        EXPECT_FALSE(e.hasReturnValue());
    }
    try {
        line = __LINE__ + 1;
        kUnit.refuse("not offered");
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getLine(), line);
        EXPECT_EQ(e.getError(), TXVError::NotSupported);
        EXPECT_STREQ(e.getMessage().c_str(), "not offered");
    }
}

}  // namespace
