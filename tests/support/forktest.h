// Runs a piece of a test in a child process and hands back what the child reported through its
// exit status: the child's own result, or 128 plus the signal that ended it.
#pragma once

#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>

namespace txvtest {

// What a child answers when its work threw instead of reporting.
inline constexpr int kChildThrew = 99;

namespace fork_detail {

// Runs the child's work and leaves the child with its result.
using Entry = int (*)(void* work);
// Makes a child that runs entry(work); answers the child's id, or -1, in the parent.
using Split = pid_t (*)(Entry entry, void* work);

inline pid_t inChildOnly(pid_t pid, Entry entry, void* work) {
    if (pid == 0) entry(work);
    return pid;
}

inline pid_t byFork(Entry entry, void* work) { return inChildOnly(::fork(), entry, work); }
inline pid_t byUnderscoreFork(Entry entry, void* work) { return inChildOnly(::_Fork(), entry, work); }
inline pid_t byForkSystemCall(Entry entry, void* work) {
    return inChildOnly(static_cast<pid_t>(::syscall(SYS_fork)), entry, work);
}

// The child starts on a stack of its own. Without CLONE_VM it works in its own copy of this
// mapping, so the parent may drop the mapping as soon as the child exists. Large enough for a
// module's initialisation under the sanitizers.
inline pid_t byClone(Entry entry, void* work) {
    constexpr std::size_t kStackBytes = std::size_t{8} << 20;
    void* stack =
        ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    const pid_t pid = ::clone(entry, static_cast<char*>(stack) + kStackBytes, SIGCHLD, work);
    ::munmap(stack, kStackBytes);
    return pid;
}

template <typename Child>
int runAndLeave(void* work) {
    int result = kChildThrew;
    try {
        result = (*static_cast<Child*>(work))();
    } catch (...) {
    }
    // Left by the system call, as _exit would leave: before a call declared not to return,
    // AddressSanitizer clears the stack it knows of, which is not a cloned child's, and warns.
    ::syscall(SYS_exit_group, result);
    return result;  // not reached
}

}  // namespace fork_detail

// One way for a program to split its process.
struct ForkCase {
    const char* name;
    fork_detail::Split split;
};

// How gtest shows the case in its messages.
inline void PrintTo(const ForkCase& way, std::ostream* out) { *out << way.name; }

inline constexpr ForkCase kFork{"Fork", &fork_detail::byFork};

// Only fork() runs the handlers registered with pthread_atfork; each of these gives a child that no
// library was told of.
inline constexpr ForkCase kForksWithoutHandlers[] = {
    {"UnderscoreFork", &fork_detail::byUnderscoreFork},
    {"ForkSystemCall", &fork_detail::byForkSystemCall},
    {"CloneWithoutSharedMemory", &fork_detail::byClone},
};

// child() runs in the child and returns its result (0 to 127); the child then leaves at once, since
// the parent's objects belong to the parent. No gtest assertion may run in the child: it reports
// through its result alone.
template <typename Child>
int inChild(const ForkCase& way, Child child) {
    const pid_t pid = way.split(&fork_detail::runAndLeave<Child>, &child);
    if (pid < 0) throw std::runtime_error(std::string("no child made by ") + way.name);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <typename Child>
int inForkedChild(Child child) {
    return inChild(kFork, child);
}

}  // namespace txvtest
