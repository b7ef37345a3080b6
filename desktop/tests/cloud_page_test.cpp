// The My Cloud page in the headless harness with the widget recorder: every
// visible state, search with Thai and upper-case text, the search on its own
// thread (the newest text wins, a replaced listing, the rows always those of
// the plain search), the narrow and wide tables at 699 and 700, the rows
// laid out only in view, the links (opened only while the listing's
// admission is allowed) and the page's own repaints. Listings come with real
// admissions from a signed-in stand-in session.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cloud/page.h"
#include "cloud_rows.h"
#include "cloud_world.h"
#include "kit/pages.h"
#include "shell_fixture.h"
#include "thread_names.h"
#include "window/headless.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using scoped_test::wait_until;
using Clock = std::chrono::steady_clock;
namespace texts = cloud::texts;

// The search thread's name as the system keeps it (15 bytes).
const std::string SEARCH_THREAD = "tovana-cloud-se";

constexpr std::string_view ACCOUNT = "emp-0001";

Item entry(std::string name, bool dir = false) {
  static int next = 0;
  Item i;
  char id[64];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++next);
  i.id = id;
  i.name = std::move(name);
  i.is_dir = dir;
  return i;
}


// The search seam: holds every search on the search thread until the test
// lets searches go or the search is stopped, and records each one.
class Holdback {
 public:
  struct Seen {
    std::string query;
    bool stopped = false;  // its stop flag was set when it was let go
  };

  SearchHook hook() {
    return [this](const SearchJob& job) {
      std::unique_lock lock(mutex_);
      seen_.push_back({job.query, false});
      const std::size_t at = seen_.size() - 1;
      changed_.notify_all();
      // The stop flag is no condition variable's: look at it often.
      while (!open_ && !job.stop->load()) changed_.wait_for(lock, 1ms);
      seen_[at].stopped = job.stop->load();
    };
  }
  // Waits until the search of `query` is held.
  bool holds(std::string_view query) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return !seen_.empty() && seen_.back().query == query; });
  }
  // Lets every search run, now and from now on.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<Seen> seen_;
};

// One signed-in session for the whole program: its monitor gives the
// listings their admissions.
class CloudPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new cloud_test::DriveWorld();
    ASSERT_TRUE(scoped_test::sign_in(world_->world));
    monitor_ = new std::shared_ptr<native_auth::SessionMonitor>(scoped_test::start_monitor(world_->world));
    ASSERT_TRUE(*monitor_);
  }
  static void TearDownTestSuite() {
    delete monitor_;
    delete world_;
  }

  void SetUp() override {
    page.setup = world_->world.settings;
    page.account = std::string(ACCOUNT);
  }

  static Snapshot snapshot(FileIndex index) {
    std::optional<native_auth::Admission> admission = (*monitor_)->admit();
    EXPECT_TRUE(admission);
    return Snapshot{std::make_shared<const FileIndex>(std::move(index)), std::move(*admission), *monitor_,
                    std::string(ACCOUNT)};
  }

  static FileIndex sample() {
    FileIndex index;
    index.found = true;
    index.link = "https://drive.test/s/photo-folder";
    Item report = entry("report.final.PDF");
    report.size = 1536;
    report.updated_at = "2026-11-09T08:15:00Z";
    report.link = "https://drive.test:443/s/report-pdf";
    Item picture = entry("ชายหาด");
    picture.mime = "image/png";
    picture.link = "https://drive.test/s/bad.token";
    Item folder = entry("งานถ่ายภาพ", true);
    folder.size = 4096;
    for (Item* item : {&report, &picture, &folder}) cloud_rows::add(index, std::move(*item));
    index_files(index);
    return index;
  }

  void draw() {
    actions = page.show(harness, icons);
  }
  void frame() { harness.frame([this] { draw(); }); }
  // Draws frames until the page shows the rows of its search text. After a
  // frame that does not show them it waits, as the window's loop does, for
  // a request for a frame: the search thread must ask for one when its rows
  // are ready.
  bool searched(std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      frame();
      if (page.search_done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || !harness.wait_repaint_request(left)) return false;
    }
  }
  bool click(std::string_view label, std::string_view kind = {}) {
    return harness.click([this] { draw(); }, label, kind);
  }
  const window::WidgetRecord* find(std::string_view label, std::string_view kind = {}) const {
    return harness.find(label, kind);
  }

  static cloud_test::DriveWorld* world_;
  static std::shared_ptr<native_auth::SessionMonitor>* monitor_;
  window::Harness harness;
  window::TextureTable icons;
  CloudPage page;
  CloudActions actions;
};

