// The media server over real HTTP on 127.0.0.1 with sealed attachments in a temporary data folder.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace quorvel {
namespace {

using test::http_fetch;
using test::HttpReply;
using test::HttpRequest;
using test::MediaStore;
using test::pattern_bytes;

// Drives a running LocalMediaServer over loopback HTTP and compares its answers with the plaintext
// that was sealed into a MediaStore. Range tests go through check_ranges, which sends each case as
// GET and HEAD, and bare refusals go through expect_empty_answer. The load tests hold the AppState
// lock, leave raw sockets silent or leave answers unread, and watch in_flight() to see slots taken
// and given back. The streaming tests keep one curl handle, so that successive windows share a
// connection while rows, files or the lock change between them.
std::vector<std::string> fixed_names() { return test::kFixedHeaderNames; }

// A refusal must carry the four fixed headers and nothing more, so a stray Content-Type or
// Content-Range fails here. "?" keeps a missing Content-Length apart from "0". Not for 416, which
// has a Content-Range.
void expect_empty_answer(const HttpReply& r, long status, const std::string& what) {
  EXPECT_EQ(r.code, CURLE_OK) << what;
  EXPECT_EQ(r.status, status) << what;
  EXPECT_EQ(r.body, "") << what;
  EXPECT_EQ(r.own_header_names(), fixed_names()) << what;
  EXPECT_EQ(r.header("Content-Length").value_or("?"), "0") << what;
}

TEST(MediaTarget, SplitsAtTheFirstSlashAfterTheLeadingOnes) {
  // Leading slashes are skipped, and the next slash ends the token; what follows is the id, taken
  // as it is, with further slashes and "%2F" kept. Without that slash both parts are empty, so
  // "/tok" gives no token at all, while "/tok/" gives a token with an empty id.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/tok/id", "tok", "id"}, {"//tok/id", "tok", "id"},  {"/tok/a/b", "tok", "a/b"},
      {"/tok/", "tok", ""},     {"/tok", "", ""},           {"", "", ""},
      {"///", "", ""},          {"/tok/%2F", "tok", "%2F"}, {"tok/id", "tok", "id"}};
  for (const auto& [path, token, id] : cases) {
    auto t = split_media_target(path);
    EXPECT_EQ(t.token, token) << path;
    EXPECT_EQ(t.id, id) << path;
  }
  EXPECT_TRUE(media_token_matches("abcd", "abcd"));
  EXPECT_FALSE(media_token_matches("abce", "abcd"));
  EXPECT_FALSE(media_token_matches("abc", "abcd"));
  EXPECT_FALSE(media_token_matches("abcde", "abcd"));
  EXPECT_FALSE(media_token_matches("", "abcd"));
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = pattern_bytes(10, 11);
    store_.add("ten", plain_, "clip.mp4");
    srv_ = test::start_server(store_.state());
    // A fatal failure in SetUp keeps the test body from running on a null server.
    ASSERT_TRUE(srv_.server);
    EXPECT_EQ(srv_.host, "127.0.0.1:" + std::to_string(srv_.server->port()));
  }
  std::string url(const std::string& id) const { return srv_.base() + "/" + id; }

  // Declared before srv_, so the server is destroyed first and the store outlives it.
  MediaStore store_;
  std::string plain_;
  test::RunningServer srv_;
};

TEST_F(MediaServerTest, ServesAWholeSmallFileWithHeadersInOrder) {
  auto r = http_fetch(url("ten"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, plain_);
  std::vector<std::string> names = {"Content-Type", "Accept-Ranges"};
  for (auto& n : fixed_names()) names.push_back(n);
  EXPECT_EQ(r.own_header_names(), names);
  EXPECT_EQ(r.header("Content-Type"), "video/mp4");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.header("Content-Length"), "10");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "Content-Range, Content-Length, Accept-Ranges");
}

