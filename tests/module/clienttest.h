// What the call-layer tests share: the trace components they read, and the shared helpers on the
// base library's types that keep every trace record, make PIN holders and buffers from text, and
// catch the codes the client throws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkcs11client.h"
#include "support/toolkit.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvtrace.h"

namespace clienttest {

inline constexpr unsigned int kCallLayer = txvtest::kPlugInComponent;
inline constexpr unsigned int kDumps = 0x4000;

using Record = txvtest::TraceRecord;
using txvtest::bufferOf;
using txvtest::pinOf;
using txvtest::textOf;
using txvtest::thrownBy;
using txvtest::TraceCapture;

}  // namespace clienttest