cloud_test::DriveWorld* CloudPageTest::world_ = nullptr;
std::shared_ptr<native_auth::SessionMonitor>* CloudPageTest::monitor_ = nullptr;

TEST_F(CloudPageTest, NoResultShowsTheToolbarOnly) {
  frame();
  EXPECT_NE(find(texts::TITLE, "label"), nullptr);
  EXPECT_NE(find(texts::SUBTITLE, "label"), nullptr);
  EXPECT_NE(find("", "combo"), nullptr);
  const window::WidgetRecord* refresh = find(texts::REFRESH, "button");
  ASSERT_NE(refresh, nullptr);
  EXPECT_TRUE(refresh->enabled);
  EXPECT_EQ(find(texts::CANCEL, "button"), nullptr);
  EXPECT_NE(find("", "input"), nullptr);
  EXPECT_EQ(find(texts::HEAD_NAME), nullptr);
  EXPECT_EQ(harness.next_frame_ms(), 1000) << "no frames of its own when nothing loads";
}

TEST_F(CloudPageTest, LoadingShowsProgressAndAsksForFramesEvery200ms) {
  page.loading = true;
  frame();
  EXPECT_NE(find("กำลังอ่านรายการคลาวด์ · 0 รายการ", "label"), nullptr);
  EXPECT_NE(find("", "spinner"), nullptr);
  EXPECT_FALSE(find(texts::REFRESH, "button")->enabled);
  EXPECT_NE(find(texts::CANCEL, "button"), nullptr);
  EXPECT_EQ(harness.next_frame_ms(), 200);
  // The cancel button shows the cancelled text in the same frame.
  ASSERT_TRUE(click(texts::CANCEL, "button"));
  EXPECT_FALSE(page.loading);
  EXPECT_NE(find("ยกเลิกการโหลดรายการแล้ว", "label"), nullptr);
  frame();
  EXPECT_EQ(find(texts::CANCEL, "button"), nullptr);
}

TEST_F(CloudPageTest, EveryFailureHasItsText) {
  const std::pair<CloudError, std::string_view> cases[] = {
      {CloudError::Access, "ยังตรวจสอบสิทธิ์คลาวด์ไม่ได้ ตรวจสถานะบัญชี Tovana แล้วลองใหม่"},
      {CloudError::Unreachable, "ติดต่อคลาวด์ไม่ได้ในขณะนี้ ลองใหม่เมื่อเชื่อมต่ออินเทอร์เน็ต"},
      {CloudError::ListingFailed, "อ่านรายการจากคลาวด์ไม่สำเร็จ กรุณาลองรีเฟรช"},
      {CloudError::Cancelled, "ยกเลิกการโหลดรายการแล้ว"},
  };
  for (const auto& [error, text] : cases) {
    page.result = error;
    frame();
    EXPECT_NE(find(text, "label"), nullptr) << text;
    EXPECT_EQ(find(texts::HEAD_NAME), nullptr);
  }
}

