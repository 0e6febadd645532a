#include "getpidtest.h"

#include <cstdlib>

#include "pkcs11trace.h"
#include "txvplatform.h"

bool g_getpidBroken = false;

namespace {

using p11trace::kComponent;
constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11global"};

// 2.5.36 is the first release whose getpid answers the same in every thread of a process.
constexpr long kFixedMajor = 2;
constexpr long kFixedMinor = 5;
constexpr long kFixedPatch = 36;

// Reads the number that follows the dot at text and moves text past it; false when text is not at a
// dot.
bool numberAfterDot(const char*& text, long& number) {
    if (*text != '.') return false;
    char* end = nullptr;
    number = std::strtol(text + 1, &end, 10);
    text = end;
    return true;
}

}  // namespace

bool isGetpidBrokenRelease(const char* release) {
    if (release == nullptr) return true;
    char* end = nullptr;
    const long major = std::strtol(release, &end, 10);
    if (major != kFixedMajor) return major < kFixedMajor;

    const char* rest = end;
    long minor = 0;
    if (!numberAfterDot(rest, minor)) return true;
    if (minor != kFixedMinor) return minor < kFixedMinor;

    long patch = 0;
    if (!numberAfterDot(rest, patch)) return true;
    return patch < kFixedPatch;
}

bool runGetpidTest(UnameFunction unameFunction) {
    TXVTraceScope trace(kComponent, kUnit, "getpidBroken");
    struct utsname names {};
    bool broken = true;
    if (unameFunction(&names) != 0) {
        kUnit.info("Error: Unable to determine Linux kernel version!");
    } else {
        broken = isGetpidBrokenRelease(names.release);
    }
    kUnit.info(broken ? "NOTE: getpid() is broken when using pthreads."
                      : "NOTE: getpid() is POSIX compliant.");
    return broken;
}

Process Process::current() { return {txv_getpid(), g_getpidBroken ? txv_gettid() : 0}; }
