#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace talyx::runtime {

// Keeps allocations of up to 16 MiB (a full block's write batch, the database's memtable arenas)
// in the heap and reuses their pages once freed. By default glibc maps each one afresh, and every
// 4 KiB page then costs a page fault on first touch, until its own threshold has risen with the
// first large chunk freed; these are the values that rise reaches for a 16 MiB chunk. The heap
// has two arenas instead of eight per core: the free top of an arena other than the first stays
// resident below that threshold, out of reach of return_free_heap_memory. Call once, first thing
// in a program.
void set_up_heap();

// Gives the free pages of every arena of the heap back to the system. What a burst of large
// messages freed would otherwise stay resident for good; the next large allocations fault their
// pages in again, so this is for a quiet moment, not for every block.
void return_free_heap_memory();

// Returns the heap's free memory to the system once per `interval`, until the task is
// cancelled.
boost::asio::awaitable<void> return_free_heap_memory_every(std::chrono::seconds interval);

}  // namespace talyx::runtime
