// The request window, the status mapping, the address checks, and the client against the
// loopback stand-ins with a settable clock.
#include "research/research_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/version.h"
#include "research/research_world.h"

namespace quorvel {

// GoogleTest finds this by argument-dependent lookup in the namespace of AppError, so it has to
// stay outside the unnamed namespace below. There it would not be found, and a failed comparison
// would not print the described error.
void PrintTo(const AppError& e, std::ostream* os) { *os << describe(e); }

namespace {

using namespace std::chrono_literals;
using test::ResearchWorld;

// A fixed instant, so the expected waits are exact sums that do not depend on when the tests run.
const MonotonicTime kT0 = MonotonicTime{} + 1000h;

TEST(ResearchWindow, SlidesOverTheLastMinuteAndQueuesBehindScheduledSends) {
  RateState w;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(admit_request(w, kT0).value(), 0s);
  // Five sends fill the minute. The sixth, asked for 1 s later, has to wait until they are 60 s
  // old: 60 - 1 = 59 s. The call returns the wait and books the slot; it does not sleep itself.
  EXPECT_EQ(admit_request(w, kT0 + 1s).value(), 59s);
  // Scheduled behind the sixth: the scheduled instant already counts as recent.
  EXPECT_EQ(admit_request(w, kT0 + 1s).value(), 59s);
  // Once the first five are a minute old, the two scheduled sends still hold slots.
  EXPECT_EQ(admit_request(w, kT0 + 61s).value(), 0s);
  // The five sends at kT0 have been dropped as older than a minute. What remains is the two booked
  // for kT0 + 60 s and the one just admitted at kT0 + 61 s.
  EXPECT_EQ(w.sent_times.size(), 3u);
}

TEST(ResearchWindow, APauseFailsAtOnceWithAtLeastOneSecondAndTakesNoSlot) {
  RateState w;
  // The returned value is the pause that was applied: 60 s when none is given, at most 86400 s,
  // else the given number. Each call replaces the pause before it, even by a shorter one: the day
  // set by the second call is gone after the third, or the admission at 120 s below would fail.
  EXPECT_EQ(pause_window(w, kT0, std::nullopt), 60u);
  EXPECT_EQ(pause_window(w, kT0, 999999), 86400u);
  EXPECT_EQ(pause_window(w, kT0, 120), 120u);
  // Only 0.4 s of the 120 s pause is left. The error reports 1 and not 0, so a caller is never
  // told to retry at once while the pause still holds.
  auto r = admit_request(w, kT0 + 119600ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::rate_limited(1));
  EXPECT_EQ(admit_request(w, kT0 + 10s).error(), AppError::rate_limited(110));
  EXPECT_TRUE(w.sent_times.empty());
  // The end of the pause is exclusive: at exactly 120 s the request is admitted, and with no wait,
  // because the two refused ones booked nothing.
  EXPECT_EQ(admit_request(w, kT0 + 120s).value(), 0s);
}

TEST(ResearchWindow, RetryAfterIsWholeSecondsOnly) {
  // Spaces and tabs around the digits are dropped; a sign, a fraction, a date or any other byte
  // makes the value absent. The largest 64-bit number is still read, while one more is absent
  // rather than wrapped or capped. 999999 passes unchanged here, since the limit of a day is
  // applied when the pause is set.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases{
      {"120", 120},
      {" 7\t", 7},
      {"0", 0},
      {"999999", 999999},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\xC3\xA9", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(research_retry_after(value), expected) << value;
}

TEST(ResearchStatusMapping, PublicServiceAndMakersService) {
  const std::optional<ResearchCredential> own = OwnToken{"t"};
  const std::optional<ResearchCredential> device = DeviceToken{"d"};
  const std::optional<ResearchCredential> none;
  // Longer than the 300 characters of detail that a message keeps, so the expected text below is a
  // cut.
  const std::string long_detail(1000, 'x');
  // Its 9000 characters go past the first 8 KiB of an error body, so no detail is taken from it
  // and the message is the bare status.
  const std::string big_body = R"({"detail":")" + std::string(9000, 'y') + R"("})";
  struct Case {
    std::optional<ResearchCredential> credential;
    long status;
    std::optional<std::string> retry_after;
    std::string body;
    AppError expected;
  };
  // The credential decides which body form is read: "detail" for the public service, "error" with
  // its code and message for the maker's service. A 429 also differs in what is reported: 999999
  // becomes 86400 with the user's own token but stays 999999 with a device token, and a missing
  // header gives 60 with the first and no seconds with the second.
  const std::vector<Case> cases{
      {own, 401, {}, R"({"detail":"Invalid token."})", AppError::source_auth("Invalid token.")},
      {own, 403, {}, "", AppError::source_auth()},
      {none, 404, {}, R"({"detail":"Not found."})", AppError::not_found("research source")},
      {own, 429, "120", R"({"detail":"slow down"})", AppError::rate_limited(120, std::string("slow down"))},
      {own, 429, "999999", "", AppError::rate_limited(86400)},
      {own, 429, "Wed, 21 Oct 2026 07:28:00 GMT", "", AppError::rate_limited(60)},
      {own, 429, {}, "", AppError::rate_limited(60)},
      {own, 429, "+5", "", AppError::rate_limited(60)},
      {own, 500, {}, R"({"detail":"  x  "})", AppError::source("HTTP 500: x")},
      {own, 500, {}, "", AppError::source("HTTP 500")},
      {own, 502, {}, "<html>bad gateway</html>", AppError::source("HTTP 502")},
      {own,
       500,
       {},
       R"({"detail":")" + long_detail + R"("})",
       AppError::source("HTTP 500: " + long_detail.substr(0, 300))},
      {own, 500, {}, big_body, AppError::source("HTTP 500")},
      {own, 302, {}, "", AppError::source("HTTP 302")},
      {device, 404, {}, R"({"error":{"code":"not_found","message":"gone"}})", AppError::not_found("research source")},
      {device, 429, {}, R"({"error":{"code":"rate_limited","message":"wait"}})", AppError::rate_limited(std::nullopt)},
      {device, 429, "999999", R"({"error":{"code":"rate_limited"}})", AppError::rate_limited(999999)},
      {device,
       401,
       {},
       R"({"error":{"code":"unauthorized","message":"device unknown"}})",
       AppError::source("device unknown")},
      {device, 500, {}, "", AppError::source("HTTP 500")},
      {device, 403, {}, R"({"detail":"public form"})", AppError::source("HTTP 403")},
      // Control characters never reach a message.
      {own,
       500,
       {},
       R"({"detail":"bad\u0000\u001b[31m\tgate\u007f\u0085way\r\n"})",
       AppError::source("HTTP 500: bad[31m gateway")},
      {own, 401, {}, R"({"detail":"\u0007\u0008"})", AppError::source_auth()},
      {device,
       401,
       {},
       R"({"error":{"code":"x","message":"device\nunknown\u0001"}})",
       AppError::source("device unknown")},
      {device, 500, {}, R"({"error":{"code":"x","message":"\u0001"}})", AppError::source("HTTP 500")},
  };
  for (const auto& c : cases) {
    // A fresh window for each case, so a pause left by an earlier 429 cannot satisfy the check
    // below. That check also runs the other way: a status other than 429 must set no pause.
    RateState w;
    AppError e = research_status_error(w, kT0, c.status,
                                       c.retry_after ? std::optional<std::string_view>(*c.retry_after) : std::nullopt,
                                       c.body, c.credential);
    EXPECT_EQ(e, c.expected) << c.status << " " << c.body.substr(0, 80);
    EXPECT_EQ(w.paused_until.has_value(), c.status == 429) << c.status;
  }
  // Through the maker's service a 429 with code rate_limited pauses 60 s but reports no seconds.
  RateState w;
  (void)research_status_error(w, kT0, 429, std::nullopt, R"({"error":{"code":"rate_limited"}})", device);
  EXPECT_EQ(*w.paused_until, kT0 + 60s);
}

// Three different hosts, so a mix-up of the bases shows in the resulting address. The tests that
// use it only compare and build addresses; nothing is sent.
Research bases() {
  Research r;
  r.public_base = "https://cl.example";
  r.proxy_base = "https://svc.example/v1/research/courtlistener";
  r.storage_base = "https://storage.example";
  return r;
}

TEST(ResearchAddresses, CheckApiUrl) {
  const Research r = bases();
  // The base has to be matched up to its closing slash, or the third host, which starts with the
  // text of the public one, would pass. Dot segments are refused plain and percent-encoded, in
  // either case. The prefix in the last two entries is 31 characters long, so the whole addresses
  // measure 7999, which is accepted, and 8000, which is not.
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://cl.example/api/rest/v4/search/?q=a", true},
      {"https://svc.example/v1/research/courtlistener/api/rest/v4/opinions/1/", true},
      {"https://cl.example/api/rest/v3/search/", false},
      {"https://cl.example/opinion/1/x/", false},
      {"https://cl.example.evil/api/rest/v4/", false},
      {"https://svc.example/api/rest/v4/", false},
      {"https://storage.example/api/rest/v4/", false},
      {"https://cl.example/api/rest/v4/../v3/", false},
      {"https://cl.example/api/rest/v4/%2e%2e/v3/", false},
      {"https://cl.example/api/rest/v4/%2E./v3/", false},
      {"https://cl.example/api/rest/v4/" + std::string(7999 - 31, 'a'), true},
      {"https://cl.example/api/rest/v4/" + std::string(8000 - 31, 'a'), false},
  };
  for (const auto& [address, ok] : cases) {
    auto st = check_api_url(r, address);
    EXPECT_EQ(st.ok(), ok) << address.substr(0, 90);
    if (!st.ok()) {
      EXPECT_EQ(st.error(), AppError::validation("unexpected URL"));
    }
  }
}

// The credential and not the given address decides the host: the part after either base is kept
// and put behind the base that belongs to the token. An address under neither API is an error
// instead of being rewritten.
TEST(ResearchAddresses, ATokenOnlyReachesItsOwnService) {
  const Research r = bases();
  const std::optional<ResearchCredential> own = OwnToken{"t"};
  const std::optional<ResearchCredential> device = DeviceToken{"d"};
  // The maker's service passes on the public service's next links: they go through the proxy.
  EXPECT_EQ(api_address_for(r, "https://cl.example/api/rest/v4/search/?cursor=x", device).value(),
            "https://svc.example/v1/research/courtlistener/api/rest/v4/search/?cursor=x");
  EXPECT_EQ(api_address_for(r, "https://svc.example/v1/research/courtlistener/api/rest/v4/search/?c=1", own).value(),
            "https://cl.example/api/rest/v4/search/?c=1");
  EXPECT_EQ(api_address_for(r, "https://cl.example/api/rest/v4/x/", own).value(), "https://cl.example/api/rest/v4/x/");
  EXPECT_EQ(api_address_for(r, "https://cl.example/x/", own).error(), AppError::validation("unexpected URL"));
  // Leading slashes of the path are dropped before it is joined, so the result has a single slash
  // at the seam.
  EXPECT_EQ(research_api_url(r, own, "//opinions/1/"), "https://cl.example/api/rest/v4/opinions/1/");
  EXPECT_EQ(research_api_url(r, device, "clusters/2/"),
            "https://svc.example/v1/research/courtlistener/api/rest/v4/clusters/2/");
  // Requests under the API of either service count towards the window. Usage requests, storage
  // files and a path that merely starts with the letters "api" do not.
  EXPECT_TRUE(is_windowed(r, "https://cl.example/api/rest/v4/search/"));
  EXPECT_TRUE(is_windowed(r, "https://svc.example/v1/research/courtlistener/api/rest/v4/x/"));
  EXPECT_FALSE(is_windowed(r, "https://cl.example/api/rest/v4/api-usage/x/"));
  EXPECT_FALSE(is_windowed(r, "https://storage.example/api/x.pdf"));
  EXPECT_FALSE(is_windowed(r, "https://cl.example/apix/"));
}

TEST(ResearchHeaders, AnAuthorizationValueWithALineBreakIsNeverSent) {
  HttpRequest request;
  // A line break would end this header and start another one, so the value is refused as a network
  // error and the request stays without headers.
  EXPECT_EQ(set_authorization(request, "Bearer a\r\nX-Evil: 1").error().code(), ErrorCode::network);
  EXPECT_TRUE(request.headers.empty());
  ASSERT_TRUE(set_authorization(request, "Token abc").ok());
  accept_json(request);
  // The whole list is compared, in order, which also shows that the refused value above left
  // nothing behind.
  EXPECT_EQ(request.headers, (Headers{{"Authorization", "Token abc"}, {"Accept", "application/json"}}));
}

class ResearchClientTest : public ::testing::Test {
 protected:
  // Goes the full way to parsed JSON, with the size cap and the error mapping. The default is the
  // user's own token, so a test names a credential only when it matters.
  Result<Json> fetch(const std::string& address, std::optional<ResearchCredential> credential = OwnToken{"tok"}) {
    return fetch_research_json(w_.runtime, *w_.research, address, std::move(credential));
  }
  // Stops at the raw response, for requests whose body is not to be read as JSON.
  Result<HttpResponse> send(const std::string& address, std::optional<ResearchCredential> credential) {
    return send_research_request(w_.runtime, *w_.research, address, std::move(credential));
  }
  ResearchWorld w_;
};

TEST_F(ResearchClientTest, HeadersAsWrittenForEachCredential) {
  w_.public_.on_json(ResearchWorld::public_path("opinions/1/"), "{}");
  w_.maker.on_json(ResearchWorld::proxy_path("opinions/1/"), "{}");
  ASSERT_TRUE(fetch(w_.public_api("opinions/1/"), OwnToken{"abc123"}).ok());
  ASSERT_TRUE(fetch(w_.public_api("opinions/1/"), DeviceToken{"dev-tok"}).ok());
  (void)send(w_.storage.url("/recap/a.pdf"), std::nullopt);
  auto pub = w_.public_.log();
  auto mk = w_.maker.log();
  ASSERT_EQ(pub.size(), 1u);
  ASSERT_EQ(mk.size(), 1u);
  EXPECT_EQ(pub[0].header("Authorization"), "Token abc123");
  EXPECT_EQ(mk[0].header("Authorization"), "Bearer dev-tok");
  EXPECT_EQ(mk[0].path, ResearchWorld::proxy_path("opinions/1/"));
  for (const auto& r : {pub[0], mk[0], w_.storage.log().at(0)}) {
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), std::string("Quorvel/") + kAppVersion + " (desktop legal practice app)");
  }
  // Without a credential the header is absent altogether, not present with an empty value.
  EXPECT_EQ(w_.storage.log().at(0).header("Authorization"), std::nullopt);
}

