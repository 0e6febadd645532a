/*
 * Tests the getpid() verdict in two layers: a table feeds release strings straight to the parser,
 * then the full check runs with a uname replacement passed in, so its answer does not depend on
 * the machine. The full check is judged by its return value and by the trace records it leaves,
 * which a capture collects and a helper sorts out by level. A capture has to exist before the
 * check runs, since the records are read from it afterwards. Only the last call of the file asks
 * the real kernel.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>
#include <vector>

#include "clienttest.h"
#include "getpidtest.h"

namespace {

TEST(GetpidTest, KernelReleases) {
    struct Case {
        const char* release;
        bool broken;
    };
    // The boundary lies between 2.5.35 and 2.5.36. Missing parts count against a release only when
    // they matter: "2.5" is broken, while "2.6" and "3" are already past the boundary. Text that
    // does not parse, such as "2.5.x" or an empty string, counts as broken.
    const Case cases[] = {
        {"2.4.21", true},
        {"2.5.35", true},
        {"1.2.13", true},
        {"0.99.15", true},
        {"2", true},
        {"2.5", true},
        {"2.", true},
        {"", true},
        {"linux", true},
        {"2.5.x", true},
        {"2.5.36", false},
        {"2.5.36-custom", false},
        {"2.6", false},
        {"2.6.32", false},
        {"3", false},
        {"3.10.0", false},
        {"4.18.0-80.el8", false},
        {"6.1.0-18-amd64", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isGetpidBrokenRelease(c.release), c.broken) << '"' << c.release << '"';
}

// The texts of the records of one level.
std::vector<std::string> textsAt(const clienttest::TraceCapture& trace, unsigned int level) {
    // Record order is kept, so the comparisons below also check the sequence of the messages.
    std::vector<std::string> texts;
    for (const clienttest::Record& r : trace.records()) {
        if (r.level == level) texts.push_back(r.text);
    }
    return texts;
}

// Leaves the structure unfilled, so the verdict must come from the return code alone.
int failingUname(struct utsname*) { return -1; }

int oldKernel(struct utsname* names) {
    std::strcpy(names->release, "2.4.21-4.EL");
    return 0;
}

int newKernel(struct utsname* names) {
    std::strcpy(names->release, "5.10.0");
    return 0;
}

// Entry and exit are each traced exactly once on the failure path too.
TEST(GetpidTest, FailingUnameCountsAsBrokenAndSaysSo) {
    clienttest::TraceCapture trace;
    EXPECT_TRUE(runGetpidTest(failingUname));
    EXPECT_EQ(textsAt(trace, TXVTrace::kLevelInfo),
              (std::vector<std::string>{"Error: Unable to determine Linux kernel version!",
                                        "NOTE: getpid() is broken when using pthreads."}));
    EXPECT_EQ(textsAt(trace, TXVTrace::kLevelEntry), std::vector<std::string>{"getpidBroken"});
    EXPECT_EQ(textsAt(trace, TXVTrace::kLevelExit), std::vector<std::string>{"getpidBroken"});
}

// The inner block destroys the first capture before the second is made, so each comparison sees
// the records of one run.
TEST(GetpidTest, VerdictFollowsTheRunningRelease) {
    {
        clienttest::TraceCapture trace;
        EXPECT_TRUE(runGetpidTest(oldKernel));
        EXPECT_EQ(textsAt(trace, TXVTrace::kLevelInfo),
                  std::vector<std::string>{"NOTE: getpid() is broken when using pthreads."});
    }
    clienttest::TraceCapture trace;
    EXPECT_FALSE(runGetpidTest(newKernel));
    EXPECT_EQ(textsAt(trace, TXVTrace::kLevelInfo),
              std::vector<std::string>{"NOTE: getpid() is POSIX compliant."});
    // This machine's own kernel is a modern one.
    EXPECT_FALSE(runGetpidTest());
}

}  // namespace
