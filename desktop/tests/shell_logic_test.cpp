// The frame logic against fakes of the sign-in service, the job starters and
// the window: which sign-in states are shown, what every Work message does,
// the job slot, the pending count and launch, quitting and closing, and the
// repaint rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace {

using namespace shell_test;
using window::ViewportCommand;

// Flattens a state into one string so that a table row can check the kind and its payload with a
// single comparison: SignedIn for account emp-9 becomes "SignedIn emp-9". The "?" matches no
// expected text, so a state of another kind fails the row instead of passing unnoticed.
std::string describe(const auth::State& s) {
  if (s.is<auth::State::Checking>()) return "Checking";
  if (s.is<auth::State::SignedOut>()) return "SignedOut";
  if (const auto* p = s.get<auth::State::Pending>()) return "Pending " + p->user_code;
  if (const auto* i = s.get<auth::State::SignedIn>()) return "SignedIn " + i->account.id;
  if (const auto* f = s.get<auth::State::Failed>()) return "Failed " + f->message;
  return "?";
}

// --- Sign-in states -------------------------------------------------------

// The hub decodes its pictures on threads: the first frame may show the
// sign-in page, so its pictures (the first nine icons and the logo) are
// there from the start; the others (the rest of the icons, the Home
// picture) arrive while signed-out frames run, and every signed-in frame
// has them all.
TEST(Pictures, TheSignInPicturesFirstAndAllOfThemForTheFirstSignedInFrame) {
  // The keys every signed-in frame must have. The list also serves as an exact count below, so a
  // picture stored under a key outside it fails the test just as a lacking one does.
  std::vector<std::string> all = {"tovana-hub", "tovana-galaxy"};
  for (const catalog::AppSpec& app : catalog::APPS) all.emplace_back(app.id);
  auto has_all = [&all](const Desktop& d) {
    return std::all_of(all.begin(), all.end(), [&d](const std::string& key) { return d.textures.contains(key); });
  };
  {
    Shell s(ShellOptions{.decode_pictures = true});
    EXPECT_TRUE(s.d().textures.contains("tovana-hub"));
    // Checked before the test runs a frame of its own, so these keys cannot owe their presence to
    // pictures collected in later frames.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(s.d().textures.contains(catalog::APPS[i].id)) << i;
    // No sign-in report is sent in this block, so the remaining pictures have to arrive without an
    // account; the check after it confirms that the state did not change meanwhile.
    EXPECT_TRUE(s.frames_until([&] { return has_all(s.d()); }));
    EXPECT_FALSE(s.d().signed_in());
  }
  // The decoding threads may finish in a different order each time, so the sign-in races them five
  // times; one lucky run would prove little.
  for (int run = 0; run < 5; ++run) {
    Shell s(ShellOptions{.decode_pictures = true});
    // The report carries the generation read at this moment, because a report with another number
    // would be dropped and the sign-in would never show.
    s.signin.report(s.signin.generation->load(), signed_in_state("emp-1", "Somchai Jaidee"));
    // Stops at the first frame that is signed in, so the picture check below looks at exactly that
    // frame and not at a later one that had more time.
    ASSERT_TRUE(s.frames_until([&] { return s.d().signed_in(); }));
    EXPECT_TRUE(has_all(s.d())) << run;
    EXPECT_EQ(s.d().textures.size(), all.size());
  }
}

