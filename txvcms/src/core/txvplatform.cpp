#include "txvplatform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// What the loaders return when they fail; any non-zero value means failure to their callers.
constexpr int kFailed = -1;

// getpid and gettid are system calls, asked before many module calls, and their answers change
// for a thread only in a forked child, where the forking thread goes on: so each thread keeps them
// until it forks. 0 means not asked yet.
struct ProcessIds {
    int pid = 0;
    std::uint64_t tid = 0;
};
thread_local ProcessIds t_ids;

void forgetIds() { t_ids = ProcessIds{}; }

// glibc drops the handler again when the library is unloaded.
const bool g_forgetInChild = pthread_atfork(nullptr, nullptr, forgetIds) == 0;

}  // namespace

int txv_load_library(const char* path, void** handle) {
    if (handle == nullptr) return kFailed;
    // A null path would give the program's own handle, which is never what a caller means.
    *handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    return *handle != nullptr ? 0 : kFailed;
}

int txv_get_func_address(void* handle, const char* name, void** function) {
    if (function == nullptr) return kFailed;
    *function = handle != nullptr && name != nullptr ? dlsym(handle, name) : nullptr;
    return *function != nullptr ? 0 : kFailed;
}

int txv_free_library(void* handle) { return handle != nullptr ? dlclose(handle) : kFailed; }

int txv_getpid() {
    if (!g_forgetInChild) return static_cast<int>(getpid());
    if (t_ids.pid == 0) t_ids.pid = static_cast<int>(getpid());
    return t_ids.pid;
}

std::uint64_t txv_gettid() {
    if (!g_forgetInChild) return static_cast<std::uint64_t>(syscall(SYS_gettid));
    if (t_ids.tid == 0) t_ids.tid = static_cast<std::uint64_t>(syscall(SYS_gettid));
    return t_ids.tid;
}

char* txv_strdup(const char* text, void*) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void txv_free(void* memory, void*) { std::free(memory); }

std::int64_t txv_atomic_swap_deprecated(std::int64_t* target, std::int64_t delta) {
    return std::atomic_ref<std::int64_t>(*target).fetch_add(delta);
}
