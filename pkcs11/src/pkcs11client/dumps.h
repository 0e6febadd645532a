// Readable dumps of the information structures, appended to the return line of their query.
#pragma once

#include <ostream>

#include "txvpkcs11.h"

namespace p11call {

void dumpInfo(std::ostream& out, const CK_INFO& info);
void dumpSlotInfo(std::ostream& out, const CK_SLOT_INFO& info);
void dumpTokenInfo(std::ostream& out, const CK_TOKEN_INFO& info);
void dumpMechanismInfo(std::ostream& out, const CK_MECHANISM_INFO& info);
void dumpSessionInfo(std::ostream& out, const CK_SESSION_INFO& info);

}  // namespace p11call
