// What a moved secret leaves behind: neither the moved-from object's own bytes (a string's
// inline buffer lives there) nor the buffer it is left with hold any piece of the text.
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

// Whether `bytes` holds any three consecutive characters of `secret`.
bool holds_piece(std::string_view bytes, std::string_view secret) {
  for (size_t i = 0; i + 3 <= secret.size(); ++i)
    if (bytes.find(secret.substr(i, 3)) != std::string_view::npos) return true;
  return false;
}

// The object representation of `s` and the whole buffer its string is left with.
std::string left_behind(const SecretString& s) {
  std::string bytes(sizeof s, '\0');
  std::memcpy(bytes.data(), &s, sizeof s);
  bytes.append(s.str().data(), s.str().capacity());
  return bytes;
}

struct MoveCase {
  const char* how;
  std::function<SecretString(SecretString& from)> move;  // answers where the secret went
};

TEST(SecretString, AMoveLeavesNoPieceOfTheSecretInTheSource) {
  const std::string older = "an older secret text";
  const std::vector<MoveCase> moves = {
      {"move construction", [](SecretString& from) { return SecretString(std::move(from)); }},
      {"move assignment",
       [](SecretString& from) {
         SecretString to;
         to = std::move(from);
         return to;
       }},
      {"move assignment over another secret",
       [&](SecretString& from) {
         SecretString to(older);
         to = std::move(from);
         return to;
       }},
  };
  // 12 characters (a password, inline in a plain std::string), the most a std::string keeps
  // inline here, and one that is on the heap in any case.
  const std::vector<std::string> secrets = {"Tr0ub4dor&3x", "correct-horse15",
                                            "a recovery key of forty characters, long"};
  for (const MoveCase& c : moves) {
    for (const std::string& secret : secrets) {
      SecretString from(secret);
      SecretString to = c.move(from);
      EXPECT_EQ(to.str(), secret) << c.how;
      EXPECT_TRUE(from.str().empty()) << c.how;
      EXPECT_FALSE(holds_piece(left_behind(from), secret)) << c.how << ": " << secret;
      EXPECT_FALSE(holds_piece(left_behind(from), older)) << c.how << ": " << secret;
    }
  }
}

TEST(SecretString, TextBuiltInPlaceAndWipedLeavesNothing) {
  SecretString s;
  s.mut().append("pass");
  s.mut().append("word12");
  EXPECT_EQ(s.str(), "password12");
  SecretString moved(std::move(s));
  EXPECT_FALSE(holds_piece(left_behind(s), "password12"));
  moved.wipe();
  EXPECT_TRUE(moved.str().empty());
  EXPECT_FALSE(holds_piece(left_behind(moved), "password12"));
}

}  // namespace
}  // namespace quorvel