// Each command sent raises the generation by one, and a report counts only when its number equals
// the current one. After one command, reports numbered 0 (stale) and 2 (ahead) are both dropped,
// and only 1 is accepted.
TEST(SignInStates, OnlyStatesOfTheCurrentGenerationAreShown) {
  struct Row {
    const char* name;
    int commands;  // commands sent before the reports arrive
    std::vector<auth::Report> reports;
    std::string shown;
    bool waiting;
    // How often the approval page was opened. Each accepted Pending opens it once, so A and B
    // arriving in the same frame give 2, although only B is still shown afterwards.
    int approval_pages;
  };
  // In "current, then stale" one command moves the generation to 1. The Pending numbered 1 is
  // accepted, and the SignedIn numbered 0 is dropped although it arrives last: the number decides,
  // not the order of arrival.
  const std::vector<Row> rows = {
      {"start-up report", 0, {{0, signed_out_state()}}, "SignedOut", false, 0},
      {"stale, alone", 1, {{0, signed_in_state("old")}}, "Checking", true, 0},
      {"stale, then current", 1, {{0, signed_in_state("old")}, {1, signed_out_state()}}, "SignedOut", false, 0},
      {"current, then stale", 1, {{1, pending_state("NEW1-CODE")}, {0, signed_in_state("old")}}, "Pending NEW1-CODE",
       true, 1},
      {"ahead of the counter", 1, {{2, signed_in_state("ahead")}}, "Checking", true, 0},
      {"last accepted stays", 0, {{0, signed_out_state()}, {0, failed_state("boom")}}, "Failed boom", false, 0},
      {"two pendings open twice", 0, {{0, pending_state("A")}, {0, pending_state("B")}}, "Pending B", true, 2},
      {"stale pending opens nothing", 2, {{1, pending_state("OLD")}}, "Checking", true, 0},
      {"signed in", 0, {{0, signed_in_state("emp-9")}}, "SignedIn emp-9", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    // Sent before any report is queued, so that the generation has already moved on when the frame
    // reads the reports.
    for (int i = 0; i < row.commands; ++i) s.d().auth->send(auth::Command::BeginLogin);
    for (const auth::Report& r : row.reports) s.signin.report(r.first, r.second);
    // A single frame has to take all queued reports. If it took one per frame, the rows with two
    // reports would show the first state instead of the last.
    s.logic_frame();
    EXPECT_EQ(describe(s.d().auth_state), row.shown);
    EXPECT_EQ(s.d().waiting, row.waiting);
    EXPECT_EQ(static_cast<int>(s.calls->pairings.size()), row.approval_pages);
  }
}

TEST(SignInStates, PendingOpensItsApprovalAddressAndAFailureBecomesTheNotice) {
  Shell s;
  // The fake's answer to the attempt to open the page. It must be set before the frame, since the
  // frame that accepts the Pending opens the page at once.
  s.calls->pairing_error = "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้";
  s.signin.report(0, pending_state("WXYZ-1234", "https://signin.test/native-auth/approve?code=WXYZ-1234"));
  s.logic_frame();
  ASSERT_EQ(s.calls->pairings.size(), 1u);
  EXPECT_EQ(s.calls->pairings[0], "https://signin.test/native-auth/approve?code=WXYZ-1234");
  EXPECT_EQ(s.d().notice, "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้");
  EXPECT_EQ(describe(s.d().auth_state), "Pending WXYZ-1234");  // the pending sign-in stays
}

TEST(SignInStates, WithoutTheServiceTheFailureShowsFromTheFirstFrame) {
  // With no service there is nobody to report a state, so the failure has to be in place before
  // any frame runs; the checks up to the first frame cover that.
  Shell s(ShellOptions{.service = false});
  EXPECT_FALSE(s.d().auth.has_value());
  EXPECT_EQ(describe(s.d().auth_state), "Failed " + std::string(SIGN_IN_START_FAILED));
  EXPECT_FALSE(s.d().waiting);
  // A full frame rather than a logic frame, because the lookups below search for labels and inputs
  // that the page has drawn.
  s.frame();
  EXPECT_NE(s.harness.find(SIGN_IN_START_FAILED, "label"), nullptr);
  EXPECT_EQ(s.harness.find("", "input"), nullptr) << "no header while signed out";
  // Failed is a resting state: nothing is being waited for, so the slow rate applies.
  EXPECT_EQ(s.harness.next_frame_ms(), 1000);
}

TEST(SignInStates, SignedOutAreaAtOnceThenFastFramesWhileCheckingThenSlow) {
  // A service that has not answered yet: the state is Checking.
  Shell s;
  s.frame();
  EXPECT_NE(s.harness.find("กำลังตรวจสอบบัญชี…", "label"), nullptr);
  EXPECT_EQ(s.harness.find("", "input"), nullptr) << "no header while signed out";
  // The logic's own rate (the page's spinner turns faster while it shows).
  for (int i = 0; i < 3; ++i) {
    // Repeated because the next frame time has to be asked for again in every frame; a single
    // request would let the rate drop after the first one.
    s.logic_frame();
    EXPECT_EQ(s.harness.next_frame_ms(), 200);
  }
  s.signin.report(0, signed_out_state());
  s.frame();
  EXPECT_EQ(s.harness.next_frame_ms(), 1000);
}

// --- Repaint --------------------------------------------------------------

TEST(Repaint, FastWhileCheckingPendingOrAJobRunsElseOncePerSecond) {
  // Two independent reasons give the fast rate: a sign-in state that is still waiting, or a job in
  // the slot. The "signed out, job" row shows that the job alone is enough, without an account.
  struct Row {
    const char* name;
    std::optional<auth::State> report;  // none: no report yet (Checking)
    bool job;
    std::int64_t ms;
  };
  const std::vector<Row> rows = {
      {"checking", std::nullopt, false, 200},
      {"pending", pending_state(), false, 200},
      {"signed out", signed_out_state(), false, 1000},
      {"failed", failed_state("x"), false, 1000},
      {"signed in, idle", signed_in_state(), false, 1000},
      {"signed in, job", signed_in_state(), true, 200},
      {"signed out, job", signed_out_state(), true, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.d().font_check_started = true;  // no font check of its own
    // With the mark above, this keeps a signed-in frame from starting work of its own. A font
    // check would fill the job slot and turn the 1000 ms of the idle row into 200.
    s.d().refreshed = true;
    if (row.report) s.signin.report(0, *row.report);
    if (row.job) s.d().job = ActiveJob{"photo", "กำลังตรวจสอบรุ่น", 0, 0};
    s.logic_frame();
    EXPECT_EQ(s.harness.next_frame_ms(), row.ms);
  }
}

// --- Work messages --------------------------------------------------------

Work fonts_checked(packages::Result<bool> r) { return Work{Work::FontsChecked{std::move(r)}}; }
Work fonts_installed(packages::Result<tovana_fontpack::Installed> r) {
  return Work{Work::FontsInstalled{std::move(r)}};
}
// Carries two separate results, the release lookup and the local discovery. Either can fail alone,
// and the rows below rely on each being applied without regard to the other.
Work app_checked(std::string_view app, packages::Result<packages::Release> release,
                 packages::Result<std::optional<platform::InstalledApp>> installed) {
  return Work{Work::AppChecked{std::move(release), std::move(installed), app}};
}
Work phase(std::string_view app, std::string_view text) { return Work{Work::Phase{app, text}}; }
Work progress(std::string_view app, std::uint64_t done, std::uint64_t total) {
  return Work{Work::Progress{app, done, total}};
}
// An empty Status, written as {} in the rows below, is the success case; packages::fail gives the
// other.
Work app_installed(std::string_view app, packages::Status r) { return Work{Work::AppInstalled{std::move(r), app}}; }
Work app_launched(std::string_view app, packages::Status r) { return Work{Work::AppLaunched{std::move(r), app}}; }

// A successful discovery that found no app. This differs from a failed discovery: success with
// nothing clears the entry's installed app, while a failure leaves it as it was.
packages::Result<std::optional<platform::InstalledApp>> nothing_installed() {
  return std::optional<platform::InstalledApp>{};
}

// Sets only the version and leaves the other fields at their defaults; the checks on releases here
// compare nothing else.
packages::Release release(std::string version) {
  packages::Release r;
  r.version = std::move(version);
  return r;
}

// Returns the live entry, so that setup can change it in place. An unknown id throws, which makes
// a mistyped id fail the test instead of checking the wrong entry.
AppEntry& entry(Desktop& d, std::string_view id) {
  for (AppEntry& e : d.apps)
    if (e.spec.id == id) return e;
  throw std::runtime_error("no entry");
}

// Equal to the job that check_fonts() puts in the slot, phase text included; the job slot test
// below compares the two directly.
const ActiveJob FONT_JOB{"fontpack", "กำลังตรวจสอบฟอนต์", 0, 0};
const ActiveJob APP_JOB{"photo", "กำลังตรวจสอบรุ่น", 0, 0};

TEST(WorkMessages, EachKindHasItsEffect) {
  // Each row runs as setup, message, one frame, check. Setup usually starts from the opposite of
  // the expected value, so that a message without effect cannot pass.
  struct Row {
    const char* name;
    std::function<void(Desktop&, Calls&)> setup;
    std::function<Work()> message;
    std::function<void(Desktop&, Calls&)> check;
  };
  const std::vector<Row> rows = {
      {"fonts checked: in place",
       [](Desktop& d, Calls&) {
         d.job = FONT_JOB;
         // Starts false so that the true in the check can only come from the message.
         d.fonts_installed = false;
       },
       [] { return fonts_checked(true); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.job);
         EXPECT_TRUE(d.fonts_installed);
         EXPECT_FALSE(d.fonts_wanted);
         EXPECT_EQ(d.font_status, "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว");
       }},
      {"fonts checked: missing",
       [](Desktop& d, Calls&) {
         d.job = FONT_JOB;
         d.fonts_installed = true;
         d.font_check_started = true;
         // A missing pack leads to an install, so the hook is replaced by one that fails at once,
         // in case one is started.
         d.hooks.install_fonts = [](FontInstallReport&) -> packages::Result<tovana_fontpack::Installed> {
           return packages::fail("later");
         };
       },
       [] { return fonts_checked(false); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.fonts_installed);
         // Still set after the frame that applied the result: that frame only records the wish,
         // and the install starts in a later one.
         EXPECT_TRUE(d.fonts_wanted);
         EXPECT_EQ(d.font_status, "กำลังเตรียมติดตั้งชุดฟอนต์ไทย");
       }},
      {"fonts checked: failed",
       [](Desktop& d, Calls&) {
         d.job = FONT_JOB;
         d.fonts_installed = true;
         // A marker value. The failure may change the font status but must leave an earlier notice
         // alone.
         d.notice = "before";
       },
       [] { return fonts_checked(packages::fail("disk on fire")); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.job);
         EXPECT_FALSE(d.fonts_installed);
         EXPECT_FALSE(d.fonts_wanted);
         EXPECT_EQ(d.font_status, "ตรวจสอบชุดฟอนต์ไม่ได้ กรุณาลองใหม่");
         EXPECT_EQ(d.notice, "before") << "the error text is not shown";
       }},
      {"fonts installed: ok",
       [](Desktop& d, Calls&) {
         d.job = ActiveJob{"fontpack", "กำลังติดตั้งฟอนต์", 5, 9};
         d.fonts_installed = false;
       },
       [] { return fonts_installed(tovana_fontpack::Installed{"/fonts", 34, 259, false, true}); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.job);
         EXPECT_TRUE(d.fonts_installed);
         EXPECT_EQ(d.font_status, "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่");
         EXPECT_EQ(d.notice, "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่");
       }},
      {"fonts installed: failed keeps the installed flag",
       [](Desktop& d, Calls&) {
         d.job = ActiveJob{"fontpack", "กำลังดาวน์โหลด", 5, 9};
         // A failed or cancelled install says nothing about fonts that were already there. This
         // row and the next start from true and from false, which shows that the flag is left
         // alone and not set to a fixed value.
         d.fonts_installed = true;
       },
       [] { return fonts_installed(packages::fail("cancelled")); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.job);
         EXPECT_TRUE(d.fonts_installed);
         EXPECT_EQ(d.font_status, "ติดตั้งฟอนต์ไม่สำเร็จหรือยกเลิกแล้ว กรุณาลองใหม่");
         EXPECT_EQ(d.notice, "ติดตั้งฟอนต์ไม่สำเร็จหรือยกเลิกแล้ว กรุณาลองใหม่");
       }},
      {"fonts installed: failed keeps a clear flag clear",
       [](Desktop& d, Calls&) {
         d.job = ActiveJob{"fontpack", "กำลังดาวน์โหลด", 5, 9};
         d.fonts_installed = false;
       },
       [] { return fonts_installed(packages::fail("cancelled")); },
       [](Desktop& d, Calls&) { EXPECT_FALSE(d.fonts_installed); }},
      {"app checked: both found",
       [](Desktop& d, Calls&) {
         d.pending_checks = 16;
         // A leftover from an earlier check; a successful release lookup has to clear it, or the
         // card would keep an outdated failure.
         entry(d, "film").error = "old error";
       },
       [] { return app_checked("film", release("3.1.0"), std::optional(installed_app("3.0.0", "/a/film"))); },
       [](Desktop& d, Calls&) {
         EXPECT_EQ(d.pending_checks, 15u);
         const AppEntry& e = entry(d, "film");
         ASSERT_TRUE(e.installed);
         EXPECT_EQ(e.installed->version, "3.0.0");
         ASSERT_TRUE(e.release);
         EXPECT_EQ(e.release->version, "3.1.0");
         EXPECT_FALSE(e.error);
         EXPECT_FALSE(entry(d, "photo").installed) << "only the matching entry changes";
       }},
      {"app checked: not installed replaces what was there",
       [](Desktop& d, Calls&) { entry(d, "film").installed = installed_app(); },
       [] { return app_checked("film", release("3.1.0"), std::optional<platform::InstalledApp>{}); },
       [](Desktop& d, Calls&) { EXPECT_FALSE(entry(d, "film").installed); }},
      {"app checked: failed discovery keeps the installed app",
       [](Desktop& d, Calls&) { entry(d, "film").installed = installed_app("1.0.0"); },
       [] { return app_checked("film", release("3.1.0"), packages::fail("unreadable bundle")); },
       [](Desktop& d, Calls&) {
         const AppEntry& e = entry(d, "film");
         ASSERT_TRUE(e.installed);
         EXPECT_EQ(e.installed->version, "1.0.0");
         // The failed discovery does not hold back the other half of the message: the release is
         // stored, and the discovery's error does not become the entry's error.
         ASSERT_TRUE(e.release);
         EXPECT_FALSE(e.error);
       }},
      {"app checked: failed release check",
       [](Desktop& d, Calls&) { entry(d, "film").release = release("2.0.0"); },
       [] {
         return app_checked("film", packages::fail("Cannot reach the Tovana release service"), nothing_installed());
       },
       [](Desktop& d, Calls&) {
         const AppEntry& e = entry(d, "film");
         // The release 2.0.0 known before is dropped, not kept beside the error, so an entry has
         // either a release or an error after a check.
         EXPECT_FALSE(e.release);
         EXPECT_EQ(e.error, "Cannot reach the Tovana release service");
       }},
      {"phase: app and phase change, counts stay",
       [](Desktop& d, Calls&) { d.job = ActiveJob{"photo", "กำลังดาวน์โหลด", 700, 900}; },
       [] { return phase("photo", "กำลังติดตั้ง"); },
       [](Desktop& d, Calls&) { EXPECT_EQ(d.job, (ActiveJob{"photo", "กำลังติดตั้ง", 700, 900})); }},
      {"progress: the download's counts",
       [](Desktop& d, Calls&) { d.job = APP_JOB; },
       [] { return progress("photo", 65536, 1000000); },
       [](Desktop& d, Calls&) { EXPECT_EQ(d.job, (ActiveJob{"photo", "กำลังดาวน์โหลด", 65536, 1000000})); }},
      {"app installed: ok, rediscovered",
       [](Desktop& d, Calls& c) {
         d.job = ActiveJob{"vector", "กำลังติดตั้ง", 1, 1};
         // The fake's answer to the rediscovery that follows an install. The message carries no
         // version, so the 5.0.0 expected below can only come from here.
         c.discovery = std::optional(installed_app("5.0.0", "/a/vector"));
       },
       [] { return app_installed("vector", {}); },
       [](Desktop& d, Calls& c) {
         EXPECT_FALSE(d.job);
         EXPECT_EQ(d.notice, "ติดตั้งสำเร็จแล้ว");
         EXPECT_EQ(c.discovered, std::vector<std::string>{"vector"});
         ASSERT_TRUE(entry(d, "vector").installed);
         EXPECT_EQ(entry(d, "vector").installed->version, "5.0.0");
       }},
      {"app installed: failed, still rediscovered",
       [](Desktop& d, Calls& c) {
         d.job = ActiveJob{"vector", "กำลังติดตั้ง", 1, 1};
         entry(d, "vector").installed = installed_app("4.0.0");
         // The disk now holds nothing although the entry says 4.0.0. The entry must follow the
         // discovery even when the install failed, since a failed install may have changed what is
         // there.
         c.discovery = std::optional<platform::InstalledApp>{};
       },
       [] { return app_installed("vector", packages::fail("Package checksum or size does not match its signature")); },
       [](Desktop& d, Calls& c) {
         EXPECT_FALSE(d.job);
         EXPECT_EQ(d.notice, "ยังติดตั้งไม่สำเร็จ: Package checksum or size does not match its signature");
         EXPECT_EQ(c.discovered, std::vector<std::string>{"vector"});
         EXPECT_FALSE(entry(d, "vector").installed) << "the card shows what is on disk";
       }},
      {"app installed: failed rediscovery keeps the installed app",
       [](Desktop& d, Calls& c) {
         d.job = ActiveJob{"vector", "กำลังติดตั้ง", 1, 1};
         entry(d, "vector").installed = installed_app("4.0.0");
         // Here the discovery itself fails, so nothing new is known and the entry keeps 4.0.0, the
         // same rule as for a failed discovery in an app check.
         c.discovery = packages::fail("unreadable");
       },
       [] { return app_installed("vector", {}); },
       [](Desktop& d, Calls&) {
         ASSERT_TRUE(entry(d, "vector").installed);
         EXPECT_EQ(entry(d, "vector").installed->version, "4.0.0");
       }},
      {"app installed: unknown app shows the notice and rediscovers nothing",
       [](Desktop& d, Calls&) { d.job = APP_JOB; },
       [] { return app_installed("nothing", {}); },
       [](Desktop& d, Calls& c) {
         // The slot holds photo and the result names an id that is not in the catalog; the slot is
         // emptied all the same, and only the rediscovery is skipped for want of an entry.
         EXPECT_FALSE(d.job);
         EXPECT_EQ(d.notice, "ติดตั้งสำเร็จแล้ว");
         EXPECT_TRUE(c.discovered.empty());
       }},
      {"app launched: ok",
       [](Desktop& d, Calls&) { d.opening = "light"; },
       [] { return app_launched("light", {}); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.opening);
         // The notice uses the catalog's display name for the id "light". The next row shows the
         // general wording for an id that has no such name.
         EXPECT_EQ(d.notice, "เปิด Tovana Luma แล้ว");
       }},
      {"app launched: ok for an id outside the catalog",
       [](Desktop& d, Calls&) { d.opening = "light"; },
       [] { return app_launched("other", {}); },
       [](Desktop& d, Calls&) {
         EXPECT_EQ(d.opening, "light") << "another app's result leaves the opening app";
         EXPECT_EQ(d.notice, "เปิดแอปแล้ว");
       }},
      {"app launched: failed",
       [](Desktop& d, Calls&) { d.opening = "cad"; },
       [] { return app_launched("cad", packages::fail("Installed application changed; refresh the app list")); },
       [](Desktop& d, Calls&) {
         EXPECT_FALSE(d.opening);
         // The launch error is shown as it stands, without the lead-in that a failed install puts
         // before its error.
         EXPECT_EQ(d.notice, "Installed application changed; refresh the app list");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    // Comes before setup, so that setup overwrites whatever the font check and the refresh of the
    // sign-in left in the slot, the flags and the count.
    s.sign_in();
    row.setup(s.d(), *s.calls);
    s.send(row.message());
    s.logic_frame();
    row.check(s.d(), *s.calls);
  }
}

