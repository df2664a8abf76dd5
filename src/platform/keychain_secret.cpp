/*
 * Stores, looks up and clears password items through libsecret's synchronous calls, which block
 * the calling thread until the service answers. The three operations share one schema and the same
 * two attributes, so that what set writes is what get and remove find. Each copies its views into
 * strings first, because the C functions need a terminating zero, then hands any GError to an
 * owner that frees it on return.
 */
#include "platform/keychain_secret.h"

#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "platform/handle.h"
#include "platform/secret.h"

namespace quorvel {

namespace {

const SecretSchema* schema() {
  // Static, so the pointer stays valid for later calls. The entry with the null name ends the
  // attribute list.
  static const SecretSchema s = {"com.quorvel.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using ErrorOwner = Handle<GError*, g_error_free>;
// secret_password_free overwrites the text before releasing it.
using PasswordOwner = Handle<gchar*, secret_password_free>;

AppError keychain_error(const ErrorOwner& e) {
  return AppError::keychain(e && e->message ? e->message : "unknown Secret Service failure");
}

}  // namespace

Result<std::optional<std::string>> SecretServiceKeychain::get(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* raw = nullptr;
  PasswordOwner value(
      secret_password_lookup_sync(schema(), nullptr, &raw, "service", svc.c_str(), "account", acc.c_str(), nullptr));
  // Taken over only after the call, which is what fills `raw`; a null result means a missing item
  // only when no error was set.
  ErrorOwner error(raw);
  if (error) return keychain_error(error);
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(value.get()));
}

Status SecretServiceKeychain::set(std::string_view service, std::string_view account, std::string_view secret) {
  // The label is for display only; an item is found by its attributes, so storing the same pair
  // again replaces the text.
  const std::string svc(service), acc(account), label = "Quorvel " + acc;
  std::string value(secret);
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                               nullptr, &raw, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // Wiped before the checks below, so that no early return leaves this copy behind.
  secure_zero(value.data(), value.size());
  ErrorOwner error(raw);
  if (error) return keychain_error(error);
  if (!stored) return AppError::keychain("the Secret Service did not store the item");
  return ok_status();
}

Status SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* raw = nullptr;
  // FALSE without an error: there was no such item, which counts as removed.
  (void)secret_password_clear_sync(schema(), nullptr, &raw, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  ErrorOwner error(raw);
  if (error) return keychain_error(error);
  return ok_status();
}

}  // namespace quorvel
