// The process-wide trace. A record is kept only when the trace is on and both its component and its
// level share a bit with the masks; callers test that (wouldWrite) before they format anything.
// The host turns the trace on and gives the sink that receives the records. Safe from any thread:
// the flag and masks are atomics read without a lock, so a trace that is off costs three relaxed
// loads; only a kept record takes the lock, around the sink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <sstream>

class TXVTrace {
public:
    // Levels with a fixed meaning.
    static constexpr unsigned int kLevelEntry = 0x80000000u;
    static constexpr unsigned int kLevelExit = 0x40000000u;
    static constexpr unsigned int kLevelInfo = 1u;
    static constexpr unsigned int kAllBits = 0xFFFFFFFFu;

    struct Record {
        unsigned int component;
        const char* file;  // may be null
        unsigned long line;
        unsigned int level;
        const char* text;  // length bytes, not necessarily NUL-terminated
        std::size_t length;
    };
    // Receives each kept record; the text is valid only during the call. The sink is called under
    // the trace's lock, one record at a time, and must neither throw nor write to the trace.
    using Sink = void (*)(void* context, const Record& record);

    // The process-wide trace object. Never null: it points at a trace that exists before any
    // static initialiser runs and is never destroyed, so plug-ins may trace while they load and
    // unload.
    static TXVTrace* s_defaultTracePtr;

    constexpr TXVTrace() = default;
    TXVTrace(const TXVTrace&) = delete;
    TXVTrace& operator=(const TXVTrace&) = delete;

    void enable(unsigned int componentMask = kAllBits, unsigned int levelMask = kAllBits);
    void disable() { on_.store(0, std::memory_order_relaxed); }
    // A null sink restores the default, which writes one line per record to standard error.
    // Once setSink has returned, the previous sink is called no more.
    void setSink(Sink sink, void* context);

    bool isOn() const { return on_.load(std::memory_order_relaxed) != 0; }
    unsigned int getComponentMask() const { return componentMask_.load(std::memory_order_relaxed); }
    unsigned int getLevelMask() const { return levelMask_.load(std::memory_order_relaxed); }
    bool wouldWrite(unsigned int component, unsigned int level) const {
        return isOn() && (getComponentMask() & component) != 0 && (getLevelMask() & level) != 0;
    }

    // One record per call. Returns 1 when the record was kept, 0 when not. A failure inside the
    // trace is swallowed (the record is lost), so that tracing never disturbs the caller.
    int write(unsigned int component, const char* file, unsigned long line, unsigned int level,
              const char* text, std::size_t length) noexcept;
    // The same with the stream's text.
    int write(const char* file, unsigned long line, unsigned int component, unsigned int level,
              const std::ostringstream& text) noexcept;
    // The C-string form on the default trace: nothing is written (and 0 returned) unless the record
    // would be kept and text is not null.
    static int write(const char* file, unsigned long line, const unsigned int& component,
                     const unsigned int& level, const char* text) noexcept {
        TXVTrace& trace = *s_defaultTracePtr;
        if (text == nullptr || !trace.wouldWrite(component, level)) return 0;
        return trace.write(component, file, line, level, text, std::strlen(text));
    }

private:
    std::atomic<unsigned char> on_{0};
    std::atomic<unsigned int> componentMask_{0};
    std::atomic<unsigned int> levelMask_{0};
    std::mutex sinkMutex_;
    Sink sink_ = nullptr;  // null: the default sink
    void* sinkContext_ = nullptr;
};

// Writes a method's entry record (with file and line) when made and its exit record (name only, no
// file, line 0) when it goes out of scope, exceptions included. Formats nothing while the trace is off.
class TXVTraceScope {
public:
    TXVTraceScope(unsigned int component, const char* file, const char* name,
                  unsigned long line = __builtin_LINE())
        : component_(component), name_(name) {
        TXVTrace::write(file, line, component_, TXVTrace::kLevelEntry, name_);
    }
    TXVTraceScope(const TXVTraceScope&) = delete;
    TXVTraceScope& operator=(const TXVTraceScope&) = delete;
    ~TXVTraceScope() { TXVTrace::write(nullptr, 0, component_, TXVTrace::kLevelExit, name_); }

private:
    unsigned int component_;
    const char* name_;
};
