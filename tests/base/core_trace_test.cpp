// The trace: masks decide what is kept, the host's sink receives it, a trace that is off writes and
// formats nothing, and scopes write their exit record on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "txvexception.h"
#include "txvtrace.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Kept {
    unsigned int component;
    std::string file;  // "(null)" for none
    unsigned long line;
    unsigned int level;
    std::string text;
};

// Points the process-wide trace at a recording sink and restores it afterwards.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { trace().setSink(&TraceTest::receive, this); }
    void TearDown() override {
        trace().disable();
        trace().setSink(nullptr, nullptr);
    }
    static TXVTrace& trace() { return *TXVTrace::s_defaultTracePtr; }
    static void receive(void* context, const TXVTrace::Record& r) {
        static_cast<TraceTest*>(context)->kept.push_back({r.component, r.file != nullptr ? r.file : "(null)",
                                                          r.line, r.level, std::string(r.text, r.length)});
    }
    std::vector<Kept> kept;
};

TEST_F(TraceTest, MasksDecideWhatIsKept) {
    struct Case {
        bool on;
        unsigned int componentMask, levelMask, component, level;
        int result;
    };
    for (const Case& c : {Case{true, 0x200, 0x1, 0x200, 0x1, 1}, Case{true, 0x4200, 0x3, 0x4000, 0x2, 1},
                          Case{true, 0x200, 0x1, 0x4000, 0x1, 0}, Case{true, 0x200, 0x1, 0x200, 0x2, 0},
                          Case{false, TXVTrace::kAllBits, TXVTrace::kAllBits, 0x200, 0x1, 0}}) {
        kept.clear();
        trace().enable(c.componentMask, c.levelMask);
        if (!c.on) trace().disable();
        EXPECT_EQ(TXVTrace::write("f", 1, c.component, c.level, "text"), c.result);
        EXPECT_EQ(trace().write(c.component, "f", 1, c.level, "text", 4), c.result);
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(2 * c.result));
        EXPECT_EQ(trace().wouldWrite(c.component, c.level), c.result == 1);
    }
}

TEST_F(TraceTest, EachFormKeepsOneRecordWithItsFields) {
    trace().enable();
    std::ostringstream stream;
    stream << "C_Logout(" << 5u << ")";
    EXPECT_EQ(trace().write("pkcs11/src/pkcs11client", 12, 0x200, 1, stream), 1);
    EXPECT_EQ(trace().write(0x4000, nullptr, 0, 1, "ab\0cd", 5), 1);  // the length counts, not a NUL
    EXPECT_EQ(TXVTrace::write("x", 3, 0x200, 1, nullptr), 0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "C_Logout(5)");
    EXPECT_EQ(kept[0].file, "pkcs11/src/pkcs11client");
    EXPECT_EQ(kept[0].line, 12u);
    EXPECT_EQ(kept[0].component, 0x200u);
    EXPECT_EQ(kept[1].text, std::string("ab\0cd", 5));
    EXPECT_EQ(kept[1].file, "(null)");
}

TEST_F(TraceTest, ScopeWritesEntryAndExitAlsoWhenAnExceptionLeaves) {
    trace().enable(0x200, TXVTrace::kLevelEntry | TXVTrace::kLevelExit);
    EXPECT_THROW(
        {
            TXVTraceScope scope(0x200, "pkcs11/src/pkcs11client", "PKCS11Client::logout", 40);
            throw std::runtime_error("leaves");
        },
        std::runtime_error);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].level, TXVTrace::kLevelEntry);
    EXPECT_EQ(kept[0].file, "pkcs11/src/pkcs11client");
    EXPECT_EQ(kept[0].line, 40u);
    EXPECT_EQ(kept[0].text, "PKCS11Client::logout");
    EXPECT_EQ(kept[1].level, TXVTrace::kLevelExit);
    EXPECT_EQ(kept[1].file, "(null)");
    EXPECT_EQ(kept[1].line, 0u);
    EXPECT_EQ(kept[1].text, "PKCS11Client::logout");
}

TEST_F(TraceTest, OffWritesAndFormatsNothing) {
    // The default sink formats every record it is given; with the trace off it must see none.
    trace().setSink(nullptr, nullptr);
    trace().enable(0x4000, 1);
    trace().disable();
    ::testing::internal::CaptureStderr();
    { TXVTraceScope scope(0x200, "f", "name"); }
    EXPECT_EQ(TXVTrace::write("f", 1, 0x200, 1, "text"), 0);
    std::ostringstream stream("text");
    EXPECT_EQ(trace().write("f", 1, 0x200, 1, stream), 0);
    TXVException("f", 1, TXVError::BadArgument, "bad").trace("f", 2, 0x200, trace());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TraceTest, DefaultSinkWritesOneLinePerRecordToStandardError) {
    trace().setSink(nullptr, nullptr);
    trace().enable();
    ::testing::internal::CaptureStderr();
    TXVTrace::write("pkcs11/src/pkcs11client", 118, 0x200, TXVTrace::kLevelEntry, "PKCS11Client::logout");
    TXVTrace::write(nullptr, 0, 0x200, 1, "two\nlines");
    const std::string out = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_THAT(lines[0], StartsWith("txv "));
    EXPECT_THAT(lines[0], HasSubstr(" 00000200 80000000 pkcs11/src/pkcs11client:118 PKCS11Client::logout"));
    EXPECT_THAT(lines[1], HasSubstr(" 00000200 00000001 two lines"));
}

TEST_F(TraceTest, RecordsFromManyThreadsAllArriveWhileTheSinkChanges) {
    trace().enable();
    constexpr int kThreads = 8;
    constexpr int kRecords = 500;
    std::vector<std::thread> writers;
    writers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < kRecords; ++i) TXVTrace::write("f", 1, 0x200, 1, "record");
        });
    }
    // Setting the same sink again takes the sink's lock while records are being written.
    for (int i = 0; i < 100; ++i) trace().setSink(&TraceTest::receive, this);
    for (auto& w : writers) w.join();
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
