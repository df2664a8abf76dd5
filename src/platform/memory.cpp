/*
 * Tunes the C library's heap and measures the process's resident memory.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace quorvel {

void limit_heap_arenas() { (void)mallopt(M_ARENA_MAX, kHeapArenas); }

void release_free_heap() { (void)malloc_trim(0); }

size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  // The second field counts pages: 2,560 pages of 4,096 bytes are 10,485,760 bytes.
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace quorvel
