// The desktop's font jobs against the stand-in sign-in and pack servers over
// real TLS: the install thread's download (its bounds, progress, texts and
// clean-up), its session check and cancel, and the whole jobs as the Desktop
// in the headless harness starts, shows and ends them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "font_jobs_support.h"
#include "host/io_error.h"
#include "shell_fixture.h"
#include "standin/font_pack.h"
#include "test_support.h"

namespace {

using namespace font_jobs_test;

// The Thai texts the Desktop is expected to show, compared letter for letter. PHASE_INSTALLING is
// checked twice: as the phase message that the install thread sends and as the phase of the
// Desktop's job. INSTALL_FAILED covers both a failure and a cancel, so tests that must tell them
// apart look at the install's own result instead.
constexpr std::string_view PHASE_INSTALLING = "กำลังติดตั้งฟอนต์";
constexpr std::string_view INSTALLED = "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่";
constexpr std::string_view INSTALL_FAILED = "ติดตั้งฟอนต์ไม่สำเร็จหรือยกเลิกแล้ว กรุณาลองใหม่";
constexpr std::string_view TRANSFER_TITLE = "กำลังเตรียมฟอนต์ไทย";
constexpr std::string_view CANCEL_BUTTON = "ยกเลิกการดาวน์โหลด";

// Makes a new flag per call, so a cancel in one run cannot reach another. With `set` true the job
// is cancelled before it starts.
CancelFlag fresh_flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

// Runs the install directly, without a Desktop. A test changes a copy of `env`, or what `world`
// serves and records, then compares the result, the messages, the requests and the folder left
// behind.
class FontJobs : public ::testing::Test {
 protected:
  // One stored session for the whole program: a device sign-in waits one
  // poll interval.
  static void SetUpTestSuite() {
    // The pointer is set before the first fixture object is built, because `world` takes its copy
    // of it during construction. DesktopFontJobs inherits this set-up, and googletest runs it for
    // that suite too.
    session = std::make_shared<signin_test::World>();
    sign_in(*session);
  }
  // Gives up the suite's hold on the sign-in world; a suite that follows builds its own in
  // SetUpTestSuite.
  static void TearDownTestSuite() { session.reset(); }

  struct Run {
    font_pack::Installation result;
    Sent sent;
  };

  // The install thread's work on this thread.
  static Run run(const font_pack::Environment& env, CancelFlag flag = fresh_flag()) {
    // The install runs to its end on the calling thread, so its messages are already queued when
    // `drain` reads them without waiting. The report gets a copy of `tx`; the flag is moved in,
    // and a test that wants to set it later has to keep its own copy.
    auto [tx, rx] = host::channel<Work>();
    FontInstallReport report(tx, std::move(flag));
    font_pack::Installation result = font_pack::install(report, env);
    return Run{std::move(result), drain(rx)};
  }

  // Folds success and failure into one string. An unexpected success then shows up as "installed"
  // in a failed comparison, and `error()` is not asked of a result that has none.
  static std::string text_of(const font_pack::Installation& r) { return r.ok() ? "installed" : r.error(); }

