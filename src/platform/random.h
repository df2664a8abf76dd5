// The operating system's secure random source, read in pieces of at most 256 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace quorvel {

Status fill_random(std::span<uint8_t> out);
Result<std::vector<uint8_t>> random_bytes(size_t n);
Result<uint64_t> random_u64();
// A random whole number below 2^53 (8 random bytes shifted right by 11): exact in a JSON number.
Result<uint64_t> random_token53();

}  // namespace quorvel
