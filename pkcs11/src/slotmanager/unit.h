// What the slot manager's source files share: the unit name that their trace records and
// exceptions carry, and the small steps that several of them repeat.
#pragma once

#include "slotmanager.h"
#include "state.h"
#include "txvpkcs11.h"
#include "txvtrace.h"

namespace slotunit {

inline constexpr unsigned int kComponent = 0x200;
inline constexpr const char* kUnit = "./pkcs11/src/slotmanager";

// A level-1 line of the slot manager.
inline void traceInfo(const char* text, unsigned long line = __builtin_LINE()) {
    TXVTrace::write(kUnit, line, kComponent, TXVTrace::kLevelInfo, text);
}

}  // namespace slotunit