TEST_F(CloudPageTest, AListingShowsCountTableAndCells) {
  page.result = snapshot(sample());
  frame();
  EXPECT_NE(find("3 รายการ", "label"), nullptr);
  EXPECT_NE(find(texts::OPEN_FOLDER, "button"), nullptr);
  EXPECT_EQ(find(texts::PARTIAL), nullptr);
  for (std::string_view head : {texts::HEAD_NAME, texts::HEAD_TYPE, texts::HEAD_SIZE, texts::HEAD_MODIFIED,
                                texts::HEAD_OPEN})
    EXPECT_NE(find(head, "label"), nullptr) << head;
  for (std::string_view cell : {std::string_view("report.final.PDF"), std::string_view("PDF"),
                                std::string_view("1.5 KB"), std::string_view("2026-11-09"), std::string_view("ภาพ"),
                                std::string_view("โฟลเดอร์"), std::string_view("Tovana / Tovana Photo")})
    EXPECT_NE(find(cell, "label"), nullptr) << cell;
  // The folder's size is a dash, like the picture's unknown size and date.
  EXPECT_EQ(harness.recorder().find_all("—", "label").size(), 4u);
  // Only the report's link passes the check: one open button.
  EXPECT_EQ(harness.recorder().find_all(texts::OPEN_ITEM, "button").size(), 1u);
  // The first, third, ... shown rows are filled.
  std::vector<ImU32> fills;
  for (const window::WidgetRecord& w : harness.recorder().widgets())
    if (w.kind == "frame" && w.height() >= 46 && w.height() < 47) fills.push_back(w.fill_colour);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_NE(fills[0], 0u);
  EXPECT_EQ(fills[1], 0u);
  EXPECT_NE(fills[2], 0u);

  FileIndex partial = sample();
  partial.partial = true;
  page.result = snapshot(std::move(partial));
  frame();
  EXPECT_NE(find(texts::PARTIAL, "label"), nullptr);
}

TEST_F(CloudPageTest, SearchFiltersTheSameListing) {
  page.result = snapshot(sample());
  const std::vector<std::tuple<std::string, std::string, std::string_view>> cases = {
      {"  REPORT\t", "1 รายการ", "report.final.PDF"},
      {"งานถ่าย", "1 รายการ", "งานถ่ายภาพ"},
      {"TOVANA / TOVANA PHOTO", "3 รายการ", "ชายหาด"},
      {"", "3 รายการ", "ชายหาด"},
  };
  for (const auto& [search, count, shown] : cases) {
    page.search = search;
    ASSERT_TRUE(searched()) << search;
    EXPECT_NE(find(count, "label"), nullptr) << search;
    EXPECT_NE(find(shown, "label"), nullptr) << search;
  }
  page.search = "ไม่มีแน่นอน";
  ASSERT_TRUE(searched());
  EXPECT_NE(find("0 รายการ", "label"), nullptr);
  EXPECT_NE(find(texts::NOTHING_FOUND, "label"), nullptr);
  EXPECT_EQ(find(texts::HEAD_NAME), nullptr);
}

// The deep drive (20,000 rows, paths of up to 8,192 bytes): searches inside
// a folder's name, inside a file's name, across the " / " between them, in
// Thai and in upper case show the count and the rows of the plain search
// over every row's full display path, in order, each under its location.
TEST_F(CloudPageTest, DeepDriveSearchesShowThePlainSearchsRows) {
  page.result = snapshot(cloud_rows::deep_listing());
  const FileIndex& index = *(*page.result)->index;
  ASSERT_EQ(index.rows.size(), MAX_ROWS);
  const std::vector<std::string> searches = {
      "ชุดงาน-0042",                                  // Thai, inside a folder's name
      " REPORT-3-004",                                // upper case, inside a file's name
      "bbb / report-7-004",                           // across " / ", folder to file
      "BBB / REPORT-7-0042-CCC",                      // the same in upper case
      std::string(960, 'a') + " / ชั้นลึก-",             // from one 1,000-byte folder name into the next
      std::string(60, 'A') + "x",                     // no row
      "",                                             // every row
  };
  const std::vector<std::vector<std::uint32_t>> plain = cloud_rows::plain_search(index, searches);
  for (std::size_t s = 0; s < searches.size(); ++s) {
    const std::string& search = searches[s];
    SCOPED_TRACE(search.substr(0, 40));
    page.search = search;
    ASSERT_TRUE(searched());
    const std::vector<std::uint32_t>& expected = plain[s];
    EXPECT_NE(find(std::to_string(expected.size()) + " รายการ", "label"), nullptr);
    if (expected.empty()) {
      EXPECT_NE(find(texts::NOTHING_FOUND, "label"), nullptr);
      continue;
    }
    // The rows in view: each name's label, followed by its location's
    // (either may be cut with an ellipsis to the cell's width).
    auto shows = [](std::string_view label, std::string_view text) {
      if (!label.ends_with("…")) return label == text;
      label.remove_suffix(std::string_view("…").size());
      return label.size() > 20 && text.starts_with(label);
    };
    const std::vector<window::WidgetRecord>& widgets = harness.recorder().widgets();
    std::size_t drawn = 0;
    for (std::size_t i = 0; i + 1 < widgets.size() && drawn < expected.size(); ++i) {
      const Row& row = index.rows[expected[drawn]];
      if (widgets[i].kind != "label" || !shows(widgets[i].label, row.item.name)) continue;
      EXPECT_TRUE(shows(widgets[i + 1].label, index.location(row))) << widgets[i + 1].label;
      ++drawn;
    }
    EXPECT_GE(drawn, std::min<std::size_t>(expected.size(), 3)) << "the first rows of the plain search, in order";
  }
}

