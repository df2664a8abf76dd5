/*
 * Exercises the key file, in which one data key is sealed twice, under a password and under a
 * recovery key. Keys are made and sealed in memory, written as JSON to a temporary folder, read
 * back and unwrapped, so that reading and opening are judged as separate steps with their own
 * errors. Altered JSON, oversized derivation costs, recovery keys as people type them and password
 * length each have their own cases. The last test trades files with a Python checker in both
 * directions, so that the format does not rest on the C++ code agreeing with itself.
 */
#include "store/key_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/json.h"
#include "store/key_labels.h"
#include "store/keys_interop.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Small costs keep the tests fast; the parameters are what the file records.
constexpr KdfParams kFastKdf{64, 1, 1};

// Gives a repeatable 32-byte key whose bytes differ from one another, so that a shifted or
// truncated key cannot compare equal. Seed 1 gives 1, 8, 15 and so on up to 218; the cast wraps
// larger sums modulo 256.
SecretBytes test_key(uint8_t seed) {
  SecretBytes k(32);
  for (size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(seed + 7 * i);
  return k;
}

TEST(KeyLabels, ArePinnedByteForByte) {
  // Changing a label makes every existing key file or attachment key unreadable.
  EXPECT_EQ(hex_encode(as_bytes(kDataKeyLabel)), "71756f7276656c2d6b65792d7631");
  EXPECT_EQ(hex_encode(as_bytes(kFileKeyLabel)), "71756f7276656c2d66696c652d6b65792d7631");
}

TEST(KeyFile, NewFileOpensWithPasswordAndRecoveryKey) {
  test::TempDir dir;
  const auto data_key = test_key(1);
  auto made = create_key_file(data_key.span(), "correct horse battery", kFastKdf);
  ASSERT_TRUE(made.ok()) << describe(made.error());
  // Eight groups of four base32 characters are 32 characters of 5 bits, which is 160 bits or 20
  // bytes.
  EXPECT_TRUE(std::regex_match(made->recovery_key.str(), std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}")))
      << made->recovery_key.str();
  ASSERT_TRUE(write_key_file(made->key_file, dir / "keys.json").ok());

  auto read = read_key_file(dir / "keys.json");
  ASSERT_TRUE(read.ok()) << describe(read.error());
  // The costs have to come back from the file, because unwrapping takes them from there and the
  // caller passes none.
  EXPECT_EQ(read->kdf, kFastKdf);
  auto by_password = unwrap_with_password(*read, "correct horse battery");
  ASSERT_TRUE(by_password.ok());
  EXPECT_EQ(*by_password, data_key);
  auto recovery = decode_recovery_key(made->recovery_key.str());
  ASSERT_TRUE(recovery.ok());
  auto by_recovery = unwrap_with_recovery(*read, recovery->span());
  ASSERT_TRUE(by_recovery.ok());
  EXPECT_EQ(*by_recovery, data_key);

  // Only the case of the last letter differs, so the password must be compared exactly, without
  // folding case.
  EXPECT_EQ(unwrap_with_password(*read, "correct horse batterY").error().code(), ErrorCode::invalid_password);
  // Works on a copy with a single bit flipped. The length stays right, so the refusal has to come
  // from opening the slot and not from a length check.
  SecretBytes other(recovery->span());
  other[0] ^= 1;
  EXPECT_EQ(unwrap_with_recovery(*read, other.span()).error().code(), ErrorCode::invalid_recovery_key);
}

TEST(KeyFile, WrittenFormKeepsMemberOrderAndLengths) {
  test::TempDir dir;
  auto made = create_key_file(test_key(2).span(), "0123456789", kFastKdf);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(write_key_file(made->key_file, dir / "keys.json").ok());
  const std::string text = *read_file_text(dir / "keys.json", kSmallFileLimit);
  // The base64 lengths fix the sizes: 22 characters and two pads are a 16-byte salt, 32 characters
  // are a 24-byte nonce, and 64 characters are 48 bytes, the 32-byte key and a 16-byte tag. Both
  // slots must match this one pattern.
  const std::string slot =
      R"(\{\n    "salt": "[A-Za-z0-9+/]{22}==",\n    "nonce": "[A-Za-z0-9+/]{32}",\n    "wrapped_key": "[A-Za-z0-9+/]{64}"\n  \})";
  const std::regex form(
      "\\{\n  \"version\": 1,\n  \"kdf\": \\{\n    \"m_cost_kib\": 64,\n    \"t_cost\": 1,\n"
      "    \"p_cost\": 1\n  \\},\n  \"password\": " +
      slot + ",\n  \"recovery\": " + slot + "\n\\}");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(KeyFile, UnknownMemberIsReadAndDroppedOnWrite) {
  test::TempDir dir;
  auto made = create_key_file(test_key(3).span(), "0123456789", kFastKdf);
  ASSERT_TRUE(made.ok());
  OrderedJson j = *parse_ordered_json_strict(key_file_text(made->key_file));
  j["comment"] = "added elsewhere";
  ASSERT_TRUE(write_file_atomic(dir / "keys.json", pretty_json(j)).ok());
  auto read = read_key_file(dir / "keys.json");
  ASSERT_TRUE(read.ok()) << describe(read.error());
  ASSERT_TRUE(write_key_file(*read, dir / "keys.json").ok());
  // The rewritten text must equal the original byte for byte, which shows both that the extra
  // member is gone and that reading and writing change nothing else.
  EXPECT_EQ(*read_file_text(dir / "keys.json", kSmallFileLimit), key_file_text(made->key_file));
}

TEST(KeyFile, RewrapKeepsRecoverySlotAndOwnKdf) {
  // These costs differ from kFastKdf in all three values, so a rewrap that fell back on some other
  // set would show up in the comparison below.
  const KdfParams own{128, 2, 2};
  const auto data_key = test_key(4);
  auto made = create_key_file(data_key.span(), "first password", own);
  ASSERT_TRUE(made.ok());
  KeyFile kf = made->key_file;
  // Only the password slot is sealed again. The data key itself stays the same, so whatever was
  // encrypted with it needs no rewriting, and the recovery key the user holds goes on working.
  ASSERT_TRUE(rewrap_password_slot(kf, data_key.span(), "second password").ok());
  EXPECT_EQ(kf.kdf, own);
  EXPECT_EQ(kf.recovery, made->key_file.recovery);
  // A new salt and nonce are drawn for each sealing; reusing the nonce under an unchanged key
  // would break the cipher's guarantees.
  EXPECT_NE(kf.password.salt, made->key_file.password.salt);
  EXPECT_NE(kf.password.nonce, made->key_file.password.nonce);
  EXPECT_EQ(unwrap_with_password(kf, "first password").error().code(), ErrorCode::invalid_password);
  EXPECT_EQ(*unwrap_with_password(kf, "second password"), data_key);

  // One step above the time limit must be refused before the slot is touched. A half-changed slot
  // could leave the file with no working password.
  KeyFile bounded = made->key_file;
  bounded.kdf.t_cost = kMaxKdfTimeCost + 1;
  const KeyFile before = bounded;
  EXPECT_EQ(rewrap_password_slot(bounded, data_key.span(), "third password").error().code(), ErrorCode::key_file);
  EXPECT_EQ(bounded.password, before.password);
}

// One valid key file's JSON, altered in one way per case, then read and opened with its password.
TEST(KeyFile, TamperingsAreRefusedWithTheirErrors) {
  const auto data_key = test_key(5);
  auto made = create_key_file(data_key.span(), "the right password", kFastKdf);
  ASSERT_TRUE(made.ok());
  const OrderedJson good = *parse_ordered_json_strict(key_file_text(made->key_file));
  // A validly sealed slot of 31 bytes, for "bad key length".
  SecretBytes short_key(31);
  // Sealed with the same password and costs as the good file, so that it decrypts properly and
  // only the check on the key's length can refuse it.
  const WrappedKey short_slot = *wrap_data_key(short_key.span(), as_bytes("the right password"), kFastKdf);

  // Replaces character i with A, or with B where it already is A, so the text changes but keeps
  // its length and stays in the base64 alphabet. Index 60 of wrapped_key falls in byte 45, inside
  // the tag that fills bytes 32 to 47; index 3 falls in byte 2, inside the encrypted key.
  auto flip_b64 = [](const std::string& s, size_t i) {
    return s.substr(0, i) + (s.at(i) == 'A' ? "B" : "A") + s.substr(i + 1);
  };
  using Edit = std::function<void(OrderedJson&)>;
  struct Case {
    const char* name;
    Edit edit;
    ErrorCode code;
    const char* text;  // nullptr: any text
  };
  // The expected codes show which check answers first. A memory cost of 4294967296 does not fit 32
  // bits and fails as serialization; 4194305 fits but is one KiB above 4 GiB and fails as
  // key_file; a p_cost of 0 passes both and fails as crypto.
  const Case cases[] = {
      {"changed salt", [&](OrderedJson& j) { j["password"]["salt"] = flip_b64(j["password"]["salt"], 0); },
       ErrorCode::invalid_password, ""},
      {"changed nonce", [&](OrderedJson& j) { j["password"]["nonce"] = flip_b64(j["password"]["nonce"], 5); },
       ErrorCode::invalid_password, ""},
      {"changed ciphertext",
       [&](OrderedJson& j) { j["password"]["wrapped_key"] = flip_b64(j["password"]["wrapped_key"], 3); },
       ErrorCode::invalid_password, ""},
      {"changed tag",
       [&](OrderedJson& j) { j["password"]["wrapped_key"] = flip_b64(j["password"]["wrapped_key"], 60); },
       ErrorCode::invalid_password, ""},
      {"23-byte nonce", [&](OrderedJson& j) { j["password"]["nonce"] = base64_encode(std::vector<uint8_t>(23, 9)); },
       ErrorCode::key_file, "invalid nonce"},
      {"! in wrapped_key",
       [&](OrderedJson& j) {
         std::string w = j["password"]["wrapped_key"];
         w[10] = '!';
         j["password"]["wrapped_key"] = w;
       },
       ErrorCode::key_file, "invalid base64"},
      {"non-canonical salt",
       [&](OrderedJson& j) {
         std::string s = j["password"]["salt"];
         // Sixteen bytes are 128 bits, and the first 21 characters carry 126 of them, so character
         // 22 holds two data bits and four bits that must be zero. Only A, Q, g and w qualify
         // there; B sets an unused bit, and a strict decoder refuses it.
         s[21] = 'B';
         j["password"]["salt"] = s;
       },
       ErrorCode::key_file, "invalid base64"},
      {"sealed key of 31 bytes",
       [&](OrderedJson& j) {
         // Salt, nonce and sealed key move together, since the seal opens only with the values it
         // was made with.
         j["password"]["salt"] = short_slot.salt;
         j["password"]["nonce"] = short_slot.nonce;
         j["password"]["wrapped_key"] = short_slot.wrapped_key;
       },
       ErrorCode::key_file, "bad key length"},
      {"version 2", [&](OrderedJson& j) { j["version"] = 2; }, ErrorCode::key_file, "unsupported version 2"},
      {"missing recovery", [&](OrderedJson& j) { j.erase("recovery"); }, ErrorCode::serialization, nullptr},
      {"missing t_cost", [&](OrderedJson& j) { j["kdf"].erase("t_cost"); }, ErrorCode::serialization, nullptr},
      {"version as text", [&](OrderedJson& j) { j["version"] = "1"; }, ErrorCode::serialization, nullptr},
      {"negative cost", [&](OrderedJson& j) { j["kdf"]["t_cost"] = -1; }, ErrorCode::serialization, nullptr},
      {"cost above u32", [&](OrderedJson& j) { j["kdf"]["m_cost_kib"] = 4294967296ull; }, ErrorCode::serialization,
       nullptr},
      {"p_cost 0", [&](OrderedJson& j) { j["kdf"]["p_cost"] = 0; }, ErrorCode::crypto, ""},
      {"m_cost_kib 4", [&](OrderedJson& j) { j["kdf"]["m_cost_kib"] = 4; }, ErrorCode::crypto, ""},
      {"m_cost_kib over 4 GiB", [&](OrderedJson& j) { j["kdf"]["m_cost_kib"] = 4194305; }, ErrorCode::key_file,
       "kdf parameters out of range"},
      {"t_cost over 64", [&](OrderedJson& j) { j["kdf"]["t_cost"] = 65; }, ErrorCode::key_file,
       "kdf parameters out of range"},
      {"p_cost over 64", [&](OrderedJson& j) { j["kdf"]["p_cost"] = 65; }, ErrorCode::key_file,
       "kdf parameters out of range"},
      {"all costs at u32 max",
       [&](OrderedJson& j) {
         // The largest values that still fit 32 bits: they parse, so the bounds check has to stop
         // them before any derivation starts.
         j["kdf"] = {{"m_cost_kib", 4294967295u}, {"t_cost", 4294967295u}, {"p_cost", 4294967295u}};
       },
       ErrorCode::key_file, "kdf parameters out of range"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so one edit cannot carry over into the next.
    OrderedJson j = good;
    c.edit(j);
    ASSERT_TRUE(write_file_atomic(dir / "keys.json", pretty_json(j)).ok());
    auto read = read_key_file(dir / "keys.json");
    // A refusal may come from reading or from unwrapping, and the first one is kept. Unwrapping is
    // tried only on a file that was read.
    std::optional<AppError> err;
    if (!read.ok()) {
      err = read.error();
    } else if (auto opened = unwrap_with_password(*read, "the right password"); !opened.ok()) {
      err = opened.error();
    }
    ASSERT_TRUE(err.has_value()) << c.name;
    EXPECT_EQ(err->code(), c.code) << c.name << ": " << describe(*err);
    if (c.text) {
      EXPECT_EQ(err->text(), c.text) << c.name;
    }
  }

  // Covers a cut-off object, valid JSON that is not an object, and text that is not JSON at all.
  for (const char* text : {"{", "[]", "not json"}) {
    ASSERT_TRUE(write_file_atomic(dir / "keys.json", text).ok());
    EXPECT_EQ(read_key_file(dir / "keys.json").error().code(), ErrorCode::serialization) << text;
  }
  // A complete document followed by more text is refused too, so a parser that stops at the
  // closing brace would fail here.
  ASSERT_TRUE(write_file_atomic(dir / "keys.json", pretty_json(good) + " x").ok());
  EXPECT_EQ(read_key_file(dir / "keys.json").error().code(), ErrorCode::serialization);
  std::string twice = pretty_json(good);
  // Index 1 is just after the opening brace, so the object holds version twice. Both values are 1,
  // yet the repetition itself must be refused.
  twice.insert(1, "\"version\": 1,");
  ASSERT_TRUE(write_file_atomic(dir / "keys.json", twice).ok());
  EXPECT_EQ(read_key_file(dir / "keys.json").error().code(), ErrorCode::serialization);
  // A file that is absent reports io, which keeps it distinct from one that exists but is damaged.
  EXPECT_EQ(read_key_file(dir / "missing.json").error().code(), ErrorCode::io);
}

TEST(KeyFile, CostBoundsAreCheckedBeforeDeriving) {
  // Deriving with these would need 4 GiB or hours; the refusal must come first.
  auto made = create_key_file(test_key(6).span(), "0123456789", kFastKdf);
  ASSERT_TRUE(made.ok());
  // The first set is one KiB over the memory limit, the second has an extreme time cost with
  // little memory, so each limit is tested alone.
  for (KdfParams kdf : {KdfParams{kMaxKdfMemoryKib + 1, 1, 1}, KdfParams{64, 0xFFFFFFFF, 1}}) {
    auto r = unwrap_data_key(made->key_file.password, as_bytes("0123456789"), kdf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::key_file);
    // Sealing has to refuse them as well; otherwise a file could be written that opening would
    // then reject.
    EXPECT_EQ(wrap_data_key(test_key(6).span(), as_bytes("0123456789"), kdf).error().code(), ErrorCode::key_file);
  }
  // The limits themselves are allowed. Only the check runs here, with no derivation, so the
  // largest costs are cheap to test.
  EXPECT_TRUE(check_kdf_bounds({kMaxKdfMemoryKib, kMaxKdfTimeCost, kMaxKdfLanes}).ok());
  EXPECT_TRUE(check_kdf_bounds(kDefaultKdfParams).ok());
}

TEST(RecoveryKey, TypedFormsDecodeTolerantly) {
  SecretBytes bytes(20);
  // Odd multiples modulo 256 give 20 different bytes, 0x9D, 0x3A and so on, so a misplaced group
  // changes the result.
  for (size_t i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x9D * (i + 1));
  const std::string text = recovery_key_text(bytes.span()).str();
  // 32 characters and 7 hyphens.
  ASSERT_EQ(text.size(), 39u);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string plain = text;
  std::erase(plain, '-');
  std::string spaced = text, broken = text;
  for (char& c : spaced)
    if (c == '-') c = ' ';
  for (char& c : broken)
    if (c == '-') c = '\n';
  // Case, hyphens and white space carry no meaning when typed. The last two put a no-break space
  // and an ideographic space, in UTF-8, between characters, as pasted text may have.
  const std::string accepted[] = {text,
                                  lower,
                                  plain,
                                  spaced,
                                  broken,
                                  text + "\n",
                                  "\t" + plain + "\r\n",
                                  plain.substr(0, 16) + "\xC2\xA0" + plain.substr(16),
                                  plain.substr(0, 8) + "\xE3\x80\x80" + plain.substr(8)};
  for (const auto& t : accepted) {
    auto r = decode_recovery_key(t);
    ASSERT_TRUE(r.ok()) << t;
    EXPECT_EQ(*r, bytes) << t;
  }
  // Most of these keep 31 good characters and spoil the last. The digits 0, 1, 8 and 9 are not in
  // the base32 alphabet and are refused, not read as similar letters. Padding is refused both in
  // place of a character and after a full key.
  const std::string refused[] = {plain.substr(0, 31) + "=",
                                 plain.substr(0, 31),
                                 plain + "A",
                                 plain.substr(0, 31) + "0",
                                 plain.substr(0, 31) + "1",
                                 plain.substr(0, 31) + "8",
                                 plain.substr(0, 31) + "9",
                                 plain.substr(0, 31) + "\xC3\x89",
                                 "",
                                 plain + "=",
                                 plain.substr(0, 31) + "\xFF"};
  for (const auto& t : refused) EXPECT_EQ(decode_recovery_key(t).error().code(), ErrorCode::invalid_recovery_key) << t;
}

TEST(Password, NeedsTenCharacters) {
  struct Case {
    std::string password;
    bool ok;
  };
  // The count is of characters, not bytes: nine two-byte letters take 18 bytes and are still too
  // short. Spaces count like other characters, so nine of them and a full stop pass.
  const Case cases[] = {{"123456789", false},
                        {"1234567890", true},
                        {"         .", true},
                        {std::string(9 * 1, 'x') + "\xC3\xB1", true},  // 10 characters, 11 bytes
                        {"\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1", false}};
  for (const Case& c : cases) {
    auto st = check_password_length(c.password);
    EXPECT_EQ(st.ok(), c.ok) << c.password;
    if (!st.ok()) {
      EXPECT_EQ(st.error().code(), ErrorCode::validation);
      EXPECT_EQ(st.error().text(), "password must have at least 10 characters");
    }
  }
}

TEST(KeyFileInterop, PythonOpensWhatCppWroteAndTheReverse) {
  test::TempDir dir;
  const auto data_key = test_key(7);
  const KdfParams kdf{256, 2, 2};
  // The password has a letter outside ASCII, so both programs must turn it into the same bytes
  // before deriving.
  auto made = create_key_file(data_key.span(), "contraseña segura", kdf);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(write_key_file(made->key_file, dir / "keys.json").ok());
  auto by_password = test::run_keys_checker({"open-password", (dir / "keys.json").string(), "contraseña segura"});
  ASSERT_EQ(by_password.status, 0) << by_password.out;
  EXPECT_EQ(by_password.out, hex_encode(data_key.span()));
  auto by_recovery = test::run_keys_checker({"open-recovery", (dir / "keys.json").string(), made->recovery_key.str()});
  ASSERT_EQ(by_recovery.status, 0) << by_recovery.out;
  EXPECT_EQ(by_recovery.out, hex_encode(data_key.span()));

  // 40 hex digits, the 20 bytes of a recovery key in raw form.
  const std::string recovery_hex = "00112233445566778899aabbccddeeff01234567";
  auto wrote = test::run_keys_checker({"make-keyfile", (dir / "py.json").string(), hex_encode(data_key.span()),
                                       "python password", recovery_hex, "128", "1", "3"});
  ASSERT_EQ(wrote.status, 0) << wrote.out;
  auto read = read_key_file(dir / "py.json");
  ASSERT_TRUE(read.ok()) << describe(read.error());
  // The checker was given 128, 1 and 3 as memory, time and lanes; three different values reveal
  // any swap.
  EXPECT_EQ(read->kdf, (KdfParams{128, 1, 3}));
  EXPECT_EQ(*unwrap_with_password(*read, "python password"), data_key);
  auto recovery = hex_decode(recovery_hex);
  EXPECT_EQ(*unwrap_with_recovery(*read, *recovery), data_key);
}

}  // namespace
}  // namespace quorvel