TEST_F(MediaServerTest, RefusesWrongTokensHostsAndMethods) {
  std::string last_digit = srv_.token;
  // Changes one digit and keeps the length: a final '0' becomes '1' and anything else becomes '0'.
  last_digit.back() = last_digit.back() == '0' ? '1' : '0';
  const std::string host_header = "Host: " + srv_.host;
  const std::string port = srv_.host.substr(srv_.host.find(':') + 1);
  // Differs from the real port and stays within 1 to 60000: 45000 gives 45001, and 60000 gives 1.
  const std::string other_port = std::to_string((std::stoi(port) % 60000) + 1);
  struct Case {
    std::string what;
    std::string url;
    HttpRequest req;
  };
  const std::string h = "http://" + srv_.host;
  // The rows spoil one point of a good request. "/ten" and "//ten" have no slash after the name,
  // so they yield an empty token rather than the token "ten"; a lower-case "get" counts as another
  // method.
  const std::vector<Case> cases = {
      {"last digit", h + "/" + last_digit + "/ten", {}},
      {"shorter", h + "/" + srv_.token.substr(0, 63) + "/ten", {}},
      {"longer", h + "/" + srv_.token + "0/ten", {}},
      {"upper case",
       h + "/" +
           [&] {
             std::string t = srv_.token;
             for (auto& c : t) c = static_cast<char>(std::toupper(c));
             return t;
           }() +
           "/ten",
       {}},
      {"no token", h + "/ten", {}},
      {"empty token", h + "//ten", {}},
      {"token only", h + "/" + srv_.token, {}},
      {"localhost", url("ten"), {"GET", {"Host: localhost:" + port}}},
      {"no port", url("ten"), {"GET", {"Host: 127.0.0.1"}}},
      {"other port", url("ten"), {"GET", {"Host: 127.0.0.1:" + other_port}}},
      {"trailing dot", url("ten"), {"GET", {"Host: 127.0.0.1.:" + port}}},
      {"no Host (HTTP/1.0)", url("ten"), {"GET", {"Host:"}, true}},
      {"no Host (HTTP/1.1)", url("ten"), {"GET", {"Host:"}}},
      {"POST", url("ten"), {"POST", {}}},
      {"OPTIONS", url("ten"), {"OPTIONS", {}}},
      {"PUT", url("ten"), {"PUT", {}}},
      {"DELETE", url("ten"), {"DELETE", {}}},
      {"get", url("ten"), {"get", {}}},
  };
  // The same bare 403 comes for token, host and method, so the answer does not tell which of them
  // was wrong.
  for (const auto& c : cases) expect_empty_answer(http_fetch(c.url, c.req), 403, c.what);
}

TEST_F(MediaServerTest, RefusesBeforeAnyAttachmentWork) {
  // With the AppState lock held, a look-up would wait: the refusals come without one.
  auto guard = store_.state()->lock();
  std::string wrong = srv_.token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  expect_empty_answer(http_fetch("http://" + srv_.host + "/" + wrong + "/ten"), 403, "token");
  expect_empty_answer(http_fetch(url("ten"), {"GET", {"Host: localhost"}}), 403, "host");
  expect_empty_answer(http_fetch(url("ten"), {"POST", {}}), 403, "method");
  EXPECT_EQ(srv_.server->in_flight(), 0u);
}

TEST_F(MediaServerTest, AcceptsTheHostHeaderNameInAnyCaseQueriesAndExtraSlashes) {
  const std::string port = srv_.host.substr(srv_.host.find(':') + 1);
  for (const char* name : {"HOST", "host", "hOsT"}) {
    auto r = http_fetch(url("ten"), {"GET", {std::string(name) + ": " + srv_.host}});
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, plain_) << name;
  }
  // HTTP/1.0 itself is accepted; what the earlier 1.0 case lacked was the Host header.
  EXPECT_EQ(http_fetch(url("ten"), {"GET", {"Host: " + srv_.host}, true}).status, 200);
  // The query is cut off before the id is looked up, an empty one too, and extra slashes before
  // the token are skipped.
  for (const std::string& u :
       {url("ten") + "?t=5", url("ten") + "?", "http://" + srv_.host + "//" + srv_.token + "/ten",
        "http://" + srv_.host + "///" + srv_.token + "/ten?x=%2F"}) {
    auto r = http_fetch(u);
    EXPECT_EQ(r.status, 200) << u;
    EXPECT_EQ(r.body, plain_) << u;
  }
}