TEST_F(ResearchClientTest, A429PausesTheWindowAndLaterRequestsFailAtOnce) {
  const std::vector<std::pair<std::optional<std::string>, uint64_t>> cases{
      {"120", 120}, {"999999", 86400}, {"Wed, 21 Oct 2026 07:28:00 GMT", 60}, {std::nullopt, 60}, {"+5", 60}};
  const std::string path = ResearchWorld::public_path("clusters/9/");
  const std::string other = ResearchWorld::public_path("clusters/10/");
  w_.public_.on_json(other, "{}");
  // Traced for "120": the 429 reports 120, one second later 119 are left, and the clock then moves
  // another 120 s, to 121 s after the answer. The pause is over by then, so the next case really
  // sends its request instead of failing on the old pause.
  for (const auto& [retry_after, pause] : cases) {
    test::CannedAnswer answer{429, {}, R"({"detail":"Request was throttled."})", false};
    if (retry_after) answer.headers.emplace_back("Retry-After", *retry_after);
    w_.public_.on(path, answer);
    auto r = fetch(w_.public_api("clusters/9/"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::rate_limited(pause, std::string("Request was throttled."))) << pause;
    // During the pause: rate_limited with the seconds left, and nothing is sent.
    w_.advance(1s);
    auto during = fetch(w_.public_api("clusters/10/"));
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error(), AppError::rate_limited(pause - 1));
    // The other path has an answer ready, so a count of zero shows that the refusal came from the
    // window and not from the server.
    EXPECT_EQ(w_.public_.count(other), 0u);
    w_.advance(std::chrono::seconds(pause));
  }
  // The same request that failed in each round succeeds once the last pause has run out, so a
  // pause ends by time alone.
  EXPECT_TRUE(fetch(w_.public_api("clusters/10/")).ok());
}

