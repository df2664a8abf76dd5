// Crafted DOCX files whose XML expands to hundreds of MiB: each previews with the walk stopped or
// is refused, and the peak memory of the child process that read it is printed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/preview/attachment_preview.h"
#include "docx_fixture.h"

namespace quorvel {
namespace {

struct ChildOutcome {
  std::string outcome;  // "truncated N", "complete N" or the error's message
  long peak_kib = 0;
  size_t json_bytes = 0;  // the answer's JSON text
};

// Parses in a forked child, so that the peak resident size is this preview's alone.
ChildOutcome parse_in_child(const std::vector<uint8_t>& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", 0, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Result<DocxPreview> r = parse_docx_preview(bytes);
    std::string out = r.ok() ? (r->truncated ? "truncated " : "complete ") + std::to_string(r->blocks.size())
                             : r.error().message();
    // The answer as the command sends it is part of the peak.
    const size_t json = r.ok() ? attachment_preview_json(AttachmentPreview(std::move(r).value())).size() : 0;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    out = std::to_string(usage.ru_maxrss) + " " + std::to_string(json) + " " + out;
    [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const size_t first = got.find(' ');
  const size_t second = first == std::string::npos ? first : got.find(' ', first + 1);
  if (second == std::string::npos) return {"child failed", 0, 0};
  return {got.substr(second + 1), std::stol(got.substr(0, first)),
          std::stoul(got.substr(first + 1, second - first - 1))};
}

TEST(DocxMemory, CraftedExpansions) {
  test::DocxMaker maker;
  struct Case {
    const char* shape;
    std::string outcome;
  };
  const Case cases[] = {
      {"paragraphs", "truncated " + std::to_string(kDocxBlocks + 1)},
      {"one-cell", "truncated 1"},
      {"runs", "truncated 1"},
      {"cells", "truncated 1"},
      {"attributes", "invalid input: document too large to preview"},
      {"tables", "complete 1"},
      {"over-cap", "invalid input: not a Word document"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = test::read_bytes(maker.made("bomb", c.shape));
    ChildOutcome got = parse_in_child(bytes);
    std::printf("crafted DOCX %-10s %8zu bytes: %-36s %10zu bytes of JSON, peak RSS %ld KiB\n", c.shape, bytes.size(),
                got.outcome.c_str(), got.json_bytes, got.peak_kib);
    EXPECT_EQ(got.outcome, c.outcome) << c.shape;
    RecordProperty(std::string("peak_kib_") + c.shape, std::to_string(got.peak_kib));
  }
}

}  // namespace
}  // namespace quorvel