// Fifty-three messages are queued before one frame. Taking only one per frame would leave the
// counts at zero, and taking them in another order would leave an earlier progress value as the
// last.
TEST(WorkMessages, AllWaitingMessagesAreAppliedInOneFrameInOrder) {
  Shell s;
  s.sign_in();
  s.d().job = APP_JOB;
  // The two app checks at the end of the queue bring this from 3 to 1, which shows that the frame
  // got past all the progress messages.
  s.d().pending_checks = 3;
  s.send(phase("photo", "กำลังดาวน์โหลด"));
  for (std::uint64_t i = 1; i <= 50; ++i) s.send(progress("photo", i * 65536, 50 * 65536));
  s.send(app_checked("film", release("1.0.0"), nothing_installed()));
  s.send(app_checked("grid", release("1.0.0"), nothing_installed()));
  s.logic_frame();
  EXPECT_EQ(s.d().job, (ActiveJob{"photo", "กำลังดาวน์โหลด", 50 * 65536, 50 * 65536}));
  EXPECT_EQ(s.d().pending_checks, 1u);
}

// The job slot holds at most one job, and only that job's own result
// empties it; refresh and launch results never touch it.
TEST(JobSlot, EveryKindKeepsTheSlotInvariant) {
  struct Row {
    const char* name;
    std::optional<ActiveJob> before;
    std::function<Work()> message;
    std::optional<ActiveJob> after;
  };
  // Phase only edits a job that is there. If a late one could fill an empty slot, no result would
  // follow to clear it, and new jobs and quitting would stay blocked.
  const std::vector<Row> rows = {
      {"fonts checked empties", FONT_JOB, [] { return fonts_checked(true); }, std::nullopt},
      {"fonts installed empties", ActiveJob{"fontpack", "กำลังติดตั้งฟอนต์", 1, 2},
       [] { return fonts_installed(packages::fail("x")); }, std::nullopt},
      {"app installed empties", APP_JOB, [] { return app_installed("photo", {}); }, std::nullopt},
      {"app checked leaves the job", APP_JOB,
       [] { return app_checked("photo", release("1.0.0"), nothing_installed()); },
       APP_JOB},
      {"app launched leaves the job", APP_JOB, [] { return app_launched("film", {}); }, APP_JOB},
      {"app checked leaves an empty slot empty", std::nullopt,
       [] { return app_checked("photo", release("1.0.0"), nothing_installed()); }, std::nullopt},
      {"app launched leaves an empty slot empty", std::nullopt, [] { return app_launched("film", {}); }, std::nullopt},
      {"phase updates the job", ActiveJob{"photo", "กำลังดาวน์โหลด", 3, 4},
       [] { return phase("photo", "กำลังติดตั้ง"); }, ActiveJob{"photo", "กำลังติดตั้ง", 3, 4}},
      {"phase never takes an empty slot", std::nullopt, [] { return phase("photo", "กำลังติดตั้ง"); }, std::nullopt},
      {"progress sets the download", APP_JOB, [] { return progress("photo", 10, 20); },
       ActiveJob{"photo", "กำลังดาวน์โหลด", 10, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.sign_in();
    // Assigned after the sign-in and also when the row has no job, so each row starts from exactly
    // the slot it states.
    s.d().job = row.before;
    s.send(row.message());
    s.logic_frame();
    EXPECT_EQ(s.d().job, row.after);
  }
}

// Both starters share one guard: signed in and an empty slot. A refused start must leave no trace
// in the slot, the status text, the cancel flag or the started mark.
TEST(JobSlot, FontJobsStartOnlyWhenSignedInAndTheSlotIsEmpty) {
  struct Row {
    const char* name;
    bool signed_in;
    std::optional<ActiveJob> job;
    bool starts;
  };
  const std::vector<Row> rows = {
      {"signed in, empty slot", true, std::nullopt, true},
      {"signed in, app job", true, APP_JOB, false},
      {"signed out", false, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool install : {false, true}) {
      SCOPED_TRACE(install ? "install" : "check");
      Shell s;
      if (row.signed_in) s.sign_in();
      s.d().job = row.job;
      // The sign-in has already set this mark; clearing it makes visible whether the call below
      // sets it again.
      s.d().font_check_started = false;
      // Kept to compare which flag is in use, not its value. An install needs a flag of its own,
      // so that a cancellation meant for an earlier job cannot stop it.
      const CancelFlag flag_before = s.d().cancel;
      const std::string status_before = s.d().font_status;
      if (install)
        s.d().install_fonts();
      else
        s.d().check_fonts();
      if (!row.starts) {
        EXPECT_EQ(s.d().job, row.job);
        EXPECT_EQ(s.d().font_status, status_before);
        EXPECT_EQ(s.d().cancel, flag_before);
        // Has to stay false after a refusal: a mark set without a check running would keep the
        // check from being started later in this sign-in.
        EXPECT_FALSE(s.d().font_check_started);
        continue;
      }
      if (install) {
        // The total is in the slot from the start, before the thread has reported anything, so
        // later progress reports need to carry only the amount done.
        EXPECT_EQ(s.d().job, (ActiveJob{"fontpack", "กำลังดาวน์โหลด", 0, 21'381'901}));
        EXPECT_EQ(s.d().font_status, "กำลังเตรียมฟอนต์ไทย 34 ตระกูล…");
        EXPECT_NE(s.d().cancel, flag_before) << "a fresh cancel flag";
        EXPECT_FALSE(s.d().cancel->load());
      } else {
        EXPECT_EQ(s.d().job, FONT_JOB);
        EXPECT_EQ(s.d().font_status, "กำลังตรวจสอบชุดฟอนต์ไทย…");
        EXPECT_TRUE(s.d().font_check_started);
        // Only the install takes a new flag; the check leaves the current one in place.
        EXPECT_EQ(s.d().cancel, flag_before);
      }
      // The thread's result empties the slot again.
      EXPECT_TRUE(s.frames_until([&] { return !s.d().job; }));
    }
  }
}

TEST(FontJobs, TheInstallReportsProgressAndItsPhaseThenItsResult) {
  Shell s;
  s.sign_in();
  // Holds the install thread in its installing phase until the test lets go. Without it the result
  // could arrive in the same frame as the phase, and the phase would never be seen.
  std::promise<void> release_install;
  // Shared because a plain future can only be moved, while this one can be copied into the hook.
  std::shared_future<void> released = release_install.get_future().share();
  // Written on the install's thread and read by the test, hence atomic.
  std::atomic<bool> saw_cancel{false};
  s.d().hooks.install_fonts = [released, &saw_cancel](FontInstallReport& report)
      -> packages::Result<tovana_fontpack::Installed> {
    // Reports only the amount done. The slot supplies the total, so the job reads 10,690,950 of
    // 21,381,901, and the phase change that follows must keep both numbers.
    report.progress(10'690'950);
    report.installing();
    released.wait();
    saw_cancel = report.cancelled();
    // Returns success although cancellation was seen. The result decides what is shown, not the
    // flag, so the checks at the end expect installed fonts.
    return tovana_fontpack::Installed{"/fonts", 34, 259, false, true};
  };
  // Sets the wish directly, which skips the check that would normally lead to it.
  s.d().fonts_wanted = true;
  s.logic_frame();  // step 4 starts the install
  EXPECT_FALSE(s.d().fonts_wanted);
  ASSERT_TRUE(s.frames_until([&] { return s.d().job && s.d().job->phase == std::string_view("กำลังติดตั้งฟอนต์"); }));
  EXPECT_EQ(s.d().job, (ActiveJob{"fontpack", "กำลังติดตั้งฟอนต์", 10'690'950, 21'381'901}));
  // Must come before the promise is fulfilled: the thread reads the flag right after its wait, and
  // would otherwise be able to read it too early.
  s.d().cancel->store(true);  // the thread watches the flag it was given
  release_install.set_value();
  ASSERT_TRUE(s.frames_until([&] { return !s.d().job; }));
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(s.d().fonts_installed);
  EXPECT_EQ(s.d().notice, "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่");
}

TEST(FontJobs, EachSignInChecksTheFontsAndOnlyTheFirstRefreshes) {
  Shell s;
  // This hook does not count its calls, so the count of one expected later belongs to the second
  // sign-in alone.
  s.d().hooks.check_fonts = [] { return packages::Result<bool>(false); };
  s.sign_in();
  // The check found the pack missing: the install followed by itself.
  ASSERT_TRUE(s.frames_until([&] { return s.calls->font_installs == 1 && !s.d().job; }));
  EXPECT_EQ(s.calls->refreshes, 1);
  s.signin.report(0, signed_out_state());
  s.logic_frame();
  // Signing out clears the mark, and this is what lets the next sign-in check again. The refresh
  // has no such reset.
  EXPECT_FALSE(s.d().font_check_started);
  s.d().hooks.check_fonts = [c = s.calls] {
    // The hook runs on the job's thread while the test works with the same record, so it takes the
    // record's lock.
    std::lock_guard lock(c->mutex);
    ++c->font_checks;
    return packages::Result<bool>(true);
  };
  s.sign_in("emp-2", "Another");
  EXPECT_EQ(s.calls->font_checks.load(), 1) << "checked again after the new sign-in";
  EXPECT_EQ(s.calls->refreshes, 1) << "the first refresh happens once per run";
  EXPECT_TRUE(s.d().fonts_installed);
}

TEST(FontJobs, AFailedCheckIsNotRetriedInTheSameSignIn) {
  Shell s;
  s.d().hooks.check_fonts = [c = s.calls] {
    std::lock_guard lock(c->mutex);
    ++c->font_checks;
    return packages::Result<bool>(packages::fail("broken"));
  };
  s.sign_in();
  // Each of these frames is signed in with an empty slot and could start another check; the mark
  // left by the failed one must prevent it, or a lasting failure would repeat endlessly.
  for (int i = 0; i < 5; ++i) s.logic_frame();
  EXPECT_EQ(s.calls->font_checks.load(), 1);
  EXPECT_EQ(s.d().font_status, "ตรวจสอบชุดฟอนต์ไม่ได้ กรุณาลองใหม่");
}

// --- The pending count and the pending launch -----------------------------

TEST(PendingChecks, NeverBelowZero) {
  struct Row {
    std::size_t before;
    int messages;
    std::string_view app;
    std::size_t after;
  };
  // The count is unsigned, so taking one from zero would wrap to a huge number and the pending
  // launch would never come due. With 2 waiting and 5 messages it goes 2, 1, 0 and then stays at
  // 0. An id outside the catalog still counts: 3 becomes 2.
  const std::vector<Row> rows = {
      {16, 1, "photo", 15}, {1, 1, "photo", 0}, {0, 1, "photo", 0},
      {2, 5, "film", 0},    {3, 1, "zzz", 2},   {0, 3, "zzz", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.before << " - " << row.messages << " " << row.app);
    Shell s;
    s.sign_in();
    s.d().pending_checks = row.before;
    // The failed release lookup is deliberate: a check counts as finished whether it succeeded or
    // not.
    for (int i = 0; i < row.messages; ++i) s.send(app_checked(row.app, packages::fail("offline"), nothing_installed()));
    s.logic_frame();
    EXPECT_EQ(s.d().pending_checks, row.after);
  }
}

TEST(PendingLaunch, HandledOnceAfterTheSixteenthCheck) {
  struct Row {
    const char* name;
    std::optional<std::string_view> launch;
    bool installed;
    bool open;
    std::optional<std::string> notice;
    Page page;
  };
  // The launch waits for all sixteen checks, not just for its own app's. In the row for the
  // sixteenth id these coincide; in the photo row an early opening would be caught.
  const std::vector<Row> rows = {
      {"installed app opens", "photo", true, true, std::nullopt, Page::AllApps},
      {"missing app is named", "light", false, false, "กรุณาติดตั้ง Tovana Luma ก่อนเปิดใช้งาน", Page::AllApps},
      {"sixteenth catalog id", "anything", true, true, std::nullopt, Page::AllApps},
      {"no launch", std::nullopt, true, false, std::nullopt, Page::Home},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s(ShellOptions{.launch = row.launch});
    if (row.launch) {
      ASSERT_TRUE(s.d().launch);
      // Compares addresses, not characters: the stored id must point into the catalog, so that it
      // does not depend on the lifetime of the text that was passed in. The lookup may be
      // dereferenced because every launch id in the table is in the catalog.
      EXPECT_EQ(s.d().launch->data(), catalog::find(*row.launch)->id.data()) << "the catalog's own text";
    }
    s.sign_in();
    EXPECT_EQ(s.d().pending_checks, 16u);
    for (std::size_t i = 0; i < catalog::APPS.size(); ++i) {
      const catalog::AppSpec& app = catalog::APPS[i];
      std::optional<platform::InstalledApp> found;
      // Only the app to be launched is ever reported as installed, so an opening of any other app
      // would show up in the recorded calls.
      if (row.installed && row.launch && app.id == *row.launch)
        found = installed_app("7.0.0", "/a/" + std::string(app.id));
      // Every release lookup fails here, yet the app must open: a launch needs the installed app,
      // not the release service.
      s.send(app_checked(app.id, packages::fail("offline"), found));
      s.logic_frame();
      // The last round is left out because its frame is the one that handles the launch. With i =
      // 14, the fifteenth check, nothing may have happened yet.
      if (i + 1 < catalog::APPS.size()) {
        EXPECT_TRUE(s.calls->opens.empty()) << "opened before the sixteenth check";
        EXPECT_EQ(s.d().page, Page::Home);
      }
    }
    EXPECT_FALSE(s.d().launch) << "consumed";
    // Has to stop the row on a mismatch, because the lines below read the first element.
    ASSERT_EQ(s.calls->opens.size(), row.open ? 1u : 0u);
    if (row.open) {
      EXPECT_EQ(s.calls->opens[0].first, *row.launch);
      EXPECT_EQ(s.calls->opens[0].second.version, "7.0.0");
    }
    EXPECT_EQ(s.d().notice, row.notice);
    EXPECT_EQ(s.d().page, row.page);
    // Handled exactly once: a later refresh does not open it again.
    s.d().refresh();
    // A second full round brings the count to zero again, which is the same trigger as before;
    // only the emptied launch request keeps it from acting twice.
    for (const catalog::AppSpec& app : catalog::APPS)
      s.send(app_checked(app.id, packages::fail("offline"), nothing_installed()));
    s.logic_frame();
    EXPECT_EQ(s.calls->opens.size(), row.open ? 1u : 0u);
  }
}

TEST(PendingLaunch, WaitsForTheSignIn) {
  Shell s(ShellOptions{.launch = "photo"});
  s.signin.report(0, signed_out_state());
  for (int i = 0; i < 3; ++i) s.logic_frame();
  EXPECT_EQ(s.d().launch, "photo");
  // No refresh means no checks are on their way, so a count of zero before the sign-in must not be
  // taken for sixteen finished checks.
  EXPECT_EQ(s.calls->refreshes, 0);
  EXPECT_EQ(s.d().page, Page::Home);
}

// --- Quit and close -------------------------------------------------------

TEST(QuitAndClose, OnlyQuitWithoutAJobEndsTheProgram) {
  // A close ends the program only when quitting is set; otherwise it hides the window. A running
  // job refuses both, shows the waiting notice and clears quitting.
  struct Row {
    const char* name;
    bool job;
    std::function<void(Shell&)> act;
    bool ended;
    bool hidden;
    bool wait_notice;
    bool quitting;
  };
  auto close_button = [](Shell& s) {
    s.harness.press_close();
    s.logic_frame();
  };
  // Quitting takes two steps: the first frame handles the menu item and asks the window to close,
  // and the second meets that close with quitting set.
  auto quit = [](Shell& s) {
    s.click_menu("quit");
    s.logic_frame();
    s.logic_frame();  // the close that Quit asked for
  };
  auto close_item = [](Shell& s) {
    s.click_menu("close");
    s.logic_frame();
  };
  const std::vector<Row> rows = {
      {"close button, no job: hidden, runs on", false, close_button, false, true, false, false},
      {"close button, job: refused", true, close_button, false, false, true, false},
      {"Close Window, no job: hidden", false, close_item, false, true, false, false},
      {"Close Window, job: refused", true, close_item, false, false, true, false},
      {"Quit, no job: ends", false, quit, true, false, false, true},
      {"Quit, job: refused", true, quit, false, false, true, false},
      {"Quit again while a job runs clears quitting", true,
       [](Shell& s) {
         // Stands for an earlier Quit. If the refusal left it set, the next press of the close
         // button after the job would end the program instead of hiding the window.
         s.d().quitting = true;
         s.click_menu("quit");
         s.logic_frame();
       },
       false, false, true, false},
      {"quitting close while a job runs: refused, quitting cleared", true,
       [](Shell& s) {
         s.d().quitting = true;
         s.harness.press_close();
         s.logic_frame();
       },
       false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.sign_in();
    if (row.job) s.d().job = APP_JOB;
    row.act(s);
    EXPECT_EQ(s.harness.ended(), row.ended);
    EXPECT_EQ(s.harness.hidden(), row.hidden);
    // Compares for the waiting notice only; a row that expects none still passes when some other
    // notice is shown.
    EXPECT_EQ(s.d().notice == std::optional<std::string>(std::string(WAIT_FOR_JOB)), row.wait_notice);
    EXPECT_EQ(s.d().quitting, row.quitting);
    // A frame returns false once the program has ended, so this holds only for the rows that go
    // on.
    if (!row.ended) {
      EXPECT_TRUE(s.logic_frame()) << "the run loop goes on";
    }
  }
}

TEST(QuitAndClose, QuitDuringADownloadThenAfterTheResult) {
  Shell s;
  s.sign_in();
  s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 10, 100};
  s.click_menu("quit");
  s.logic_frame();
  // The second frame gives a close request the chance to take effect; with one frame alone, a
  // wrongly accepted Quit would not be noticed yet.
  s.logic_frame();
  EXPECT_FALSE(s.harness.ended());
  EXPECT_EQ(s.d().notice, WAIT_FOR_JOB);
  // A failed result frees the slot just as a successful one does, so the same Quit that was
  // refused before is accepted now.
  s.send(app_installed("photo", packages::fail("Download cancelled")));
  s.logic_frame();
  s.click_menu("quit");
  // Still true, because this frame only asks for the close; the next one carries it out and
  // reports the end.
  EXPECT_TRUE(s.logic_frame());
  EXPECT_FALSE(s.logic_frame()) << "the close goes through";
  EXPECT_TRUE(s.harness.ended());
}

TEST(QuitAndClose, HidingOffTheInterfaceThreadIsRefusedWithANotice) {
  Shell s;
  s.sign_in();
  s.harness.press_close();
  // The whole frame runs on another thread and is joined at once, so the test never touches the
  // shell at the same time. The refused hide must leave the window visible and must not turn into
  // an exit.
  std::thread([&] { s.logic_frame(); }).join();
  EXPECT_FALSE(s.harness.hidden());
  EXPECT_EQ(s.d().notice, NOT_MAIN_THREAD);
  EXPECT_FALSE(s.harness.ended());
}

}  // namespace
