// My Cloud's costs. One headless frame of the page showing a listing of
// 20,000 rows, with no search text, with a search that keeps some rows and
// with one that keeps none, against the same frame showing an empty listing
// (goal: at most 2 ms above it). The same frames over the deepest drive the
// listing takes (paths of 8,192 bytes, folders of 1,000-byte names): no
// search, an ASCII search, a Thai search and a search text as long as a
// whole path (goal: at most 2 ms). The frame whose search text is new
// (FrameNewText), which hands the search to the page's search thread and
// draws the rows of the text before (goal: at most 2 ms, median below 1 ms),
// over the deep drive and over two hostile drives within the limits; and
// the time from a new text to the frame that shows its rows (DeepToRows,
// HostileToRows). And the crawl of 2,000 folders from the stand-in drive
// over TLS on loopback, reported per folder listing.
//
// CPU time is Google Benchmark's default: on Linux the calling thread's own
// CPU time (CLOCK_THREAD_CPUTIME_ID; process-wide only with
// MeasureProcessCPUTime, not used here), so a frame's CPU time is the
// interface thread's alone, without the search thread's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "cloud/page.h"
#include "cloud_rows.h"
#include "cloud_world.h"
#include "kit/pages.h"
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
    return cloud::Snapshot{std::make_shared<const cloud::FileIndex>(std::move(index)), std::move(*admission), monitor,
                           std::string(ACCOUNT)};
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
    cloud::Item item;
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    item.id = id;
    item.name = (i % 7 == 0 ? "report-" : "ภาพถ่ายงาน-") + std::to_string(i) + (i % 3 ? ".jpg" : ".PDF");
    item.size = i * 1013;
    item.mime = "image/jpeg";
    item.updated_at = "2026-11-09T08:15:00Z";
    item.link = "https://drive.test/s/file-" + std::to_string(i);
    cloud_rows::add(index, std::move(item), "Tovana / Tovana Photo / โฟลเดอร์ " + std::to_string(i / 100));
  }
  cloud::index_files(index);
  return index;
}

// The deep drive's listing, crawled once for the run.
const cloud::FileIndex& deep_listing() {
  static const cloud::FileIndex index = [] {
    cloud::FileIndex deep = cloud_rows::deep_listing();
    if (deep.rows.size() != cloud::MAX_ROWS) std::abort();
    return deep;
  }();
  return index;
}

// The full display paths of the deepest rows (8,192 bytes each), in upper
// case, in listing order.
std::vector<std::string> deepest_searches() {
  const cloud::FileIndex& index = deep_listing();
  std::vector<std::string> out;
  for (const cloud::Row& row : index.rows) {
    if (index.folders[row.folder].path_bytes + 3 + row.item.name.size() != cloud::MAX_PATH_BYTES) continue;
    std::string path = index.location(row) + " / " + row.item.name;
    for (char& c : path)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(std::move(path));
  }
  if (out.size() < 2) std::abort();
  return out;
}

// The longest search text that can show a row: the whole display path of
// one of the deepest rows (8,192 bytes), in upper case.
std::string longest_search() { return deepest_searches().back(); }

// A lower-case search text of 8,180 bytes holding 142 distinct byte
// values (ASCII, Latin-1, IPA, Greek, Cyrillic, Thai) and ending in
// "x": the deepest path's first 1,100 bytes, so the search reads on into
// the second 1,000-byte folder name, then characters of those scripts in
// an order that `shift` varies.
std::string many_bytes_search(std::size_t shift) {
  std::vector<std::string> pool;
  for (const auto& [from, to] : {std::pair{0x21, 0x40}, {0x5B, 0x7E}, {0xA1, 0xBF}, {0xDF, 0xFF}, {0x250, 0x2AF},
                                {0x3B1, 0x3C9}, {0x430, 0x45F}, {0xE01, 0xE3A}, {0xE40, 0xE5B}})
    for (char32_t c = from; c <= static_cast<char32_t>(to); ++c) pool.push_back(cloud_rows::utf8(c));
  std::string text = pages::lower(longest_search()).substr(0, 1100);
  for (std::size_t i = 0; text.size() + 3 < 8179; ++i) text += pool[(i * 37 + shift) % pool.size()];
  text.append(8179 - text.size(), 'q');
  text += 'x';
  if (text.size() != 8180 || cloud_rows::distinct_bytes(text) != 142 || cloud::query_of(text) != text) std::abort();
  return text;
}

