// The listing worker through its channels and the page state that drives
// it, against the stand-in sign-in, grant and drive services over real TLS:
// a listing, coalescing, cancel during a listing, progress, the end of the
// thread, another account, and the admission renewed while the session
// goes on but not after it ended.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/page.h"
#include "cloud_world.h"
#include "thread_names.h"
#include "window/headless.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using scoped_test::wait_until;
using standin::Reply;
using Clock = std::chrono::steady_clock;
using thread_names::threads_named;

constexpr std::string_view ACCOUNT = "emp-0001";

std::size_t index_of(std::string_view id) {
  for (std::size_t i = 0; i < catalog::APPS.size(); ++i)
    if (catalog::APPS[i].id == id) return i;
  return 0;
}

class CloudWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scoped_test::sign_in(w.world));
    const std::string root = w.drive.root_id();
    photo = w.drive.folder(root, "Tovana Photo", "https://drive.test/s/photo-folder");
    sub = w.drive.folder(photo, "งานถ่ายภาพ");
    w.drive.file(sub, "ชายหาด.JPG", 4200000, "image/jpeg", "2026-11-09T08:15:00Z", "https://drive.test/s/beach-jpg");
    w.drive.file(photo, "report.pdf", 1536);
    film = w.drive.folder(root, "Tovana Film");
    w.drive.file(film, "cut.mov", 10);
    page.setup = w.world.settings;
    page.account = std::string(ACCOUNT);
  }

  // Runs frames' page-state steps until the page has a result.
  bool settle(std::chrono::seconds limit = 60s) {
    return wait_until(
        [&] {
          page.take_replies();
          return !page.loading;
        },
        limit);
  }

  std::size_t listings_of(const std::string& folder) const {
    std::size_t n = 0;
    for (const auto& r : w.world.server.requests())
      n += r.path == standin::CloudDrive::kListPath && r.query == "folder=" + folder ? 1 : 0;
    return n;
  }

  cloud_test::DriveWorld w;
  window::Harness harness;
  CloudPage page;
  std::string photo, sub, film;
};

TEST_F(CloudWorkerTest, ListsTheSelectedAppAndAsksForAFrame) {
  page.selected = index_of("photo");
  page.load(harness);
  ASSERT_TRUE(page.loading);
  ASSERT_TRUE(wait_until([] { return threads_named("tovana-my-cloud") >= 1; }, 10s)) << "the 15-byte name";
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result && page.result->ok()) << native_auth::scoped::cloud_error_name(page.result->error());
  const FileIndex& index = *(*page.result)->index;
  EXPECT_TRUE(index.found);
  EXPECT_FALSE(index.partial);
  EXPECT_EQ(index.link, "https://drive.test/s/photo-folder");
  ASSERT_EQ(index.rows.size(), 3u);
  EXPECT_EQ(index.rows[0].item.name, "report.pdf");
  EXPECT_EQ(index.rows[1].item.name, "งานถ่ายภาพ");
  EXPECT_EQ(index.location(index.rows[2]), "Tovana / Tovana Photo / งานถ่ายภาพ");
  EXPECT_EQ(page.worker->progress->load(), 3u);
  EXPECT_TRUE((*page.result)->allowed());

  // A second load reuses the thread and the session (no new restore of the
  // monitor, no new grant).
  const std::size_t grants = w.world.grants.count(standin::GrantKind::cloud);
  page.selected = index_of("film");
  page.load(harness);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result->ok());
  ASSERT_EQ((*page.result)->index->rows.size(), 1u);
  EXPECT_EQ((*page.result)->index->rows[0].item.name, "cut.mov");
  EXPECT_EQ(w.world.grants.count(standin::GrantKind::cloud), grants);
  EXPECT_EQ(threads_named("tovana-my-cloud"), 1);
}

