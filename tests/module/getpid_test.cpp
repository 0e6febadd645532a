#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>
#include <vector>

#include "getpidtest.h"
#include "txvtrace.h"

namespace {

TEST(GetpidTest, KernelReleases) {
    struct Case {
        const char* release;
        bool broken;
    };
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

// Collects the trace records the test makes.
class TraceCapture {
public:
    TraceCapture() {
        TXVTrace::s_defaultTracePtr->setSink(&TraceCapture::sink, this);
        TXVTrace::s_defaultTracePtr->enable();
    }
    ~TraceCapture() {
        TXVTrace::s_defaultTracePtr->disable();
        TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines(unsigned int level) const {
        std::vector<std::string> out;
        for (const auto& r : records_) {
            if (r.level == level) out.push_back(r.text);
        }
        return out;
    }

private:
    struct Kept {
        unsigned int level;
        std::string text;
    };
    static void sink(void* context, const TXVTrace::Record& record) {
        static_cast<TraceCapture*>(context)->records_.push_back(
            {record.level, std::string(record.text, record.length)});
    }
    std::vector<Kept> records_;
};

int failingUname(struct utsname*) { return -1; }

int oldKernel(struct utsname* names) {
    std::strcpy(names->release, "2.4.21-4.EL");
    return 0;
}

int newKernel(struct utsname* names) {
    std::strcpy(names->release, "5.10.0");
    return 0;
}

TEST(GetpidTest, FailingUnameCountsAsBrokenAndSaysSo) {
    TraceCapture trace;
    EXPECT_TRUE(runGetpidTest(failingUname));
    EXPECT_EQ(trace.lines(TXVTrace::kLevelInfo),
              (std::vector<std::string>{"Error: Unable to determine Linux kernel version!",
                                        "NOTE: getpid() is broken when using pthreads."}));
    EXPECT_EQ(trace.lines(TXVTrace::kLevelEntry), std::vector<std::string>{"getpidBroken"});
    EXPECT_EQ(trace.lines(TXVTrace::kLevelExit), std::vector<std::string>{"getpidBroken"});
}

TEST(GetpidTest, VerdictFollowsTheRunningRelease) {
    {
        TraceCapture trace;
        EXPECT_TRUE(runGetpidTest(oldKernel));
        EXPECT_EQ(trace.lines(TXVTrace::kLevelInfo),
                  std::vector<std::string>{"NOTE: getpid() is broken when using pthreads."});
    }
    TraceCapture trace;
    EXPECT_FALSE(runGetpidTest(newKernel));
    EXPECT_EQ(trace.lines(TXVTrace::kLevelInfo),
              std::vector<std::string>{"NOTE: getpid() is POSIX compliant."});
    // This machine's own kernel is a modern one.
    EXPECT_FALSE(runGetpidTest());
}

}  // namespace
