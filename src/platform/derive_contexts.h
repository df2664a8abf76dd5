// Fixed BLAKE3 derive_key contexts of the program. Never change one: the derived values are stored
// or sent, and must stay the same across versions.
#pragma once

#include <string_view>

namespace quorvel::contexts {

// The machine id sent to the cloud service (32 ASCII characters).
inline constexpr std::string_view kMachineId = "quorvel machine-id v1 2025-01-01";
static_assert(kMachineId.size() == 32);

}  // namespace quorvel::contexts
