#include "platform/db_codec.h"

namespace quorvel {

// Placeholder until the codec lands: plain SQLite files.
void ensure_db_codec_registered() {}

}  // namespace quorvel
