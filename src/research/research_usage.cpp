/*
 * Reads the user's counters from a usage answer, teaches the shared request window its per-minute
 * limit, and builds the settings answer with the token hint. research_usage fetches and parses
 * first, then hands the rows to apply_usage, which takes the window's lock itself, so the caller
 * must not hold it. With a device token the rows stay empty: the limit is left as it was and just
 * a running pause is reported.
 */
#include "research/research_usage.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "research/field_readers.h"
#include "research/research_client.h"

namespace quorvel {

std::optional<UsageRow> read_usage_row(const Json& element) {
  // An element without a readable scope is dropped too, since an empty optional never equals
  // "user".
  if (text_field(element, "scope") != std::optional<std::string>("user")) return std::nullopt;
  UsageRow row;
  row.rate = text_field(element, "rate").value_or("");
  row.used = integer_field(element, "used");
  row.limit = integer_field(element, "limit");
  row.remaining = integer_field(element, "remaining");
  row.window_seconds = integer_field(element, "window_seconds");
  row.reset_at = text_field(element, "reset_at");
  return row;
}

std::vector<UsageRow> read_usage_rows(const Json& current_usage) {
  std::vector<UsageRow> rows;
  if (!current_usage.is_array()) return rows;
  for (const Json& e : current_usage)
    if (auto row = read_usage_row(e)) rows.push_back(std::move(*row));
  return rows;
}

std::optional<uint64_t> apply_usage(ResearchWindow& window, MonotonicTime now, const std::vector<UsageRow>& rows) {
  std::optional<int64_t> least;
  // Limits of 60 and 20 per 60 seconds and 5000 per 3600 seconds give 20. Passing over zero and
  // negative limits also keeps the cast to unsigned below from wrapping.
  for (const auto& row : rows)
    if (row.window_seconds == 60 && row.limit > 0 && (!least || row.limit < *least)) least = row.limit;
  std::lock_guard<std::mutex> lock(window.mu);
  if (least) window.state.per_minute_limit = std::min<uint64_t>(static_cast<uint64_t>(*least), kResearchMaxPerMinute);
  const auto& until = window.state.paused_until;
  if (!until || *until <= now) return std::nullopt;
  // The cast truncates: 12.9 seconds give 12, and 0.4 give 0, which is raised to 1 so that a
  // running pause is not reported as zero.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*until - now).count();
  return std::max<uint64_t>(static_cast<uint64_t>(seconds), 1);
}

Result<UsageReport> research_usage(Runtime& rt, const Research& research, ResearchCredential credential) {
  UsageReport report;
  if (std::holds_alternative<OwnToken>(credential)) {
    report.own_account = true;
    // Built before the credential is moved into the fetch, because the address depends on it.
    std::string address = research_api_url(research, credential, "api-usage/");
    auto answer = fetch_research_json(rt, research, std::move(address), std::move(credential));
    if (!answer) return answer.error();
    if (answer->is_object()) {
      if (auto it = answer->find("current_usage"); it != answer->end()) report.rows = read_usage_rows(*it);
      if (auto it = answer->find("membership"); it != answer->end() && !it->is_null())
        report.membership = text_field(*it, "level");
    }
  }
  // The clock is read after the fetch, so time spent on the request does not count as pause still
  // left.
  if (auto paused = apply_usage(*research.window, research.timing.now(), report.rows))
    report.paused_for = static_cast<int64_t>(*paused);
  return report;
}

ResearchSettings research_settings_of(const ResearchTokens& tokens) {
  ResearchSettings out;
  out.has_token = tokens.token.has_value();
  if (tokens.token) {
    const std::string& token = *tokens.token;
    std::string hint = "\xE2\x80\xA6";
    // Counting characters, not bytes, guarantees that the loop below finds four whole characters.
    if (utf8_length(token) > 4) {
      size_t at = token.size();
      for (int chars = 0; chars < 4; ++chars) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls on the start of a
        // character: "abcdé1" gives "cdé1", five bytes.
        do --at;
        while (at > 0 && (static_cast<unsigned char>(token[at]) & 0xC0) == 0x80);
      }
      hint += token.substr(at);
    }
    out.token_hint = std::move(hint);
  }
  out.has_builtin_token = tokens.has_device;
  return out;
}

}  // namespace quorvel
