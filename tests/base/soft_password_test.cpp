// PIN holders: emptiness, copies, threads, and that no memory they release holds the clear PIN.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core_releasedmemory.h"
#include "support/toolkit.h"
#include "txvpassword.h"

namespace {

// The PIN lives in static storage, so that the test's own copy is never on the heap.
constexpr std::size_t kPinLength = 12;
unsigned char g_pin[kPinLength];

using txvtest::textOf;

// The length test comes first, so memcmp runs only on a buffer of exactly 12 bytes and never reads
// past a shorter one or through the null value of an empty one.
bool holdsPin(const TXVBuffer& buffer) {
    return buffer.getLength() == kPinLength && std::memcmp(buffer.getValue(), g_pin, kPinLength) == 0;
}

class SoftPinMemory : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so each gets its own random PIN. The cast keeps the
    // low eight bits of each number. Twelve random bytes are very unlikely to turn up in unrelated
    // memory, and as zero bytes can be among them, the length is passed along everywhere.
    SoftPinMemory() {
        std::random_device random;
        for (unsigned char& byte : g_pin) byte = static_cast<unsigned char>(random());
    }
};

TEST_F(SoftPinMemory, TheCheckSeesAPinLeftInReleasedMemory) {
    ASSERT_TRUE(txvtest::ReleasedMemoryWatch::cryptoWatched())
        << "libcrypto allocated before the test could watch it";
    const txvtest::ReleasedMemoryWatch watch(g_pin, kPinLength);
    // Called as functions, which the compiler may not leave out as it may a new-expression.
    void* ours = ::operator new(64);
    // Offset 5 here and 30 below put the PIN inside the blocks, not at their start, so the count
    // also shows that a whole block is searched. Both copies fit: 30 + 12 = 42 of 64 bytes.
    std::memcpy(static_cast<unsigned char*>(ours) + 5, g_pin, kPinLength);
    ::operator delete(ours);
    void* theirs = OPENSSL_malloc(64);
    std::memcpy(static_cast<unsigned char*>(theirs) + 30, g_pin, kPinLength);
    OPENSSL_free(theirs);
    // One block went back through operator delete and one through OPENSSL_free. The zero expected
    // in the next test means something only while this count is 2.
    EXPECT_EQ(watch.releasedWithSecret(), 2);
}

TEST_F(SoftPinMemory, NoMemoryThatTheHoldersReleaseHoldsTheClearPin) {
    ASSERT_TRUE(txvtest::ReleasedMemoryWatch::cryptoWatched())
        << "libcrypto allocated before the test could watch it";
    // The watch stands outside the inner braces: the holders and buffers must be destroyed while
    // it runs, and before its count is read.
    const txvtest::ReleasedMemoryWatch watch(g_pin, kPinLength);
    {
        TXVPasswordEncryptor holder(g_pin, kPinLength);
        TXVPasswordEncryptor copy(holder);
        TXVPasswordEncryptor assigned;
        assigned = copy;
        for (int i = 0; i < 3; ++i) {
            TXVFastBuffer clear = assigned.getClearPassword();
            EXPECT_TRUE(holdsPin(clear));
            TXVFastBuffer copied = clear;
            // The copy grows from 12 to 17 bytes. If that takes a larger block, the old one is
            // given up while it still holds the PIN.
            copied.append("grows", 5);
        }
        // Replacing, reassigning and clearing each discard what the holder stored before, which is
        // a different path from destruction.
        holder.setPassword("other", 5);
        holder = assigned;
        holder.clear();
        TXVTmpPasswordEncryptor once(g_pin, kPinLength);
        copy = once;
        EXPECT_TRUE(holdsPin(copy.getClearPassword()));
    }
    EXPECT_EQ(watch.releasedWithSecret(), 0);
}

