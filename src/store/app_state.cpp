/*
 * Puts one mutex around the inner state and lets work that outlasts the lock hold off a store
 * lock. Holds and waiting locks are counted under that mutex, and one condition variable announces
 * changes to both.
 */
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
  // Comparing with the count taken at construction ignores an exception already in flight then. A
  // moved-from guard owns no lock and marks nothing.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

AppState::Guard AppState::lock() { return Guard(this, std::unique_lock<std::mutex>(mu_)); }

std::optional<AppState::Guard> AppState::try_lock() {
  std::unique_lock<std::mutex> l(mu_, std::try_to_lock);
  if (!l.owns_lock()) return std::nullopt;
  return Guard(this, std::move(l));
}

AppState::LockHold::~LockHold() {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> l(state_->mu_);
    --state_->holds_;
  }
  state_->holds_changed_.notify_all();
}

std::optional<AppState::LockHold> AppState::hold_off_locks() {
  std::lock_guard<std::mutex> l(mu_);
  if (waiting_locks_ > 0) return std::nullopt;
  ++holds_;
  return LockHold(this);
}

void AppState::wait_for_lock_holds(Guard& guard) {
  // Raised before waiting, so hold_off_locks() refuses new holds and the count can only fall.
  ++waiting_locks_;
  holds_changed_.notify_all();
  holds_changed_.wait(guard.lock_, [this] { return holds_ == 0; });
  --waiting_locks_;
}

void AppState::wait_for_waiting_lock(Guard& guard) {
  holds_changed_.wait(guard.lock_, [this] { return waiting_locks_ > 0; });
}

bool AppState::poisoned() const {
  std::lock_guard<std::mutex> l(mu_);
  return poisoned_;
}

}  // namespace quorvel
