// Runs a piece of a test in a forked child and hands back what the child reported through its exit
// status: the child's own result, or 128 plus the signal that ended it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace txvtest {

// What a child answers when its work threw instead of reporting.
inline constexpr int kChildThrew = 99;

// child() runs in the child and returns its result (0 to 127); the child then leaves at once, since
// the parent's objects belong to the parent. No gtest assertion may run in the child: it reports
// through its result alone.
template <typename Child>
int inForkedChild(Child child) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int result = kChildThrew;
        try {
            result = child();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace txvtest