TEST_F(MediaServerTest, NotFoundAndPercentEncodedIds) {
  // The id holds a literal "%20", five characters in all. A request for "a%20b" finds it because
  // the path is not decoded; "a%2520b", which would decode to it, does not.
  store_.add("a%20b", plain_);
  store_.add("x/y", plain_);
  store_.add("gone", plain_);
  store_.remove("gone");
  for (std::string id : {"unknown", "gone", "", "%74en", "TEN", "ten/", "a%2520b"})
    expect_empty_answer(http_fetch(url(id)), 404, id);
  for (std::string id : {"a%20b", "x/y"}) {
    auto r = http_fetch(url(id));
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_EQ(r.body, plain_) << id;
  }
  store_.lock();
  for (std::string id : {"ten", "a%20b", "unknown"}) expect_empty_answer(http_fetch(url(id)), 404, "locked " + id);
}

// One row gives the Range text and the answer expected: `start` and `length` cut the expected body
// out of the plaintext, and both are 0 for a 416.
struct HttpRangeCase {
  std::string range;  // empty: no Range header
  long status;
  uint64_t start;  // of the body in the plaintext
  uint64_t length;
  std::string content_range;  // empty: none
};

// Sends each row as a GET and again as a HEAD, which must give the same status, number of headers
// and main header values without a body. `start` must not exceed the plaintext size, or substr
// throws.
void check_ranges(const std::string& url, const std::string& plain, const std::vector<HttpRangeCase>& cases) {
  for (const auto& c : cases) {
    HttpRequest req;
    if (!c.range.empty()) req.headers.push_back("Range: " + c.range);
    auto r = http_fetch(url, req);
    ASSERT_EQ(r.code, CURLE_OK) << c.range;
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.content_range) << c.range;
    EXPECT_EQ(r.header("Content-Length").value_or(""), std::to_string(c.length)) << c.range;
    EXPECT_EQ(r.body.size(), c.length) << c.range;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(r.body == plain.substr(c.start, c.length)) << c.range << ": body differs from the plaintext";
    auto head = http_fetch(url, {"HEAD", req.headers});
    EXPECT_EQ(head.status, r.status) << "HEAD " << c.range;
    EXPECT_EQ(head.headers.size(), r.headers.size()) << "HEAD " << c.range;
    for (const char* name : {"Content-Range", "Content-Length", "Content-Type", "Accept-Ranges"})
      EXPECT_EQ(head.header(name), r.header(name)) << "HEAD " << c.range << " " << name;
    EXPECT_EQ(head.body, "") << "HEAD " << c.range;
  }
}

