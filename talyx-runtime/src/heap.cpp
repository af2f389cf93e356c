#include <malloc.h>

#include <talyx/runtime/heap.hpp>

namespace talyx::runtime {

void keep_large_allocations_on_heap() {
    constexpr int kMapThreshold = 16 << 20;
    // Freed memory at the top of a heap is given back beyond this; glibc's own rule is twice the
    // map threshold.
    constexpr int kTrimThreshold = 2 * kMapThreshold;
    // Settings the allocator refuses leave its defaults, which are correct, only slower.
    (void)mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace talyx::runtime