// The pause is set from the 429's status and Retry-After when its head arrives: a body past
// every cap, or one that never comes, changes neither the pause nor the answer.
TEST_F(ResearchClientTest, A429PausesWhateverItsBody) {
  struct Case {
    const char* what;
    test::CannedAnswer answer;
    AppError error;
  };
  // The filler alone is as long as the JSON cap, so with the text around it the body is over the
  // cap.
  const std::string huge = R"({"detail":")" + std::string(kResearchJsonLimit, 'z') + R"("})";
  const std::vector<Case> cases = {
      {"a short body",
       {429, {}, R"({"detail":"slow down"})", false},
       AppError::rate_limited(30, std::string("slow down"))},
      {"a body past the JSON cap", {429, {}, huge, false}, AppError::rate_limited(30)},
      {"the same, chunked", {429, {}, huge, true}, AppError::rate_limited(30)},
      {"a declared body that never comes", {429, {{"Content-Length", "100"}}, "", false}, AppError::rate_limited(30)},
      // A read that fails short of 8 KiB leaves no body to examine: the detail that came is not used.
      {"a declared body cut short",
       {429, {{"Content-Length", "100"}}, R"({"detail":"slow down"})", false},
       AppError::rate_limited(30)},
  };
  const std::string other = ResearchWorld::public_path("clusters/2/");
  w_.public_.on_json(other, "{}");
  for (const Case& c : cases) {
    // The cases are const, so the header is added to a copy. Each answer asks for the same 30 s,
    // which leaves the body as the only difference.
    test::CannedAnswer answer = c.answer;
    answer.headers.emplace_back("Retry-After", "30");
    w_.public_.on(ResearchWorld::public_path("clusters/1/"), answer);
    auto r = fetch(w_.public_api("clusters/1/"));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    w_.advance(1s);
    auto during = fetch(w_.public_api("clusters/2/"));
    ASSERT_FALSE(during.ok()) << c.what;
    EXPECT_EQ(during.error(), AppError::rate_limited(29)) << c.what;
    // Together with the second above this makes 31 s, just past the pause. At most two sends fall
    // within one minute, so no case has to wait for a slot.
    w_.advance(30s);
  }
  EXPECT_EQ(w_.public_.count(other), 0u);
  // Through the maker's service the same: its pause too is set from the head.
  w_.maker.on(ResearchWorld::proxy_path("clusters/1/"), {429, {{"Retry-After", "30"}}, huge, true});
  // The body is past the cap, so no rate_limited code can be read from it and the answer is a
  // plain source error. The pause is set all the same, as the next request shows.
  EXPECT_EQ(fetch(w_.proxy_api("clusters/1/"), DeviceToken{"d"}).error(), AppError::source("HTTP 429"));
  w_.advance(1s);
  // One pause serves both services: it was set through the maker's and now holds back a request to
  // the public one.
  EXPECT_EQ(fetch(w_.public_api("clusters/2/")).error(), AppError::rate_limited(29));
}

