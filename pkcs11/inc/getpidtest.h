// Whether getpid can tell a forked child from another thread of the same process. Linux kernels
// before release 2.5.36 gave every thread a process id of its own, so where that holds, fork detection
// also compares the thread id that was recorded with the process id.
#pragma once

#include <sys/utsname.h>

#include <cstdint>

// Set once by the plug-in's static initialisation, before the host can call in; only read afterwards,
// so readers need no lock.
extern bool g_getpidBroken;

// True for a kernel release before 2.5.36 and for release text that does not parse as one.
bool isGetpidBrokenRelease(const char* release);

// The uname that the test asks; replaceable so that a failing uname can be shown.
using UnameFunction = int (*)(struct utsname*);

// Reads the running kernel's release and traces the verdict; a failing uname counts as broken.
bool runGetpidTest(UnameFunction unameFunction = ::uname);

// A process as fork detection tells processes apart: its id, and the thread id where getpid is broken
// (0 elsewhere). What is recorded with a module's initialisation, a session or a temporary key object
// is compared with the caller's own.
struct Process {
    int pid = 0;
    std::uint64_t tid = 0;

    // The caller's.
    static Process current();
    // The two are different processes, by the fork rule: the process id differs while the thread id
    // does not. Where getpid is broken another thread of the same process has a process id of its own
    // too, and only its thread id tells it from a forked child.
    bool isOtherThan(const Process& other) const { return pid != other.pid && tid == other.tid; }
};
