// Search over 10,000 document texts of 5 KB: normalising each text and matching a two-word query
// against it, compared with a plain byte search of the same words as written over the same texts. Prints both
// times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench.h"
#include "core/common/search_text.h"

using namespace quorvel;

namespace {

constexpr int kTexts = 10000;
constexpr size_t kTextBytes = 5 * 1024;
constexpr int kRounds = 5;

std::vector<std::string> make_texts() {
  const std::vector<std::string> words = {"contrato",      "arrendamiento", "Demandado", "JUZGADO",      "cláusula",
                                          "según",         "pérdida",       "señor",     "Pérez",        "José",
                                          "indemnización", "año",           "plazo",     "notificación", "Artículo",
                                          "del",           "que",           "y",         "por",          "audiencia"};
  std::mt19937 rng(7);
  std::vector<std::string> texts(kTexts);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string& t = texts[i];
    while (t.size() < kTextBytes) {
      if (i % 100 == 0 && t.size() > kTextBytes / 2 && t.find("Martínez") == std::string::npos) t += "Martínez ";
      t += words[rng() % words.size()];
      t += rng() % 12 == 0 ? '\n' : ' ';
    }
  }
  return texts;
}

}  // namespace

int main() {
  const std::vector<std::string> texts = make_texts();
  // The first word is in every text, the second in one of a hundred: both searches read to the end.
  const std::string query = "JOSE martinez";
  const std::vector<std::string> raw_terms = {"José", "Martínez"};
  size_t normalized_hits = 0, plain_hits = 0;
  double search = bench::best_ms(kRounds, [&] {
    const std::vector<std::string> terms = query_terms(query);
    normalized_hits = 0;
    for (const std::string& t : texts) normalized_hits += matches_terms(normalize_text(t), terms);
  });
  double plain = bench::best_ms(kRounds, [&] {
    plain_hits = 0;
    for (const std::string& t : texts) {
      std::string_view v = t;
      plain_hits += std::all_of(raw_terms.begin(), raw_terms.end(),
                                [&](const std::string& w) { return v.find(w) != std::string_view::npos; });
    }
  });
  std::printf("%d texts of %zu bytes, best of %d rounds\n", kTexts, kTextBytes, kRounds);
  std::printf("normalise and match: %.1f ms (%zu hits)\n", search, normalized_hits);
  std::printf("plain byte search:   %.1f ms (%zu hits)\n", plain, plain_hits);
  std::printf("ratio: %.1f\n", search / plain);
  return normalized_hits == plain_hits ? 0 : 1;
}
