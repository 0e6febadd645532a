// Sets of a module's return values, and the one test of whether a value is in a set.
#pragma once

#include <algorithm>
#include <span>

#include "txvexception.h"
#include "txvpkcs11.h"

namespace p11rv {

// Whether rv is one of values.
constexpr bool isOneOf(CK_RV rv, std::span<const CK_RV> values) {
    return std::find(values.begin(), values.end(), rv) != values.end();
}
// Whether a failure carries a module's return value, and that value is one of values.
inline bool isOneOf(const TXVPKCS11Exception& failure, std::span<const CK_RV> values) {
    return failure.hasReturnValue() && isOneOf(static_cast<CK_RV>(failure.getReturnValue()), values);
}

// The module no longer knows the session: it was closed, or went with its device.
inline constexpr CK_RV kSessionGone[] = {CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED, CKR_SESSION_CLOSED};
// The object was destroyed since it was found. No other failure of a read says anything of the
// object.
inline constexpr CK_RV kObjectGone[] = {CKR_OBJECT_HANDLE_INVALID};

}  // namespace p11rv