// The page over a listing in the headless harness.
struct Page {
  explicit Page(cloud::FileIndex index) {
    page.setup = session().w.world.settings;
    page.account = std::string(ACCOUNT);
    page.result = session().snapshot(std::move(index));
  }
  void frame() { harness.frame([this] { page.show(harness, icons); }); }
  // Frames until the rows of the search text are shown: after each frame
  // that does not show them, waits for the search thread's request for a
  // frame, as the window's loop does.
  void frames_to_rows() {
    frame();
    while (!page.search_done()) {
      if (!harness.wait_repaint_request(std::chrono::seconds(60))) std::abort();
      frame();
    }
  }
  window::Harness harness;
  window::TextureTable icons;
  CloudPage page;
};

// Frames of the page over `index` showing the rows of `search` (found
// before the first frame measured).
void page_frame(benchmark::State& state, cloud::FileIndex index, std::string search) {
  Page p(std::move(index));
  p.page.search = std::move(search);
  p.frames_to_rows();
  state.counters["shown"] = static_cast<double>(p.page.shown.rows.size());
  for (auto _ : state) p.frame();
}

void page_frame(benchmark::State& state, std::size_t rows, std::string search) {
  page_frame(state, listing(rows), std::move(search));
}

// A new text: the rows of `before` are shown (untimed), then `text` is set.
// `to_rows` false: the frame with the new text is measured (the interface
// thread's CPU time); true: the time from setting it to the frame that
// shows its rows (real time), waiting for the search thread's request for a
// frame between frames. Each pair is (text before, new text), round and
// round. Reports the rows of the first new text.
void new_text(benchmark::State& state, const cloud::FileIndex& index,
              const std::vector<std::pair<std::string, std::string>>& texts, bool to_rows) {
  Page p(index);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& [before, text] = texts[i++ % texts.size()];
    p.page.search = before;
    p.frames_to_rows();
    state.ResumeTiming();
    p.page.search = text;
    if (to_rows) {
      p.frames_to_rows();
    } else {
      p.frame();
    }
  }
  // The rows of the first new text, found outside the measured frames.
  p.page.search = texts.front().second;
  p.frames_to_rows();
  state.counters["shown"] = static_cast<double>(p.page.shown.rows.size());
}

// Each text after the text one character shorter (typing its last
// character).
std::vector<std::pair<std::string, std::string>> typed(std::initializer_list<std::string_view> texts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view text : texts) {
    std::size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out.emplace_back(std::string(text.substr(0, cut)), std::string(text));
  }
  return out;
}

// Typing the deepest path in upper case: its prefixes, each after the one a
// character shorter, spread over its whole length.
std::vector<std::pair<std::string, std::string>> typing_deepest_path() {
  const std::string path = longest_search();
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t n = 1; n <= path.size(); n += 97) {
    while (n < path.size() && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80) ++n;
    std::size_t cut = n - 1;
    while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    out.emplace_back(path.substr(0, cut), path.substr(0, n));
  }
  return out;
}

void BM_PageEmptyListing(benchmark::State& state) { page_frame(state, 0, ""); }
void BM_PageRows20000(benchmark::State& state) { page_frame(state, 20000, ""); }
void BM_PageRows20000SearchSome(benchmark::State& state) { page_frame(state, 20000, "  REPORT "); }
void BM_PageRows20000SearchNone(benchmark::State& state) { page_frame(state, 20000, "ไม่มีในรายการ"); }
BENCHMARK(BM_PageEmptyListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000SearchSome)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRows20000SearchNone)->Unit(benchmark::kMicrosecond);

