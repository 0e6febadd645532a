// The reference-counted pointer: shared ownership, one deletion, and the 571016 refusals.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "txvsharedptr.h"

namespace {

struct Base {
    virtual ~Base() = default;
};

struct Probe : Base {
    explicit Probe(int& deletions) : deletions_(deletions) {}
    ~Probe() override { ++deletions_; }
    int& deletions_;
};

// Reads and changes the count from outside, the way only a broken program could.
template <typename T>
struct Peek : TXVSharedPtr<T> {
    using TXVSharedPtr<T>::TXVSharedPtr;
    using TXVSharedPtr<T>::operator=;
    std::int64_t count() const { return this->counter->get(); }
    void changeCount(std::int64_t delta) { this->counter->add(delta); }
};

void expectMisuse(const std::function<void()>& act, const char* message) {
    try {
        act();
        ADD_FAILURE() << "no exception";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), TXVError::SharedPointerMisuse);
        EXPECT_EQ(e.getMessage(), TXVString(message));
        EXPECT_STREQ(e.getFile(), "./txvcms/inc/txvsharedptr");
    }
}

TEST(SharedPtr, CopiesShareOneObjectDeletedOnceByTheLast) {
    int deletions = 0;
    {
        Peek<Base> owner(new Probe(deletions));
        {
            const TXVSharedPtr<Base> a(owner);  // NOLINT(performance-unnecessary-copy-initialization)
            TXVSharedPtr<Base> b;
            b = a;
            EXPECT_EQ(owner.count(), 3);
            EXPECT_EQ(b.get(), owner.get());
        }
        EXPECT_EQ(owner.count(), 1);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1) << "deleted through the base's virtual destructor";
}

TEST(SharedPtr, AssignmentReleasesTheOldObjectAndIgnoresTheSameOne) {
    int firstDeleted = 0;
    int secondDeleted = 0;
    Peek<Base> first(new Probe(firstDeleted));
    Peek<Base> second(new Probe(secondDeleted));
    const TXVSharedPtr<Base> secondCopy(second);

    first = *&first;
    EXPECT_EQ(first.count(), 1);
    second = secondCopy;  // already holds that object
    EXPECT_EQ(second.count(), 2);

    first = second;
    EXPECT_EQ(firstDeleted, 1);
    EXPECT_EQ(second.count(), 3);
    EXPECT_EQ(secondDeleted, 0);
}

TEST(SharedPtr, MisuseIsRefusedWith571016) {
    const TXVSharedPtr<Base> empty;
    expectMisuse([&] { (void)empty.operator->(); }, "Attempting to use invalid object pointer");

    int deletions = 0;
    Peek<Base> dead(new Probe(deletions));
    dead.changeCount(-1);  // as if its last owner had gone
    expectMisuse(
        [&] { TXVSharedPtr<Base> copy(dead); },  // NOLINT(performance-unnecessary-copy-initialization)
        "Attempting to copy reference counted pointer with value of zero");
    TXVSharedPtr<Base> target;
    expectMisuse([&] { target = dead; }, "Attempting to assign reference counted pointer with value of zero");
    EXPECT_EQ(dead.count(), 0) << "refusals leave the count as they found it";
    EXPECT_EQ(target.get(), nullptr);
    dead.changeCount(1);
    EXPECT_EQ(deletions, 0);
}

TEST(SharedPtr, CountsStayExactUnderConcurrentCopies) {
    int deletions = 0;
    Peek<Base> owner(new Probe(deletions));
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&owner] {
            for (int i = 0; i < 2000; ++i) {
                TXVSharedPtr<Base> copy(owner);  // NOLINT(performance-unnecessary-copy-initialization)
                TXVSharedPtr<Base> other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(owner.count(), 1);
    EXPECT_EQ(deletions, 0);
}

}  // namespace
