// The string streams hand out one C-string copy, renewed only after it was marked stale.
#include <gtest/gtest.h>

#include <iomanip>
#include <string>

#include "txvstrstream.h"

namespace {

TEST(StrStream, StrHandsOutOneCopyUntilItIsMarkedStale) {
    txvstrstream::ostrstream out;
    out << "txv_load_library(\""
        << "/no/such.so"
        << "\")";
    const char* first = out.str();
    EXPECT_STREQ(first, "txv_load_library(\"/no/such.so\")");
    EXPECT_EQ(out.str(), first);

    out << " more";
    EXPECT_STREQ(out.str(), "txv_load_library(\"/no/such.so\")") << "the copy is still current";

    out.freeze(false);
    EXPECT_STREQ(out.str(), "txv_load_library(\"/no/such.so\") more");
}

TEST(StrStream, EmptyOrFrozenBeforeAnyCopyStillGivesText) {
    txvstrstream::ostrstream empty;
    ASSERT_NE(empty.str(), nullptr);
    EXPECT_STREQ(empty.str(), "");

    txvstrstream::strstream version;
    version << "Cryptoki version: " << 2 << "." << std::setw(2) << std::setfill('0') << 1;
    version.freeze(true);
    EXPECT_STREQ(version.str(), "Cryptoki version: 2.01");
}

}  // namespace