  static inline std::shared_ptr<signin_test::World> session;
  // The order of these members matters: `world` is built from `session`, and `env` is built from
  // `world`, sharing its library and pointing at its server and temporary folder.
  World world{session};
  font_pack::Environment env = world.environment();
};

TEST_F(FontJobs, DownloadsTheWholeArchiveWithOneProgressMessagePerPiece) {
  world.serve(standin::Reply{.body = archive_body()});
  const Run r = run(env);
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(r.result.value().path, Library::pack().path);

  std::vector<std::uint64_t> expected;
  // Progress is the running total after a piece of 65536 bytes: 65536, 131072 and so on, then the
  // exact size. The strict `<` keeps the full size out of the loop, so it is pushed once even if
  // it were a multiple of 65536.
  for (std::uint64_t done = 65536; done < font_pack::ARCHIVE_BYTES; done += 65536) expected.push_back(done);
  expected.push_back(font_pack::ARCHIVE_BYTES);
  EXPECT_EQ(r.sent.progress, expected);
  EXPECT_EQ(r.sent.phases, std::vector<std::string>{std::string(PHASE_INSTALLING)});
  EXPECT_EQ(r.sent.progress_before_phase, expected.size()) << "the phase follows the last piece";

  // The library got the whole archive as "fonts.zip" in a fresh folder of
  // the temporary folder, which is gone now.
  ASSERT_EQ(world.library->archives.size(), 1u);
  EXPECT_EQ(world.library->archives[0], sha256_hex(archive_body()));
  const fs::path archive = world.library->paths[0];
  EXPECT_EQ(archive.filename(), "fonts.zip");
  // The archive lies two levels down, as temp/<download folder>/fonts.zip, hence the parent of the
  // parent.
  EXPECT_EQ(archive.parent_path().parent_path(), world.temp.path());
  const std::string folder = archive.parent_path().filename().string();
  EXPECT_TRUE(folder.starts_with("tovana-font-download-")) << folder;
  // The folder's name is the prefix plus six more characters.
  EXPECT_EQ(folder.size(), std::string_view("tovana-font-download-").size() + 6);
  EXPECT_TRUE(world.leftovers().empty());

  // One plain GET of the pack's address, without a user agent of the hub's.
  const std::vector<standin::Received> requests = world.server.requests();
  // Counts the requests before the first one is looked at, and shows that the download was not
  // split or repeated.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/font-packs/tovana-google-thai-fonts-2026.11.09.1.zip");
  EXPECT_EQ(requests[0].header("host"), "fonts.test");
  EXPECT_EQ(requests[0].header("user-agent"), std::nullopt);
}

TEST_F(FontJobs, ALibraryRefusalIsTheJobsResult) {
  world.serve(standin::Reply{.body = archive_body()});
  // The recording library notes the archive before it answers with the refusal, so one archive is
  // still expected below although the install fails.
  world.library->refusal = "Font download checksum does not match";
  const Run r = run(env);
  EXPECT_EQ(text_of(r.result), "Font download checksum does not match");
  EXPECT_EQ(world.library->archives.size(), 1u);
  EXPECT_TRUE(world.leftovers().empty());
}

// The pack's address answers wrongly in one way.
struct BadAnswer {
  const char* name;
  // Builds the reply when its case runs, so the archive-sized bodies are not all held at once.
  std::function<standin::Reply()> reply;
  std::string_view text;
};

TEST_F(FontJobs, WrongAnswersEndWithTheirTextAndLeaveNothing) {
  const std::string& body = archive_body();
  // Size errors come in pairs, with a declared length and chunked, because the length is known
  // from the head in one and has to be counted in the other; both must end with the same text. A
  // body that breaks off after 1,000,000 bytes has a text of its own, apart from a complete body
  // that is too short.
  const std::vector<BadAnswer> cases = {
      {"one byte too many", [&] { return standin::Reply{.body = body + "x"}; }, font_pack::TOO_LARGE},
      {"one byte too many, without a declared length",
       [&] { return standin::Reply{.body = body + "x", .chunked = true}; }, font_pack::TOO_LARGE},
      {"one byte too few", [&] { return standin::Reply{.body = body.substr(0, body.size() - 1)}; },
       font_pack::TOO_SHORT},
      {"one byte too few, without a declared length",
       [&] { return standin::Reply{.body = body.substr(0, body.size() - 1), .chunked = true}; },
       font_pack::TOO_SHORT},
      {"an empty body", [] { return standin::Reply{}; }, font_pack::TOO_SHORT},
      {"the connection closed in the body", [&] { return standin::Reply{.body = body, .close_after = 1'000'000}; },
       font_pack::BODY_FAILED},
      {"not found", [] { return standin::Reply{.status = 404, .body = "no such pack"}; }, font_pack::REFUSED},
      {"a redirect is not followed",
       [] {
         return standin::Reply{.status = 302, .headers = {{"Location", "https://fonts.test/elsewhere.zip"}}};
       },
       font_pack::REFUSED},
      {"a partial answer", [&] { return standin::Reply{.status = 206, .body = body}; }, font_pack::REFUSED},
  };
  // The redirect's target holds a good archive. If the redirect were followed, the install would
  // succeed and a second request would be counted, so the case would fail visibly.
  world.server.reply("GET", "/elsewhere.zip", standin::Reply{.body = body});
  for (const BadAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server whose count keeps growing, so the count is taken before the run
    // and compared with one more.
    const std::size_t before = world.server.request_count();
    world.serve(c.reply());
    const Run r = run(env);
    EXPECT_EQ(text_of(r.result), c.text);
    EXPECT_TRUE(world.library->archives.empty()) << "nothing reached the library";
    EXPECT_TRUE(r.sent.phases.empty());
    EXPECT_TRUE(world.leftovers().empty());
    EXPECT_EQ(world.server.request_count(), before + 1) << "one request, never a second one";
    // Also holds for the bodies with a byte too many: the surplus byte must not appear in the
    // progress.
    for (std::uint64_t done : r.sent.progress) EXPECT_LE(done, font_pack::ARCHIVE_BYTES);
  }
}

TEST_F(FontJobs, TransportFailuresBeforeAnAnswer) {
  // A server that the trust roots do not lead to.
  standin::CertificateAuthority stranger;
  // Only the trust roots differ from the working environment, so the failure comes from the
  // certificate check and not from the address or the reply.
  font_pack::Environment untrusted = env;
  untrusted.trust_roots_pem = stranger.certificate_pem();
  world.serve(standin::Reply{.body = archive_body()});
  EXPECT_EQ(text_of(run(untrusted).result), font_pack::REQUEST_FAILED);

  // Nobody listening.
  std::string refused_route;
  {
    // The route is taken while the server lives and kept after the block ends. It then names a
    // port where the server has stopped listening, and the connection fails before TLS begins.
    standin::Server gone(session->ca.issue(standin::default_server_names()));
    refused_route = gone.connect_to(FONT_HOST);
  }
  font_pack::Environment closed = env;
  closed.connect_to = {refused_route};
  EXPECT_EQ(text_of(run(closed).result), font_pack::REQUEST_FAILED);

  EXPECT_TRUE(world.library->archives.empty());
  EXPECT_TRUE(world.leftovers().empty());
}

TEST_F(FontJobs, TheSessionIsCheckedBeforeAnythingIsMade) {
  // A good archive is on offer although no run here should ask for it. A run that skipped its
  // session check would download it and be counted at the end.
  world.serve(standin::Reply{.body = archive_body()});
  // Nothing stored.
  auto nobody = std::make_shared<signin_test::World>();
  // This copy differs from `env` only in its sign-in settings, which belong to a world where
  // nobody signed in.
  font_pack::Environment signed_out = env;
  signed_out.signin = nobody->settings;
  EXPECT_EQ(text_of(run(signed_out).result), font_pack::NO_SESSION);
  // The store cannot be read.
  auto broken = std::make_shared<signin_test::World>();
  // A store that fails to load is told apart from an empty one: SESSION_FAILED here, NO_SESSION
  // above.
  broken->store->fail(host::MemoryCredentialStore::Operation::load, host::CredentialError::unusable);
  font_pack::Environment unreadable = env;
  unreadable.signin = broken->settings;
  EXPECT_EQ(text_of(run(unreadable).result), font_pack::SESSION_FAILED);
  // Cancelled before the download: the session is checked, nothing else.
  EXPECT_EQ(text_of(run(env, fresh_flag(true)).result), font_pack::CANCELLED);

  // One count covers the three runs above: neither a missing session, an unreadable store nor an
  // early cancel reached the pack server.
  EXPECT_EQ(world.server.request_count(), 0u);
  EXPECT_TRUE(world.leftovers().empty());
}

// The process's file size limit stands in for a full disk.
class FileSizeLimit {
 public:
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. The signal is
  // therefore ignored before the limit is lowered, and the write fails with EFBIG instead. Only
  // the soft limit changes: an unprivileged process may raise that again up to the hard limit, but
  // could not restore a lowered hard limit.
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Undoes the constructor in reverse, so the signal stays ignored for as long as the low limit is
  // in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  // A copy would restore the old limit when it died, while the first object was still meant to
  // hold the low one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(FontJobs, FileSystemFailuresEndWithTheSystemsText) {
  world.serve(standin::Reply{.body = archive_body()});
  // No temporary folder to make the download folder in.
  font_pack::Environment missing = env;
  // The download folder is made before the request is sent: with no parent folder the run ends
  // with ENOENT and the server sees nothing.
  missing.temp = world.temp.path() / "missing";
  EXPECT_EQ(text_of(run(missing).result), host::io_error_text(ENOENT));
  EXPECT_EQ(world.server.request_count(), 0u);

