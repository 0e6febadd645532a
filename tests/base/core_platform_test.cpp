// Operating-system services, the plug-in registry, the mutex and the text conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/forktest.h"
#include "support/testsupport.h"
#include "txvexception.h"
#include "txvlibrarymanager.h"
#include "txvmutex.h"
#include "txvplatform.h"
#include "txvutility.h"

namespace {

using ::testing::HasSubstr;

void* entryOne(void*) { return nullptr; }
void* entryTwo(void*) { return nullptr; }

TEST(LibraryManager, RegistersFindsAndRemovesEntriesByFunction) {
    EXPECT_EQ(TXVLibraryManager::addLibEntry("txv8p11", &entryOne), 0);
    TXVLibraryManager::addLibEntry("alias", &entryOne);
    TXVLibraryManager::addLibEntry("other", &entryOne);
    TXVLibraryManager::addLibEntry("other", &entryTwo);  // replaces
    EXPECT_EQ(TXVLibraryManager::getLibFunction("txv8p11"), &entryOne);
    EXPECT_EQ(TXVLibraryManager::getLibFunction("other"), &entryTwo);
    EXPECT_EQ(TXVLibraryManager::getLibFunction("missing"), nullptr);

    EXPECT_EQ(TXVLibraryManager::removeLibEntries(&entryOne), 2);
    EXPECT_EQ(TXVLibraryManager::getLibFunction("txv8p11"), nullptr);
    EXPECT_EQ(TXVLibraryManager::getLibFunction("other"), &entryTwo);
    EXPECT_EQ(TXVLibraryManager::removeLibEntries(&entryOne), 0);
    EXPECT_EQ(TXVLibraryManager::removeLibEntries(&entryTwo), 1);
}

TEST(LibraryManager, RefusesANullFunctionAndAFileThatCannotBeLoaded) {
    try {
        TXVLibraryManager::addLibEntry("key", nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
    }
    const txvtest::TempDir dir;
    const std::string missing = (dir.path() / "libnothere.so").string();
    try {
        TXVLibraryManager::loadLibrary(missing);
        ADD_FAILURE() << "no exception";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
        EXPECT_THAT(e.getMessage().str(), HasSubstr(missing));
        EXPECT_THAT(e.getMessage().str(), HasSubstr("No such file"));  // the loader's reason
    }
}

TEST(Platform, LoadsALibraryAndFindsItsFunctions) {
    void* handle = TXVLibraryManager::loadLibrary("libcrypto.so.3");
    ASSERT_NE(handle, nullptr);
    void* function = nullptr;
    ASSERT_EQ(txv_get_func_address(handle, "OPENSSL_version_major", &function), 0);
    // Called through the address found, to prove that it is the function.
    using VersionMajor = unsigned int (*)();
    EXPECT_EQ(reinterpret_cast<VersionMajor>(function)(), static_cast<unsigned int>(OPENSSL_VERSION_MAJOR));

    EXPECT_NE(txv_get_func_address(handle, "no_such_function", &function), 0);
    EXPECT_EQ(function, nullptr);
    TXVLibraryManager::unloadLibrary(handle);

    EXPECT_NE(txv_load_library(nullptr, &handle), 0);
    EXPECT_EQ(handle, nullptr);
}

TEST(Platform, ProcessAndThreadIds) {
    EXPECT_EQ(txv_getpid(), static_cast<int>(getpid()));
    EXPECT_EQ(txv_gettid(), static_cast<std::uint64_t>(getpid())) << "the main thread's id is the process id";
    std::uint64_t other = 0;
    std::uint64_t otherOwn = 0;
    int otherPid = 0;
    std::thread([&] {
        other = txv_gettid();
        otherOwn = static_cast<std::uint64_t>(syscall(SYS_gettid));
        otherPid = txv_getpid();
    }).join();
    EXPECT_EQ(other, otherOwn);
    EXPECT_NE(other, txv_gettid());
    EXPECT_EQ(otherPid, txv_getpid());
    EXPECT_EQ(txv_gettid(), static_cast<std::uint64_t>(getpid()))
        << "asked again, after another thread asked";
}

// The ids are kept between calls; a child must see its own, never its parent's, whichever way it
// was made. The child only compares them with the kernel's answers.
class EveryFork : public ::testing::TestWithParam<txvtest::ForkCase> {};

TEST_P(EveryFork, TheChildSeesItsOwnIds) {
    const int parent = txv_getpid();
    const std::uint64_t parentThread = txv_gettid();
    const int child = txvtest::inChild(GetParam(), [&] {
        const auto pid = static_cast<int>(syscall(SYS_getpid));
        const auto tid = static_cast<std::uint64_t>(syscall(SYS_gettid));
        const bool own = txv_getpid() == pid && pid != parent && txv_gettid() == tid && tid != parentThread;
        return own ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(txv_getpid(), parent);
    EXPECT_EQ(txv_gettid(), parentThread);
}

INSTANTIATE_TEST_SUITE_P(WithHandlers, EveryFork, ::testing::Values(txvtest::kFork), txvtest::CaseName());
INSTANTIATE_TEST_SUITE_P(WithoutHandlers, EveryFork, ::testing::ValuesIn(txvtest::kForksWithoutHandlers),
                         txvtest::CaseName());

TEST(Platform, HeapStrings) {
    const char text[] = "token label";
    char* copy = txv_strdup(text, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    txv_free(copy, nullptr);
    EXPECT_EQ(txv_strdup(nullptr, nullptr), nullptr);
    txv_free(nullptr, nullptr);
}

TEST(Platform, AtomicAddReturnsThePreviousValueAndLosesNoUpdate) {
    std::int64_t count = 5;
    EXPECT_EQ(txv_atomic_swap_deprecated(&count, 2), 5);
    EXPECT_EQ(txv_atomic_swap_deprecated(&count, -7), 7);
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&count] {
            for (int i = 0; i < 10000; ++i) txv_atomic_swap_deprecated(&count, 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 80000);
}

#if defined(__SANITIZE_THREAD__)
#define TXV_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TXV_UNDER_TSAN 1
#endif
#endif

// The misuse is the point here, so clang's lock analysis, which refuses it too, stands aside.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif
TEST(Mutex, RefusesMisuseInsteadOfHanging) {
#ifdef TXV_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops the program at the misuse itself, before the mutex can refuse it";
#endif
    TXVMutex mutex;
    mutex.lock();
    const auto expectRefused = [](const std::function<void()>& act) {
        try {
            act();
            ADD_FAILURE() << "no exception";
        } catch (const TXVException& e) {
            EXPECT_EQ(e.getError(), TXVError::SystemFailure);
        }
    };
    expectRefused([&] { mutex.lock(); });  // again, from the thread that holds it
    bool otherGotIt = true;
    std::thread([&] {
        otherGotIt = mutex.try_lock();
        expectRefused([&] { mutex.unlock(); });  // not this thread's
        mutex.unlock_nothrow();
    }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock_nothrow();
    expectRefused([&] { mutex.unlock(); });
    mutex.unlock_nothrow();  // never throws, even when not held
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(Mutex, GuardReleasesOnEveryWayOut) {
    TXVMutex mutex;
    EXPECT_THROW(
        {
            TXVMutexLock guard(mutex);
            throw std::runtime_error("leaves");
        },
        std::runtime_error);
    if (mutex.try_lock()) {
        mutex.unlock();
    } else {
        ADD_FAILURE() << "the guard kept the mutex";
    }
}

TEST(Utility, TextConversions) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(TXVUtility::binaryToHexString(bytes, sizeof bytes), TXVString("000fa5ff"));
    EXPECT_EQ(TXVUtility::binaryToHexString(bytes, 0), TXVString(""));
    EXPECT_EQ(TXVUtility::numToString(0), TXVString("0"));
    EXPECT_EQ(TXVUtility::numToString(-42), TXVString("-42"));
    EXPECT_EQ(TXVUtility::numToString(LLONG_MIN), TXVString("-9223372036854775808"));
}

}  // namespace
