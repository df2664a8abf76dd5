// The unlocked store: the 32-byte data key and the open database connection. Dropping it closes
// the connection and overwrites the key with zeros.
#pragma once

#include "platform/secret.h"
#include "store/database.h"

namespace quorvel {

struct UnlockedStore {
  SecretBytes key;  // 32 bytes
  Database db;
};

}  // namespace quorvel
