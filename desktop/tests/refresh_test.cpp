// The app refresh against the stand-in update server and app bundles written
// into a temporary home and system Applications folder.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "host/channel.h"
#include "kit/catalog.h"
#include "main/work.h"
#include "packages/refresh.h"
#include "packages/release.h"
#include "standin/feed.h"
#include "standin/pki.h"
#include "standin/server.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view HOST = "updates.test";

// The fixed seed gives the same key on every call, so the feed signs with the key whose public
// half the settings carry.
standin::ReleaseKey test_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x33);
  return standin::ReleaseKey(seed);
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

standin::PublishedRelease release(const std::string& version) {
  // The time window is laid around the real clock, because `packages::check` is handed no time of
  // its own. The digest and size can be made up, since a refresh asks for the feed record and not
  // for the package.
  return {.version = version,
          .issued_at = unix_now() - 60,
          .expires_at = unix_now() + 86400,
          .changelog = "What is new in " + version,
          .sha256 = std::string(64, 'e'),
          .size = 2048};
}

const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

class Refresh : public ::testing::Test {
 protected:
  // `server_` needs a certificate from `ca_` and is therefore declared after it. The settings
  // match both ends: they carry that authority's certificate, the public half of the feed's key
  // and the route from HOST to this server.
  Refresh() : server_(ca_.issue(standin::default_server_names())), feed_(std::string(HOST), test_key()) {
    server_.add(feed_.routes());
    std::filesystem::create_directories(home_apps());
    std::filesystem::create_directories(system_apps());
    settings_ = {.update_host = std::string(HOST),
                 .release_key = test_key().public_key_base64(),
                 .trust_roots_pem = ca_.certificate_pem(),
                 .connect_to = {server_.connect_to(HOST)}};
  }

  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::filesystem::path home_apps() const { return home() / "Applications"; }
  std::filesystem::path system_apps() const { return folder_.path() / "system" / "Applications"; }

  // Both steps capture copies of the paths and settings, because `packages::refresh` calls them on
  // its own thread; they hold no reference to the fixture.
  packages::RefreshSteps steps() {
    return {
        .discover = [home = home_apps(), system = system_apps()](const catalog::AppSpec& a) {
          return platform::discover(a, platform::AppFolders{.home = home, .system = system});
        },
        .check = [settings = settings_](const catalog::AppSpec& a) { return packages::check(a, settings); },
    };
  }

  // Every message until the channel closes (the thread has ended), waiting
  // at most `limit` in all.
  static std::vector<Work::AppChecked> drain(WorkReceiver& rx, std::chrono::seconds limit = 60s) {
    // The caller has to drop its own sender first; with one left, the channel stays open and this
    // fails at the limit.
    std::vector<Work::AppChecked> got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      host::Received<Work> r = rx.recv_until(deadline);
      // An empty result means closed or timed out; both return what has arrived, but the second
      // also fails the test.
      if (!r) {
        EXPECT_EQ(r.status, host::RecvStatus::Closed) << "the refresh thread did not end in time";
        return got;
      }
      Work::AppChecked* checked = std::get_if<Work::AppChecked>(&r.value->kind);
      EXPECT_NE(checked, nullptr) << "the refresh sends only AppChecked";
      if (checked) got.push_back(std::move(*checked));
    }
  }

  bundle_fixtures::TempFolder folder_;
  standin::CertificateAuthority ca_;
  standin::Server server_;
  standin::UpdateFeed feed_;
  packages::FeedSettings settings_;
};

