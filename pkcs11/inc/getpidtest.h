// Whether getpid can tell a forked child from another thread of the same process. Linux kernels
// before release 2.5.36 gave every thread a process id of its own, so where that holds, fork detection
// also compares the thread id that was recorded with the process id.
#pragma once

#include <sys/utsname.h>

// Set once by the plug-in's static initialisation, before the host can call in; only read afterwards,
// so readers need no lock.
extern bool g_getpidBroken;

// True for a kernel release before 2.5.36 and for release text that does not parse as one.
bool isGetpidBrokenRelease(const char* release);

// The uname that the test asks; replaceable so that a failing uname can be shown.
using UnameFunction = int (*)(struct utsname*);

// Reads the running kernel's release and traces the verdict; a failing uname counts as broken.
bool runGetpidTest(UnameFunction unameFunction = ::uname);
