// My Cloud end to end: the page's own listing worker in a real window, the
// stand-in grant service and cloud drive on the world's port, the drive's
// web links opened through the recording browser.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "host/world.h"

namespace e2e {
namespace {

constexpr std::string_view MY_CLOUD = "คลาวด์ของฉัน";
constexpr std::string_view OPEN_ITEM = "เปิดใน Drive";
constexpr std::string_view OPEN_FOLDER = "เปิดโฟลเดอร์ใน Drive";
constexpr std::string_view PARTIAL = "แสดงรายการบางส่วน เปิดโฟลเดอร์ใน Drive เพื่อดูรายการทั้งหมด";

std::string count_line(std::size_t n) { return std::to_string(n) + " รายการ"; }
std::string drive_link(std::string_view token) { return "https://" + host::world().drive_host + "/s/" + std::string(token); }

class MyCloud : public EndToEnd {
 protected:
  // Opens My Cloud from the sidebar.
  static void open_page(Driver& driver) {
    ASSERT_TRUE(driver.click_where(MY_CLOUD, "button", in_sidebar)) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Cloud; }));
  }

  // Waits until the page shows a listing of `rows` rows of the app at
  // `selected`, with its count line drawn.
  static void listed(Driver& driver, std::size_t selected, std::size_t rows,
                     std::chrono::milliseconds timeout = 60s) {
    std::string why;
    ASSERT_TRUE(driver.wait(
        [&](View& v) {
          const CloudPage& page = v.desktop.cloud;
          if (page.loading || !page.result) return false;
          if (!page.result->ok()) {
            why = "failed: " + std::string(cloud::texts::error_text(page.result->error()));
            return true;
          }
          why = "rows " + std::to_string((*page.result)->index->rows.size());
          return page.selected == selected && (*page.result)->index->rows.size() == rows &&
                 v.widgets.find(count_line(rows), "label") != nullptr;
        },
        timeout))
        << why << "\n" << driver.describe_widgets();
    ASSERT_TRUE(why.starts_with("rows")) << why << "\n" << driver.describe_widgets();
  }

  // Types `text` into the page's search field, in place of what it holds.
  static void search(Driver& driver, std::string_view text) {
    ASSERT_TRUE(driver.click_where("", "input", in_page)) << driver.describe_widgets();
    driver.press_key(GLFW_KEY_A, true);  // select what the field holds
    driver.type_text(text);
    ASSERT_TRUE(driver.wait([&](View& v) { return v.desktop.cloud.search == text; }))
        << "the field did not take the text\n" << driver.describe_widgets();
  }

  // The names of the rows drawn in the last frame, in order.
  static std::vector<std::string> shown_names(Driver& driver) {
    std::vector<std::string> names;
    driver.on_frame([&](View& v) {
      if (!v.desktop.cloud.result || !v.desktop.cloud.result->ok()) return;
      for (const cloud::Row& row : (*v.desktop.cloud.result)->index->rows)
        if (v.widgets.find(row.item.name, "label") != nullptr) names.push_back(row.item.name);
    });
    return names;
  }
};