TEST_F(ResearchClientTest, TheJsonCapIsExactAlsoWhenChunked) {
  // A JSON string of exactly the cap, and one byte more.
  const std::string at_cap = "\"" + std::string(kResearchJsonLimit - 2, 'a') + "\"";
  const std::string over = "\"" + std::string(kResearchJsonLimit - 1, 'a') + "\"";
  for (bool chunked : {false, true}) {
    w_.public_.on(ResearchWorld::public_path("a/"), {200, {}, at_cap, chunked});
    w_.public_.on(ResearchWorld::public_path("b/"), {200, {}, over, chunked});
    auto ok = fetch(w_.public_api("a/"));
    ASSERT_TRUE(ok.ok()) << describe(ok.error());
    // The two quotation marks count towards the cap but are not part of the parsed string, hence
    // the 2 less.
    EXPECT_EQ(ok->get_ref<const std::string&>().size(), kResearchJsonLimit - 2);
    EXPECT_EQ(fetch(w_.public_api("b/")).error(), AppError::source("response too large"));
    // Moves past the one-minute window, so the sends of one pass take no slots from the next.
    w_.advance(61s);
  }
  w_.public_.on(ResearchWorld::public_path("c/"), {200, {}, "{not json", false});
  // Text that is short enough but not JSON has an error of its own, apart from the one for size.
  EXPECT_EQ(fetch(w_.public_api("c/")).error(), AppError::source("unreadable response"));
}

