// Cleans every text of a JSON array read from standard input with the four configurations of the
// case-law client and writes {"general": [...], "opinion": [...], "snippet": [...], "plain": [...]}.
// Used by the independent-parser check of the sanitiser's output.
#include <iostream>
#include <iterator>
#include <string>

#include "platform/html_sanitizer.h"
#include "platform/json.h"
#include "research/field_readers.h"
#include "research/opinions.h"

int main() {
  using namespace quorvel;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Json texts = Json::parse(input, nullptr, false);
  if (!texts.is_array()) {
    std::cerr << "expected a JSON array of texts\n";
    return 2;
  }
  const HtmlCleanConfig general = general_clean_config();
  OrderedJson out;
  for (const char* name : {"general", "opinion", "snippet", "plain"}) out[name] = OrderedJson::array();
  for (const auto& t : texts) {
    const std::string& text = t.get_ref<const std::string&>();
    out["general"].push_back(clean_html(text, general));
    out["opinion"].push_back(clean_opinion_html(text));
    out["snippet"].push_back(clean_snippet(text));
    out["plain"].push_back(html_to_plain_text(text));
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return 0;
}
