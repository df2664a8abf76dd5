// The keychain of a Linux desktop: password items of the Secret Service (libsecret), stored in the
// default collection with the attributes "service" and "account".
#pragma once

#include "platform/keychain.h"

namespace quorvel {

// When no Secret Service is reachable every operation answers `keychain` with the service's message.
class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
};

}  // namespace quorvel