TEST_F(ResearchClientTest, AnErrorBodyIsReadOnlyToItsFirst8KiB) {
  const std::string small = R"({"detail":"short"})";
  // The opening text takes 11 bytes, so the first 8192 hold 8181 letters and no closing quotation
  // mark. What is read is not complete JSON, and the message falls back to the bare status.
  const std::string big = R"({"detail":")" + std::string(8192, 'z') + R"("})";
  w_.public_.on(ResearchWorld::public_path("s/"), {500, {}, small, true});
  w_.public_.on(ResearchWorld::public_path("b/"), {500, {}, big, true});
  EXPECT_EQ(fetch(w_.public_api("s/")).error(), AppError::source("HTTP 500: short"));
  EXPECT_EQ(fetch(w_.public_api("b/")).error(), AppError::source("HTTP 500"));
}

TEST_F(ResearchClientTest, RedirectChainsOfFiveAreFollowedAndOfSixAnsweredAsTheRedirect) {
  // Alternating between the public host and its storage host; the end answers JSON.
  auto chain = [&](const std::string& name, int redirects) {
    // Hop 0 starts at an API path, because fetch refuses other addresses; the later hops are plain
    // paths, which a redirect may lead to. For five redirects the way is public, storage /five/1,
    // public /five/2, storage /five/3, public /five/4, storage /five/5.
    for (int i = 0; i < redirects; ++i) {
      auto& from = i % 2 == 0 ? w_.public_ : w_.storage;
      auto& to = i % 2 == 0 ? w_.storage : w_.public_;
      std::string from_path = i == 0 ? ResearchWorld::public_path(name + "/") : "/" + name + "/" + std::to_string(i);
      std::string to_path = "/" + name + "/" + std::to_string(i + 1);
      from.on(from_path, {302, {{"Location", to.url(to_path)}}, "", false});
    }
    // The end lies on the host the last hop points to: the public one after an even number of
    // redirects, the storage one after an odd number.
    auto& last = redirects % 2 == 0 ? w_.public_ : w_.storage;
    last.on_json("/" + name + "/" + std::to_string(redirects), R"({"end":true})");
  };
  chain("five", 5);
  chain("six", 6);
  auto five = fetch(w_.public_api("five/"));
  ASSERT_TRUE(five.ok()) << describe(five.error());
  EXPECT_EQ((*five)["end"], true);
  // Five redirects are followed and the sixth is handed back as the answer, so its target is never
  // asked for.
  EXPECT_EQ(fetch(w_.public_api("six/")).error(), AppError::source("HTTP 302"));
  EXPECT_EQ(w_.public_.count("/six/6"), 0u);
  // The token stays with the API host: none of the hops to storage carries it, though the first
  // request of each chain did.
  for (const auto& r : w_.storage.log()) EXPECT_EQ(r.header("Authorization"), std::nullopt) << r.path;
}

