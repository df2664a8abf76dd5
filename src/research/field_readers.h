// Readers of the case-law service's loosely typed JSON, and the sanitiser configurations of the
// text it carries. The readers never fail: a member that does not fit gives nothing (or 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/html_sanitizer.h"
#include "platform/json.h"

namespace quorvel {

// A string member trimmed of white space (nothing when empty), a number member as the JSON
// writer writes it; nothing for any other member, a missing one or a value that is no object.
std::optional<std::string> text_field(const Json& value, std::string_view member);

// `text_field`, then `html_to_plain_text`; nothing when that is empty.
std::optional<std::string> plain_text_field(const Json& value, std::string_view member);
// `text_field`, kept only when `check_pdf_path` accepts it.
std::optional<std::string> pdf_path_field(const Json& value, std::string_view member);
// `text_field`, kept only when `check_relative_url` accepts it.
std::optional<std::string> relative_url_field(const Json& value, std::string_view member);
// `text_field` cut to its first 10 characters.
std::optional<std::string> date_field(const Json& value, std::string_view member);
// A whole number within the signed 64-bit range (a number member without fraction or exponent,
// or a string of an optional sign and digits); 0 for anything else.
int64_t integer_field(const Json& value, std::string_view member);

// Markup and entities of a service text turned into plain text: the fragment's text content
// (script and style dropped with their content, every tag removed), entities decoded, runs of
// white space joined into one space and trimmed.
std::string html_to_plain_text(std::string_view html);

// The general-purpose configuration: 75 elements, their attributes, the safe address schemes,
// rel "noopener noreferrer" on links, script and style dropped with their content.
HtmlCleanConfig general_clean_config();
// The general configuration with mark as the only element: a search snippet keeps its marks.
std::string clean_snippet(std::string_view html);

}  // namespace quorvel