// Texts typed one per frame while a search is held on purpose: the page
// keeps showing the rows of the last text whose search finished, whole,
// with their count and empty text; the held search is stopped; only the
// newest text's rows come, and the page asks for the frame that shows them.
TEST_F(CloudPageTest, TheNewestOfQuicklyTypedTextsWins) {
  auto hold = std::make_shared<Holdback>();
  page.search_hook = hold->hook();
  page.result = snapshot(sample());
  frame();
  EXPECT_NE(find("3 รายการ", "label"), nullptr) << "an empty text shows every row at once";
  page.search = "r";
  frame();
  ASSERT_TRUE(hold->holds("r"));
  for (std::string_view text : {"งาน", "ชาย", "  REPORT"}) {
    page.search = text;
    frame();
    EXPECT_EQ(page.shown.query, "") << text;
    EXPECT_EQ(page.shown.rows.size(), 3u) << text;
    EXPECT_NE(find("3 รายการ", "label"), nullptr) << "the count of the rows shown, not of the text typed";
    EXPECT_NE(find("ชายหาด", "label"), nullptr);
    EXPECT_FALSE(page.search_done());
    EXPECT_EQ(harness.next_frame_ms(), 1000) << "no frames of its own while the search runs: nothing polls";
  }
  hold->open();
  ASSERT_TRUE(searched());
  EXPECT_EQ(harness.next_frame_ms(), 0) << "one more frame, in which the layout follows the new rows";
  EXPECT_EQ(page.shown.query, "report");
  EXPECT_NE(find("1 รายการ", "label"), nullptr);
  EXPECT_NE(find("report.final.PDF", "label"), nullptr);
  EXPECT_EQ(find("ชายหาด", "label"), nullptr);
  const std::vector<Holdback::Seen> seen = hold->seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().query, "r");
  EXPECT_TRUE(seen.front().stopped) << "the search of an older text stops early";
  EXPECT_EQ(seen.back().query, "report");
  EXPECT_FALSE(seen.back().stopped);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i].stopped) << seen[i].query;
  frame();
  EXPECT_EQ(harness.next_frame_ms(), 1000) << "then none";

  // The empty text follows the query of the rows shown: an empty folder
  // shows "no files" while a search of it is held, "nothing found" after.
  auto held = std::make_shared<Holdback>();
  page.reset();
  page.account = std::string(ACCOUNT);
  page.search_hook = held->hook();
  FileIndex empty;
  empty.found = true;
  page.result = snapshot(std::move(empty));
  frame();
  EXPECT_NE(find(texts::EMPTY_FOLDER, "label"), nullptr);
  page.search = "ไม่มี";
  frame();
  ASSERT_TRUE(held->holds("ไม่มี"));
  frame();
  EXPECT_NE(find("0 รายการ", "label"), nullptr);
  EXPECT_NE(find(texts::EMPTY_FOLDER, "label"), nullptr);
  EXPECT_EQ(find(texts::NOTHING_FOUND, "label"), nullptr);
  held->open();
  ASSERT_TRUE(searched());
  EXPECT_NE(find(texts::NOTHING_FOUND, "label"), nullptr);
  EXPECT_EQ(find(texts::EMPTY_FOLDER, "label"), nullptr);
}

