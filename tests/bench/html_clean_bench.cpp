// The HTML cleaning of case-law text at the size cap of one answer (15 MiB): time and peak memory
// for deep nesting, for the shapes that make the parser re-open or copy formatting elements, for
// tags with many attributes, and for an ordinary opinion for comparison.
//   qv_html_clean_bench [MiB]   (default 15, the answer cap)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "research/field_readers.h"
#include "research/opinions.h"

using namespace quorvel;

namespace {

std::string repeat(std::string_view piece, size_t bytes) {
  std::string s;
  s.reserve(bytes + piece.size());
  while (s.size() < bytes) s += piece;
  return s;
}

// Pieces with a running number, so that no two formatting elements are alike.
std::string numbered(const std::function<std::string(size_t)>& piece, size_t bytes) {
  std::string s;
  for (size_t i = 0; s.size() < bytes; ++i) s += piece(i);
  return s;
}

std::string opinion_like(size_t bytes) {
  return numbered(
      [](size_t i) {
        return "<p id=\"p" + std::to_string(i) + "\">The court in <a href=\"/opinion/" + std::to_string(1000 + i) +
               "/x/\"><i>Smith v. Jones</i></a> held that the statute, read as a whole, bars the claim; see <a "
               "href=\"#fn" +
               std::to_string(i) + "\">" + std::to_string(i) + "</a>.</p>\n";
      },
      bytes);
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> make;  // the text at a size
};

// One cleaning in a child process, so that its peak resident size is its own.
void run(const char* config, const Shape& shape, size_t bytes, std::string (*clean)(std::string_view)) {
  bench::in_child([&] {
    const std::string text = shape.make(bytes);
    bench::reset_peak_rss();
    const long before = bench::peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = clean(text);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double peak = static_cast<double>(bench::peak_rss_kib() - before) / 1024;
    const double in_mib = static_cast<double>(text.size()) / (1024 * 1024);
    std::printf("  %-7s %-36s %6.2f MiB in %8.1f ms  peak +%6.1f MiB (%4.1f x input)  out %6.2f MiB\n", config,
                shape.name, in_mib, ms, peak, peak / in_mib, static_cast<double>(out.size()) / (1024 * 1024));
  });
}

std::string clean_opinion(std::string_view t) { return clean_opinion_html(t); }
std::string clean_plain(std::string_view t) { return html_to_plain_text(t); }

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 15;
  const size_t cap = mib * 1024 * 1024;
  auto fixed = [](std::string_view piece) { return [piece](size_t bytes) { return repeat(piece, bytes); }; };
  auto counted = [](std::string (*piece)(size_t)) { return [piece](size_t bytes) { return numbered(piece, bytes); }; };
  const std::vector<std::pair<Shape, size_t>> cases{
      {{"nested <b><i><u>", fixed("<b><i><u>")}, 88'000},
      {{"nested <b><i><u>", fixed("<b><i><u>")}, 200'000},
      {{"40,000 nested <div>", fixed("<div>")}, 200'000},
      {{"nested <b><i><u>", fixed("<b><i><u>")}, cap},
      {{"nested <div>", fixed("<div>")}, cap},
      {{"<b><i id=n></b>: re-opened", counted([](size_t i) { return "<b><i id=" + std::to_string(i) + "></b>"; })},
       cap},
      {{"<p><b id=n></p>x: re-opened", counted([](size_t i) { return "<p><b id=" + std::to_string(i) + "></p>x"; })},
       cap},
      {{"<span><div></span>: ignored ends", fixed("<span><div></span>")}, cap},
      {{"<div><table></div>: out of scope", fixed("<div><table></div>")}, cap},
      {{"<b id=n><div></b>: adoption", counted([](size_t i) { return "<b id=" + std::to_string(i) + "><div></b>"; })},
       cap},
      {{"<p>x</p>", fixed("<p>x</p>")}, 200'000},
      {{"<p>x</p>", fixed("<p>x</p>")}, cap},
      {{"one tag of attributes",
        [](size_t bytes) {
          return "<b " + numbered([](size_t i) { return "a" + std::to_string(i) + " "; }, bytes) + ">x";
        }},
       cap},
      {{"opinion-like text", opinion_like}, 200'000},
      {{"opinion-like text", opinion_like}, cap},
  };
  std::printf("HTML cleaning of case-law text (answer cap %zu MiB); each run in its own process\n", mib);
  for (const auto& [shape, bytes] : cases) {
    run("opinion", shape, bytes, clean_opinion);
    run("plain", shape, bytes, clean_plain);
  }
  return 0;
}
