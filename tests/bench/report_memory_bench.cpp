// What twelve large reports leave resident: a store of 30,000 sessions (the first argument sets
// it), then twelve reports one after another, each built with its answer text on one thread of a
// pool of sixteen (as the command's blocking pool runs them) and followed by the heap's release
// there, as the command does. Prints the resident memory before, after each report and at the
// end, and the growth against the bound of 100 MB. "--default-heap" leaves the C library's
// arenas and trimming as they are, for comparison.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "bench/bench.h"
#include "bench/report_store.h"
#include "core/reports/report_query.h"
#include "platform/memory.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

constexpr int kReports = 12;
constexpr double kBoundMb = 100;

double mb(size_t bytes) { return double(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int sessions = 30000;
  bool bounded = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default-heap") == 0) bounded = false;
    else sessions = std::atoi(argv[i]);
  }
  if (bounded) limit_heap_arenas();
  test::TempDir dir;
  auto db = bench::open_report_store(dir.path(), sessions);
  if (!db.ok()) return bench::fail("store", db.error());
  StoreContext ctx{&*db, nullptr, std::nullopt};
  const ReportFilter f = bench::kReportYear;
  asio::thread_pool pool(16);
  if (bounded) release_free_heap();
  const size_t start = resident_bytes();
  std::printf("sessions: %d, heap: %s; resident at the start: %.0f MB\n", sessions,
              bounded ? "bounded arenas, released after each report" : "the C library's defaults", mb(start));
  size_t answer = 0;
  for (int k = 0; k < kReports; ++k) {
    std::promise<void> done;
    // Each report goes to a thread of the pool; the connection is used by one at a time.
    asio::post(pool, [&] {
      {
        auto r = query_report(ctx, f);
        if (r.ok()) answer = report_data_text(*r).size();
      }
      if (bounded) release_free_heap();
      done.set_value();
    });
    done.get_future().wait();
    std::printf("after report %2d (%zu bytes of answer): %.0f MB\n", k + 1, answer, mb(resident_bytes()));
  }
  const double growth = mb(resident_bytes()) - mb(start);
  std::printf("growth after %d reports: %.0f MB, bound %.0f MB, ratio %.2f\n", kReports, growth, kBoundMb,
              growth / kBoundMb);
  pool.join();
  return 0;
}
