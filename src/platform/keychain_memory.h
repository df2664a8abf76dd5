// A keychain held in memory, for tests: items by (service, account), with failures that a test
// can switch on per operation and a count of the calls made.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace quorvel {

class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;

  // While on, the operation fails with `keychain` and changes nothing.
  struct Failures {
    bool get = false;
    bool set = false;
    bool remove = false;
  };
  void set_failures(Failures f);

  // The stored value, without counting as a call.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  // Calls of get, set and remove so far, failed ones included.
  int calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  Failures failures_;
  int calls_ = 0;
};

}  // namespace quorvel
