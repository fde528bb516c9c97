#pragma once
// Counts the bytes the process holds from malloc, with their peak, so that a
// benchmark can tell how much memory an operation needed on top of what was
// there before it. Linking alloc_meter.cpp replaces malloc and friends for the
// whole process (Qt included); the counts cover every thread.

#include <cstddef>

namespace orvandel::bench {

// Bytes currently held, by malloc_usable_size.
long long HeldBytes();
// Starts a new peak at what is held now.
void ResetPeak();
// The most held at any moment since ResetPeak().
long long PeakBytes();

} // namespace orvandel::bench