TEST_F(CloudWorkerTest, ThroughItsChannelsARepliesAndAsksForAFrame) {
  auto signal = std::make_shared<window::RepaintHandle::Signal>();
  // The detached thread may ask for a frame after the test's last reply,
  // when this function has returned: the count lives as long as the signal.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  signal->wake = [wakes] { ++*wakes; };
  std::optional<Worker> worker = Worker::start(w.world.settings, std::string(ACCOUNT), window::RepaintHandle(signal));
  ASSERT_TRUE(worker);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  ASSERT_TRUE(worker->jobs.send(Job{7, catalog::APPS[index_of("film")], cancel, progress}));
  auto reply = worker->replies.recv_timeout(60s);
  ASSERT_TRUE(reply.value);
  EXPECT_EQ(reply.value->request, 7u);
  ASSERT_TRUE(reply.value->result.ok());
  EXPECT_EQ(reply.value->result->index->rows.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return wakes->load() >= 1; }, 10s));
  // A job whose flag is already set ends cancelled without a listing.
  const std::size_t before = listings_of(w.drive.root_id());
  cancel->store(true);
  ASSERT_TRUE(worker->jobs.send(Job{8, catalog::APPS[0], cancel, progress}));
  reply = worker->replies.recv_timeout(60s);
  ASSERT_TRUE(reply.value);
  ASSERT_FALSE(reply.value->result.ok());
  EXPECT_EQ(reply.value->result.error(), CloudError::Cancelled);
  EXPECT_EQ(listings_of(w.drive.root_id()), before);
}

TEST_F(CloudWorkerTest, QuickSwitchingRunsOnlyTheNewestJob) {
  auto gate = std::make_shared<standin::Gate>();
  w.drive.replace_listing(photo, Reply{.status = 200,
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = w.drive.listing(photo),
                                       .stall = standin::Stall{gate, std::nullopt}});
  page.selected = index_of("photo");
  page.load(harness);
  ASSERT_TRUE(w.world.server.wait_for_stalled(1, 60s)) << "the first job is inside its listing of the photo folder";
  const CancelFlag first = page.worker->cancel;
  page.selected = index_of("vector");
  page.load(harness);
  page.selected = index_of("film");
  page.load(harness);
  EXPECT_TRUE(first->load());
  EXPECT_EQ(page.worker->request, 3u);
  const std::size_t root_listings = listings_of(w.drive.root_id());
  gate->open();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result && page.result->ok());
  ASSERT_EQ((*page.result)->index->rows.size(), 1u);
  EXPECT_EQ((*page.result)->index->rows[0].item.name, "cut.mov") << "the reply of the last app only";
  EXPECT_EQ(listings_of(w.drive.root_id()), root_listings + 1) << "the vector job never ran";
}

TEST_F(CloudWorkerTest, CancelDuringAListingShowsCancelledAndDropsTheLateReply) {
  auto gate = std::make_shared<standin::Gate>();
  w.drive.replace_listing(sub, Reply{.status = 200,
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = w.drive.listing(sub),
                                     .stall = standin::Stall{gate, std::nullopt}});
  page.selected = index_of("photo");
  page.load(harness);
  ASSERT_TRUE(w.world.server.wait_for_stalled(1, 60s));
  EXPECT_EQ(page.worker->progress->load(), 2u) << "rows of the photo folder, published after its listing";
  harness.frame([&] { page.show(harness, window::TextureTable{}); });
  EXPECT_NE(harness.find("กำลังอ่านรายการคลาวด์ · 2 รายการ", "label"), nullptr);
  EXPECT_EQ(harness.next_frame_ms(), 200);
  page.cancel();
  ASSERT_TRUE(page.result && !page.result->ok());
  EXPECT_EQ(page.result->error(), CloudError::Cancelled);
  gate->open();
  // The late reply comes (the thread replies to every job it ran) and is
  // dropped; the page stays cancelled and can load again.
  ASSERT_TRUE(wait_until([&] { return page.worker->replies.try_recv().value.has_value(); }, 60s));
  page.take_replies();
  EXPECT_EQ(page.result->error(), CloudError::Cancelled);
  page.load(harness);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(page.result->ok());
}

TEST_F(CloudWorkerTest, DroppingTheWorkerDuringACrawlEndsTheThread) {
  auto gate = std::make_shared<standin::Gate>();
  w.drive.replace_listing(sub, Reply{.status = 200,
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = w.drive.listing(sub),
                                     .stall = standin::Stall{gate, std::nullopt}});
  ASSERT_TRUE(wait_until([] { return threads_named("tovana-my-cloud") == 0; }, 30s));
  page.selected = index_of("photo");
  page.load(harness);
  ASSERT_TRUE(w.world.server.wait_for_stalled(1, 60s));
  const CancelFlag running = page.worker->cancel;
  page.reset();  // sign-out or leaving the page
  EXPECT_TRUE(running->load());
  EXPECT_FALSE(page.worker || page.account || page.result || page.loading);
  EXPECT_EQ(page.setup, w.world.settings) << "the setup stays";
  gate->open();
  EXPECT_TRUE(wait_until([] { return threads_named("tovana-my-cloud") == 0; }, 60s));
}