TEST_F(MediaServerTest, RangeTableOnTenBytes) {
  // The rules of the range parser seen through HTTP: the length sent is last - first + 1, so
  // "bytes=5-100" on 10 bytes is clamped to 5-9 and has 5 bytes. The number in the last row does
  // not fit in 64 bits and counts as unsatisfiable; it is not wrapped round.
  const std::vector<HttpRangeCase> cases = {
      {"", 200, 0, 10, ""},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/10"},
      {"bytes=-3", 206, 7, 3, "bytes 7-9/10"},
      {"bytes=-20", 206, 0, 10, "bytes 0-9/10"},
      {"bytes=0-", 206, 0, 10, "bytes 0-9/10"},
      {"bytes=5-100", 206, 5, 5, "bytes 5-9/10"},
      {"bytes=+2-3", 206, 2, 2, "bytes 2-3/10"},
      {"bytes=0-1,4-5", 206, 0, 2, "bytes 0-1/10"},
      {"bytes=  3 - 4  ", 206, 3, 2, "bytes 3-4/10"},
      {"bytes=10-", 416, 0, 0, "bytes */10"},
      {"bytes=5-2", 416, 0, 0, "bytes */10"},
      {"bytes=-0", 416, 0, 0, "bytes */10"},
      {"bytes=-", 416, 0, 0, "bytes */10"},
      {"bytes=abc", 416, 0, 0, "bytes */10"},
      {"Bytes=0-1", 416, 0, 0, "bytes */10"},
      {"items=0-1", 416, 0, 0, "bytes */10"},
      {"bytes=99999999999999999999-", 416, 0, 0, "bytes */10"},
  };
  check_ranges(url("ten"), plain_, cases);
  // The Range header name in any case; only the first one counts.
  auto r = http_fetch(url("ten"), {"GET", {"rAnGe: bytes=1-2", "Range: bytes=3-4"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Range"), "bytes 1-2/10");
}

TEST_F(MediaServerTest, RangesAcrossChunksAndAnEmptyFile) {
  const uint64_t c = kBlobChunkBytes;
  const std::string plain = pattern_bytes(3 * c + 123, 12);
  const uint64_t n = plain.size();
  store_.add("multi", plain);
  auto cr = [&](uint64_t a, uint64_t b) {
    return "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(n);
  };
  // The ranges cross or touch chunk edges. The suffix of c + 124 bytes starts at n - c - 124 = 2c
  // - 1, the last byte of chunk 1, and runs through chunk 2 and the 123 bytes of chunk 3: 1 + c +
  // 123.
  check_ranges(url("multi"), plain,
               {{"", 200, 0, n, ""},
                {"bytes=" + std::to_string(c - 1) + "-" + std::to_string(c), 206, c - 1, 2, cr(c - 1, c)},
                {"bytes=" + std::to_string(c) + "-", 206, c, n - c, cr(c, n - 1)},
                {"bytes=-" + std::to_string(c + 124), 206, n - c - 124, c + 124, cr(n - c - 124, n - 1)},
                {"bytes=" + std::to_string(n - 1) + "-", 206, n - 1, 1, cr(n - 1, n - 1)},
                {"bytes=" + std::to_string(n) + "-", 416, 0, 0, "bytes */" + std::to_string(n)}});
  store_.add("empty", "");
  // With no bytes to give, a request without a Range still gets 200, but a range cannot be met.
  check_ranges(url("empty"), "",
               {{"", 200, 0, 0, ""}, {"bytes=0-", 416, 0, 0, "bytes */0"}, {"bytes=-1", 416, 0, 0, "bytes */0"}});
}

TEST_F(MediaServerTest, SixtyFourMiBBoundaries) {
  // Up to this size a request without a Range gets the whole file with 200; one byte more and it
  // gets the first window with 206, as if "bytes=0-" had been sent.
  const uint64_t limit = kMediaWholeLimit;
  const std::string plain = pattern_bytes(limit + 1, 13);
  store_.add("whole", plain.substr(0, limit));
  store_.add("over", plain);
  const std::string over_total = std::to_string(limit + 1);
  check_ranges(url("whole"), plain,
               {{"", 200, 0, limit, ""}, {"bytes=0-", 206, 0, kMediaWindowBytes, "bytes 0-4194303/67108864"}});
  // A window is 4194304 bytes, so the one from 60000000 ends at 64194303. The suffix of 5 starts
  // at limit + 1 - 5 = 67108860, and the last row asks for the single byte past the limit.
  check_ranges(url("over"), plain,
               {{"", 206, 0, kMediaWindowBytes, "bytes 0-4194303/" + over_total},
                {"bytes=0-", 206, 0, kMediaWindowBytes, "bytes 0-4194303/" + over_total},
                {"bytes=60000000-", 206, 60000000, kMediaWindowBytes,
                 "bytes 60000000-" + std::to_string(60000000 + kMediaWindowBytes - 1) + "/" + over_total},
                {"bytes=-5", 206, limit - 4, 5, "bytes 67108860-67108864/" + over_total},
                {"bytes=67108864-", 206, limit, 1, "bytes 67108864-67108864/" + over_total}});
}

TEST_F(MediaServerTest, CorruptChunkFailsOnlyTheRangesThatCoverIt) {
  const uint64_t c = kBlobChunkBytes;
  // 5 MiB: whole, so above the buffered limit and streamed after verification.
  const std::string plain = pattern_bytes(80 * c, 14);
  test::corrupt_chunk(store_.add("bad", plain), 70);
  auto range = [](uint64_t a, uint64_t b) { return "Range: bytes=" + std::to_string(a) + "-" + std::to_string(b); };
  // Chunk 70 covers 70c to 71c - 1. A suffix of 10c + 1 bytes starts at 70c - 1 and runs over it;
  // one of 9c starts at 71c, just after. The end 80c in the row before the last is one past the
  // file and is clamped.
  const std::vector<std::pair<std::string, long>> cases = {
      {"", 500},
      {range(70 * c, 70 * c), 500},
      {range(69 * c, 71 * c), 500},
      {range(71 * c - 1, 71 * c - 1), 500},
      {"Range: bytes=-" + std::to_string(10 * c + 1), 500},
      {range(0, 70 * c - 1), 206},
      {range(71 * c, 80 * c), 206},
      {"Range: bytes=-" + std::to_string(9 * c), 206},
  };
  for (const auto& [h, status] : cases) {
    HttpRequest req;
    if (!h.empty()) req.headers.push_back(h);
    auto r = http_fetch(url("bad"), req);
    if (status == 500) {
      // An empty body here shows that the bad chunk is found before any byte goes out, even when
      // the whole file is asked for.
      expect_empty_answer(r, 500, h);
    } else {
      EXPECT_EQ(r.status, status) << h;
      EXPECT_FALSE(r.body.empty()) << h;
    }
  }
  // One larger than the buffered limit but clean is streamed byte-exact.
  store_.add("clean", plain);
  check_ranges(url("clean"), plain, {{"", 200, 0, plain.size(), ""}});
}

TEST(MediaServerLoad, AFullPoolAnswers503AndServesAfterwards) {
  MediaStore store;
  const std::string plain = pattern_bytes(300000, 15);
  store.add("v", plain);
  MediaServerOptions options;
  options.workers = 2;
  options.max_in_flight = 8;
  auto srv = test::start_server(store.state(), options);
  ASSERT_TRUE(srv.server);

  constexpr int kClients = 200;
  // Sized before the threads start: each client writes its own element, and the vector must not
  // reallocate under them.
  std::vector<HttpReply> replies(kClients);
  std::atomic<int> finished{0};
  std::vector<std::thread> clients;
  {
    // While the lock is held no admitted request can finish: exactly max_in_flight wait.
    auto guard = store.state()->lock();
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] {
        replies[i] = http_fetch(srv.base() + "/v",
                                {"GET", {"Range: bytes=" + std::to_string(i) + "-" + std::to_string(i + 999)}});
        ++finished;
      });
    while (finished.load() < kClients - static_cast<int>(options.max_in_flight)) std::this_thread::yield();
    // With the lock held a finished client can only be a refused one, so 192 finished out of 200
    // leave exactly 8 waiting.
    EXPECT_EQ(srv.server->in_flight(), options.max_in_flight);
  }
  // The lock is released at the end of the block above; joining inside it would wait for ever for
  // the 8 that need it.
  for (auto& t : clients) t.join();
  int served = 0, refused = 0;
  for (int i = 0; i < kClients; ++i) {
    const auto& r = replies[i];
    ASSERT_EQ(r.code, CURLE_OK) << i;
    if (r.status == 503) {
      ++refused;
      expect_empty_answer(r, 503, "client " + std::to_string(i));
    } else {
      ++served;
      EXPECT_EQ(r.status, 206) << i;
      EXPECT_TRUE(r.body == plain.substr(static_cast<size_t>(i), 1000)) << i;
    }
  }
  EXPECT_EQ(served, static_cast<int>(options.max_in_flight));
  EXPECT_EQ(refused, kClients - static_cast<int>(options.max_in_flight));
  while (srv.server->in_flight() != 0) std::this_thread::yield();
  // The wait for 0 above would hang if a slot were not given back. These requests then show that
  // the pool serves as before the rush.
  for (int i = 0; i < 20; ++i) {
    auto r = http_fetch(srv.base() + "/v");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == plain);
  }
}