void BM_PageDeepRows20000(benchmark::State& state) { page_frame(state, deep_listing(), ""); }
void BM_PageDeepSearchAscii(benchmark::State& state) { page_frame(state, deep_listing(), "report-3"); }
void BM_PageDeepSearchThai(benchmark::State& state) { page_frame(state, deep_listing(), "ชุดงาน-01"); }
void BM_PageDeepSearchLongest(benchmark::State& state) { page_frame(state, deep_listing(), longest_search()); }
BENCHMARK(BM_PageDeepRows20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDeepSearchAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDeepSearchThai)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDeepSearchLongest)->Unit(benchmark::kMicrosecond);

// The frame whose search text is new, over the deep drive: typing the last
// character of "report-3", of a Thai text, of "cd" and "c.pdf" (the drive's
// names hold runs of "c"), of a long text of many distinct bytes (8,180
// bytes, 142 byte values) and of whole deepest paths in upper case; and
// typing the deepest path in upper case, character by character.
const std::vector<std::pair<std::string, std::string>>& deep_texts(std::string_view which) {
  static const std::vector<std::pair<std::string, std::string>> report = typed({"report-3"});
  static const std::vector<std::pair<std::string, std::string>> thai = typed({"ชุดงาน-01"});
  static const std::vector<std::pair<std::string, std::string>> cd = typed({"cd"});
  static const std::vector<std::pair<std::string, std::string>> c_pdf = typed({"c.pdf"});
  static const std::vector<std::pair<std::string, std::string>> typing = typing_deepest_path();
  static const std::vector<std::pair<std::string, std::string>> many = [] {
    std::string changed = many_bytes_search(0);
    changed.back() = 'y';
    return std::vector<std::pair<std::string, std::string>>{{many_bytes_search(1), many_bytes_search(0)},
                                                            {many_bytes_search(0), changed}};
  }();
  static const std::vector<std::pair<std::string, std::string>> upper = [] {
    const std::vector<std::string> paths = deepest_searches();
    return std::vector<std::pair<std::string, std::string>>{{paths.front(), paths.back()}};
  }();
  if (which == "report") return report;
  if (which == "thai") return thai;
  if (which == "cd") return cd;
  if (which == "c.pdf") return c_pdf;
  if (which == "many") return many;
  if (which == "upper") return upper;
  return typing;
}

void BM_PageFrameNewTextDeepReport3(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("report"), false);
}
void BM_PageFrameNewTextDeepThai(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("thai"), false);
}
void BM_PageFrameNewTextDeepCd(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("cd"), false); }
void BM_PageFrameNewTextDeepCPdf(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("c.pdf"), false);
}
void BM_PageFrameNewTextDeepTypingPath(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("typing"), false);
}
void BM_PageFrameNewTextDeepManyBytes(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("many"), false);
}
void BM_PageFrameNewTextDeepUpperPath(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("upper"), false);
}
BENCHMARK(BM_PageFrameNewTextDeepReport3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepThai)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepCd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepCPdf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepTypingPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepManyBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextDeepUpperPath)->Unit(benchmark::kMicrosecond);

