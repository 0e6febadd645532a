// Threads that share one slot state: searches on its one session never interleave, and the state's
// fields stand concurrent readers and writers (run under ThreadSanitizer as well).
#include <atomic>
#include <cstring>
#include <thread>

#include "attributetemplate.h"
#include "slottest.h"

using namespace slottest;

namespace {

constexpr int kObjects = 25;  // more than two batches of a search
constexpr int kThreads = 4;
constexpr int kRounds = 30;

void createDataObjects(SlotManager& sm, int count) {
    for (int i = 0; i < count; ++i) {
        AttributeTemplate object;
        object.setULong(CKA_CLASS, CKO_DATA);
        object.setBool(CKA_TOKEN, 0);
        object.setString(CKA_LABEL, TXVString(("thread-test " + std::to_string(i)).c_str()));
        CK_OBJECT_HANDLE handle = 0;
        sm.getClient()->createObject(sm.session().get(), object, &handle);
    }
}

TEST(SharedState, SearchesOfThreadsDoNotInterleave) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(pinOf(kToken.userPin));
    createDataObjects(*sm, kObjects);

    AttributeTemplate search;
    search.setULong(CKA_CLASS, CKO_DATA);
    std::atomic<int> wrongCounts{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            SlotManager mine(*sm);  // the crypto provider's way: a handle on the same state
            for (int round = 0; round < kRounds; ++round) {
                try {
                    std::vector<CK_OBJECT_HANDLE> found;
                    mine.findObjects(search, found);
                    if (found.size() != static_cast<std::size_t>(kObjects)) ++wrongCounts;
                } catch (const TXVException&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongCounts.load(), 0);
}

TEST(SharedState, FieldsStandConcurrentReadersAndWriters) {
    SoftHsmSlot slot;
    auto sm = slot.open(0);
    CK_TOKEN_INFO info{};
    ASSERT_FALSE(sm->getCachedTokenInfo(&info));
    const TXVString label = sm->getLabel();

    // The writer writes at least once and keeps writing until the readers are done, and the readers
    // start only once it writes: however the threads are scheduled, they overlap, and the values
    // checked at the end have been written.
    std::atomic<bool> writing{false};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        SlotManager mine(*sm);
        do {
            mine.setCachedTokenInfo(&info, false, false);
            mine.setMechDirect(true);
            mine.setSessionType(2);
            writing = true;
        } while (!stop.load());
    });
    std::vector<std::thread> readers;
    readers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            SlotManager mine(*sm);
            while (!writing.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                if (mine.getLabel() != label || !mine.isLoginRequired() || !mine.isTokenPresent()) ++wrong;
                CK_TOKEN_INFO copy{};
                if (mine.getCachedTokenInfo(&copy) ||
                    std::memcmp(copy.label, info.label, sizeof info.label) != 0) {
                    ++wrong;
                }
                (void)mine.isMechDirect();
                (void)mine.getSessionType();
            }
        });
    }
    for (std::thread& t : readers) t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sm->getSessionType(), 2u);
    EXPECT_TRUE(sm->isMechDirect());
}

}  // namespace
