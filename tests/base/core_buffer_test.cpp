// Buffers: secrets are wiped before their storage goes, the sensitive mark travels with the bytes,
// and lengths beyond 32 bits are refused before anything is read or allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_wiperecorder.h"
#include "support/toolkit.h"
#include "txvbuffer.h"
#include "txvexception.h"

namespace {

const std::string kSecret = "correct horse battery staple";

TXVBuffer sensitiveSecret() {
    TXVBuffer buffer;
    buffer.setSensitiveData();
    buffer.assign(kSecret.data(), kSecret.size());
    return buffer;
}

using txvtest::textOf;

struct WipeCase {
    const char* what;
    // Acts on the sensitive buffer (which holds kSecret); the test then asks whether the storage
    // it held before was wiped.
    std::function<void(std::unique_ptr<TXVBuffer>&)> act;
};

TEST(SensitiveBuffer, OldStorageIsWipedBeforeItIsReleased) {
    const std::string longer(4 * kSecret.size(), 'x');
    const std::vector<WipeCase> cases = {
        {"destruction", [](std::unique_ptr<TXVBuffer>& b) { b.reset(); }},
        {"growth by append", [&](std::unique_ptr<TXVBuffer>& b) { b->append(longer.data(), longer.size()); }},
        {"growth by resize", [&](std::unique_ptr<TXVBuffer>& b) { b->resize(longer.size()); }},
        {"overwrite by a longer assign",
         [&](std::unique_ptr<TXVBuffer>& b) { b->assign(longer.data(), longer.size()); }},
        {"clear", [](std::unique_ptr<TXVBuffer>& b) { b->clear(); }},
        {"copy assignment",
         [&](std::unique_ptr<TXVBuffer>& b) { *b = TXVBuffer(longer.data(), longer.size()); }},
        {"move assignment",
         [&](std::unique_ptr<TXVBuffer>& b) {
             TXVBuffer other(longer.data(), longer.size());
             *b = std::move(other);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        txvtest::WipeRecorder recorder;
        auto buffer = std::make_unique<TXVBuffer>(sensitiveSecret());
        const auto oldStorage = reinterpret_cast<std::uintptr_t>(buffer->getValue());
        c.act(buffer);
        EXPECT_TRUE(recorder.wiped(oldStorage, kSecret.size()));
    }
}

TEST(SensitiveBuffer, ShrinkingWipesTheDroppedTail) {
    const std::vector<std::pair<const char*, std::function<void(TXVBuffer&)>>> cases = {
        {"resize", [](TXVBuffer& b) { b.resize(4); }},
        {"shorter assign", [](TXVBuffer& b) { b.assign("abcd", 4); }},
    };
    for (const auto& [what, act] : cases) {
        SCOPED_TRACE(what);
        txvtest::WipeRecorder recorder;
        TXVBuffer buffer = sensitiveSecret();
        act(buffer);
        ASSERT_EQ(buffer.getLength(), 4u);
        // The storage is still the buffer's own, so its tail may be read.
        EXPECT_TRUE(recorder.wiped(buffer.getValue() + 4, kSecret.size() - 4));
    }
}

TEST(SensitiveBuffer, CopyOfASecretIsWipedToo) {
    txvtest::WipeRecorder recorder;
    const TXVBuffer original = sensitiveSecret();
    std::uintptr_t copyStorage = 0;
    {
        const TXVBuffer copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
        copyStorage = reinterpret_cast<std::uintptr_t>(copy.getValue());
        ASSERT_NE(copyStorage, reinterpret_cast<std::uintptr_t>(original.getValue()));
    }
    EXPECT_TRUE(recorder.wiped(copyStorage, kSecret.size()));
}

TEST(SensitiveBuffer, PublicBufferIsNotWiped) {
    // Wiping costs time on every buffer; only secrets pay for it.
    txvtest::WipeRecorder recorder;
    { TXVBuffer plain(kSecret.data(), kSecret.size()); }
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(SensitiveBuffer, MarkTravelsWithTheBytes) {
    const TXVBuffer secret = sensitiveSecret();
    const TXVBuffer plain("public", 6);
    const std::vector<std::pair<const char*, std::function<TXVBuffer()>>> cases = {
        {"copy", [&] { return TXVBuffer(secret); }},
        {"fast buffer made from a sensitive view", [&] { return TXVBuffer(TXVFastBuffer(secret.get())); }},
        {"public assigned a secret",
         [&] {
             TXVBuffer b = plain;
             b = secret;
             return b;
         }},
        {"secret assigned a public one",
         [&] {
             TXVBuffer b = secret;
             b = plain;
             return b;
         }},
        {"public with a secret appended",
         [&] {
             TXVBuffer b = plain;
             b.append(secret);
             return b;
         }},
        {"made from a sensitive view", [&] { return TXVBuffer(secret.get()); }},
        {"made from sensitive storage",
         [&] {
             auto storage = std::make_unique<TXVASNBuffer>(kSecret.data(), kSecret.size(), TXVASNSensitive);
             return TXVBuffer(storage);
         }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(make().isSensitive());
    }
    EXPECT_EQ(secret.get().getSecurityType(), TXVASNSensitive);
    EXPECT_FALSE(TXVBuffer(plain).isSensitive());
}

TEST(Buffer, LengthsBeyond32BitsAreRefusedBeforeAnyByteIsTouched) {
    // Far larger than the bytes behind it: a buffer that read or allocated first would crash.
    const char small[8] = {};
    const std::size_t tooLong = TXVBuffer::kMaxLength + 1;
    TXVBuffer target("abc", 3);
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"construction", [&] { TXVBuffer b(small, tooLong); }},
        {"assign", [&] { target.assign(small, tooLong); }},
        {"resize", [&] { target.resize(tooLong); }},
        {"append past the limit", [&] { target.append(small, TXVBuffer::kMaxLength - 2); }},
    };
    for (const auto& [what, act] : cases) {
        SCOPED_TRACE(what);
        try {
            act();
            ADD_FAILURE() << "no exception";
        } catch (const TXVException& e) {
            EXPECT_EQ(e.getError(), TXVError::BadArgument);
        }
    }
    EXPECT_EQ(textOf(target), "abc");
}

TEST(Buffer, NullDataWithALengthIsRefused) {
    try {
        TXVBuffer b(nullptr, 5);
        ADD_FAILURE() << "no exception";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
    }
    EXPECT_EQ(TXVBuffer(nullptr, 0).getValue(), nullptr);
}

TEST(Buffer, ContentOperations) {
    TXVBuffer b;
    EXPECT_EQ(b.getValue(), nullptr);
    EXPECT_EQ(b.getLength(), 0u);

    b.assign("cd", 2);
    b.append(b);  // from its own storage
    EXPECT_EQ(textOf(b), "cdcd");
    b.resize(6);
    EXPECT_EQ(std::memcmp(b.getValue(), "cdcd\0\0", 6), 0);

    EXPECT_EQ(textOf(TXVBuffer(TXVString("text"))), "text");  // no terminator
}

TEST(Buffer, CompareOrdersByBytesThenLength) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c :
         {Case{"abc", "abd", -1}, Case{"abd", "abc", 1}, Case{"ab", "abc", -1}, Case{"abc", "ab", 1},
          Case{"abc", "abc", 0}, Case{"", "a", -1}, Case{"", "", 0}, Case{"\xff", "\x01", 1}}) {
        const TXVBuffer a(c.a, std::strlen(c.a));
        const TXVBuffer b(c.b, std::strlen(c.b));
        EXPECT_EQ(a.compare(b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(a == b, c.order == 0);
    }
}

TEST(ASNBuffer, PrependAppendAndGrowKeepTheBytesInOrder) {
    TXVASNBuffer b;
    for (int i = 0; i < 100; ++i) b.append(static_cast<unsigned char>('0' + i % 10));
    b.prepend("<", 1);
    b.prepend(b.getData() + 1, 3);  // from its own storage
    b.append(">", 1);
    const std::string text(reinterpret_cast<const char*>(b.getData()), b.getLength());
    EXPECT_EQ(text.substr(0, 8), "012<0123");
    EXPECT_EQ(text.size(), 105u);
    EXPECT_EQ(text.back(), '>');
}

TEST(ASNCBuffer, CursorAndSubViewsStayWithinTheBytes) {
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    TXVASNCBuffer view(bytes, sizeof bytes, TXVASNSensitive);
    EXPECT_EQ(view.sub(3, 10).getLength(), 2u);
    EXPECT_EQ(view.sub(5, 1).getLength(), 0u);
    EXPECT_EQ(view.sub(1, 2)[0], 2);
    EXPECT_EQ(view.sub(1, 2).getSecurityType(), TXVASNSensitive);
    view.advance(4);
    EXPECT_EQ(view[0], 5);
    view.advance(10);
    EXPECT_TRUE(view.empty());
}

}  // namespace
