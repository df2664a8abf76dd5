// UUIDv7 identifiers in the 36-character hyphenated form, monotonic within the process.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvel {

// Millisecond timestamp with a 12-bit counter (RFC 9562 method 1) so that ids made within one
// millisecond still sort in creation order; the remaining 62 bits are random.
Result<std::string> new_uuid_v7();
// The hyphenated lower-case 8-4-4-4-12 form, any version.
bool is_uuid_text(std::string_view text);

}  // namespace quorvel
