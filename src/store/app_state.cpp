#include "store/app_state.h"

#include <exception>

#include "platform/blake3.h"
#include "platform/text.h"

namespace quorvel {

std::string keychain_account_name(const std::filesystem::path& data_dir) {
  std::string text = utf8_lossy(data_dir.native());
  return "data-key-" + blake3_hex(text).substr(0, 16);
}

AppState::Guard::~Guard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

AppState::Guard AppState::lock() { return Guard(this, std::unique_lock<std::mutex>(mu_)); }

std::optional<AppState::Guard> AppState::try_lock() {
  std::unique_lock<std::mutex> l(mu_, std::try_to_lock);
  if (!l.owns_lock()) return std::nullopt;
  return Guard(this, std::move(l));
}

bool AppState::poisoned() const {
  std::lock_guard<std::mutex> l(mu_);
  return poisoned_;
}

}  // namespace quorvel
