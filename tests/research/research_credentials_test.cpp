// The credential choice and the token setting on a real unlocked store.
#include "research/research_credentials.h"

#include <gtest/gtest.h>

#include "research/research_world.h"

namespace quorvel {
namespace {

using test::ResearchWorld;

class ResearchCredentialsTest : public ::testing::Test {
 protected:
  // Reads the raw setting, so a stored empty string can be told apart from a missing one;
  // load_research_settings reports no token for the empty string. The store must still be unlocked
  // when this is called.
  std::optional<std::string> stored() {
    auto guard = w_.state->lock();
    return get_setting(guard->unlocked->db, kResearchTokenSetting).value();
  }
  ResearchWorld w_;
};

// The steps build on each other: no token at all, then a device token, then an empty own token
// that must not hide the device token, then a real own token that wins.
TEST_F(ResearchCredentialsTest, OwnTokenElseDeviceTokenElseSourceAuth) {
  EXPECT_EQ(load_research_credentials(w_.state).error(), AppError::source_auth());
  w_.write_device("dev");
  EXPECT_EQ(load_research_credentials(w_.state).value(), ResearchCredential(DeviceToken{"dev"}));
  w_.set_token("");
  EXPECT_EQ(load_research_credentials(w_.state).value(), ResearchCredential(DeviceToken{"dev"}));
  w_.set_token("mine");
  EXPECT_EQ(load_research_credentials(w_.state).value(), ResearchCredential(OwnToken{"mine"}));
  auto settings = load_research_settings(w_.state).value();
  EXPECT_EQ(settings.token, "mine");
  EXPECT_TRUE(settings.has_device);
  auto resolved = resolve_research_credentials(w_.runtime, w_.state);
  EXPECT_EQ(resolved.value(), ResearchCredential(OwnToken{"mine"}));
  // The device file is still on disk, yet a locked store answers locked and does not fall back to
  // the device token.
  w_.lock_store();
  EXPECT_EQ(load_research_credentials(w_.state).error(), AppError::locked());
  EXPECT_EQ(load_research_settings(w_.state).error(), AppError::locked());
}

TEST_F(ResearchCredentialsTest, WritingTheTokenTrimsChecksAndClears) {
  ASSERT_TRUE(write_research_token(w_.state, std::string("  abc123  ")).ok());
  EXPECT_EQ(stored(), "abc123");
  // One value for each refusal: a hyphen, a non-ASCII letter, 201 characters and an inner space.
  // The earlier token must survive each of them.
  for (const std::string& bad : std::vector<std::string>{"ab-c", "caf\xC3\xA9", std::string(201, 'a'), "a b"}) {
    EXPECT_EQ(write_research_token(w_.state, bad).error(), AppError::validation("invalid token")) << bad;
    EXPECT_EQ(stored(), "abc123");
  }
  // 200 characters is the longest token accepted.
  ASSERT_TRUE(write_research_token(w_.state, std::string(200, 'Z')).ok());
  EXPECT_EQ(stored(), std::string(200, 'Z'));
  for (const std::optional<std::string>& clear :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")}) {
    // Puts a token in place first, so that each of the three clearing forms has something to
    // remove.
    ASSERT_TRUE(write_research_token(w_.state, std::string("x")).ok());
    ASSERT_TRUE(write_research_token(w_.state, clear).ok());
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(load_research_settings(w_.state)->token, std::nullopt);
  }
  w_.lock_store();
  // The token is checked before the store is: a malformed one is reported as invalid even while
  // locked, and a well-formed one gets locked.
  EXPECT_EQ(write_research_token(w_.state, std::string("a-b")).error(), AppError::validation("invalid token"));
  EXPECT_EQ(write_research_token(w_.state, std::string("ab")).error(), AppError::locked());
}

}  // namespace
}  // namespace quorvel
