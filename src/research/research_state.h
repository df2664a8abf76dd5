// The managed state of the case-law client, as start-up builds it: the base addresses, the one
// HTTP client, the request window and the opinion cache, with the records they hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/http_client.h"
#include "platform/runtime.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr const char* kCourtListenerBase = "https://www.courtlistener.com";
inline constexpr const char* kCourtListenerStorageBase = "https://storage.courtlistener.com";
inline constexpr const char* kResearchProxyPath = "/v1/research/courtlistener";

using MonotonicTime = std::chrono::steady_clock::time_point;
using MonotonicDuration = std::chrono::steady_clock::duration;

// The credential of one research call: the user's own token goes to the public service
// ("Token {}"), the device token to the maker's research path ("Bearer {}").
struct OwnToken {
  std::string token;
  bool operator==(const OwnToken&) const = default;
};
struct DeviceToken {
  std::string token;
  bool operator==(const DeviceToken&) const = default;
};
using ResearchCredential = std::variant<OwnToken, DeviceToken>;

// The request window: windowed sends (made or scheduled) of the last minute, the pause after a
// 429 answer, and the sends allowed per minute.
struct RateState {
  std::deque<MonotonicTime> sent_times;
  std::optional<MonotonicTime> paused_until;
  uint64_t per_minute_limit = 5;
};

// One opinion as the page shows it and a save stores it.
struct OpinionText {
  std::string id;
  std::string kind;
  std::optional<std::string> author;
  std::string html;
  std::optional<std::string> pdf_path;
  bool operator==(const OpinionText&) const = default;
};

inline constexpr Field<OpinionText> kOpinionTextFields[] = {
    field::text<&OpinionText::id>("id"),
    field::text<&OpinionText::kind>("kind"),
    field::opt_text<&OpinionText::author>("author"),
    field::text<&OpinionText::html>("html"),
    field::opt_text<&OpinionText::pdf_path>("pdf_path"),
};

struct CachedOpinion {
  std::string id;
  OpinionText opinion;
};

struct ResearchWindow {
  std::mutex mu;
  RateState state;
};

inline constexpr size_t kOpinionCacheSize = 40;
// The texts the cache holds at most, together; an opinion larger than this alone is not kept.
inline constexpr size_t kOpinionCacheBytes = 64u << 20;

struct OpinionCache {
  std::mutex mu;
  std::deque<CachedOpinion> entries;  // oldest first, at most kOpinionCacheSize
  size_t bytes = 0;                   // of the entries' texts, at most kOpinionCacheBytes
};

// The monotonic clock and the timer of the window. The program uses the steady clock and the
// runtime's wait (which a stop ends); only tests hand in their own.
struct ResearchTiming {
  std::function<MonotonicTime()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(Runtime&, MonotonicDuration)> sleep = [](Runtime& rt, MonotonicDuration d) { rt.sleep_for(d); };
};

struct Research {
  std::string public_base;
  std::string proxy_base;  // server base + "/v1/research/courtlistener"
  std::string storage_base;
  std::vector<std::string> allowed_hosts;  // public, storage, proxy (by url_host; at most 3)
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<OpinionCache> opinion_cache = std::make_shared<OpinionCache>();
  std::shared_ptr<ResearchWindow> window = std::make_shared<ResearchWindow>();
  ResearchTiming timing;
};

}  // namespace quorvel
