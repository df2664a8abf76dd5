/*
 * Runs the HTTP client against small servers on the loopback interface and checks how it follows
 * redirects, guards credentials, applies time limits and uses proxies. Server handlers pick the
 * path out of the request head and write a complete answer by hand, so a test sees what the client
 * sent through the status, URL and body it gets back. Other tests call the redirect policy, the
 * configurations and the proxy selection directly, without any network traffic. The timing tests
 * depend on the ratio between a server's pauses and the client's limit, so the two have to be
 * changed together.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/version.h"
#include "support/loopback_http.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttp;

// Returns what stands between the first two spaces of the request line. For "GET /r/5 HTTP/1.1"
// the spaces are at 3 and 8, so 4 characters from position 4 give "/r/5". A request sent through a
// proxy has a full URL there, which comes back unchanged.
std::string path_of(const std::string& head) {
  auto sp = head.find(' ');
  return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// Extra headers must each end with their own line break, since the code adds just the blank line
// that closes the head. An empty string is fine.
void answer(int fd, int status, std::string_view extra_headers, std::string_view body) {
  LoopbackHttp::send_all(fd, "HTTP/1.1 " + std::to_string(status) +
                                 " X\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                                 std::string(extra_headers) + "\r\n" + std::string(body));
}

// /r/N redirects to /r/N-1 until /r/0, which answers 200; /away redirects to `localhost`;
// /echo-auth answers the Authorization header it got.
class RedirectServer {
 public:
  RedirectServer()
      : server_([this](const std::string& head, int fd) {
          std::string path = path_of(head);
          if (path.rfind("/r/", 0) == 0) {
            int n = std::stoi(path.substr(3));
            if (n == 0) return answer(fd, 200, "", "end");
            return answer(fd, 302, "Location: /r/" + std::to_string(n - 1) + "\r\n", "");
          }
          // The target is this same server under another host name, so the host changes while the
          // port stays the same. The handler can use server_ here because a request can arrive
          // only once its URL is known, after construction.
          if (path == "/away")
            return answer(fd, 302, "Location: " + server_.url("/echo-auth", "localhost") + "\r\n", "");
          if (path == "/same") return answer(fd, 301, "Location: /echo-auth\r\n", "");
          if (path == "/echo-auth") {
            auto at = head.find("Authorization: ");
            // The header name with its colon and space is 15 characters long; the value runs from
            // there to the end of that line. "none" stands for a request that came without the
            // header.
            return answer(fd, 200, "",
                          at == std::string::npos ? "none" : head.substr(at + 15, head.find("\r\n", at) - at - 15));
          }
          answer(fd, 404, "", "");
        }) {}
  LoopbackHttp server_;
};

HttpRequest get(std::string url, Headers headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

std::shared_ptr<HttpClient> client(HttpClientConfig c) {
  // Clears the proxies so that requests reach the loopback servers directly, whatever the given
  // configuration holds.
  c.proxies = {};
  return HttpClient::create(std::move(c)).value();
}

TEST(HttpRedirects, FiveAreFollowedAndTheSixthIsAnsweredAsIs) {
  RedirectServer s;
  auto c = client(research_client_config({"127.0.0.1"}));
  auto five = c->send(get(s.server_.url("/r/5")));
  ASSERT_TRUE(five.ok()) << describe(five.error());
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->url, s.server_.url("/r/0"));
  // From /r/6 the five permitted hops lead to /r/1. Its redirect to /r/0 would be the sixth, so
  // that 302 is returned as a successful answer, with the URL where the chain stopped.
  auto six = c->send(get(s.server_.url("/r/6")));
  ASSERT_TRUE(six.ok());
  EXPECT_EQ(six->status, 302);
  EXPECT_EQ(six->url, s.server_.url("/r/1"));
}

TEST(HttpRedirects, AHostOutsideTheAllowedListIsNotFollowed) {
  RedirectServer s;
  // The name localhost would reach the same running server, but it is not on the list. A refused
  // hop is not an error: the caller gets the 302 itself.
  auto r = client(research_client_config({"127.0.0.1"}))->send(get(s.server_.url("/away")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
}

TEST(HttpRedirects, CredentialsStayWithTheirHost) {
  RedirectServer s;
  // Both names are allowed here, so the hop to localhost does take place and "none" can only mean
  // that the header was dropped on the way.
  auto c = client(research_client_config({"127.0.0.1", "localhost"}));
  HttpRequest other = get(s.server_.url("/away"), {{"Authorization", "Token abc"}});
  auto r = c->send(other);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "none");
  HttpRequest same = get(s.server_.url("/same"), {{"Authorization", "Token abc"}});
  r = c->send(same);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "Token abc");
}

// The same host on another port, or another scheme, is another origin: the token stays behind.
TEST(HttpRedirects, CredentialsStayWithTheirWholeOrigin) {
  // Declared before the server whose handler refers to it, so it is destroyed after that server.
  RedirectServer other;
  LoopbackHttp first([&](const std::string& head, int fd) {
    const std::string path = path_of(head);
    if (path == "/port") return answer(fd, 302, "Location: " + other.server_.url("/echo-auth") + "\r\n", "");
    if (path == "/here") return answer(fd, 302, "Location: /echo-auth\r\n", "");
    auto at = head.find("Authorization: ");
    answer(fd, 200, "", at == std::string::npos ? "none" : head.substr(at + 15, head.find("\r\n", at) - at - 15));
  });
  auto c = client(research_client_config({"127.0.0.1"}));
  struct Case {
    const char* path;
    const char* seen;
  };
  // Both redirects stay on 127.0.0.1. The first changes the port and must lose the token; the
  // second is relative, keeps the whole origin and must keep it.
  for (const Case& k : {Case{"/port", "none"}, Case{"/here", "Token abc"}}) {
    auto r = c->send(get(first.url(k.path), {{"Authorization", "Token abc"}}));
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(r->status, 200) << k.path;
    EXPECT_EQ(r->body, k.seen) << k.path;
  }
}

TEST(HttpRedirects, ThePolicyCountsTheChainAndMatchesHostsExactly) {
  auto policy = research_redirect_policy({"a.example"});
  EXPECT_TRUE(policy("https://A.example/x", {"https://a.example/"}));
  // The entries are mere placeholders, which shows that the policy counts the chain and does not
  // parse it: five entries still allow a hop, six do not. The host comparison ignores case, as the
  // check before this one shows.
  EXPECT_TRUE(policy("https://a.example/x", {"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(policy("https://a.example/x", {"1", "2", "3", "4", "5", "6"}));
  EXPECT_FALSE(policy("https://b.example/x", {"https://a.example/"}));
}

TEST(HttpRedirects, ClientsWithoutAPolicyAnswerTheRedirect) {
  RedirectServer s;
  auto r = client(service_api_client_config())->send(get(s.server_.url("/r/1")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
}

// Headers at once, then `chunks` bytes, one every `gap`.
LoopbackHttp dribbling_server(int chunks, std::chrono::milliseconds gap) {
  // Both values are captured by copy, because the handler runs after this function has returned.
  return LoopbackHttp([chunks, gap](const std::string&, int fd) {
    LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(chunks) +
                                   "\r\n\r\n");
    for (int i = 0; i < chunks; ++i) {
      std::this_thread::sleep_for(gap);
      // A failed send means that the client has gone, so the handler stops instead of sleeping
      // through the remaining bytes.
      if (!LoopbackHttp::send_all(fd, "x")) return;
    }
  });
}

TEST(HttpTimeouts, TheTotalLimitCutsARequestStillReceivingData) {
  // The full body would take 60 × 50 ms = 3 s. Data keeps arriving every 50 ms, so the 400 ms
  // total limit is what ends the request, not a silence.
  auto server = dribbling_server(60, 50ms);
  auto config = service_api_client_config();
  config.total_timeout = 400ms;
  auto r = client(config)->send(get(server.url("/")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::network);
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

TEST(HttpTimeouts, TheReadLimitDoesNotCutASteadyTransfer) {
  // The transfer lasts about 25 × 100 ms = 2.5 s, well over the 1 s read limit, but no single
  // pause comes near it. The limit therefore has to measure silence and not duration.
  auto server = dribbling_server(25, 100ms);
  auto config = transfer_client_config();
  config.read_timeout = 1000ms;
  auto r = client(config)->send(get(server.url("/")));
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->body, std::string(25, 'x'));
}

TEST(HttpTimeouts, TheReadLimitCutsAStalledTransfer) {
  LoopbackHttp server([](const std::string&, int fd) {
    LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\nx");
    // Holds the connection open after 1 of the 10 announced bytes. If the server closed it, the
    // request would fail for the early end and not for the read limit.
    LoopbackHttp::wait_for_close(fd);
  });
  auto config = transfer_client_config();
  config.read_timeout = 300ms;
  auto r = client(config)->send(get(server.url("/")));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("no data received"), std::string::npos) << r.error().text();
}

// One deadline covers the request and its redirects: each hop here is well inside the limit,
// the chain is not, and a late hop gets only what is left.
TEST(HttpTimeouts, TheTotalLimitCoversTheWholeRedirectChain) {
  LoopbackHttp server([](const std::string& head, int fd) {
    std::string path = path_of(head);
    if (path == "/slow-start") {
      std::this_thread::sleep_for(300ms);
      return answer(fd, 302, "Location: /slow-end\r\n", "");
    }
    if (path == "/slow-end") {
      std::this_thread::sleep_for(400ms);
      return answer(fd, 200, "", "end");
    }
    answer(fd, 404, "", "");
  });
  auto config = research_client_config({"127.0.0.1"});
  // The hops sleep 300 ms and 400 ms, 700 ms together, so a limit that started anew at each hop
  // would let this chain through.
  config.total_timeout = 600ms;
  auto r = client(config)->send(get(server.url("/slow-start")));
  ASSERT_FALSE(r.ok()) << r->status;
  EXPECT_EQ(r.error().code(), ErrorCode::network);
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();

  // The same chain under a roomier limit must succeed, which ties the failure above to the
  // deadline.
  config.total_timeout = 2000ms;
  auto whole = client(config)->send(get(server.url("/slow-start")));
  ASSERT_TRUE(whole.ok()) << describe(whole.error());
  EXPECT_EQ(whole->body, "end");
}

TEST(HttpClientConfigs, UserAgentsAndLimits) {
  EXPECT_EQ(research_user_agent(), std::string("Quorvel/") + kAppVersion + " (desktop legal practice app)");
  EXPECT_EQ(cloud_user_agent(), std::string("Quorvel/") + kAppVersion + " (linux)");
  EXPECT_EQ(research_client_config({}).total_timeout, 60s);
  EXPECT_EQ(service_api_client_config().total_timeout, 40s);
  EXPECT_FALSE(service_api_client_config().redirect);
  EXPECT_EQ(transfer_client_config().read_timeout, 90s);
  EXPECT_EQ(transfer_client_config().total_timeout, std::nullopt);
  EXPECT_EQ(transfer_client_config().connect_timeout, 15s);
}

TEST(HttpProxies, LowerCaseWinsAndUpperCaseHttpProxyIsRead) {
  std::map<std::string, std::string> env{{"HTTP_PROXY", "http://up:1"},
                                         {"https_proxy", "http://low:2"},
                                         {"HTTPS_PROXY", "http://up:2"},
                                         {"ALL_PROXY", "socks5://all:3"},
                                         {"NO_PROXY", "internal.example"}};
  // The lookup is passed in as a function, so the test uses its own map and leaves the process
  // environment alone.
  auto p = proxy_settings_from_env([&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(p, (ProxySettings{"http://up:1", "http://low:2", "socks5://all:3", "internal.example"}));
  EXPECT_EQ(proxy_for(p, "http://a.example/"), "http://up:1");
  EXPECT_EQ(proxy_for(p, "https://a.example/"), "http://low:2");
  // With no proxy set for https, the one for all schemes is used.
  EXPECT_EQ(proxy_for(ProxySettings{"", "", "socks5://all:3", ""}, "https://a.example/"), "socks5://all:3");
}

TEST(HttpProxies, RequestsGoThroughTheProxy) {
  LoopbackHttp proxy([](const std::string& head, int fd) { answer(fd, 200, "", path_of(head)); });
  auto config = service_api_client_config();
  config.proxies = ProxySettings{proxy.url(""), "", "", ""};
  // The client is created directly because the helper would clear the proxies. Names under
  // .invalid never resolve, so an answer can only have come through the proxy, which echoes the
  // full URL from the request line.
  auto r = HttpClient::create(config).value()->send(get("http://quorvel.invalid/x"));
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->body, "http://quorvel.invalid/x");
}

}  // namespace
}  // namespace quorvel
