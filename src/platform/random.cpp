/*
 * Random values drawn from the kernel's getrandom. One loop fills a byte span, and the vector and
 * integer forms build on it, so its failure status passes up through them.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {

Status fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    size_t want = std::min<size_t>(256, out.size() - done);
    ssize_t got = ::getrandom(out.data() + done, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno("secure random source", errno);
    }
    // getrandom may return fewer bytes than asked; the loop continues behind them.
    done += static_cast<size_t>(got);
  }
  return ok_status();
}

Result<std::vector<uint8_t>> random_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  QV_TRY(fill_random(v));
  return v;
}

Result<uint64_t> random_u64() {
  uint8_t b[8];
  QV_TRY(fill_random(b));
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

Result<uint64_t> random_token53() {
  QV_ASSIGN(uint64_t v, random_u64());
  return v >> 11;
}

}  // namespace quorvel