  // The file cannot grow past 1 MiB.
  Run r = [&] {
    // The limit holds for the whole process, so the lambda keeps it around this one run and lifts
    // it before the checks. 1 << 20 is 1,048,576 bytes, or 16 pieces of 65536.
    const FileSizeLimit limit(1 << 20);
    return run(env);
  }();
  EXPECT_EQ(text_of(r.result), host::io_error_text(EFBIG));
  ASSERT_FALSE(r.sent.progress.empty());
  // A piece whose write failed must not be reported, so the last value can be at most that of the
  // sixteenth piece.
  EXPECT_LE(r.sent.progress.back(), std::uint64_t{1} << 20) << "progress counts only what was written";
  EXPECT_TRUE(world.library->archives.empty());
  EXPECT_TRUE(world.leftovers().empty());
}

TEST_F(FontJobs, ACancelWhileTheServerIsSilentEndsTheDownloadAtOnce) {
  struct Stalled {
    const char* name;
    std::optional<std::size_t> after;  // none: before the answer's head
  };
  // The second stall comes after 3 * 65536 + 100 = 196708 bytes. Three whole pieces can be
  // reported, up to 196608; the 100 bytes beyond them do not fill a piece and stay unreported.
  for (const Stalled& c : {Stalled{"before the head", std::nullopt}, Stalled{"in the body", 3 * 65536 + 100}}) {
    SCOPED_TRACE(c.name);
    World quiet(session);  // a server of its own, with nothing stalled yet
    const font_pack::Environment e = quiet.environment();
    auto gate = std::make_shared<standin::Gate>();
    quiet.serve(standin::Reply{.body = archive_body(), .stall = standin::Stall{gate, c.after}});
    const CancelFlag flag = fresh_flag();
    auto [tx, rx] = host::channel<Work>();
    // The job borrows `e` and `flag`, which are declared before it and so outlive it: the future
    // of std::async waits for its thread when destroyed, even if an assertion leaves the loop
    // early. The sender moves into the job.
    auto job = std::async(std::launch::async, [&e, &flag, tx = std::move(tx)]() mutable {
      FontInstallReport report(std::move(tx), flag);
      return font_pack::install(report, e);
    });
    // Waits until the server really is silent, so that the cancel meets a stalled transfer and not
    // one still starting.
    ASSERT_TRUE(quiet.server.wait_for_stalled(1, 30s));
    // What came before the stall has been written and reported.
    std::vector<std::uint64_t> progress;
    // Takes exactly three messages, waiting for each. Without a stall position there is nothing to
    // wait for and the loop is skipped.
    while (c.after && progress.size() < 3) {
      auto message = rx.recv_timeout(30s);
      ASSERT_TRUE(message);
      progress.push_back(std::get<Work::Progress>(message.value->kind).done);
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    flag->store(true);
    ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
    // The transfer looks at the flag many times a second; unheeded, the
    // stall would last to the download's 180 s limit. 10 s is room that a
    // loaded machine does not use up.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
    const font_pack::Installation result = job.get();
    EXPECT_EQ(text_of(result), font_pack::CANCELLED);
    const std::vector<std::uint64_t> before_stall = {65536, 131072, 196608};
    EXPECT_EQ(progress, c.after ? before_stall : std::vector<std::uint64_t>{});
    // The job has ended by now, so an empty channel means that nothing was sent after those three
    // pieces.
    EXPECT_TRUE(drain(rx).progress.empty()) << "nothing more after the stall";
    EXPECT_TRUE(quiet.library->archives.empty());
    EXPECT_TRUE(quiet.leftovers().empty());
    // Lets the held reply go on before `quiet` and its server are destroyed at the end of the
    // pass.
    gate->open();
  }
}

// The families that fontconfig lists from files below `folder`.
std::set<std::string> listed_families(const fs::path& folder) {
  // A set, because a family with several files is listed once per file but should count once.
  std::set<std::string> families;
  // The doubled backslashes leave \t and \n for fc-list itself to turn into a tab and a line end.
  // family[0] takes the first name of a font that has several. The child inherits the environment,
  // so the caller's XDG_DATA_HOME decides which fonts it sees.
  FILE* out = ::popen("fc-list --format '%{file}\\t%{family[0]}\\n' 2>/dev/null", "r");
  // If the command cannot be started the set is empty, which the caller notices through the number
  // of families.
  if (out == nullptr) return families;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  ::pclose(out);
  // Takes one line per pass, also a last line without a line end. From "/data/fonts/a.ttf<tab>Some
  // Family" it keeps "Some Family" when the folder is "/data/fonts".
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    // The added slash keeps a neighbour such as "/data/fonts-old" from matching "/data/fonts". The
    // comparison is plain text, so `folder` has to be written as fontconfig writes it; the caller
    // passes a canonical path.
    if (tab != std::string::npos && line.starts_with(folder.string() + "/")) families.insert(line.substr(tab + 1));
  }
  return families;
}

// The program's own library and font folder: the stand-in pack, served by
// the stand-in maker's route, lands in the data home of this test.
TEST_F(FontJobs, TheStandInPackIsInstalledIntoTheFontFolderAndListedByFontconfig) {
  const fs::path data = world.temp.path() / "data";
  // Both variables are set before the first check and stay set until the test ends, so the library
  // and fc-list look at the same private data home and the user's own fonts and cache are left
  // alone.
  const host_test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  const host_test::ScopedEnv cache_home("XDG_CACHE_HOME", (world.temp.path() / "cache").string());
  const standin::FontPack pack = standin::FontPack::from_file(TOVANA_STANDIN_FONT_PACK);
  world.server.add(pack.routes());
  font_pack::Environment library = env;
  library.installed_status = nullptr;
  library.install = nullptr;
  // Scratch space of the download apart from the font folder.
  const fs::path scratch = world.temp.path() / "scratch";
  // The folder has to exist beforehand, since an install into a missing temporary folder ends with
  // ENOENT. Keeping it apart from `data` lets the test demand that it is empty afterwards.
  fs::create_directories(scratch);
  library.temp = scratch;

  const packages::Result<bool> before = font_pack::check(library);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(before.value());

  const Run r = run(library);
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  EXPECT_EQ(r.result.value().path, fs::canonical(data / "fonts") / "TovanaThai-2026.11.09.1");
  EXPECT_FALSE(r.result.value().already);
  EXPECT_TRUE(r.result.value().complete);
  EXPECT_EQ(r.sent.progress.back(), font_pack::ARCHIVE_BYTES);
  EXPECT_TRUE(fs::is_empty(scratch)) << "the download is gone";

  const packages::Result<bool> after = font_pack::check(library);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after.value());

