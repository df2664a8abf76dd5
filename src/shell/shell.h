// The shell interface: managed states by type, the answer channel of a command message, events
// to the page, window look-up and native dialogs. The desktop shell implements it on GTK; the
// test shell (test_shell.h) records answers and events and answers dialogs from a script.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace quorvel {

// Resolves or rejects the page's pending call, once. Texts are compact JSON.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string json_text) = 0;
  // A plain-text rejection: the text as a JSON string.
  void reject_text(std::string_view text) { reject(compact_json(OrderedJson(std::string(text)))); }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
};

struct FileFilter {
  std::string name;                     // "CSV"
  std::vector<std::string> extensions;  // {"csv"}
};

struct SaveDialogRequest {
  std::string suggested_name;
  std::optional<FileFilter> filter;  // one type filter, or none
};

struct OpenDialogRequest {
  bool multiple = false;
  std::vector<FileFilter> filters;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Events to the page; the payload is JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Native dialogs; they block, so call them on the blocking pool. Nothing when cancelled.
  virtual Result<std::optional<std::filesystem::path>> save_file_dialog(const SaveDialogRequest& req) = 0;
  virtual Result<std::optional<std::vector<std::filesystem::path>>> pick_files_dialog(const OpenDialogRequest& req) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_folder_dialog() = 0;
  // Where native dialogs learn the page's language ("es" or "en") to word their titles and buttons
  // in; it is asked at each dialog and must not wait for the application lock.
  void set_dialog_language(std::function<std::string()> source) {
    std::lock_guard<std::mutex> l(states_mu_);
    dialog_language_ = std::move(source);
  }
  std::string dialog_language() const {
    std::function<std::string()> source;
    {
      std::lock_guard<std::mutex> l(states_mu_);
      source = dialog_language_;
    }
    return source ? source() : "es";
  }

  // Registers a managed state; false (and the new one dropped) when one of that type exists.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> l(states_mu_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state))).second;
  }
  // The managed state of type T, or null.
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard<std::mutex> l(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::function<std::string()> dialog_language_;
};

// The application handle: what commands, the setup step and the loops reach the shell and the
// runtime through.
struct Application {
  Shell& shell;
  Runtime& runtime;
};

}  // namespace quorvel
