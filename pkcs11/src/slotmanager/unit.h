// What the slot manager's source files share: the unit name that their trace records and
// exceptions carry, and the small steps that several of them repeat.
#pragma once

#include "pkcs11trace.h"
#include "slotmanager.h"
#include "state.h"
#include "txvpkcs11.h"

namespace slotunit {

using p11trace::kComponent;
inline constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/slotmanager"};

}  // namespace slotunit
