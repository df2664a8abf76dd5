/*
 * Pins how addresses are taken apart and joined: the host, port and scheme read from one, the test
 * for the local loopback address, the server base without trailing slashes, and a Location value
 * resolved against the address it came from. The tests share no state, and the table-driven ones
 * print the address of a failing row.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct HostCase {
  const char* address;
  std::optional<std::string> host;
};

TEST(UrlHost, AnswersTheSerialisedHostOrNothing) {
  // An answered host is lower case, without user info or port, and short IPv4 forms are written
  // out: 127.1 gives 127.0.0.1. One bad part refuses the whole address, such as port 99999, which
  // is above 65535.
  const HostCase cases[] = {
      {"https://API.Example.COM:8443/v1/x", "api.example.com"},
      {"https://www.courtlistener.com", "www.courtlistener.com"},
      {"http://user:pw@Host.example/", "host.example"},
      {"http://127.1:9/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"http://127.0.0.1.example.net/", "127.0.0.1.example.net"},
      {"http://[::1]:80/", "[::1]"},
      {"  https://example.org/a  ", "example.org"},
      {"https:\\\\example.org\\a", "example.org"},
      {"/relative/path", std::nullopt},
      {"example.org", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://example.org:99999/", std::nullopt},
      {"https://exa mple.org/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.address), c.host) << c.address;
}

TEST(UrlHost, DropsTheDefaultPortOnly) {
  EXPECT_EQ(parse_url("https://a.example:443/")->port, std::nullopt);
  EXPECT_EQ(parse_url("https://a.example:8443/")->port, 8443);
  EXPECT_EQ(parse_url("HTTP://a.example/")->scheme, "http");
}

TEST(IsLocal, IsTheHttpLoopbackAddressOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8787", true},    {"http://127.0.0.1", true},
      {"http://127.0.0.1:8787/", true},   {"https://127.0.0.1:8787", false},
      {"http://localhost:8787", false},   {"http://127.0.0.1.example.net", false},
      {"http://127.0.0.10:80", false},    {"http://127.0.0.1@evil.example", false},
      {"https://api.quorvel.com", false},
  };
  for (const auto& [address, local] : cases) EXPECT_EQ(is_local(address), local) << address;
  EXPECT_FALSE(is_local(server_base_url()));
}

TEST(ServerBase, TrailingSlashesNeverReachTheBase) {
  EXPECT_EQ(trim_trailing_slashes("https://a.example///"), "https://a.example");
  EXPECT_EQ(trim_trailing_slashes("https://a.example"), "https://a.example");
  EXPECT_EQ(server_base_url().back() == '/', false);
  // Trimming the base again changes nothing, so a path with a leading "/" joins without a double
  // slash.
  EXPECT_EQ(trim_trailing_slashes(server_base_url()) + "/v1/research/courtlistener",
            server_base_url() + "/v1/research/courtlistener");
}

TEST(ResolveUrl, ResolvesLocationValues) {
  EXPECT_EQ(resolve_url("http://a.example/x/y", "/z"), "http://a.example/z");
  // A relative value replaces only the last segment, here y.
  EXPECT_EQ(resolve_url("http://a.example/x/y", "z"), "http://a.example/x/z");
  EXPECT_EQ(resolve_url("http://a.example/x", "https://b.example/q"), "https://b.example/q");
}

}  // namespace
}  // namespace quorvel