TEST(MediaServerLoad, TwoHundredParallelRangeRequestsCompleteOr503) {
  MediaStore store;
  const std::string plain = pattern_bytes(kMediaWholeLimit + 1, 16);
  store.add("big", plain);
  auto srv = test::start_server(store.state());
  ASSERT_TRUE(srv.server);
  constexpr int kClients = 200;
  std::vector<HttpReply> replies(kClients);
  std::vector<std::thread> clients;
  // The last start is 199 * 300000 = 59700000, more than a window before the end, so each client
  // that is served gets a full window.
  auto start_of = [](int i) { return static_cast<uint64_t>(i) * 300'000; };
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      replies[i] = http_fetch(srv.base() + "/big", {"GET", {"Range: bytes=" + std::to_string(start_of(i)) + "-"}});
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    const auto& r = replies[i];
    ASSERT_EQ(r.code, CURLE_OK) << i;
    if (r.status == 503) {
      expect_empty_answer(r, 503, std::to_string(i));
      continue;
    }
    EXPECT_EQ(r.status, 206) << i;
    EXPECT_EQ(r.body.size(), kMediaWindowBytes) << i;
    EXPECT_TRUE(r.body == plain.substr(start_of(i), kMediaWindowBytes)) << i;
  }
  while (srv.server->in_flight() != 0) std::this_thread::yield();
  auto after = http_fetch(srv.base() + "/big", {"GET", {"Range: bytes=-10"}});
  EXPECT_EQ(after.status, 206);
  EXPECT_TRUE(after.body == plain.substr(plain.size() - 10));
}