// A new listing while a search of the old one is held: the old search is
// stopped, nothing is shown of either listing (neither the old rows nor the
// new listing's rows at the old rows' places) until the new one's search
// finished, then only its rows.
TEST_F(CloudPageTest, AListingReplacedDuringASearchShowsOnlyTheNewListingsRows) {
  auto hold = std::make_shared<Holdback>();
  page.search_hook = hold->hook();
  page.result = snapshot(sample());
  frame();
  EXPECT_NE(find("3 รายการ", "label"), nullptr);
  page.search = "report";
  frame();
  ASSERT_TRUE(hold->holds("report"));
  EXPECT_NE(find("3 รายการ", "label"), nullptr) << "the old listing's rows while its search runs";
  FileIndex other;
  other.found = true;
  for (std::string name : {"report-b.txt", "report-c.txt", "ชายหาด-2.jpg"}) cloud_rows::add(other, entry(name));
  index_files(other);
  page.result = snapshot(std::move(other));
  frame();
  ASSERT_TRUE(wait_until([&] { return hold->seen().size() == 2; }, 60s)) << "the new listing's search is held";
  EXPECT_TRUE(hold->seen().front().stopped) << "the old listing's search stopped early";
  frame();
  for (std::string_view label : {"report.final.PDF", "report-b.txt", "1 รายการ", "2 รายการ", "3 รายการ"})
    EXPECT_EQ(find(label), nullptr) << label;
  EXPECT_FALSE(page.shown.index);
  hold->open();
  ASSERT_TRUE(searched());
  EXPECT_EQ(page.shown.index, (*page.result)->index);
  EXPECT_NE(find("2 รายการ", "label"), nullptr);
  EXPECT_NE(find("report-b.txt", "label"), nullptr);
  EXPECT_NE(find("report-c.txt", "label"), nullptr);
  EXPECT_EQ(find("report.final.PDF"), nullptr);
  EXPECT_EQ(find("ชายหาด-2.jpg"), nullptr);
}

// A listing whose names hold every byte a name can hold in UTF-8, in both
// letter cases, and control characters.
FileIndex every_byte_listing() {
  FileIndex index;
  index.found = true;
  std::vector<std::string> pieces;
  for (char32_t c = 1; c < 0x80; ++c) pieces.push_back(cloud_rows::utf8(c));
  for (char32_t c = 0x80; c < 0x800; c += 7) pieces.push_back(cloud_rows::utf8(c));
  for (char32_t c = 0x800; c < 0x10000; c += 509)
    if (c < 0xD800 || c > 0xDFFF) pieces.push_back(cloud_rows::utf8(c));
  pieces.push_back("\xF0\x9F\x98\x80");  // U+1F600
  pieces.push_back("\xF4\x8F\xBF\xBF");  // U+10FFFF
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string name = pieces[i] + pieces[(i * 7 + 3) % pieces.size()] + "-" + std::to_string(i);
    const std::string folder = "Tovana / Tovana Photo / " + pieces[(i * 11) % pieces.size()];
    cloud_rows::add(index, entry(std::move(name)), i % 3 == 0 ? "Tovana / Tovana Photo" : folder);
  }
  index_files(index);
  return index;
}

// Through the page, the rows shown for each text are always those of the
// plain search (the lower-case full display path holds the query) for the
// text they belong to: Thai and upper case, the hostile drives, and every
// single byte.
TEST_F(CloudPageTest, TheRowsShownAreThoseOfThePlainSearch) {
  std::vector<std::string> bytes;
  for (int b = 0; b < 256; ++b) bytes.emplace_back(1, static_cast<char>(b));
  struct Case {
    const char* drive;
    std::function<FileIndex()> listing;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"sample", [] { return sample(); }, {"REPORT", " ชาย ", "tovana / tovana photo / ", ".pdf", "x", "  "}},
      {"one repeated byte", [] { return cloud_rows::hostile_listing("c"); },
       {"c", "C", std::string(1024, 'c'), std::string(1025, 'c'), "cd", std::string(1023, 'c') + "x",
        "hostile 1 / ccc", "hostile 1"}},
      {"two alternating bytes", [] { return cloud_rows::hostile_listing("ab"); },
       {"aa", "ab", "ba", "abab", "e 7 / ab", "e 7 / b", std::string(1024, 'a')}},
      {"every byte", every_byte_listing, bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    page.reset();
    page.account = std::string(ACCOUNT);
    page.result = snapshot(c.listing());
    const FileIndex& index = *(*page.result)->index;
    for (const std::string& text : c.texts) {
      SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
      page.search = text;
      ASSERT_TRUE(searched());
      EXPECT_EQ(page.shown.query, query_of(page.search));
      EXPECT_EQ(page.shown.rows, cloud_rows::plain_rows(index, {page.shown.query})[0]);
      EXPECT_NE(find(std::to_string(page.shown.rows.size()) + " รายการ", "label"), nullptr);
    }
  }
}

