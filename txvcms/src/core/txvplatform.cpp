#include "txvplatform.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// What the loaders return when they fail; any non-zero value means failure to their callers.
constexpr int kFailed = -1;

// getpid and gettid are system calls, asked before many module calls. Their answers change only
// in a child process, and a child can be made in ways that no library hears of (_Fork, the fork and
// clone system calls), so nothing that a child inherits unchanged may hold them. A page marked
// wipe-on-fork is what the kernel itself clears for a child of every kind that does not share the
// parent's memory: it holds the process's word (its id and a number of its own), and each thread
// keeps its id beside the word under which it asked. A word of 0 means not asked in this process.
using ProcessWord = std::atomic<std::uint64_t>;
static_assert(ProcessWord::is_always_lock_free);

// Null where the page could not be had, and before and after the library holds one: every id is
// then asked of the kernel.
constinit std::atomic<ProcessWord*> g_processWord{nullptr};

// Each process takes the next number after the last one its parent took, so a thread's word from
// an earlier process never matches the current one, even when a process id comes round again.
constinit std::atomic<std::uint32_t> g_lastProcessNumber{0};

std::uint64_t settleProcessWord(ProcessWord& word) {
    const auto pid = static_cast<std::uint32_t>(getpid());
    const std::uint64_t mine = std::uint64_t{g_lastProcessNumber.fetch_add(1) + 1} << 32 | pid;
    std::uint64_t found = 0;
    // Threads that ask at once race here; all keep the first word.
    return word.compare_exchange_strong(found, mine) ? mine : found;
}

std::uint64_t processWord(ProcessWord& word) {
    const std::uint64_t current = word.load(std::memory_order_relaxed);
    return current != 0 ? current : settleProcessWord(word);
}

std::uint64_t askedTid() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

struct ThreadId {
    std::uint64_t processWord = 0;
    std::uint64_t tid = 0;
};
thread_local ThreadId t_id;

// Whether the layer below the library honours the advice. A real kernel refuses wipe-on-fork for
// a shared mapping; an emulator that accepts any advice and acts on none (qemu-user 7 does) accepts
// that too, and then a child would inherit the parent's ids.
bool wipeOnForkIsHonoured(std::size_t bytes) {
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    const bool refused = madvise(shared, bytes, MADV_WIPEONFORK) != 0;
    munmap(shared, bytes);
    return refused;
}

// Maps the page while the library is loaded. Without it every id is asked of the kernel: kernels
// before 4.14 know no wipe-on-fork, and so none of them is one whose getpid differs between threads
// of a process, which a word for the whole process would not serve.
class ProcessPage {
public:
    ProcessPage() : bytes_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* page = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return;
        if (madvise(page, bytes_, MADV_WIPEONFORK) != 0 || !wipeOnForkIsHonoured(bytes_)) {
            munmap(page, bytes_);
            return;
        }
        page_ = page;
        g_processWord.store(new (page_) ProcessWord(0));
    }
    ~ProcessPage() {
        if (page_ == nullptr) return;
        g_processWord.store(nullptr);
        munmap(page_, bytes_);
    }
    ProcessPage(const ProcessPage&) = delete;
    ProcessPage& operator=(const ProcessPage&) = delete;

private:
    std::size_t bytes_;
    void* page_ = nullptr;
};

const ProcessPage g_processPage;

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
    ProcessWord* word = g_processWord.load(std::memory_order_relaxed);
    if (word == nullptr) return static_cast<int>(getpid());
    return static_cast<int>(static_cast<std::uint32_t>(processWord(*word)));
}

std::uint64_t txv_gettid() {
    ProcessWord* word = g_processWord.load(std::memory_order_relaxed);
    if (word == nullptr) return askedTid();
    const std::uint64_t current = processWord(*word);
    if (t_id.processWord != current) t_id = {current, askedTid()};
    return t_id.tid;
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
