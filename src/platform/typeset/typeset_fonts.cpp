#include "platform/typeset/typeset_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <hyphen.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/typeset/typeset_data.h"
#include "platform/unique_fd.h"

namespace quorvel::typeset {

namespace {

// One embedded file as a sealed, read-only in-memory file that the font libraries open by the
// name "/proc/self/fd/N"; it lives as long as the process.
Result<std::string> memory_file(const EmbeddedFile& file) {
  UniqueFd fd(::memfd_create("quorvel-typeset", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return AppError::export_failed(fmt::format("the fonts could not be loaded: {}", std::strerror(errno)));
  std::string name = fmt::format("/proc/self/fd/{}", fd.get());
  if (Status written = write_all(fd.get(), file.bytes, name); !written) {
    // The system's reason alone, without the "write <name>: " before it.
    std::string why = written.error().text();
    if (const std::string before = "write " + name + ": "; why.starts_with(before)) why.erase(0, before.size());
    return AppError::export_failed(fmt::format("the fonts could not be loaded: {}", why));
  }
  (void)::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  (void)fd.release();  // open for as long as the process runs
  return name;
}

struct Assets {
  PangoFontMap* font_map = nullptr;
  HyphenDict* hyph_es = nullptr;
  HyphenDict* hyph_en = nullptr;
  std::optional<AppError> failure;
};

HyphenDict* load_patterns(std::string_view bytes) {
  const Handle<FILE*, std::fclose> f(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"));
  if (!f) return nullptr;
  return hnj_hyphen_load_file(f.get());
}

Assets build_assets() {
  Assets a;
  // A configuration of its own: no configuration file, no font folder, no cache; only the
  // embedded fonts as application fonts.
  FcConfig* config = FcConfigCreate();
  if (!config) {
    a.failure = AppError::export_failed("the font configuration could not be created");
    return a;
  }
  int fonts = 0;
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.name.ends_with(".dic")) {
      HyphenDict* dict = load_patterns(file.bytes);
      (file.name.starts_with("hyph_en") ? a.hyph_en : a.hyph_es) = dict;
      continue;
    }
    auto path = memory_file(file);
    if (!path.ok()) {
      a.failure = std::move(path).error();
      FcConfigDestroy(config);
      return a;
    }
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path->c_str()))) {
      a.failure = AppError::export_failed(fmt::format("the embedded font {} could not be read", file.name));
      FcConfigDestroy(config);
      return a;
    }
    ++fonts;
  }
  if (fonts == 0) {
    a.failure = AppError::export_failed("no font is embedded");
    FcConfigDestroy(config);
    return a;
  }
  FcConfigSetRescanInterval(config, 0);
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) {
    a.failure = AppError::export_failed("the font map could not be created");
    FcConfigDestroy(config);
    return a;
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  FcConfigDestroy(config);  // the font map holds its own reference
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
  a.font_map = map;
  return a;
}

const Assets& assets() {
  static const Assets built = build_assets();
  return built;
}

HyphenDict* patterns(std::string_view lang) { return lang == "en" ? assets().hyph_en : assets().hyph_es; }

}  // namespace

std::mutex& typeset_lock() {
  static std::mutex m;
  return m;
}

Result<PangoFontMap*> typeset_font_map() {
  const Assets& a = assets();
  if (a.failure) return *a.failure;
  return a.font_map;
}

std::string_view family_name(Family family) {
  switch (family) {
    case Family::sans: return "DejaVu Sans";
    case Family::mono: return "DejaVu Sans Mono";
    case Family::serif: break;
  }
  return "Linux Libertine O";
}

Result<std::vector<std::string>> font_families() {
  QV_ASSIGN(PangoFontMap * map, typeset_font_map());
  std::lock_guard hold(typeset_lock());
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const std::string name = pango_font_family_get_name(families[i]);
    // Pango's generic names resolve to the families of the configuration.
    if (name != "Monospace" && name != "Sans" && name != "Serif" && name != "System-ui") out.push_back(name);
  }
  g_free(families);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<size_t> hyphenation_points(std::string_view word, std::string_view lang) {
  std::vector<size_t> out;
  if (g_utf8_strlen(word.data(), gssize(word.size())) < 5) return out;
  HyphenDict* dict = patterns(lang);
  if (!dict) return out;
  gchar* lower = g_utf8_strdown(word.data(), gssize(word.size()));
  const std::string folded(lower);
  g_free(lower);
  // The points are byte offsets, so only a word whose lower case keeps its byte length is used.
  if (folded.size() != word.size()) return out;
  std::vector<char> hyphens(folded.size() + 5, 0);
  char** rep = nullptr;
  int* pos = nullptr;
  int* cut = nullptr;
  const int right_min = lang == "en" ? 3 : 2;
  if (hnj_hyphen_hyphenate3(dict, folded.data(), int(folded.size()), hyphens.data(), nullptr, &rep, &pos, &cut, 2,
                            right_min, 2, 2) == 0) {
    for (size_t i = 0; i + 1 < folded.size(); ++i) {
      if ((hyphens[i] & 1) == 0 || (rep && rep[i])) continue;
      // A point inside a multi-byte character cannot be used.
      if ((static_cast<unsigned char>(folded[i + 1]) & 0xC0) == 0x80) continue;
      out.push_back(i + 1);
    }
  }
  if (rep) {
    for (size_t i = 0; i < folded.size(); ++i) std::free(rep[i]);
    std::free(rep);
  }
  std::free(pos);
  std::free(cut);
  return out;
}

}  // namespace quorvel::typeset
