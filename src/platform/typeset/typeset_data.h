// The data files compiled into the program for typesetting: the fonts and the hyphenation patterns.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::typeset {

struct EmbeddedFile {
  std::string_view name;   // "serif-regular.otf", "hyph_es.dic", ...
  std::string_view bytes;  // static, never released
};

// Every embedded file, fonts first, in a fixed order.
std::span<const EmbeddedFile> embedded_files();

}  // namespace quorvel::typeset