TEST_F(Refresh, ReportsAllSixteenAppsInCatalogOrder) {
  feed_.publish("photo", release("1.4.0"));
  feed_.publish("audio", release("0.7.0"));
  feed_.publish("anything", release("0.6.1"));
  feed_.publish("grid", release("0.7.5"));  // below grid's minimum: refused
  // photo lies in the home folder, deck in the system one, and film is broken, so each kind of
  // discovery result turns up beside the thirteen apps that are absent.
  bundle_fixtures::write(home_apps(), bundle_fixtures::Bundle::for_app(app("photo"), "1.3.2"));
  bundle_fixtures::write(system_apps(), bundle_fixtures::Bundle::for_app(app("deck"), "0.8.0"));
  bundle_fixtures::Bundle thin = bundle_fixtures::Bundle::for_app(app("film"), "0.9.0");
  thin.raw_executable = bundle_fixtures::thin_mach_o();
  bundle_fixtures::write(home_apps(), thin);

  auto [tx, rx] = host::channel<Work>();
  std::size_t pending = 0;
  ASSERT_TRUE(packages::refresh(true, pending, tx, steps()));
  // The count jumps to 16 before any message has been read; the reader is the one to bring it
  // down.
  EXPECT_EQ(pending, 16u);
  tx = WorkSender();  // only the refresh thread holds a sender now

  const std::vector<Work::AppChecked> got = drain(rx);
  ASSERT_EQ(got.size(), 16u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const catalog::AppSpec& spec = catalog::APPS[i];
    const Work::AppChecked& m = got[i];
    SCOPED_TRACE(std::string(spec.id));
    EXPECT_EQ(m.app, spec.id);
    // Equal text would also hold for a copy. Equal addresses show that the view points into the
    // catalog, so it stays valid after the thread that sent it has ended.
    EXPECT_EQ(m.app.data(), spec.id.data()) << "the id is the catalog's own static text";

    const std::map<std::string_view, std::string> published = {
        {"photo", "1.4.0"}, {"audio", "0.7.0"}, {"anything", "0.6.1"}};
    // The map lists the feeds that must verify; grid was published too but is left out, as its
    // version is refused.
    if (auto it = published.find(spec.id); it != published.end()) {
      ASSERT_TRUE(m.release.ok()) << m.release.error();
      EXPECT_EQ(m.release.value().version, it->second);
      EXPECT_EQ(m.release.value().changelog, "What is new in " + it->second);
    } else if (spec.id == "grid") {
      ASSERT_FALSE(m.release.ok());
      EXPECT_EQ(m.release.error(), "This release predates mandatory employee authorization");
    } else {
      ASSERT_FALSE(m.release.ok());
      EXPECT_EQ(m.release.error(), "No verified package is published for this platform yet");
    }

    if (spec.id == "photo") {
      ASSERT_TRUE(m.installed.ok()) << m.installed.error();
      ASSERT_TRUE(m.installed.value().has_value());
      EXPECT_EQ(m.installed.value()->version, "1.3.2");
      EXPECT_EQ(m.installed.value()->executable, home_apps() / "Tovana Photo.app/Contents/MacOS/photovorn");
    } else if (spec.id == "deck") {
      ASSERT_TRUE(m.installed.ok()) << m.installed.error();
      ASSERT_TRUE(m.installed.value().has_value());
      EXPECT_EQ(m.installed.value()->version, "0.8.0");
      EXPECT_EQ(m.installed.value()->executable, system_apps() / "Tovana Deck.app/Contents/MacOS/deckvorn");
    } else if (spec.id == "film") {
      // A broken installation reports its message beside the release result.
      ASSERT_FALSE(m.installed.ok());
      EXPECT_EQ(m.installed.error(), "Expected a two-architecture universal executable");
    } else {
      ASSERT_TRUE(m.installed.ok()) << m.installed.error();
      // Not installed is a success with an empty value, which keeps it apart from a broken
      // installation.
      EXPECT_FALSE(m.installed.value().has_value());
    }
  }
  // One feed request per app, one after the other.
  EXPECT_EQ(server_.request_count(), 16u);
}

TEST_F(Refresh, NetworkDownStillReportsWhatIsOnDisk) {
  bundle_fixtures::write(home_apps(), bundle_fixtures::Bundle::for_app(app("cad"), "0.7.3"));
  // Stopping the server before the start makes each of the sixteen checks fail on the connection.
  server_.stop();

  auto [tx, rx] = host::channel<Work>();
  std::size_t pending = 0;
  ASSERT_TRUE(packages::refresh(true, pending, tx, steps()));
  tx = WorkSender();
  const std::vector<Work::AppChecked> got = drain(rx);
  ASSERT_EQ(got.size(), 16u);
  for (const Work::AppChecked& m : got) {
    SCOPED_TRACE(std::string(m.app));
    ASSERT_FALSE(m.release.ok());
    EXPECT_EQ(m.release.error(), "Cannot reach the Tovana release service");
    ASSERT_TRUE(m.installed.ok());
    // One comparison covers both sides: cad has to be found, and the other fifteen have to be
    // absent.
    EXPECT_EQ(m.installed.value().has_value(), m.app == "cad");
  }
}

// Steps that only count their calls, for the rules about when a refresh runs.
struct Counted {
  // Shared and atomic, because the lambdas from `steps` take copies of the pointers and may count
  // on the refresh thread while the test holds the object.
  std::shared_ptr<std::atomic<int>> discovered = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> checked = std::make_shared<std::atomic<int>>(0);

  packages::RefreshSteps steps() const {
    return {
        .discover = [n = discovered](const catalog::AppSpec&) -> packages::Result<std::optional<platform::InstalledApp>> {
          ++*n;
          return std::optional<platform::InstalledApp>{};
        },
        .check = [n = checked](const catalog::AppSpec&) -> packages::Result<packages::Release> {
          ++*n;
          return packages::fail("No verified package is published for this platform yet");
        },
    };
  }
};

