// The application state: one shared handle to one lock around the inner state, with the
// failure ("poisoned") mark that a holder leaves when an exception escapes while it holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;  // written only while mu_ is held
  const std::filesystem::path data_dir_;
  AppInner inner_;
};

}  // namespace quorvel