TEST_F(CloudPageTest, EmptyTexts) {
  FileIndex missing;
  missing.link = "https://drive.test/s/root-link";
  page.result = snapshot(missing);
  frame();
  EXPECT_NE(find("0 รายการ", "label"), nullptr);
  EXPECT_NE(find(texts::NO_APP_FOLDER, "label"), nullptr);
  EXPECT_NE(find(texts::OPEN_FOLDER, "button"), nullptr) << "the root's link";
  FileIndex empty;
  empty.found = true;
  page.result = snapshot(empty);
  frame();
  EXPECT_NE(find(texts::EMPTY_FOLDER, "label"), nullptr);
  EXPECT_EQ(find(texts::OPEN_FOLDER, "button"), nullptr);
}

TEST_F(CloudPageTest, NarrowBelowSevenHundredWide) {
  page.result = snapshot(sample());
  for (const auto& [w, type_width] : {std::pair{699.0f, 60.0f}, std::pair{700.0f, 88.0f}}) {
    SCOPED_TRACE(w);
    harness.frame([&] {
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      if (ImGui::BeginChild("host", ImVec2(w + 24 + ImGui::GetStyle().ScrollbarSize, 700), false))
        actions = page.show(harness, icons);
      ImGui::EndChild();
      ImGui::PopStyleVar();
    });
    const window::WidgetRecord* type = find(texts::HEAD_TYPE, "label");
    const window::WidgetRecord* size = find(texts::HEAD_SIZE, "label");
    ASSERT_TRUE(type && size);
    EXPECT_FLOAT_EQ(size->min.x - type->min.x, type_width + ImGui::GetStyle().ItemSpacing.x);
  }
}

TEST_F(CloudPageTest, OnlyTheRowsInViewAreLaidOut) {
  FileIndex many;
  many.found = true;
  for (int i = 0; i < 20000; ++i) {
    Item f = entry("file-" + std::to_string(i) + ".txt");
    f.link = "https://drive.test/s/file-" + std::to_string(i);
    cloud_rows::add(many, std::move(f));
  }
  index_files(many);
  page.result = snapshot(std::move(many));
  frame();
  EXPECT_NE(find("20000 รายการ", "label"), nullptr);
  const std::size_t laid_out = harness.recorder().find_all(texts::OPEN_ITEM, "button").size();
  EXPECT_GT(laid_out, 3u);
  EXPECT_LT(laid_out, 40u);
}

TEST_F(CloudPageTest, LinksOpenInTheBrowserWhileAllowed) {
  page.result = snapshot(sample());
  frame();
  ASSERT_TRUE(click(texts::OPEN_ITEM, "button"));
  ASSERT_TRUE(click(texts::OPEN_FOLDER, "button"));
  EXPECT_EQ(harness.opened_urls,
            (std::vector<std::string>{"https://drive.test/s/report-pdf", "https://drive.test/s/photo-folder"}));
}

TEST_F(CloudPageTest, ChoosingAnAppAndRefreshAreReported) {
  page.result = CloudError::Cancelled;
  frame();
  ASSERT_TRUE(click("", "combo"));
  frame();  // the list's first frame only measures it
  ASSERT_TRUE(click("Tovana Film", "selectable"));
  EXPECT_EQ(catalog::APPS[page.selected].id, "film");
  EXPECT_TRUE(actions.app_changed);
  ASSERT_TRUE(click(texts::REFRESH, "button"));
  EXPECT_TRUE(actions.refresh);
  EXPECT_FALSE(actions.app_changed);
}

