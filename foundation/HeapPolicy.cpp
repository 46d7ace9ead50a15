#include "foundation/HeapPolicy.h"

#include <malloc.h>

namespace {

// Buffers from this size on are mapped apart. Smaller ones stay on the heap,
// where what a freed one leaves is reused soon.
constexpr int kMappedFrom = 4 << 20;

}  // namespace

void KeepLargeBuffersOffTheHeap() { mallopt(M_MMAP_THRESHOLD, kMappedFrom); }
