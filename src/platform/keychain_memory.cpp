/*
 * Keeps the items in a map behind one mutex, which each method holds for its whole body. get, set
 * and remove count the call first, then answer the injected failure if that operation has it
 * switched on, and only then look at the map. Stored texts are overwritten before they are
 * replaced or erased.
 */
#include "platform/keychain_memory.h"

#include "platform/secret.h"

namespace quorvel {

namespace {
AppError injected() { return AppError::keychain("injected failure"); }
}  // namespace

Result<std::optional<std::string>> MemoryKeychain::get(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> l(mu_);
  ++calls_;
  if (failures_.get) return injected();
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryKeychain::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard<std::mutex> l(mu_);
  ++calls_;
  if (failures_.set) return injected();
  // A missing item gets an empty slot here. An old text is wiped first, since a shorter new one
  // could leave its tail in the buffer.
  std::string& slot = items_[Key(service, account)];
  if (!slot.empty()) secure_zero(slot.data(), slot.size());
  slot.assign(secret);
  return ok_status();
}

Status MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> l(mu_);
  ++calls_;
  if (failures_.remove) return injected();
  auto it = items_.find(Key(service, account));
  if (it != items_.end()) {
    secure_zero(it->second.data(), it->second.size());
    items_.erase(it);
  }
  return ok_status();
}

void MemoryKeychain::set_failures(Failures f) {
  std::lock_guard<std::mutex> l(mu_);
  failures_ = f;
}

// Works even while get is set to fail.
std::optional<std::string> MemoryKeychain::peek(std::string_view service, std::string_view account) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemoryKeychain::calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return calls_;
}

}  // namespace quorvel