// A session that ends: links are no longer opened, and the page turns the
// listing into the access failure and drops its worker.
TEST(CloudPageSession, LinksStopWithTheSession) {
  cloud_test::DriveWorld w;
  ASSERT_TRUE(scoped_test::sign_in(w.world));
  std::shared_ptr<native_auth::SessionMonitor> monitor = scoped_test::start_monitor(w.world);
  ASSERT_TRUE(monitor);
  window::Harness harness;
  CloudPage page;
  page.setup = w.world.settings;
  page.account = std::string(ACCOUNT);
  FileIndex index;
  index.found = true;
  index.link = "https://drive.test/s/photo-folder";
  std::optional<native_auth::Admission> admission = monitor->admit();
  ASSERT_TRUE(admission);
  page.result = Snapshot{std::make_shared<const FileIndex>(index), *admission, monitor, std::string(ACCOUNT)};
  auto draw = [&] { page.show(harness, window::TextureTable{}); };
  harness.frame(draw);
  ASSERT_NE(harness.find(texts::OPEN_FOLDER, "button"), nullptr);

  w.world.signin.expire_access_tokens();
  w.world.signin.expire_refresh_tokens();
  ASSERT_TRUE(wait_until([&] { return !admission->still_allowed(); }, 60s));
  // Clicked before the page state's next re-check: nothing opens.
  ASSERT_TRUE(harness.click(draw, texts::OPEN_FOLDER, "button"));
  EXPECT_TRUE(harness.opened_urls.empty());
  page.recheck_admission();
  ASSERT_TRUE(page.result && !page.result->ok());
  EXPECT_EQ(page.result->error(), CloudError::Access);
}

// The desktop's frame: binding, loading, the reset rules and the page's
// reports, with the offline settings of the shell tests.
TEST(CloudDesktop, ChoosingAnotherAppEmptiesTheSearchAndLoads) {
  shell_test::Shell s;
  s.sign_in();
  s.d().page = Page::Cloud;
  s.frame();
  ASSERT_TRUE(s.d().cloud.worker);
  ASSERT_EQ(s.d().cloud.worker->request, 1u);
  s.d().cloud.search = "abc";
  ASSERT_TRUE(s.harness.click(*s.desktop, "", "combo"));
  s.frame();
  ASSERT_TRUE(s.harness.click(*s.desktop, "Tovana Vector", "selectable"));
  EXPECT_EQ(catalog::APPS[s.d().cloud.selected].id, "vector");
  EXPECT_TRUE(s.d().cloud.search.empty());
  EXPECT_GE(s.d().cloud.worker->request, 2u);
}

// Signing out, or leaving the page, while a search is held: the search
// thread is stopped and gone by the end of that frame, and nothing of the
// listing is drawn.
TEST_F(CloudPageTest, SignOutOrLeavingThePageDuringASearchEndsTheSearchThread) {
  for (const bool sign_out : {true, false}) {
    SCOPED_TRACE(sign_out ? "sign-out" : "leaving the page");
    shell_test::Shell s;
    s.sign_in();
    s.d().page = Page::Cloud;
    s.frame();
    ASSERT_TRUE(s.d().cloud.account);
    auto hold = std::make_shared<Holdback>();
    s.d().cloud.search_hook = hold->hook();
    // The offline world lists nothing: the page is given a listing instead.
    s.d().cloud.loading = false;
    s.d().cloud.result = snapshot(sample());
    s.d().cloud.search = "report";
    s.frame();
    ASSERT_TRUE(hold->holds("report"));
    EXPECT_EQ(thread_names::threads_named(SEARCH_THREAD), 1);
    if (sign_out)
      s.signin.report(s.signin.generation->load(), shell_test::signed_out_state());
    else
      s.d().page = Page::Home;
    s.frame();
    EXPECT_EQ(thread_names::threads_named(SEARCH_THREAD), 0);
    EXPECT_FALSE(s.d().cloud.searcher);
    EXPECT_FALSE(s.d().cloud.shown.index);
    EXPECT_TRUE(s.d().cloud.shown.rows.empty());
    EXPECT_TRUE(hold->seen().back().stopped);
    EXPECT_EQ(s.harness.find("report.final.PDF"), nullptr);
    EXPECT_EQ(s.harness.find("1 รายการ"), nullptr);
  }
}

}  // namespace
}  // namespace cloud