TEST(SoftPin, AnEmptyHolderGivesAnEmptyPin) {
    const TXVPasswordEncryptor empty;
    const TXVPasswordEncryptor fromNothing("", 0);
    // The list holds addresses, so the two holders themselves are looked at and not copies of
    // them.
    for (const TXVPasswordEncryptor* holder : {&empty, &fromNothing}) {
        EXPECT_FALSE(holder->hasPassword());
        const TXVFastBuffer pin = holder->getClearPassword();
        EXPECT_EQ(pin.getLength(), 0u);
        EXPECT_EQ(pin.getValue(), nullptr);
    }
    TXVPasswordEncryptor emptied("1234", 4);
    // Null with length 0 is accepted as an empty PIN and takes away the one that was set.
    emptied.setPassword(nullptr, 0);
    EXPECT_FALSE(emptied.hasPassword());
}

TEST(SoftPin, TheClearPinComesInASensitiveBuffer) {
    const TXVPasswordEncryptor holder(TXVBuffer("s3cret", 6));
    EXPECT_TRUE(holder.hasPassword());
    const TXVFastBuffer pin = holder.getClearPassword();
    EXPECT_EQ(textOf(pin), "s3cret");
    EXPECT_TRUE(pin.isSensitive());
}

TEST(SoftPin, CopiesHoldTheirOwnPin) {
    TXVPasswordEncryptor first("1111", 4);
    const TXVPasswordEncryptor second(first);
    // Were the storage shared, second would now read "2222" as well.
    first.setPassword("2222", 4);
    EXPECT_EQ(textOf(second.getClearPassword()), "1111");
    EXPECT_EQ(textOf(first.getClearPassword()), "2222");

    TXVPasswordEncryptor third;
    third = first;
    first.clear();
    EXPECT_EQ(textOf(third.getClearPassword()), "2222");
    // Assigning through a reference reaches the self-assignment path without the compiler's
    // warning for a plain third = third. An assignment that dropped its own PIN before reading the
    // source would lose it here.
    const TXVPasswordEncryptor& itself = third;
    third = itself;
    EXPECT_EQ(textOf(third.getClearPassword()), "2222");
    third = TXVPasswordEncryptor();
    EXPECT_FALSE(third.hasPassword());
}

TEST(SoftPin, AOneCallHolderServesAsAHolderButIsNeverCopied) {
    static_assert(!std::is_copy_constructible_v<TXVTmpPasswordEncryptor>);
    static_assert(!std::is_copy_assignable_v<TXVTmpPasswordEncryptor>);
    const TXVTmpPasswordEncryptor once(TXVString("module.so"));
    const TXVPasswordEncryptor& asHolder = once;
    EXPECT_TRUE(asHolder.isKindOf("TXVTmpPasswordEncryptor"));
    EXPECT_TRUE(asHolder.isKindOf("TXVPasswordEncryptor"));
    EXPECT_EQ(asHolder.getName(), TXVString("TXVTmpPasswordEncryptor"));
    TXVPasswordEncryptor kept;
    // Through the base reference this is the base class's assignment, so the deleted one of the
    // derived class does not stand in the way.
    kept = asHolder;
    EXPECT_EQ(textOf(kept.getClearPassword()), "module.so");
}

TEST(SoftPin, ReadsAndStoresFromManyThreadsNeverMixPins) {
    // The two PINs differ in length, 9 and 31, so one's length joined to the other's bytes matches
    // neither text.
    const TXVPasswordEncryptor a("alpha-pin", 9);
    const TXVPasswordEncryptor b("bravo-pin-longer-than-one-block", 31);
    TXVPasswordEncryptor shared(a);
    std::atomic<int> wrong{0};
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Everything
        // else is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 2 == 0) {
                    // The four even threads store, taking turns between b and a, while the four
                    // odd ones read.
                    shared = (i % 2 == 0) ? b : a;
                } else {
                    // Reading, and copying, which reads under the source's lock too.
                    for (const std::string& pin : {textOf(shared.getClearPassword()),
                                                   textOf(TXVPasswordEncryptor(shared).getClearPassword())}) {
                        if (pin != "alpha-pin" && pin != "bravo-pin-longer-than-one-block") ++wrong;
                    }
                }
            }
        });
    }
    // Joining comes before the count is read, and destroying a thread that is still joinable would
    // end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