// 3. Pick an app: its folder is listed; a Thai search and an upper-case one
// filter the same listing; an item opens its drive link in the browser.
// Signing out on the page takes the listing away in the same frame; signing
// in again lists the drive again.
TEST_F(MyCloud, PickSearchOpenSignOutAndInAgain) {
  world_->drive().fill_sample(host::world().drive_host);
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    open_page(driver);
    if (HasFatalFailure()) return;
    // The first app of the catalog is listed on arrival.
    listed(driver, 0, 10);
    if (HasFatalFailure()) return;

    // Pick Tovana Film from the app selector: its folder, fourteen rows.
    ASSERT_TRUE(driver.click_where("", "combo", in_page)) << driver.describe_widgets();
    ASSERT_TRUE(driver.click("Tovana Film", "selectable")) << driver.describe_widgets();
    listed(driver, 1, 14);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown("Tovana / Tovana Film / Project A", "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown("shot-1.mov", "label", 30s));
    const std::size_t listings = world_->drive().listings();

    // A Thai search: the one empty folder.
    search(driver, "ว่าง");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(count_line(1), "label", 30s)) << driver.describe_widgets();
    EXPECT_EQ(shown_names(driver), std::vector<std::string>{"ว่าง"});
    EXPECT_TRUE(driver.shown(cloud::texts::FOLDER, "label", 30s));

    // An upper-case search matches the lower-case names.
    search(driver, "SHOT-1");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(count_line(4), "label", 30s)) << driver.describe_widgets();
    EXPECT_EQ(shown_names(driver),
              (std::vector<std::string>{"shot-1.mov", "shot-10.mov", "shot-11.mov", "shot-12.mov"}));
    // Searching filters what was loaded; nothing is listed again.
    EXPECT_EQ(world_->drive().listings(), listings);
    keep_frame(driver, "search");

    // Open the first row: the browser gets its drive link.
    const std::size_t opened = Machine::opened_addresses().size();
    ASSERT_TRUE(driver.click(OPEN_ITEM, "button")) << driver.describe_widgets();
    EXPECT_TRUE(eventually([&] { return Machine::opened_addresses().size() == opened + 1; }, 30s))
        << "the browser was not asked to open the link";
    if (Machine::opened_addresses().size() == opened + 1) {
      EXPECT_EQ(Machine::opened_addresses().back(), drive_link("shot-1-mov"));
    }

    // Sign out from the account menu on the page: by the next frame the
    // listing and its worker are gone and nothing of it is drawn.
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(SIGN_OUT)) << driver.describe_widgets();
    EXPECT_TRUE(driver.on_frame([](View& v) {
      EXPECT_FALSE(v.desktop.signed_in());
      EXPECT_FALSE(v.desktop.cloud.result.has_value());
      EXPECT_FALSE(v.desktop.cloud.worker.has_value());
      EXPECT_FALSE(v.desktop.cloud.account.has_value());
      EXPECT_EQ(v.desktop.cloud.search, "");
      EXPECT_EQ(v.widgets.find("shot-1.mov"), nullptr);
      EXPECT_EQ(v.widgets.find(OPEN_ITEM), nullptr);
      EXPECT_EQ(v.widgets.find(count_line(4)), nullptr);
    }));
    EXPECT_TRUE(driver.shown(SIGN_IN_BUTTON, "button", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(eventually([] { return keyring_entry() == host::CredentialError::not_found; }));

    // Sign in again: the page is still My Cloud and lists the drive afresh.
    sign_in(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Cloud; }));
    listed(driver, 0, 10);
    if (HasFatalFailure()) return;
    EXPECT_GT(world_->drive().listings(), listings);
    EXPECT_TRUE(driver.shown("ชายหาด.JPG", "label", 30s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 4. A drive beyond the listing's limits: the rows stop at 20,000 with the
// partial notice. The listing then stays shown past the end of the
// admission it was taken under (the session monitor's validity), and its
// links still open, for as long as the session lasts; when the session
// ends, the listing goes.
TEST_F(MyCloud, ADriveBeyondTheLimitsShowsThePartialNoticeAndStaysShownPastTheValidity) {
  standin::CloudDrive& drive = world_->drive();
  const std::string photo = drive.folder(drive.root_id(), "Tovana Photo", drive_link("photo-folder"));
  // Three folders of 7,000 files: 21,003 entries, more than the 20,000 rows
  // a listing keeps.
  for (int batch = 1; batch <= 3; ++batch) {
    const std::string folder = drive.folder(photo, "batch " + std::to_string(batch),
                                            drive_link("batch-" + std::to_string(batch)));
    for (int i = 0; i < 7000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file-%05d.txt", i);
      drive.file(folder, name, 1000 + static_cast<std::uint64_t>(i), "text/plain");
    }
  }

  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    open_page(driver);
    if (HasFatalFailure()) return;
    listed(driver, 0, 20000, 120s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(PARTIAL, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown("batch 1", "label", 30s)) << driver.describe_widgets();
    std::chrono::steady_clock::time_point first_end{};
    ASSERT_TRUE(driver.on_frame([&](View& v) {
      const cloud::Snapshot& shown = **v.desktop.cloud.result;
      EXPECT_TRUE(shown.index->partial);
      EXPECT_TRUE(shown.index->found);
      EXPECT_EQ(shown.index->link, drive_link("photo-folder"));
      first_end = shown.admission.valid_until();
    }));
    const std::size_t listings = drive.listings();

    // Past the end of the listing's first admission, every frame still
    // shows the same listing.
    std::string lost;
    EXPECT_TRUE(driver.wait(
        [&](View& v) {
          const CloudPage& page = v.desktop.cloud;
          if (!page.result || !page.result->ok() || page.loading) {
            lost = page.result && !page.result->ok() ? cloud::texts::error_text(page.result->error()) : "no listing";
            return true;
          }
          if (v.widgets.find(PARTIAL, "label") == nullptr || v.widgets.find(count_line(20000), "label") == nullptr)
            return false;  // a frame in between; the next one shows it again
          return std::chrono::steady_clock::now() > first_end + 5s;
        },
        150s))
        << "the listing was still shown at the admission's end";
    EXPECT_EQ(lost, "") << driver.describe_widgets();
    EXPECT_TRUE(driver.on_frame([&](View& v) {
      ASSERT_TRUE(v.desktop.cloud.result && v.desktop.cloud.result->ok());
      EXPECT_GT((*v.desktop.cloud.result)->admission.valid_until(), first_end) << "the admission was not renewed";
    }));
    EXPECT_EQ(drive.listings(), listings) << "the listing was loaded again";

    // Its links still open: the folder's and a row's.
    const std::size_t opened = Machine::opened_addresses().size();
    ASSERT_TRUE(driver.click(OPEN_FOLDER, "button")) << driver.describe_widgets();
    EXPECT_TRUE(eventually([&] { return Machine::opened_addresses().size() == opened + 1; }, 30s));
    ASSERT_TRUE(driver.click(OPEN_ITEM, "button")) << driver.describe_widgets();
    EXPECT_TRUE(eventually([&] { return Machine::opened_addresses().size() == opened + 2; }, 30s));
    const std::vector<std::string> addresses = Machine::opened_addresses();
    if (addresses.size() == opened + 2) {
      EXPECT_EQ(addresses[opened], drive_link("photo-folder"));
      EXPECT_EQ(addresses[opened + 1], drive_link("batch-1"));
    }
    EXPECT_TRUE(driver.shown(PARTIAL, "label", 30s)) << driver.describe_widgets();
    keep_frame(driver, "past_validity");

    // The session ends at the sign-in server: at the monitor's next check
    // the listing goes, and nothing of it is drawn.
    world_->signin().expire_access_tokens();
    world_->signin().expire_refresh_tokens();
    EXPECT_TRUE(driver.wait(
        [](View& v) {
          const CloudPage& page = v.desktop.cloud;
          const bool gone = !v.desktop.signed_in() || (page.result && !page.result->ok() &&
                                                       page.result->error() == native_auth::scoped::CloudError::Access);
          return gone && v.widgets.find(PARTIAL) == nullptr && v.widgets.find("batch 1") == nullptr;
        },
        60s))
        << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

}  // namespace
}  // namespace e2e
