// The application state: one shared handle to one lock around the inner state, with the
// failure ("poisoned") mark that a holder leaves when an exception escapes while it holds it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"
#include "platform/time.h"
#include "store/key_file.h"
#include "store/unlocked_store.h"

namespace quorvel {

inline constexpr const char* kKeychainService = "Quorvel";

// "data-key-" + the first 16 lowercase hex digits of BLAKE3 of the path's UTF-8 text (invalid
// sequences replaced by U+FFFD): always 25 characters.
std::string keychain_account_name(const std::filesystem::path& data_dir);

// The keychain bound to the one account of the data key.
struct DataKeyKeychain {
  std::shared_ptr<Keychain> backend;
  std::string account;
  // Without a backend every use fails with `keychain`.
  Result<std::optional<std::string>> get() const {
    if (!backend) return AppError::keychain("no keychain available");
    return backend->get(kKeychainService, account);
  }
  Status set(std::string_view secret) const {
    if (!backend) return AppError::keychain("no keychain available");
    return backend->set(kKeychainService, account, secret);
  }
  Status remove() const {
    if (!backend) return AppError::keychain("no keychain available");
    return backend->remove(kKeychainService, account);
  }
};

struct AppInner {
  std::filesystem::path data_dir;
  std::string app_version;
  std::optional<std::string> open_session;  // the work session this run opened
  std::optional<std::string> machine_id;
  std::optional<UnlockedStore> unlocked;  // absent: locked
  std::shared_ptr<Clock> clock;
  DataKeyKeychain keychain;
  KdfParams kdf = kDefaultKdfParams;
};

class AppState;
using AppStateHandle = std::shared_ptr<AppState>;

class AppState {
 public:
  explicit AppState(AppInner inner) : data_dir_(inner.data_dir), inner_(std::move(inner)) {}
  static AppStateHandle make(AppInner inner) { return std::make_shared<AppState>(std::move(inner)); }

  // Holds the lock; marks it poisoned when destroyed while an exception is propagating.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : state_(o.state_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    AppInner& operator*() const { return state_->inner_; }
    AppInner* operator->() const { return &state_->inner_; }
    // The mark as found when the lock was taken (or set since).
    bool poisoned() const { return state_->poisoned_; }

   private:
    friend class AppState;
    Guard(AppState* s, std::unique_lock<std::mutex> l)
        : state_(s), lock_(std::move(l)), exceptions_(std::uncaught_exceptions()) {}
    AppState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock; the failure mark is ignored (the state is used as the holder left it).
  Guard lock();
  // Takes the lock only if it is free at once.
  std::optional<Guard> try_lock();
  bool poisoned() const;
  // The data folder, fixed for the state's life: read without the lock (device.json has its own).
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Held by work that reads the store under the lock and writes what it read without it (an
  // archive export): a lock of the store waits until every hold has gone.
  class LockHold {
   public:
    LockHold(LockHold&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    LockHold& operator=(LockHold&&) = delete;
    ~LockHold();

   private:
    friend class AppState;
    explicit LockHold(AppState* s) : state_(s) {}
    AppState* state_;
  };
  // A hold; none while a lock already waits (the store is about to lock). Takes the lock briefly.
  std::optional<LockHold> hold_off_locks();
  // With `guard`'s lock released meanwhile, waits until no hold is left.
  void wait_for_lock_holds(Guard& guard);
  // With `guard`'s lock released meanwhile, waits until a lock waits for the holds (tests).
  void wait_for_waiting_lock(Guard& guard);

 private:
  mutable std::mutex mu_;
  std::condition_variable holds_changed_;
  bool poisoned_ = false;  // written only while mu_ is held
  const std::filesystem::path data_dir_;
  uint32_t holds_ = 0;          // under mu_
  uint32_t waiting_locks_ = 0;  // under mu_
  AppInner inner_;
};

}  // namespace quorvel
