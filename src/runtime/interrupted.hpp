#pragma once
// What an interruptible wait of the runtime ends with when the user interrupted the run.

#include "utils/result.hpp"

namespace larkfetch {

// The user interrupted the run while the wait was pending (or before it began). It carries
// nothing: the layer that meets it decides what the interruption means there.
struct Interrupted {};

// The outcome of a wait raced against the interruption.
template <typename T>
using Interruptible = Expected<T, Interrupted>;

}  // namespace larkfetch
