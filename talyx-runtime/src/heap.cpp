#include <malloc.h>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/heap.hpp>

namespace talyx::runtime {

void set_up_heap() {
    constexpr int kMapThreshold = 16 << 20;
    constexpr int kArenas = 2;
    // Freed memory at the top of a heap is given back beyond this; glibc's own rule is twice the
    // map threshold.
    constexpr int kTrimThreshold = 2 * kMapThreshold;
    // Settings the allocator refuses leave its defaults, which are correct, only slower.
    (void)mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    (void)mallopt(M_ARENA_MAX, kArenas);
}

void return_free_heap_memory() {
    (void)malloc_trim(0);
}

boost::asio::awaitable<void> return_free_heap_memory_every(std::chrono::seconds interval) {
    co_await async::every(interval, []() -> boost::asio::awaitable<void> {
        return_free_heap_memory();
        co_return;
    });
}

}  // namespace talyx::runtime