// A raw connection to the server that sends nothing.
int idle_connection(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{10, 0};  // a guard against a hang, far above the server's own limits
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Whether the server closed the connection (end of stream) rather than leaving it open.
bool closed_by_server(int fd) {
  // End of stream gives 0. A time-out after the 10 seconds or a reset gives -1, and a byte of data
  // gives 1; these count as not closed.
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

// Connections that never send a request cannot crowd out the page: beyond the cap the oldest
// stranger is closed, and every stranger is closed once its time for the request head is up.
TEST(MediaServerLoad, IdleConnectionsWithoutATokenDoNotStarveThePage) {
  MediaStore store;
  const std::string plain = pattern_bytes(1000, 17);
  store.add("v", plain);
  MediaServerOptions options;
  // Forty strangers against eight places, with each fetch below on a new connection that needs a
  // place of its own.
  options.max_connections = 8;
  options.header_timeout_s = 2;
  auto srv = test::start_server(store.state(), options);
  ASSERT_TRUE(srv.server);

  std::vector<int> strangers;
  for (int i = 0; i < 40; ++i) strangers.push_back(idle_connection(srv.server->port()));
  for (int i = 0; i < 5; ++i) {
    auto r = http_fetch(srv.base() + "/v");
    EXPECT_EQ(r.code, CURLE_OK) << i;
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_TRUE(r.body == plain) << i;
  }
  // The oldest were closed to make room; the newest go when their two seconds are up.
  EXPECT_TRUE(closed_by_server(strangers.front()));
  EXPECT_TRUE(closed_by_server(strangers.back()));
  for (int fd : strangers) ::close(fd);
}

// Clients that hold the token and ask for a large file but never read it: each is closed once its
// answer has made no progress for the send time-out, so the page's own requests get the slots
// back long before the idle time-out.
TEST(MediaServerLoad, ClientsThatNeverReadAreClosedAfterTheSendTimeOut) {
  MediaStore store;
  // 24 MiB is below the limit for whole answers, so a request without a Range asks for all of it,
  // far more than the small receive buffer takes in.
  const std::string plain = pattern_bytes(24 << 20, 29);
  store.add("big", plain);
  MediaServerOptions options;
  options.max_in_flight = 4;
  options.send_timeout_s = 1;
  // Set far beyond the 30-second guard, so the idle time-out cannot be what frees the slots in
  // time.
  options.idle_timeout_s = 600;
  auto srv = test::start_server(store.state(), options);
  ASSERT_TRUE(srv.server);
  const std::string req = "GET /" + srv.token + "/big HTTP/1.1\r\nHost: " + srv.host + "\r\n\r\n";
  std::vector<int> stalled;
  for (int i = 0; i < 6; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, so that the connection starts with the small window; the server's
    // sending then stalls soon.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(srv.server->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    stalled.push_back(fd);
  }
  // The slots come back with the send time-out; a guard far below the idle time-out ends a hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (srv.server->in_flight() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  while (srv.server->in_flight() != 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  // The first loop above waits for work to begin; without it the second could see 0 before any
  // request had arrived.
  ASSERT_EQ(srv.server->in_flight(), 0u) << "answers nobody reads still hold their slots";
  auto r = http_fetch(srv.base() + "/big", {"GET", {"Range: bytes=100-199"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == plain.substr(100, 100));
  // Closed only now: earlier, the closing itself could have freed the slots.
  for (int fd : stalled) ::close(fd);
}

// Windows whose reader goes away in the middle of the body: the pieces still being opened for it
// are let go safely, and the next readers get whole, exact windows.
TEST(MediaServerLife, ReadersThatLeaveInTheMiddleOfAWindowDoNotHarmTheNext) {
  MediaStore store;
  const std::string plain = pattern_bytes(3 * kMediaWindowBytes, 23);
  store.add("v", plain);
  auto srv = test::start_server(store.state());
  ASSERT_TRUE(srv.server);
  const std::string request_path = "/" + srv.token + "/v";
  for (int i = 0; i < 20; ++i) {
    int fd = idle_connection(srv.server->port());
    // Starts go from 0 to 1900000 in a file of three windows, so each request asks for a full
    // window.
    const std::string req = "GET " + request_path + " HTTP/1.1\r\nHost: " + srv.host +
                            "\r\nRange: bytes=" + std::to_string(i * 100000) + "-\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    char some[4096];
    if (i % 2 == 1) (void)::recv(fd, some, sizeof some, 0);  // half of them leave after the first bytes
    ::close(fd);
  }
  // A window from the start, one that begins 7 bytes before a window edge, and the last one, which
  // ends exactly with the file.
  for (uint64_t start : {uint64_t{0}, kMediaWindowBytes - 7, 2 * kMediaWindowBytes}) {
    HttpRequest req;
    req.headers.push_back("Range: bytes=" + std::to_string(start) + "-");
    auto r = http_fetch(srv.base() + "/v", req);
    ASSERT_EQ(r.status, 206) << start;
    EXPECT_TRUE(r.body == plain.substr(start, kMediaWindowBytes)) << start;
  }
}

// A player's way: open-ended ranges one after the other on one kept-alive connection, each
// asking from where the last answer ended (the server reads the next window ahead meanwhile).
class MediaServerStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five windows and 1000 bytes, so a run from 0 ends with a short sixth answer.
    plain_ = pattern_bytes(5 * kMediaWindowBytes + 1000, 31);
    store_.add("v", plain_);
    srv_ = test::start_server(store_.state());
    ASSERT_TRUE(srv_.server);
    curl_ = curl_easy_init();
    ASSERT_NE(curl_, nullptr);
  }
  // Runs even when SetUp failed early; curl_ is then null, which the cleanup accepts.
  void TearDown() override { curl_easy_cleanup(curl_); }

  HttpReply from(uint64_t start) {
    HttpRequest req;
    req.headers.push_back("Range: bytes=" + std::to_string(start) + "-");
    return test::http_fetch_on(curl_, srv_.base() + "/v", req);
  }
  // Windows from `start` to the end; every answer exact and on the first connection.
  void stream_from(uint64_t start) {
    for (uint64_t at = start; at < plain_.size(); at += kMediaWindowBytes) {
      const HttpReply r = from(at);
      ASSERT_EQ(r.status, 206) << at;
      EXPECT_TRUE(r.body == plain_.substr(at, kMediaWindowBytes)) << at;
      // Only a start of 0 may open a connection, so stream_from(0) has to be the first use of
      // curl_, and a server that drops the connection later fails here.
      EXPECT_EQ(r.new_connections, at == 0 ? 1 : 0) << at;
    }
  }

  MediaStore store_;
  std::string plain_;
  test::RunningServer srv_;
  CURL* curl_ = nullptr;
};

TEST_F(MediaServerStream, WindowsInOrderComeExactOverOneConnection) {
  stream_from(0);
  // A seek back, a start inside a chunk, and a seek to a window never read ahead.
  stream_from(kMediaWindowBytes - 7);
  stream_from(3 * kMediaWindowBytes + 5);
  // A 416 must leave the connection open as well, since the run after it still expects no new one.
  EXPECT_EQ(from(plain_.size()).status, 416);
  stream_from(2 * kMediaWindowBytes);
}

// What changes between two windows of a stream shows in the next one, read ahead or not.
TEST_F(MediaServerStream, TheNextWindowSeesChangesMadeAfterTheOneBefore) {
  // The same length with other bytes, so a stale window would have the right size and be caught by
  // its content.
  const std::string other = pattern_bytes(plain_.size(), 32);
  store_.add("other", other);
  ASSERT_EQ(from(0).status, 206);
  ASSERT_EQ(from(kMediaWindowBytes).status, 206);  // the third window is read ahead from here
  // From now on the row of "v" names another file and key; bytes opened ahead from the old one
  // must not be sent.
  store_.point_to("v", "other");
  HttpReply r = from(2 * kMediaWindowBytes);
  ASSERT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == other.substr(2 * kMediaWindowBytes, kMediaWindowBytes));
  ASSERT_EQ(from(3 * kMediaWindowBytes).status, 206);
  store_.remove("v");
  expect_empty_answer(from(4 * kMediaWindowBytes), 404, "removed");
  store_.add("w", plain_);
  HttpRequest req;
  for (uint64_t at : {uint64_t{0}, kMediaWindowBytes}) {
    req.headers = {"Range: bytes=" + std::to_string(at) + "-"};
    ASSERT_EQ(test::http_fetch_on(curl_, srv_.base() + "/w", req).status, 206);
  }
  store_.lock();
  req.headers = {"Range: bytes=" + std::to_string(2 * kMediaWindowBytes) + "-"};
  expect_empty_answer(test::http_fetch_on(curl_, srv_.base() + "/w", req), 404, "locked");
}

// A bad chunk in a window read ahead fails that window's answer, not the ones before it.
TEST_F(MediaServerStream, ACorruptChunkAheadFailsItsOwnWindowOnly) {
  const auto blob = store_.add("bad", plain_);
  // With 64 KiB chunks a window holds 64 of them, so this is 2 * 64 + 3 = 131, inside the third
  // window, w == 2.
  test::corrupt_chunk(blob, 2 * kMediaWindowBytes / kBlobChunkBytes + 3);
  HttpRequest req;
  for (uint64_t w = 0; w < 4; ++w) {
    req.headers = {"Range: bytes=" + std::to_string(w * kMediaWindowBytes) + "-"};
    const HttpReply r = test::http_fetch_on(curl_, srv_.base() + "/bad", req);
    if (w == 2) {
      expect_empty_answer(r, 500, "corrupt window");
    } else {
      ASSERT_EQ(r.status, 206) << w;
      EXPECT_TRUE(r.body == plain_.substr(w * kMediaWindowBytes, kMediaWindowBytes)) << w;
    }
  }
}

TEST(MediaServerLife, StopsListeningAndRefusesABadSocket) {
  MediaStore store;
  store.add("v", pattern_bytes(1000, 17));
  auto srv = test::start_server(store.state());
  ASSERT_TRUE(srv.server);
  // Shows that the address works first, so the failure after the reset means the server stopped.
  EXPECT_EQ(http_fetch(srv.base() + "/v").status, 200);
  srv.server.reset();
  EXPECT_NE(http_fetch(srv.base() + "/v").code, CURLE_OK);  // nothing listens any more

  auto bad = start_media_server(-1, "t", "h", store.state());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), ErrorCode::io);
}

}  // namespace
}  // namespace quorvel