TEST_F(ResearchClientTest, ARedirectToAForeignHostIsNotFollowed) {
  // The foreign host has a good answer ready, so following the redirect would make the fetches
  // below succeed and be noticed.
  w_.foreign.on_json("/steal", "{}");
  w_.public_.on(ResearchWorld::public_path("away/"), {302, {{"Location", w_.foreign.url("/steal")}}, "", false});
  w_.maker.on(ResearchWorld::proxy_path("away/"), {307, {{"Location", w_.foreign.url("/steal")}}, "", false});
  EXPECT_EQ(fetch(w_.public_api("away/")).error(), AppError::source("HTTP 302"));
  EXPECT_EQ(fetch(w_.proxy_api("away/"), DeviceToken{"d"}).error(), AppError::source("HTTP 307"));
  EXPECT_TRUE(w_.foreign.log().empty());
}

TEST_F(ResearchClientTest, AnAddressOutsideTheApiIsRefusedBeforeAnythingIsSent) {
  // Three ways to be outside: the right host with a path that is not the API, the API path on
  // another host, and encoded dots that would climb out of the API path.
  EXPECT_EQ(fetch(w_.public_.url("/opinion/1/x/")).error(), AppError::validation("unexpected URL"));
  EXPECT_EQ(fetch(w_.foreign.url("/api/rest/v4/x/")).error(), AppError::validation("unexpected URL"));
  EXPECT_EQ(fetch(w_.public_api("%2e%2e/admin/")).error(), AppError::validation("unexpected URL"));
  EXPECT_TRUE(w_.public_.log().empty());
  EXPECT_TRUE(w_.foreign.log().empty());
}

