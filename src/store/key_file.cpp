/*
 * Stores one data key wrapped twice, under the password and under random recovery bytes, so either
 * secret opens it. To wrap, a fresh salt and the secret go through Argon2id to a key-encryption
 * key, which seals the data key with XChaCha20-Poly1305; unwrapping repeats the derivation from
 * the stored salt. Both slots share one set of KDF parameters, so these cannot change without
 * rewrapping both. Parsing checks the shape, version and cost limits, while the Base64 inside a
 * slot is decoded when the slot is opened.
 */
#include "store/key_file.h"

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "store/key_labels.h"

namespace quorvel {

namespace {

constexpr size_t kSaltBytes = 16;

// The pointer looks into `obj`, so it holds only while that object lives unchanged; parse_key_file
// keeps the root until it is done.
Result<const OrderedJson*> member(const OrderedJson& obj, std::string_view name) {
  auto it = obj.find(name);
  if (it == obj.end()) return AppError::serialization(fmt::format("missing field `{}`", name));
  return &*it;
}

Result<uint32_t> get_u32(const OrderedJson& obj, std::string_view name) {
  QV_ASSIGN(const OrderedJson* v, member(obj, name));
  // Compared as 64 bits before the cast, since 4294967296 would otherwise become 0. Negative
  // numbers and fractions fail the first test.
  if (!v->is_number_unsigned() || v->get<uint64_t>() > 0xFFFFFFFFull)
    return AppError::serialization(fmt::format("invalid value for `{}`: expected u32", name));
  return static_cast<uint32_t>(v->get<uint64_t>());
}

Result<std::string> get_text(const OrderedJson& obj, std::string_view name) {
  QV_ASSIGN(const OrderedJson* v, member(obj, name));
  if (!v->is_string()) return AppError::serialization(fmt::format("invalid type for `{}`: expected a string", name));
  return v->get<std::string>();
}

Result<const OrderedJson*> get_object(const OrderedJson& obj, std::string_view name) {
  QV_ASSIGN(const OrderedJson* v, member(obj, name));
  if (!v->is_object()) return AppError::serialization(fmt::format("invalid type for `{}`: expected an object", name));
  return v;
}

Result<WrappedKey> parse_slot(const OrderedJson& obj, std::string_view name) {
  QV_ASSIGN(const OrderedJson* slot, get_object(obj, name));
  WrappedKey w;
  QV_ASSIGN(w.salt, get_text(*slot, "salt"));
  QV_ASSIGN(w.nonce, get_text(*slot, "nonce"));
  QV_ASSIGN(w.wrapped_key, get_text(*slot, "wrapped_key"));
  return w;
}

OrderedJson slot_json(const WrappedKey& w) {
  OrderedJson j = OrderedJson::object();
  j["salt"] = w.salt;
  j["nonce"] = w.nonce;
  j["wrapped_key"] = w.wrapped_key;
  return j;
}

std::span<const uint8_t> text_bytes(std::string_view s) { return as_bytes(s); }

// Decodes one UTF-8 scalar at `i`; nullopt for malformed input.
std::optional<char32_t> next_scalar(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6 for two bytes, 0xE2 >> 4 is 14 for
  // three. A continuation byte in this place matches none and yields 0. The caller must pass an
  // `i` below s.size().
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb >> 6) != 2) return std::nullopt;
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

Result<KeyFile> parse_key_file(std::string_view text) {
  QV_ASSIGN(OrderedJson root, parse_ordered_json_strict(text));
  if (!root.is_object()) return AppError::serialization("invalid type: expected a key file object");
  KeyFile kf;
  QV_ASSIGN(kf.version, get_u32(root, "version"));
  QV_ASSIGN(const OrderedJson* kdf, get_object(root, "kdf"));
  QV_ASSIGN(kf.kdf.m_cost_kib, get_u32(*kdf, "m_cost_kib"));
  QV_ASSIGN(kf.kdf.t_cost, get_u32(*kdf, "t_cost"));
  QV_ASSIGN(kf.kdf.p_cost, get_u32(*kdf, "p_cost"));
  QV_ASSIGN(kf.password, parse_slot(root, "password"));
  QV_ASSIGN(kf.recovery, parse_slot(root, "recovery"));
  return kf;
}

Status check_kdf_bounds(const KdfParams& kdf) {
  // Argon2id takes memory and time as these numbers ask, and they can come from a file, so they
  // are capped before a derivation. A value equal to its limit passes.
  if (kdf.m_cost_kib > kMaxKdfMemoryKib || kdf.t_cost > kMaxKdfTimeCost || kdf.p_cost > kMaxKdfLanes)
    return AppError::key_file("kdf parameters out of range");
  return ok_status();
}

Result<KeyFile> read_key_file(const std::filesystem::path& path) {
  QV_ASSIGN(std::string text, read_file_text(path, kSmallFileLimit));
  return parse_checked_key_file(text);
}

Result<KeyFile> parse_checked_key_file(std::string_view text) {
  QV_ASSIGN(KeyFile kf, parse_key_file(text));
  // The shape is checked first, so a file of another version that lacks a field reports the
  // missing field, not the version.
  if (kf.version != 1) return AppError::key_file(fmt::format("unsupported version {}", kf.version));
  QV_TRY(check_kdf_bounds(kf.kdf));
  return kf;
}

std::string key_file_text(const KeyFile& kf) {
  OrderedJson root = OrderedJson::object();
  root["version"] = kf.version;
  OrderedJson kdf = OrderedJson::object();
  kdf["m_cost_kib"] = kf.kdf.m_cost_kib;
  kdf["t_cost"] = kf.kdf.t_cost;
  kdf["p_cost"] = kf.kdf.p_cost;
  root["kdf"] = std::move(kdf);
  root["password"] = slot_json(kf.password);
  root["recovery"] = slot_json(kf.recovery);
  return pretty_json(root);
}

Status write_key_file(const KeyFile& key_file, const std::filesystem::path& path) {
  return write_file_atomic(path, key_file_text(key_file));
}

Result<SecretBytes> derive_kek(std::span<const uint8_t> secret, std::span<const uint8_t> salt, const KdfParams& kdf) {
  SecretBytes kek(kDataKeyBytes);
  QV_TRY(argon2id_derive(secret, salt, kdf.m_cost_kib, kdf.t_cost, kdf.p_cost, kek.span()));
  return kek;
}

Result<WrappedKey> wrap_data_key(std::span<const uint8_t> data_key, std::span<const uint8_t> secret,
                                 const KdfParams& kdf) {
  // Refused here too, so a key file is not written with costs that parse_checked_key_file would
  // later reject.
  QV_TRY(check_kdf_bounds(kdf));
  uint8_t salt[kSaltBytes];
  uint8_t nonce[kXChaChaNonceBytes];
  QV_TRY(fill_random_crypto(salt));
  QV_TRY(fill_random_crypto(nonce));
  QV_ASSIGN(SecretBytes kek, derive_kek(secret, salt, kdf));
  std::vector<uint8_t> sealed(data_key.size() + kXChaChaTagBytes);
  // The label is authenticated along with the key, so unwrap_data_key must pass the same one or
  // nothing opens. The output is longer by the tag: 32 bytes become 48.
  QV_TRY(xchacha_seal(kek.span(), nonce, text_bytes(kDataKeyLabel), data_key, sealed));
  return WrappedKey{base64_encode(salt), base64_encode(nonce), base64_encode(sealed)};
}

// Three outcomes: the key, an empty optional when the seal does not open, and an error for a
// malformed slot or a failed derivation. The two callers below turn the empty one into their own
// wrong-secret error.
Result<std::optional<SecretBytes>> unwrap_data_key(const WrappedKey& wrapped, std::span<const uint8_t> secret,
                                                   const KdfParams& kdf) {
  auto salt = base64_decode(wrapped.salt);
  if (!salt) return AppError::key_file("invalid base64");
  auto nonce = base64_decode(wrapped.nonce);
  if (!nonce) return AppError::key_file("invalid base64");
  auto sealed = base64_decode(wrapped.wrapped_key);
  if (!sealed) return AppError::key_file("invalid base64");
  if (nonce->size() != kXChaChaNonceBytes) return AppError::key_file("invalid nonce");
  QV_TRY(check_kdf_bounds(kdf));
  QV_ASSIGN(SecretBytes kek, derive_kek(secret, *salt, kdf));
  // Without this test the subtraction below would wrap around: 10 - 16 as size_t is a huge length.
  if (sealed->size() < kXChaChaTagBytes) return std::optional<SecretBytes>{};
  SecretBytes plain(sealed->size() - kXChaChaTagBytes);
  if (!xchacha_open(kek.span(), *nonce, text_bytes(kDataKeyLabel), *sealed, plain.span()))
    return std::optional<SecretBytes>{};
  if (plain.size() != kDataKeyBytes) return AppError::key_file("bad key length");  // `plain` zeroes itself
  return std::optional<SecretBytes>(std::move(plain));
}

Result<SecretBytes> unwrap_with_password(const KeyFile& key_file, std::string_view password) {
  QV_ASSIGN(auto key, unwrap_data_key(key_file.password, text_bytes(password), key_file.kdf));
  if (!key) return AppError::invalid_password();
  return std::move(*key);
}

Result<SecretBytes> unwrap_with_recovery(const KeyFile& key_file, std::span<const uint8_t> recovery_bytes) {
  QV_ASSIGN(auto key, unwrap_data_key(key_file.recovery, recovery_bytes, key_file.kdf));
  if (!key) return AppError::invalid_recovery_key();
  return std::move(*key);
}

SecretString recovery_key_text(std::span<const uint8_t> recovery_bytes) {
  SecretString plain(base32_encode(recovery_bytes, /*pad=*/false));
  SecretString grouped;
  // Reserved once so that a reallocation does not leave the secret text behind in freed memory. 32
  // characters get 7 hyphens, 39 in all, within the 40 reserved.
  grouped.mut().reserve(plain.str().size() + plain.str().size() / 4);
  for (size_t i = 0; i < plain.str().size(); ++i) {
    if (i > 0 && i % 4 == 0) grouped.mut().push_back('-');
    grouped.mut().push_back(plain.str()[i]);
  }
  return grouped;
}

Result<NewKeyFile> create_key_file(std::span<const uint8_t> data_key, std::string_view password, const KdfParams& kdf) {
  SecretBytes recovery(kRecoveryKeyBytes);
  QV_TRY(fill_random_crypto(recovery.span()));
  NewKeyFile out;
  out.recovery_key = recovery_key_text(recovery.span());
  // On an error below `out` is dropped, which zeroes the recovery text.
  QV_ASSIGN(out.key_file.password, wrap_data_key(data_key, text_bytes(password), kdf));
  // The raw bytes are the secret, not the grouped text, so the hyphens and letter case a user
  // types do not matter once decode_recovery_key has run.
  QV_ASSIGN(out.key_file.recovery, wrap_data_key(data_key, recovery.span(), kdf));
  out.key_file.version = 1;
  // Must be the parameters both wraps used, or neither slot would open again.
  out.key_file.kdf = kdf;
  return out;
}

Status rewrap_password_slot(KeyFile& key_file, std::span<const uint8_t> data_key, std::string_view new_password) {
  // Built apart from the key file, so a failure leaves the old slot in place. It reuses the file's
  // parameters because the recovery slot depends on them; saving the file is left to the caller.
  QV_ASSIGN(WrappedKey slot, wrap_data_key(data_key, text_bytes(new_password), key_file.kdf));
  key_file.password = std::move(slot);
  return ok_status();
}

Result<SecretBytes> decode_recovery_key(std::string_view text) {
  SecretString kept;
  kept.mut().reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = next_scalar(text, i);
    if (!c) return AppError::invalid_recovery_key();
    if (*c == '-' || is_unicode_space(*c)) continue;
    // Needed before the narrowing cast: U+0141 would be cut to 0x41 and pass as 'A'.
    if (*c >= 0x80) return AppError::invalid_recovery_key();
    char a = static_cast<char>(*c);
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    bool alphabet = (a >= 'A' && a <= 'Z') || (a >= '2' && a <= '7');
    if (!alphabet) return AppError::invalid_recovery_key();
    kept.mut().push_back(a);
  }
  // 32 characters of 5 bits are 160 bits, exactly 20 bytes with none left over.
  if (kept.str().size() != 32) return AppError::invalid_recovery_key();
  auto bytes = base32_decode(kept.str());
  if (!bytes || bytes->size() != kRecoveryKeyBytes) {
    // The decoded buffer holds the secret, so it is cleared by hand on this failing path as well
    // as after the copy below.
    if (bytes) secure_zero(bytes->data(), bytes->size());
    return AppError::invalid_recovery_key();
  }
  SecretBytes out{std::span<const uint8_t>(*bytes)};
  secure_zero(bytes->data(), bytes->size());
  return out;
}

Status check_password_length(std::string_view password) {
  // Characters are counted, not bytes: "é" is one, though it takes two bytes.
  if (utf8_length(password) < kMinPasswordChars)
    return AppError::validation(fmt::format("password must have at least {} characters", kMinPasswordChars));
  return ok_status();
}

}  // namespace quorvel
