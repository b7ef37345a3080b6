// My Cloud's costs. One headless frame of the page showing a listing of
// 20,000 rows, with no search text, with a search that keeps some rows and
// with one that keeps none, against the same frame showing an empty listing
// (goal: at most 2 ms above it). And the crawl of 2,000 folders from the
// stand-in drive over TLS on loopback, reported per folder listing.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "cloud/page.h"
#include "cloud_world.h"
#include "main/pages.h"
#include "window/headless.h"

namespace {

constexpr std::string_view ACCOUNT = "emp-0001";

// One signed-in stand-in session for the whole run.
struct Session {
  Session() {
    if (!scoped_test::sign_in(w.world)) std::abort();
    auto restored = native_auth::SessionMonitor::try_restore(w.world.settings);
    if (!restored || !*restored) std::abort();
    monitor = *restored;
  }
  cloud::Snapshot snapshot(cloud::FileIndex index) const {
    std::optional<native_auth::Admission> admission = monitor->admit();
    if (!admission) std::abort();
    return cloud::Snapshot{std::move(index), std::move(*admission), monitor, std::string(ACCOUNT)};
  }
  cloud_test::DriveWorld w;
  std::shared_ptr<native_auth::SessionMonitor> monitor;
};

Session& session() {
  static Session s;
  return s;
}

cloud::FileIndex listing(std::size_t rows) {
  cloud::FileIndex index;
  index.found = true;
  index.link = "https://drive.test/s/photo-folder";
  for (std::size_t i = 0; i < rows; ++i) {
    cloud::Row r;
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    r.item.id = id;
    r.item.name = (i % 7 == 0 ? "report-" : "ภาพถ่ายงาน-") + std::to_string(i) + (i % 3 ? ".jpg" : ".PDF");
    r.item.size = i * 1013;
    r.item.mime = "image/jpeg";
    r.item.updated_at = "2026-11-09T08:15:00Z";
    r.item.link = "https://drive.test/s/file-" + std::to_string(i);
    r.location = "Tovana / Tovana Photo / โฟลเดอร์ " + std::to_string(i / 100);
    r.key = pages::lower(r.location + " / " + r.item.name);
    index.rows.push_back(std::move(r));
  }
  cloud::index_files(index.rows);
  return index;
}

void page_frame(benchmark::State& state, std::size_t rows, std::string search) {
  window::Harness harness;
  CloudPage page;
  page.setup = session().w.world.settings;
  page.account = std::string(ACCOUNT);
  page.result = session().snapshot(listing(rows));
  page.search = std::move(search);
  window::TextureTable icons;
  auto draw = [&] { page.show(harness, icons); };
  harness.frame(draw);
  for (auto _ : state) harness.frame(draw);
}

void BM_PageEmptyListing(benchmark::State& state) { page_frame(state, 0, ""); }
void BM_PageRows20000(benchmark::State& state) { page_frame(state, 20000, ""); }
void BM_PageRows20000SearchSome(benchmark::State& state) { page_frame(state, 20000, "  REPORT "); }
void BM_PageRows20000SearchNone(benchmark::State& state) { page_frame(state, 20000, "ไม่มีในรายการ"); }
BENCHMARK(BM_PageEmptyListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000SearchSome)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000SearchNone)->Unit(benchmark::kMicrosecond);

// The worker's job over a drive whose app folder holds 2,000 folders (the
// crawl's whole budget of listings), each with one file.
void BM_Crawl2000Folders(benchmark::State& state) {
  Session& s = session();
  static bool filled = false;
  if (!filled) {
    const std::string photo = s.w.drive.folder(s.w.drive.root_id(), "Tovana Photo");
    for (int i = 0; i < 1999; ++i) s.w.drive.file(s.w.drive.folder(photo, "d" + std::to_string(i)), "f.jpg", 10);
    filled = true;
  }
  cloud::Runner runner(s.w.world.settings, std::string(ACCOUNT));
  const catalog::AppSpec photo_app = *catalog::find("photo");
  std::size_t listings = 0;
  for (auto _ : state) {
    const std::size_t before = s.w.drive.listings();
    cloud::Job job{1, photo_app, std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<std::atomic<std::uint64_t>>(0)};
    auto result = runner.run(job);
    if (!result) state.SkipWithError("the crawl failed");
    listings += s.w.drive.listings() - before;
  }
  state.counters["listings"] = benchmark::Counter(static_cast<double>(listings), benchmark::Counter::kAvgIterations);
  state.counters["per_listing"] = benchmark::Counter(static_cast<double>(listings),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Crawl2000Folders)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
