// The C library's heap: how many arenas it keeps and giving freed memory back to the system.
#pragma once

#include <cstddef>

namespace quorvel {

// The arenas the heap may use, whatever the number of threads: freed memory stays in the arena
// of the thread that freed it, so many arenas hold many times what one large answer took.
inline constexpr int kHeapArenas = 2;

// Sets the arena limit; called once at start-up, before the threads start.
void limit_heap_arenas();

// Hands the free memory of every arena back to the system; called after large work (a report,
// a report file), whose freed blocks would otherwise stay resident.
void release_free_heap();

// The process's resident memory in bytes, from /proc/self/statm; 0 when it cannot be read.
size_t resident_bytes();

}  // namespace quorvel
