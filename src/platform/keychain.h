// The operating system's keychain: one text item by service and account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvel {

// A missing item is no error (get answers nothing, remove succeeds); other failures are `keychain`.
class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  virtual Status set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace quorvel
