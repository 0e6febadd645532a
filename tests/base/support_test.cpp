// The test environment itself: the tools and the token that every later judgement relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "support/testsupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using txvtest::runTool;

TEST(Environment, PointsAtThisBuildAndSourceTree) {
    EXPECT_TRUE(std::filesystem::is_directory(txvtest::libDir())) << txvtest::libDir();
    // Looking for a known file, not just a directory, shows that the path leads to the root of the
    // source tree.
    EXPECT_TRUE(std::filesystem::exists(txvtest::sourceDir() / "tests" / "support" / "testsupport.h"))
        << txvtest::sourceDir();
    EXPECT_TRUE(std::filesystem::is_directory(txvtest::tmpRoot())) << txvtest::tmpRoot();
}

TEST(Tools, OpenSslReportsItsVersion) {
    txvtest::requireTool("openssl");
    const auto version = runTool({"openssl", "version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_THAT(version.out, HasSubstr("OpenSSL"));
}

TEST(Tools, InputAndOutputLargerThanAPipeSurviveARoundTrip) {
    // One mebibyte of input becomes about 1.4 million characters of base64, far more than a pipe
    // holds. A runner that wrote all its input before reading any output would hang here.
    std::string data(1 << 20, '\0');
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());

    const auto encoded = runTool({"openssl", "base64"}, data);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    const auto decoded = runTool({"openssl", "base64", "-d"}, encoded.out);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out.size(), data.size());
    // Compared as a plain condition, so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(decoded.out == data);
}

// A tool that runs and fails is reported through its result, not by an exception; only a tool that
// cannot be found throws.
TEST(Tools, FailureGivesTheExitCodeAndTheErrorText) {
    const auto failed = runTool({"openssl", "dgst", "-sha256", "/nonexistent/input"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_THAT(failed.err, HasSubstr("/nonexistent/input"));
    EXPECT_TRUE(failed.out.empty());
}

TEST(Tools, MissingToolThrowsInsteadOfSkipping) {
    EXPECT_THROW(txvtest::requireTool("txv-no-such-tool"), std::runtime_error);
    EXPECT_THROW(runTool({"txv-no-such-tool", "--help"}), std::runtime_error);
}

TEST(TempDir, LivesUnderTheTestRootAndIsRemovedWithItsContent) {
    std::filesystem::path kept;
    {
        txvtest::TempDir dir;
        // Copied, because the path has to be examined after the directory object is gone.
        kept = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        EXPECT_EQ(kept.parent_path(), txvtest::tmpRoot());
        std::filesystem::create_directory(kept / "sub");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the directory is removed.
        std::ofstream(kept / "sub" / "file") << "content";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(SoftHsmToken, ShowSlotsListsTheTokenInItsSlot) {
    txvtest::SoftHsmToken token({.label = "support-check"});
    const auto slots = runTool({"softhsm2-util", "--show-slots"});
    ASSERT_EQ(slots.exitCode, 0) << slots.err;
    // The line break closes the number, so that slot 12 is not found in "Slot 123".
    EXPECT_THAT(slots.out, HasSubstr("Slot " + std::to_string(token.slotId()) + "\n"));
    EXPECT_THAT(slots.out, HasSubstr("support-check"));
}

TEST(SoftHsmToken, ModuleSlotAndUserPinOpenTheTokenForAnIndependentTool) {
    txvtest::requireTool("pkcs11-tool");
    txvtest::SoftHsmToken token;
    auto login = [&](const std::string& pin) {
        return runTool({"pkcs11-tool", "--module", token.modulePath().string(), "--slot",
                        std::to_string(token.slotId()), "--login", "--pin", pin, "--list-objects"});
    };

    const auto good = login(token.userPin());
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_THAT(good.err, Not(HasSubstr("CKR_PIN_INCORRECT")));

    // An added digit makes the PIN differ from the right one whatever that is. The failure proves
    // that the token really checks the PIN, which gives the successful login above its meaning.
    const auto wrong = login(token.userPin() + "0");
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_THAT(wrong.out + wrong.err, HasSubstr("CKR_PIN_INCORRECT"));
}

}  // namespace
