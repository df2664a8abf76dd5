// The typesetting assets of the process, built once on first use and shared read-only: a Pango
// font map over a private font configuration that holds only the fonts compiled into the program
// (no system font, folder or configuration file), and the hyphenation patterns.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <pango/pango.h>

#include "platform/error.h"
#include "platform/typeset/typeset.h"

namespace quorvel::typeset {

// The font map; `export` when the embedded fonts cannot be loaded. Pango's font maps are not
// safe to use from two threads at once: callers hold `typeset_lock()`.
Result<PangoFontMap*> typeset_font_map();
std::mutex& typeset_lock();

// The family name of each font family.
std::string_view family_name(Family family);

// The families the font map offers, sorted, without Pango's generic names (Sans, Serif, ...).
Result<std::vector<std::string>> font_families();

// The positions (byte offsets into `word`) after which the word may be broken, by the patterns of
// the language ("en": English, anything else Spanish); none for words shorter than five letters.
std::vector<size_t> hyphenation_points(std::string_view word, std::string_view lang);

}  // namespace quorvel::typeset
