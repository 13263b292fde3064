// The kernel's notification slots and who uses them: slot 1
// carries thread flags, slot 2 the event loop's flags.
#pragma once

#include "corvane_kernel.h"

constexpr UBaseType_t kThreadFlagsNotifyIndex = 1;
constexpr UBaseType_t kEventLoopNotifyIndex = 2;
