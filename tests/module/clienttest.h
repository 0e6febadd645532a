// What the call-layer tests share: a sink that keeps every trace record, PIN holders and buffers made
// from text, and the codes the client throws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11client.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvtrace.h"

namespace clienttest {

inline constexpr unsigned int kCallLayer = 0x200;
inline constexpr unsigned int kDumps = 0x4000;

struct Record {
    unsigned int component;
    std::string file;
    unsigned long line;
    unsigned int level;
    std::string text;
};

// Turns the process-wide trace fully on for its lifetime and keeps what it receives.
class TraceCapture {
public:
    TraceCapture() {
        TXVTrace::s_defaultTracePtr->setSink(&TraceCapture::receive, this);
        TXVTrace::s_defaultTracePtr->enable();
    }
    ~TraceCapture() {
        TXVTrace::s_defaultTracePtr->disable();
        TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Record> records() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // The texts of the call layer's level-1 lines, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        for (const Record& r : records()) {
            if (r.component == kCallLayer && r.level == TXVTrace::kLevelInfo) texts.push_back(r.text);
        }
        return texts;
    }
    // The lines that start with prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& t : lines()) {
            if (t.rfind(prefix, 0) == 0) found.push_back(t);
        }
        return found;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

private:
    static void receive(void* context, const TXVTrace::Record& r) {
        auto* self = static_cast<TraceCapture*>(context);
        const std::lock_guard<std::mutex> lock(self->mutex_);
        self->records_.push_back(
            {r.component, r.file != nullptr ? r.file : "", r.line, r.level, std::string(r.text, r.length)});
    }

    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

inline TXVPasswordEncryptor pinOf(const std::string& pin) {
    return TXVPasswordEncryptor(pin.data(), pin.size());
}
inline TXVBuffer bufferOf(const std::string& text) { return TXVBuffer(text.data(), text.size()); }
inline std::string textOf(const TXVBuffer& buffer) {
    return buffer.empty() ? std::string()
                          : std::string(reinterpret_cast<const char*>(buffer.getValue()), buffer.getLength());
}

// Runs f, which must throw TXVPKCS11Exception, and hands the exception back.
template <typename F>
TXVPKCS11Exception thrownBy(F&& f) {
    try {
        f();
    } catch (const TXVPKCS11Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no TXVPKCS11Exception was thrown";
    return TXVPKCS11Exception("", 0, 0, "");
}

}  // namespace clienttest
