#pragma once

namespace talyx::runtime {

// Keeps allocations of up to 16 MiB (a full block's write batch, the database's memtable arenas)
// in the heap and reuses their pages once freed. By default glibc maps each one afresh, and every
// 4 KiB page then costs a page fault on first touch, until its own threshold has risen with the
// first large chunk freed; these are the values that rise reaches for a 16 MiB chunk. Call once,
// first thing in a program.
void keep_large_allocations_on_heap();

}  // namespace talyx::runtime
