// Fixed associated-data labels of every key sealing. Changing either value makes every existing
// key file (data-key label) or stored attachment key (file-key label) unreadable.
#pragma once

#include <string_view>

namespace quorvel {

// Associated data of both key-file slots: 14 ASCII characters.
inline constexpr std::string_view kDataKeyLabel = "quorvel-key-v1";
// Associated data of every wrapped file key: 19 ASCII characters.
inline constexpr std::string_view kFileKeyLabel = "quorvel-file-key-v1";

static_assert(kDataKeyLabel.size() == 14);
static_assert(kFileKeyLabel.size() == 19);

}  // namespace quorvel
