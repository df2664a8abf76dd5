// The case-law overrides that the harness and the window's test build take from the environment.
// Included only by them, so the shipped program holds no trace of these variables.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "platform/url.h"

namespace quorvel {

// A dotted IPv4 address in 127.0.0.0/8 (the URL parser has already normalised the host).
inline bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  for (size_t start = 0; start <= host.size(); ++parts) {
    size_t dot = std::min(host.find('.', start), host.size());
    std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (parts == 0 && part != "127") return false;
    start = dot + 1;
  }
  return parts == 4;
}

// From QUORVEL_TEST_RESEARCH_PUBLIC, QUORVEL_TEST_RESEARCH_STORAGE, QUORVEL_TEST_RESEARCH_SERVER
// (each taken only when it is http on a 127.x.x.x address) and QUORVEL_TEST_RESEARCH_NO_WAIT=1
// (a full request window admits at once).
inline ResearchClientOverrides research_overrides_from_env() {
  auto loopback = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    auto url = parse_url(v);
    if (!url || url->scheme != "http" || !is_loopback_ipv4(url->host)) return std::nullopt;
    return trim_trailing_slashes(v);
  };
  ResearchClientOverrides o;
  o.public_base = loopback("QUORVEL_TEST_RESEARCH_PUBLIC");
  o.storage_base = loopback("QUORVEL_TEST_RESEARCH_STORAGE");
  o.server_base = loopback("QUORVEL_TEST_RESEARCH_SERVER");
  const char* no_wait = std::getenv("QUORVEL_TEST_RESEARCH_NO_WAIT");
  o.no_wait = no_wait && std::string_view(no_wait) == "1";
  return o;
}

}  // namespace quorvel