TEST(RefreshRules, NothingWhileSignedOut) {
  Counted counted;
  auto [tx, rx] = host::channel<Work>();
  std::size_t pending = 0;
  EXPECT_FALSE(packages::refresh(false, pending, tx, counted.steps()));
  EXPECT_EQ(pending, 0u);
  tx = WorkSender();
  // No thread holds a sender: the channel is closed at once.
  EXPECT_EQ(rx.recv_timeout(0s).status, host::RecvStatus::Closed);
  EXPECT_EQ(*counted.discovered, 0);
}

TEST(RefreshRules, SecondCallWhileOneRunsDoesNothing) {
  Counted counted;
  auto [tx, rx] = host::channel<Work>();
  std::size_t pending = 0;
  EXPECT_TRUE(packages::refresh(true, pending, tx, counted.steps()));
  EXPECT_EQ(pending, 16u);
  // The count left at 16 by the first call is what holds the second one back, whether or not the
  // thread has finished by then.
  EXPECT_FALSE(packages::refresh(true, pending, tx, counted.steps()));
  EXPECT_EQ(pending, 16u);
  tx = WorkSender();

  int messages = 0;
  // Ends at the first receive without a message. A second thread would have shown up here as more
  // than 16.
  for (host::Received<Work> r = rx.recv_timeout(30s); r; r = rx.recv_timeout(30s)) ++messages;
  EXPECT_EQ(messages, 16);
  EXPECT_EQ(*counted.discovered, 16);
  EXPECT_EQ(*counted.checked, 16);

  // Once the interface side has counted the sixteen down, a new one starts.
  pending = 0;
  auto [tx2, rx2] = host::channel<Work>();
  EXPECT_TRUE(packages::refresh(true, pending, tx2, counted.steps()));
  tx2 = WorkSender();
  for (host::Received<Work> r = rx2.recv_timeout(30s); r; r = rx2.recv_timeout(30s)) {
  }
  // The counters run on across both refreshes: 16 + 16 = 32.
  EXPECT_EQ(*counted.checked, 32);
}

TEST(RefreshRules, StopsWhenTheInterfaceSideIsGone) {
  Counted counted;
  auto [tx, rx] = host::channel<Work>();
  // Replacing the receiver destroys the old one, so the first send fails.
  rx = WorkReceiver();
  // Called directly, not through `refresh`, the loop runs on this thread, and the counts are final
  // when it returns.
  packages::check_apps(tx, counted.steps());
  // The first app is checked, its message cannot be delivered, and nothing
  // more is done.
  EXPECT_EQ(*counted.discovered, 1);
  EXPECT_EQ(*counted.checked, 1);
}

TEST(RefreshRules, DiscoveryRunsBeforeTheFeedCheckOfEachApp) {
  // Captured by reference and unguarded, which holds because `check_apps` works on the calling
  // thread.
  std::vector<std::string> order;
  packages::RefreshSteps steps{
      .discover = [&order](const catalog::AppSpec& a) -> packages::Result<std::optional<platform::InstalledApp>> {
        order.push_back("discover " + std::string(a.id));
        // A failed discovery must not keep the feed check from running; the order below would then
        // be short of 32 entries.
        return packages::fail("Broken bundle");
      },
      .check = [&order](const catalog::AppSpec& a) -> packages::Result<packages::Release> {
        order.push_back("check " + std::string(a.id));
        return packages::fail("Cannot reach the Tovana release service");
      },
  };
  auto [tx, rx] = host::channel<Work>();
  packages::check_apps(tx, steps);
  ASSERT_EQ(order.size(), 32u);
  for (std::size_t i = 0; i < 16; ++i) {
    // App i takes entries 2i and 2i + 1: the third app, i = 2, has 4 and 5.
    EXPECT_EQ(order[2 * i], "discover " + std::string(catalog::APPS[i].id));
    EXPECT_EQ(order[2 * i + 1], "check " + std::string(catalog::APPS[i].id));
  }
  // Each failure travels in its own field.
  host::Received<Work> first = rx.try_recv();
  // All sixteen messages were queued before anybody read, so the first is there without waiting.
  ASSERT_TRUE(first);
  const auto& m = std::get<Work::AppChecked>(first.value->kind);
  EXPECT_EQ(m.installed.error(), "Broken bundle");
  EXPECT_EQ(m.release.error(), "Cannot reach the Tovana release service");
}

}  // namespace