  const std::set<std::string> families = listed_families(fs::canonical(data / "fonts"));
  // 34 distinct family names, not font files.
  EXPECT_EQ(families.size(), 34u);
  for (const char* family : {"Tovana Stand-in Anuphan", "Tovana Stand-in Noto Sans Thai", "Tovana Stand-in Trirong"})
    EXPECT_EQ(families.count(family), 1u) << family;
}

// --- The jobs in the Desktop -----------------------------------------------

// A Desktop whose font jobs run the real thread work against the world;
// every result the install thread gave is kept.
class DesktopFontJobs : public FontJobs {
 protected:
  void SetUp() override {
    // The hooks keep copies of `env` and of the shared pointer to `texts`, so they do not reach
    // back into the fixture from a job thread.
    shell.d().hooks.check_fonts = [e = env] { return font_pack::check(e); };
    shell.d().hooks.install_fonts = [e = env, texts = texts](FontInstallReport& report) {
      font_pack::Installation result = font_pack::install(report, e);
      // The text is stored before the result is handed on. Once the Desktop has dropped its job,
      // `thread_texts` therefore already holds that job's outcome.
      std::lock_guard lock(texts->mutex);
      texts->list.push_back(result.ok() ? "installed" : result.error());
      return result;
    };
  }

  // Only tells the Desktop that someone is signed in, under the generation now in force. The
  // session that the install checks is a separate one, held by the sign-in world in `env`.
  void sign_in_desktop() { shell.signin.report(shell.signin.generation->load(), shell_test::signed_in_state()); }

