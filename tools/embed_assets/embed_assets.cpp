// Build-time generator: turns the built page folder into a C++ table of Brotli-compressed files
// with their content types, SHA-256 digests and the hashes of each HTML document's inline scripts
// and styles. Usage: embed_assets <dist folder> <output .cpp>
// A missing folder gives a table with only a page that says the interface was not built.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

const char kNotBuiltPage[] =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Quorvel</title></head>\n"
    "<body><h1>The interface was not built</h1>\n"
    "<p>This program was compiled without the page. Run <code>npm run build</code> in ui/ "
    "(or scripts/build.sh) and build the program again.</p></body></html>\n";

struct Entry {
  std::string key;
  std::string content_type;
  std::string plain;
  std::string packed;
  std::vector<std::string> inline_hashes;  // HTML only
};

std::string content_type_for(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const std::pair<const char*, const char*> kTypes[] = {{".html", "text/html; charset=utf-8"},
                                                               {".js", "text/javascript; charset=utf-8"},
                                                               {".mjs", "text/javascript; charset=utf-8"},
                                                               {".css", "text/css; charset=utf-8"},
                                                               {".png", "image/png"},
                                                               {".svg", "image/svg+xml"},
                                                               {".ico", "image/x-icon"},
                                                               {".json", "application/json"},
                                                               {".wasm", "application/wasm"},
                                                               {".bcmap", "application/octet-stream"},
                                                               {".pfb", "application/x-font-type1"},
                                                               {".ttf", "font/ttf"},
                                                               {".woff2", "font/woff2"},
                                                               {".icc", "application/vnd.iccprofile"},
                                                               {".txt", "text/plain; charset=utf-8"}};
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::string sha256_source(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The bodies of <script> elements without src and of <style> elements.
std::vector<std::string> inline_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  for (const char* tag : {"script", "style"}) {
    const std::string open = std::string("<") + tag;
    const std::string close = std::string("</") + tag;
    size_t pos = 0;
    while ((pos = low.find(open, pos)) != std::string::npos) {
      size_t gt = low.find('>', pos);
      if (gt == std::string::npos) break;
      std::string attrs = low.substr(pos, gt - pos);
      size_t end = low.find(close, gt);
      if (end == std::string::npos) break;
      bool external = std::string(tag) == "script" && attrs.find(" src=") != std::string::npos;
      std::string body = html.substr(gt + 1, end - gt - 1);
      if (!external && !body.empty()) out.push_back(sha256_source(body));
      pos = end;
    }
  }
  return out;
}

bool compress(const std::string& in, std::string& out) {
  size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;
  out.resize(cap);
  size_t n = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(n);
  return true;
}

std::string c_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      r += b;
    } else r += char(c);
  }
  return r + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output.cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  std::vector<Entry> entries;
  bool built = fs::is_regular_file(dist / "index.html");
  if (built) {
    for (auto& f : fs::recursive_directory_iterator(dist)) {
      if (!f.is_regular_file()) continue;
      Entry e;
      e.key = "/" + fs::relative(f.path(), dist).generic_string();
      std::ifstream in(f.path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      e.plain = ss.str();
      entries.push_back(std::move(e));
    }
  } else {
    entries.push_back(Entry{"/index.html", "", kNotBuiltPage, "", {}});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (auto& e : entries) {
    e.content_type = content_type_for(e.key);
    if (!compress(e.plain, e.packed)) {
      std::cerr << "embed_assets: compression failed for " << e.key << "\n";
      return 1;
    }
    if (e.key.size() > 5 && e.key.ends_with(".html")) e.inline_hashes = inline_hashes(e.plain);
  }

  std::ostringstream o;
  o << "// Generated by tools/embed_assets from the built page; do not edit.\n"
       "#include \"shell/assets.h\"\n\nnamespace quorvel {\nnamespace {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& p = entries[i].packed;
    o << "alignas(16) const unsigned char kData" << i << "[" << std::max<size_t>(p.size(), 1) << "] = {";
    for (size_t j = 0; j < p.size(); ++j) {
      if (j % 24 == 0) o << "\n";
      o << unsigned(static_cast<unsigned char>(p[j])) << ",";
    }
    o << "};\n";
    const auto& h = entries[i].inline_hashes;
    o << "const std::string_view kHashes" << i << "[] = {";
    for (auto& s : h) o << c_string(s) << ",";
    if (h.empty()) o << "\"\"";
    o << "};\n";
  }
  o << "const AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(e.plain.data()), e.plain.size(), d);
    std::string hex;
    for (unsigned char c : d) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    o << "  {" << c_string(e.key) << ", " << c_string(e.content_type) << ", {kData" << i << ", " << e.packed.size()
      << "}, " << e.plain.size() << ", \"" << hex << "\", {kHashes" << i << ", " << e.inline_hashes.size() << "}},\n";
  }
  o << "};\n}  // namespace\n\n"
       "std::span<const AssetEntry> embedded_asset_entries() { return kEntries; }\n"
       "bool embedded_assets_built() { return "
    << (built ? "true" : "false")
    << "; }\n\n"
       "}  // namespace quorvel\n";

  // Write only when changed so that an unchanged page does not rebuild the library.
  std::string text = o.str();
  {
    std::ifstream old(argv[2], std::ios::binary);
    std::ostringstream ss;
    ss << old.rdbuf();
    if (old && ss.str() == text) return 0;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
