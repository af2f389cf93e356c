// The node program sets its allocator up first thing (talyx-cli's main); the benchmarks of its
// block handling run under the same settings.

#include <talyx/runtime/heap.hpp>

namespace {

[[maybe_unused]] const bool kHeapSetUp = (talyx::runtime::set_up_heap(), true);

}  // namespace
