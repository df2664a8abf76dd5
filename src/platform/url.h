// Absolute-URL parsing for host checks: the host of an address, the service base address and
// whether it is the local loopback service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The parts of an absolute URL that the program relies on. `host` is serialised as the WHATWG
// URL standard does for ASCII hosts: lower case, IPv4 numbers normalised ("127.1" ->
// "127.0.0.1"), IPv6 literals in brackets. `port` is nothing when absent or the scheme's default.
struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string host;
  std::optional<uint16_t> port;
};

// Nothing when the text is not an absolute URL with a host (relative text, empty host, bad port,
// forbidden host characters, non-ASCII host names: no IDNA here).
std::optional<ParsedUrl> parse_url(std::string_view text);

// The host of an absolute URL, or nothing.
std::optional<std::string> url_host(std::string_view address);

// Each "%" with two hex digits after it replaced by the byte they give; every other byte kept.
std::string percent_decode(std::string_view s);

// `text` with every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view text);

// The maker's service base address, built in, with trailing "/" removed.
std::string server_base_url();

// True exactly when the address parses with scheme "http" and host 127.0.0.1 (any port).
bool is_local(std::string_view base_address);

// `reference` (a Location value) resolved against the absolute `base`; nothing when unresolvable.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// The pairs as an application/x-www-form-urlencoded query (UTF-8 bytes; A-Z a-z 0-9 * - . _
// kept, space as "+", every other byte as %XX in upper case; pairs joined by "&").
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorvel
