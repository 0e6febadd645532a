// The plug-in's trace component, and what a source unit writes to the trace and throws under its
// unit name. Each helper takes the caller's line by default, so that a record or an exception names
// the line that made it.
#pragma once

#include <sstream>

#include "txvexception.h"
#include "txvstring.h"
#include "txvtrace.h"

namespace p11trace {

// The component of every record of the plug-in.
inline constexpr unsigned int kComponent = 0x200;

// Whether a level-1 record of the plug-in would be kept; text is built only then.
inline bool infoOn() { return TXVTrace::s_defaultTracePtr->wouldWrite(kComponent, TXVTrace::kLevelInfo); }

// A source unit, by the name that its trace records and exceptions carry. It stands for that name
// wherever one is asked for, as in a TXVTraceScope or an exception of another kind.
class TraceUnit {
public:
    explicit constexpr TraceUnit(const char* name) : name_(name) {}
    constexpr operator const char*() const { return name_; }  // NOLINT: implicit by design

    // A level-1 record; nothing when it would not be kept.
    void info(const char* text, unsigned long line = __builtin_LINE()) const {
        TXVTrace::write(name_, line, kComponent, TXVTrace::kLevelInfo, text);
    }
    void info(const std::ostringstream& text, unsigned long line = __builtin_LINE()) const {
        TXVTrace::s_defaultTracePtr->write(name_, line, kComponent, TXVTrace::kLevelInfo, text);
    }
    // Throws TXVPKCS11Exception with the code and message.
    [[noreturn]] void fail(int code, const TXVString& message, unsigned long line = __builtin_LINE()) const {
        throw TXVPKCS11Exception(name_, line, code, message);
    }
    // The same with TXVError::NotSupported: what the plug-in does not offer.
    [[noreturn]] void refuse(const TXVString& message, unsigned long line = __builtin_LINE()) const {
        fail(TXVError::NotSupported, message, line);
    }

private:
    const char* name_;
};

}  // namespace p11trace