TEST_F(CloudWorkerTest, AnotherAccountsSessionIsNeverListed) {
  page.account = "emp-0002";
  page.load(harness);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result && !page.result->ok());
  EXPECT_EQ(page.result->error(), CloudError::Access);
  EXPECT_EQ(listings_of(w.drive.root_id()), 0u);
  EXPECT_EQ(w.world.grants.count(standin::GrantKind::cloud), 0u);
}

TEST_F(CloudWorkerTest, AGrantForAnotherAccountIsAnAccessFailure) {
  w.world.grants.program(standin::GrantKind::cloud, [](standin::GrantAnswer answer) {
    answer.account = standin::SigninAccount{"emp-0002", "Other"};
    return standin::GrantServer::ok(answer);
  });
  page.load(harness);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result && !page.result->ok());
  EXPECT_EQ(page.result->error(), CloudError::Access);
  EXPECT_EQ(listings_of(w.drive.root_id()), 0u);
}

TEST_F(CloudWorkerTest, NoPageAccountNoWorker) {
  page.account.reset();
  page.load(harness);
  EXPECT_FALSE(page.worker);
  EXPECT_FALSE(page.loading);
  ASSERT_TRUE(page.result && !page.result->ok());
  EXPECT_EQ(page.result->error(), CloudError::Access);
}

// Sessions that the sign-in server reports as valid for 46 s, the shortest
// that a restore keeps: every status and admission of a monitor lasts at
// most that long.
class ShortSessionTest : public CloudWorkerTest {
 protected:
  void SetUp() override {
    w.world.signin.set_session_expires_in(46);
    CloudWorkerTest::SetUp();
  }
};

TEST_F(ShortSessionTest, AListingOutlivesItsAdmissionWhileTheSessionGoesOn) {
  // The crawl takes longer than an admission lasts: four folders whose
  // listings each hold back (less than an exchange's time limit) until the
  // admissions of the job's time have run out.
  std::vector<std::shared_ptr<standin::Gate>> gates;
  for (int k = 0; k < 4; ++k) {
    const std::string slow = w.drive.folder(photo, "slow-" + std::to_string(k));
    auto gate = std::make_shared<standin::Gate>();
    gates.push_back(gate);
    w.drive.replace_listing(slow, Reply{.status = 200,
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = w.drive.listing(slow),
                                        .stall = standin::Stall{gate, std::nullopt}});
  }
  page.selected = index_of("photo");
  page.load(harness);
  ASSERT_TRUE(w.world.server.wait_for_stalled(1, 60s));
  // An admission taken now ends no sooner than the job's, taken earlier.
  std::shared_ptr<native_auth::SessionMonitor> probe_monitor = scoped_test::start_monitor(w.world);
  ASSERT_TRUE(probe_monitor);
  const std::optional<native_auth::Admission> probe = probe_monitor->admit();
  ASSERT_TRUE(probe);
  bool expired = false;
  for (const auto& gate : gates) {
    ASSERT_TRUE(w.world.server.wait_for_stalled(1, 60s));
    expired = wait_until([&] { return !probe->still_allowed(); }, 20s);
    gate->open();
  }
  ASSERT_TRUE(expired) << "the crawl outlasted the admissions of its start";
  ASSERT_TRUE(settle());
  ASSERT_TRUE(page.result && page.result->ok()) << native_auth::scoped::cloud_error_name(page.result->error());
  EXPECT_EQ((*page.result)->index->rows.size(), 7u);

  // Shown past the end of its admission, it stays while the session goes on.
  const native_auth::Admission shown = (*page.result)->admission;
  ASSERT_TRUE(wait_until([&] { return !shown.still_allowed(); }, 120s));
  page.recheck_admission();
  ASSERT_TRUE(page.result->ok());
  EXPECT_TRUE(page.worker);
  EXPECT_TRUE((*page.result)->admission.still_allowed()) << "renewed from the same monitor";

  // The session ends (every token refused): once the monitor has noticed,
  // the re-check turns the listing into the access failure.
  w.world.signin.expire_access_tokens();
  w.world.signin.expire_refresh_tokens();
  ASSERT_TRUE(wait_until(
      [&] {
        page.recheck_admission();
        return !page.result->ok();
      },
      120s));
  EXPECT_EQ(page.result->error(), CloudError::Access);
  EXPECT_FALSE(page.worker) << "the worker is dropped with its session";
}

}  // namespace
}  // namespace cloud
