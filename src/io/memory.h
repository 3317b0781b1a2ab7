// How much memory a run may still take, so that a picture too large for the
// machine is refused before its buffers are allocated.
#pragma once

#include <cstddef>

namespace blockfit {

// Below this a run never asks how much memory is left: every machine has it,
// and a run that still fails to allocate reports it as out of memory.
constexpr size_t kUncheckedBytes = size_t(64) << 20;

// The least of: the memory the system reports available, what the address
// space and data limits of this process leave, and what its control group's
// limit leaves. SIZE_MAX when nothing can be read.
size_t availableMemory();

} // namespace blockfit
