/*
 * Zeroing for the secret buffers, done by libsodium's sodium_memzero.
 */
#include "platform/secret.h"

#include <sodium.h>

namespace quorvel {

void secure_zero(void* p, size_t n) { sodium_memzero(p, n); }

}  // namespace quorvel