TEST_F(ResearchClientTest, AUsageRequestTakesNoSlotButItsPauseCounts) {
  // Fills the window, so one more counted request would have to sleep. The empty list of sleeps
  // after the usage request shows that it was not counted.
  for (int i = 0; i < 5; ++i) {
    w_.public_.on_json(ResearchWorld::public_path("o/" + std::to_string(i) + "/"), "{}");
    ASSERT_TRUE(fetch(w_.public_api("o/" + std::to_string(i) + "/")).ok());
  }
  w_.public_.on_json(ResearchWorld::public_path("api-usage/me/"), "{}");
  ASSERT_TRUE(send(w_.public_api("api-usage/me/"), OwnToken{"t"}).ok());
  EXPECT_TRUE(w_.sleeps().empty());
  w_.public_.on(ResearchWorld::public_path("api-usage/slow/"), {429, {{"Retry-After", "30"}}, "", false});
  EXPECT_EQ(send(w_.public_api("api-usage/slow/"), OwnToken{"t"}).error(), AppError::rate_limited(30));
  // The window is full and paused at once, and the pause wins: the request fails immediately
  // instead of sleeping for a slot. The clock has not moved, so all 30 s are left.
  EXPECT_EQ(fetch(w_.public_api("o/0/")).error(), AppError::rate_limited(30));
}

// The sixth request of a minute sleeps for its slot holding no lock: a seventh is admitted and
// scheduled behind it, and a command that needs the store lock and the cache answers meanwhile.
TEST_F(ResearchClientTest, TheSixthRequestWaitsForItsSlotWithoutHoldingALock) {
  w_.set_token("tok");
  for (int i = 1; i <= 7; ++i)
    w_.public_.on_json(ResearchWorld::public_path("opinions/" + std::to_string(i) + "/"),
                       R"({"type":"010combined","plain_text":"text )" + std::to_string(i) + R"("})");
  // These five fill the window at one instant and also leave opinions 1 to 5 in the cache, which
  // the call for opinion 3 below relies on.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(w_.call("research_opinion", R"({"id":")" + std::to_string(i) + R"("})").ok);
  EXPECT_TRUE(w_.sleeps().empty());

  w_.advance(1s);
  // Has to come before the threads start, so that the sixth request is caught in its sleep and
  // stays there.
  w_.hold_sleeps();
  std::promise<RecordedCall::Answer> sixth, seventh;
  auto sixth_answer = sixth.get_future();
  auto seventh_answer = seventh.get_future();
  std::thread a([&] { sixth.set_value(w_.call("research_opinion", R"({"id":"6"})")); });
  // The seventh starts only when the sixth is known to be asleep. Without this the order of the
  // two would be open, and nothing would show that a sleeping request lets another be admitted.
  ASSERT_TRUE(w_.wait_for_sleeps(1));
  std::thread b([&] { seventh.set_value(w_.call("research_opinion", R"({"id":"7"})")); });
  ASSERT_TRUE(w_.wait_for_sleeps(2));
  EXPECT_EQ(w_.sleeps(), (std::vector<MonotonicDuration>{59s, 59s}));

  // Answered on this thread while both others sleep; if either held a lock this command needs, the
  // test would hang here. Coming from the cache, it needs no slot of the full window.
  auto cached = w_.call("research_opinion", R"({"id":"3"})");
  EXPECT_TRUE(cached.ok) << cached.json;
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("opinions/6/")), 0u);

  // The sleeps must be released before the joins, which otherwise would wait for threads that
  // cannot go on.
  w_.release_sleeps();
  a.join();
  b.join();
  EXPECT_TRUE(sixth_answer.get().ok);
  EXPECT_TRUE(seventh_answer.get().ok);
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("opinions/6/")), 1u);
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("opinions/7/")), 1u);
  // Still one request for opinion 3, from the filling loop: the second call was answered without
  // asking the server.
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("opinions/3/")), 1u);
}

}  // namespace
}  // namespace quorvel
