/*
 * Turns an address into a scheme, a host and an optional port in one normalised spelling, so that
 * callers can compare hosts as plain strings. parse_url does the main work: it trims the text,
 * cuts out the scheme and the authority, splits off user info and port, then decodes, checks and
 * lower-cases the host, handing numeric hosts to the IPv4 helpers. url_host and is_local are thin
 * readers of its result. Resolving a reference goes through libcurl's URL parser instead, and form
 * encoding stands apart from both. Nothing here keeps state between calls.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/handle.h"

namespace quorvel {

namespace {

constexpr std::string_view kServerBaseUrl = "https://api.quorvel.com";

// These helpers cover ASCII only and ignore the locale, so the result is the same on every system.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port, so it is named separately. A special scheme makes parse_url accept
// backslashes as slashes and normalise the host.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One IPv4 part: decimal, 0x-hex or 0-octal; nothing when it is not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, which makes parse_ipv4 refuse "1..2".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" gets here empty, and it counts as zero.
  if (part.empty()) return 0;
  uint64_t v = 0;
  for (char c : part) {
    int d = hex_value(c);
    // A digit too large for the radix spoils the whole part: "09" is read as octal and gives
    // nothing.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    // Stopping at this bound, far above any valid address, keeps the next multiplication within 64
    // bits however long the part is.
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return v;
}

// Gives at least one part even for empty text, so callers may use back() directly. "a." gives "a"
// and "". The parts are views into the argument and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Whether the host's last label makes it an IPv4 address (the standard's "ends in a number").
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Accepts one to four parts, with the last part filling all the bytes that the earlier ones leave,
// and gives the dotted form with four decimal numbers.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  uint64_t addr = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  constexpr std::string_view bad = "#%/:<>?@[\\]^|";
  return bad.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. The output is not scanned again, so
    // "%2541" becomes "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines removed.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  // A scheme must begin with a letter, so relative text such as "/path" ends here.
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t colon = 0;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  ParsedUrl url;
  for (size_t i = 0; i < colon; ++i) url.scheme += lower(text[i]);
  const bool special = is_special(url.scheme);

  size_t pos = colon + 1;
  // Special schemes may have any number of slashes or backslashes here, even none:
  // "http:example.com" has the host "example.com". Other schemes need exactly the "//", which
  // turns away "mailto:" addresses.
  if (special) {
    while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
  } else {
    if (text.compare(pos, 2, "//") != 0) return std::nullopt;
    pos += 2;
  }
  size_t end = pos;
  while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
         !(special && text[end] == '\\'))
    ++end;
  std::string_view authority = std::string_view(text).substr(pos, end - pos);
  // User info ends at the last "@", since it may contain that character itself.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host_part = authority;
  std::string_view port_part;
  bool has_port = false;
  // The colons inside a bracketed literal are not port separators, so the closing bracket has to
  // be found before a port is looked for.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_part = rest.substr(1);
      has_port = true;
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host_part = authority.substr(0, c);
    port_part = authority.substr(c + 1);
    has_port = true;
  }
  // A colon with nothing after it is accepted and means no port.
  if (has_port && !port_part.empty()) {
    uint32_t port = 0;
    for (char c : port_part) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Checking after each digit also keeps the sum from overflowing on a long run of digits.
      if (port > 65535) return std::nullopt;
    }
    // A scheme without a default port never equals the number here, so its port is kept. "http"
    // with 80 leaves the port empty.
    if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
  }

  if (host_part.empty()) return std::nullopt;
  // Bracketed hosts return before the character check below, which would refuse their brackets and
  // colons.
  if (host_part[0] == '[') {
    for (char c : host_part) url.host += lower(c);
    return url;
  }
  // Hosts of other schemes keep their letter case and their percent escapes.
  if (!special) {
    url.host = std::string(host_part);
    return url;
  }
  // Decoding comes before the checks so that an escaped character meets the same rules as a plain
  // one: "%41.com" becomes "a.com", while "%2F" becomes a slash and is refused.
  std::string host = percent_decode(host_part);
  for (char& c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // would need IDNA
    if (forbidden_host_char(u)) return std::nullopt;
    c = lower(c);
  }
  if (host.empty()) return std::nullopt;
  if (ends_in_number(host)) {
    auto v4 = parse_ipv4(host);
    if (!v4) return std::nullopt;
    host = *v4;
  }
  url.host = std::move(host);
  return url;
}

std::optional<std::string> url_host(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  return url->host;
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string server_base_url() { return trim_trailing_slashes(kServerBaseUrl); }

bool is_local(std::string_view base_address) {
  auto url = parse_url(base_address);
  return url && url->scheme == "http" && url->host == "127.0.0.1";
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  Handle<CURLU*, curl_url_cleanup> h(curl_url());
  if (!h) return std::nullopt;
  if (curl_url_set(h.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one makes libcurl resolve a relative reference
  // against it, so the base has to be set first.
  if (curl_url_set(h.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string result(out);
  // The text was allocated by libcurl and must be released with its own function, after the copy
  // is made.
  curl_free(out);
  return result;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&out](std::string_view text) {
    // Bytes are taken as unsigned, because a negative value would index outside kHex.
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value writes "=", so the text is empty only before the
    // first pair. The pairs ("q", "a b") and ("x", "é") give "q=a+b&x=%C3%A9".
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace quorvel