// The time from a new text to the frame that shows its rows, over the deep
// drive, for the same texts.
void BM_PageDeepToRowsReport3(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("report"), true); }
void BM_PageDeepToRowsThai(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("thai"), true); }
void BM_PageDeepToRowsCd(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("cd"), true); }
void BM_PageDeepToRowsCPdf(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("c.pdf"), true); }
void BM_PageDeepToRowsTypingPath(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("typing"), true);
}
void BM_PageDeepToRowsManyBytes(benchmark::State& state) { new_text(state, deep_listing(), deep_texts("many"), true); }
void BM_PageDeepToRowsUpperPath(benchmark::State& state) {
  new_text(state, deep_listing(), deep_texts("upper"), true);
}
BENCHMARK(BM_PageDeepToRowsReport3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsThai)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsCd)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsCPdf)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsTypingPath)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsManyBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageDeepToRowsUpperPath)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Two hostile drives within the limits (20,000 rows, names of 1,024 bytes;
// the drives of the search-only benchmarks below): one repeated byte with a
// text that begins with it and matches nothing ("cd" after "c"), and two
// alternating bytes with "aa" (after "a").
const cloud::FileIndex& hostile(std::string_view pattern) {
  static const cloud::FileIndex repeated = cloud_rows::hostile_listing("c");
  static const cloud::FileIndex alternating = cloud_rows::hostile_listing("ab");
  return pattern == "c" ? repeated : alternating;
}
void BM_PageFrameNewTextRepeatedByte(benchmark::State& state) {
  new_text(state, hostile("c"), typed({"cd"}), false);
}
void BM_PageFrameNewTextAlternatingBytes(benchmark::State& state) {
  new_text(state, hostile("ab"), typed({"aa"}), false);
}
void BM_PageHostileToRowsRepeatedByte(benchmark::State& state) { new_text(state, hostile("c"), typed({"cd"}), true); }
void BM_PageHostileToRowsAlternatingBytes(benchmark::State& state) {
  new_text(state, hostile("ab"), typed({"aa"}), true);
}
BENCHMARK(BM_PageFrameNewTextRepeatedByte)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageFrameNewTextAlternatingBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageHostileToRowsRepeatedByte)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageHostileToRowsAlternatingBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The search alone, `shown_rows` on one thread, for a new text in every
// iteration: over the deep drive, the texts of the frames above, texts
// whose first byte the file names repeat in runs ("cd", "c.pdf"), and the
// deepest path (two of them in turn); over two drives as hostile as the
// limits allow (20,000 rows of 1,024-byte names), names of one repeated
// byte searched for a text that starts with that byte and matches
// nothing, and names alternating two bytes searched for the first byte
// twice. Reports the rows shown and the names' bytes read per second.
void search_only(benchmark::State& state, const cloud::FileIndex& index, const std::vector<std::string>& searches) {
  std::vector<std::string> queries;
  for (const std::string& search : searches) queries.push_back(cloud::query_of(search));
  std::size_t name_bytes = 0;
  for (const cloud::Row& row : index.rows) name_bytes += index.lower_name(row).size();
  state.counters["shown"] = static_cast<double>(cloud::shown_rows(index, queries.front()).size());
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cloud::shown_rows(index, queries[at]));
    at = (at + 1) % queries.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name_bytes));
}

void BM_SearchOnlyDeepAscii(benchmark::State& state) { search_only(state, deep_listing(), {"report-3"}); }
void BM_SearchOnlyDeepThai(benchmark::State& state) { search_only(state, deep_listing(), {"ชุดงาน-01"}); }
void BM_SearchOnlyDeepCd(benchmark::State& state) { search_only(state, deep_listing(), {"cd"}); }
void BM_SearchOnlyDeepCPdf(benchmark::State& state) { search_only(state, deep_listing(), {"c.pdf"}); }
void BM_SearchOnlyDeepPath(benchmark::State& state) {
  const std::vector<std::string> paths = deepest_searches();
  search_only(state, deep_listing(), {paths.front(), paths.back()});
}
void BM_SearchOnlyHostileOneByte(benchmark::State& state) { search_only(state, hostile("c"), {"cd"}); }
void BM_SearchOnlyHostileTwoBytes(benchmark::State& state) { search_only(state, hostile("ab"), {"aa"}); }
// Names of seven "a" and a "b" in turn, texts that never occur though
// both their rarest byte and their two ends are everywhere: the search
// ends up reading the names with its automaton, through its whole table
// (a short text) or its sparse arcs (a text of more than 255 bytes).
const cloud::FileIndex& a7b_names() {
  static const cloud::FileIndex index = cloud_rows::hostile_listing("aaaaaaab");
  return index;
}
void BM_SearchOnlyHostileAutomaton(benchmark::State& state) { search_only(state, a7b_names(), {"aaaaaaaabaa"}); }
void BM_SearchOnlyHostileAutomatonLong(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "aaaaaaab";
  search_only(state, a7b_names(), {text + "aaaaaaaa"});
}
BENCHMARK(BM_SearchOnlyDeepAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyDeepThai)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyDeepCd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyDeepCPdf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyDeepPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyHostileOneByte)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyHostileTwoBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyHostileAutomaton)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnlyHostileAutomatonLong)->Unit(benchmark::kMicrosecond);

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