  // Whole frames until `done` holds, at most `limit`.
  template <class F>
  bool frames_until(F done, std::chrono::seconds limit = 60s) {
    // Draws a frame before it tests `done`, since the Desktop takes in the job's messages in its
    // frames. The short sleep leaves time to the job and server threads; running out of time
    // returns false for the caller to assert.
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      shell.frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  std::vector<std::string> thread_texts() {
    // The install thread may be adding a text meanwhile, so the list is copied under the lock.
    std::lock_guard lock(texts->mutex);
    return texts->list;
  }

  struct Texts {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  std::shared_ptr<Texts> texts = std::make_shared<Texts>();
  // Declared last and so destroyed first, before `texts` and before the world in the base class
  // that a running job would still use.
  shell_test::Shell shell;
};

TEST_F(DesktopFontJobs, TheFirstSignInInstallsAMissingPackWithProgress) {
  constexpr std::uint64_t before_stall = 3 * 65536;
  auto gate = std::make_shared<standin::Gate>();
  world.serve(standin::Reply{.body = archive_body(), .stall = standin::Stall{gate, before_stall + 100}});
  // Holds the job in its installing phase until the test has looked at it. If an assertion ends
  // the test first, the promise is destroyed unfulfilled, which also makes the future ready;
  // `wait` then returns and the job thread is not stuck.
  std::promise<void> release_install;
  std::shared_future<void> install_held = release_install.get_future().share();
  font_pack::Environment held = env;
  held.install = [inner = env.install, install_held](const fs::path& archive) {
    install_held.wait();
    return inner(archive);
  };
  // Replaces the hook from SetUp, so this test's result is not added to `texts`.
  shell.d().hooks.install_fonts = [held](FontInstallReport& report) { return font_pack::install(report, held); };

  sign_in_desktop();
  // The check finds no pack; the install starts by itself and shows its
  // progress in the transfer window.
  ASSERT_TRUE(frames_until([&] { return shell.d().job && shell.d().job->done == before_stall; }));
  EXPECT_EQ(shell.d().job, (ActiveJob{"fontpack", "กำลังดาวน์โหลด", before_stall, font_pack::ARCHIVE_BYTES}));
  EXPECT_EQ(shell.d().font_status, "กำลังเตรียมฟอนต์ไทย 34 ตระกูล…");
  // The wait ended on the job's state; one more frame draws the window from it before the widgets
  // are searched.
  shell.frame();
  EXPECT_NE(shell.harness.find(TRANSFER_TITLE, "window"), nullptr);
  EXPECT_NE(shell.harness.find(frame::transfer_line(before_stall, font_pack::ARCHIVE_BYTES), "label"), nullptr);

  // Once downloaded, the window goes while the library installs; quitting
  // is refused meanwhile.
  gate->open();
  ASSERT_TRUE(frames_until([&] { return shell.d().job && shell.d().job->phase == PHASE_INSTALLING; }));
  EXPECT_EQ(shell.d().job->done, font_pack::ARCHIVE_BYTES);
  shell.frame();
  EXPECT_EQ(shell.harness.find(TRANSFER_TITLE, "window"), nullptr);
  shell.click_menu("quit");
  shell.logic_frame();
  shell.logic_frame();
  EXPECT_FALSE(shell.harness.ended());
  EXPECT_EQ(shell.d().notice, WAIT_FOR_JOB);

  // Lets the waiting install call go through to the recording library, which then reports success.
  release_install.set_value();
  ASSERT_TRUE(frames_until([&] { return !shell.d().job; }));
  EXPECT_TRUE(shell.d().fonts_installed);
  EXPECT_EQ(shell.d().font_status, INSTALLED);
  EXPECT_EQ(shell.d().notice, INSTALLED);
  EXPECT_EQ(world.library->archives, std::vector<std::string>{sha256_hex(archive_body())});
  EXPECT_TRUE(world.leftovers().empty());
}

// The whole story with the program's own library and the stand-in maker's
// pack: the first sign-in installs the pack with progress, and the check of
// a later sign-in finds it intact.
TEST_F(DesktopFontJobs, TheFirstSignInInstallsTheStandInPackAndALaterCheckFindsIt) {
  const fs::path data = world.temp.path() / "data";
  const host_test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  const host_test::ScopedEnv cache_home("XDG_CACHE_HOME", (world.temp.path() / "cache").string());
  standin::FontPack pack = standin::FontPack::from_file(TOVANA_STANDIN_FONT_PACK);
  world.server.add(pack.routes());
  auto gate = std::make_shared<standin::Gate>();
  // Stalls after 131172 bytes, so the Desktop rests at two whole pieces, 131072, while the window
  // is examined.
  pack.behave({.stall = standin::Stall{gate, std::size_t{2 * 65536 + 100}}});
  font_pack::Environment library = env;
  library.installed_status = nullptr;
  library.install = nullptr;
  // The hooks have to be replaced before the sign-in, because that is what starts the check and
  // then the install.
  shell.d().hooks.check_fonts = [library] { return font_pack::check(library); };
  shell.d().hooks.install_fonts = [library](FontInstallReport& report) { return font_pack::install(report, library); };

  sign_in_desktop();
  ASSERT_TRUE(frames_until([&] { return shell.d().job && shell.d().job->done == 2 * 65536; }));
  shell.frame();
  EXPECT_NE(shell.harness.find(TRANSFER_TITLE, "window"), nullptr);
  gate->open();
  ASSERT_TRUE(frames_until([&] { return !shell.d().job; }, 120s));
  EXPECT_EQ(shell.d().font_status, INSTALLED);
  EXPECT_TRUE(shell.d().fonts_installed);
  EXPECT_TRUE(fs::is_directory(data / "fonts" / "TovanaThai-2026.11.09.1"));

  // Signed out and in again: the check runs again and finds the pack.
  shell.signin.report(shell.signin.generation->load(), shell_test::signed_out_state());
  shell.frame();
  EXPECT_FALSE(shell.d().font_check_started);
  sign_in_desktop();
  // Both conditions are needed: right after the sign-in there is no job yet, and the wait would
  // end before the check had begun.
  ASSERT_TRUE(frames_until([&] { return shell.d().font_check_started && !shell.d().job; }, 120s));
  EXPECT_EQ(shell.d().font_status, "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว");
  ASSERT_TRUE(shell.harness.click(shell.d(), "บัญชี", "button"));
  shell.frame();
  EXPECT_NE(shell.harness.find("ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว", "label"), nullptr);
  const window::WidgetRecord* check = shell.harness.find("ตรวจสอบฟอนต์ไทย", "button");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->enabled);
  // The second sign-in was answered by what lies on disk, without another download.
  EXPECT_EQ(pack.served(), 1u) << "downloaded once";
}

TEST_F(DesktopFontJobs, TheCancelButtonEndsAStalledDownloadAndNothingRetries) {
  auto gate = std::make_shared<standin::Gate>();
  world.serve(standin::Reply{.body = archive_body(), .stall = standin::Stall{gate, std::size_t{65536 + 100}}});
  sign_in_desktop();
  ASSERT_TRUE(frames_until([&] { return shell.d().job && shell.d().job->done == 65536; }));
  ASSERT_TRUE(world.server.wait_for_stalled(1, 30s));
  shell.frame();
  ASSERT_TRUE(shell.harness.click(shell.d(), CANCEL_BUTTON, "button"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(frames_until([&] { return !shell.d().job; }, 30s));
  // Far sooner than the download's 180 s limit, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
  // The notice would read the same for a failure, so the thread's own text shows that this was a
  // cancel.
  EXPECT_EQ(thread_texts(), std::vector<std::string>{std::string(font_pack::CANCELLED)});
  EXPECT_EQ(shell.d().notice, INSTALL_FAILED);
  EXPECT_EQ(shell.d().font_status, INSTALL_FAILED);
  EXPECT_FALSE(shell.d().fonts_installed);
  EXPECT_TRUE(world.leftovers().empty());
  // No second attempt by itself.
  for (int i = 0; i < 20; ++i) shell.frame();
  EXPECT_FALSE(shell.d().job);
  EXPECT_EQ(world.server.request_count(), 1u);
  gate->open();
}

TEST_F(DesktopFontJobs, SigningOutDuringTheDownloadCancelsIt) {
  auto gate = std::make_shared<standin::Gate>();
  world.serve(standin::Reply{.body = archive_body(), .stall = standin::Stall{gate, std::size_t{65536 + 100}}});
  sign_in_desktop();
  ASSERT_TRUE(frames_until([&] { return shell.d().job && shell.d().job->done == 65536; }));
  ASSERT_TRUE(shell.harness.click(shell.d(), "บัญชี", "button"));
  shell.frame();
  ASSERT_TRUE(shell.harness.click(shell.d(), "ออกจากระบบแอปนี้", "button"));
  // The Desktop counts as signed out at once, while the download thread may still be winding down;
  // the wait below is for that job.
  EXPECT_FALSE(shell.d().signed_in());
  ASSERT_TRUE(frames_until([&] { return !shell.d().job; }, 30s));
  EXPECT_EQ(thread_texts(), std::vector<std::string>{std::string(font_pack::CANCELLED)});
  EXPECT_EQ(shell.d().notice, INSTALL_FAILED);
  EXPECT_FALSE(shell.d().font_check_started) << "the next sign-in checks again";
  EXPECT_TRUE(world.leftovers().empty());
  EXPECT_TRUE(world.library->archives.empty());
  gate->open();
}

TEST_F(DesktopFontJobs, WhatTheCheckFindsDecidesWhetherToInstall) {
  struct Case {
    const char* name;
    // The two answers that must not lead to an install: a pack that is there and a check that
    // failed. An empty optional, meaning no pack, is the recording library's default and starts
    // the install in the tests above.
    font_pack::Status status;
    std::string_view font_status;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"the pack in place", std::optional<tovana_fontpack::Installed>{Library::pack()},
       "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว", true},
      {"the pack damaged", packages::fail("Installed font pack is incomplete"),
       "ตรวจสอบชุดฟอนต์ไม่ได้ กรุณาลองใหม่", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Desktop per case, since the fonts' state and the started check would otherwise carry
    // over from the case before.
    shell_test::Shell s;
    font_pack::Environment e = env;
    e.installed_status = [status = c.status] { return status; };
    s.d().hooks.check_fonts = [e] { return font_pack::check(e); };
    s.d().hooks.install_fonts = [e](FontInstallReport& report) { return font_pack::install(report, e); };
    s.signin.report(s.signin.generation->load(), shell_test::signed_in_state());
    ASSERT_TRUE(s.frames_until([&] { return s.d().font_check_started && !s.d().job; }));
    // Gives an install that wrongly followed the check time to appear as a job or a request.
    for (int i = 0; i < 10; ++i) s.frame();
    EXPECT_EQ(s.d().font_status, c.font_status);
    EXPECT_EQ(s.d().fonts_installed, c.installed);
    EXPECT_FALSE(s.d().job) << "no install follows";
    EXPECT_EQ(world.server.request_count(), 0u);
  }
}

}  // namespace
