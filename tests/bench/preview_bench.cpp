// Previews at their input caps: crafted DOCX files whose XML expands to tens of MiB (many
// paragraphs, one-character runs, empty table cells, one element with 200,000 attributes, elements
// with the most attributes allowed) and CSV files of 25 MiB (one record of commas, long cells,
// many rows). Each preview runs in its own process; its time, peak memory and the size of the
// answer's JSON are printed.
//   qv_preview_bench [FOLDER]   (the DOCX files are made there by the test fixture script; default /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "core/preview/attachment_preview.h"
#include "core/preview/table_preview.h"

using namespace quorvel;

namespace {

constexpr size_t kFileCap = 26'214'400;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `preview` over the bytes in a child process and prints what it cost.
void run(const std::string& name, const std::function<std::vector<uint8_t>()>& make,
         const std::function<Result<AttachmentPreview>(std::span<const uint8_t>)>& preview) {
  bench::in_child([&] {
    const std::vector<uint8_t> bytes = make();
    bench::reset_peak_rss();
    const long before = bench::peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    Result<AttachmentPreview> r = preview(bytes);
    const size_t json = r ? attachment_preview_json(*r).size() : 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double peak = static_cast<double>(bench::peak_rss_kib() - before) / 1024;
    std::printf("  %-40s %9zu bytes %9.1f ms  peak +%7.1f MiB  answer %9zu bytes  %s\n", name.c_str(), bytes.size(), ms,
                peak, json, r ? "" : describe(r.error()).c_str());
  });
}

Result<AttachmentPreview> docx(std::span<const uint8_t> bytes) {
  QV_ASSIGN(DocxPreview d, parse_docx_preview(bytes));
  return AttachmentPreview(std::move(d));
}

Result<AttachmentPreview> table(std::span<const uint8_t> bytes) {
  return AttachmentPreview(build_table_preview(decode_text(bytes)));
}

std::vector<uint8_t> repeated(std::string_view piece, size_t bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes);
  while (out.size() + piece.size() <= bytes) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/core/preview/docx_fixtures.py";
  std::printf("DOCX previews of crafted files (each part under the 64 MiB cap)\n");
  for (const char* shape : {"paragraphs", "runs", "cells", "attributes", "wide-elements", "one-cell"}) {
    const std::string path = folder + "/qv-preview-bench-" + shape + ".docx";
    const std::string cmd = "python3 '" + script + "' bomb '" + path + "' " + shape;
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "%s failed\n", cmd.c_str());
      return 1;
    }
    run(
        shape, [&] { return read_file(path); }, docx);
    std::remove(path.c_str());
  }
  std::printf("CSV previews of 25 MiB files\n");
  run(
      "one record of commas", [] { return repeated(",", kFileCap); }, table);
  run(
      "rows of 200 cells of 40 characters",
      [] {
        std::string row;
        for (int i = 0; i < 200; ++i) row += (i ? "," : "") + std::string(40, 'x');
        return repeated(row + "\n", kFileCap);
      },
      table);
  run(
      "one cell of 25 MiB", [] { return repeated("x", kFileCap); }, table);
  run(
      "short rows", [] { return repeated("a,b,c\n", kFileCap); }, table);
  return 0;
}
