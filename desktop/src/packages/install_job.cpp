/*
 * Carries one installation from the offered release to the bundle swap on its own thread, and
 * turns every failure into a single Status message. start_install claims the job slot on Desktop
 * and spawns the thread, whose body is run_install; each step there returns at its first failure.
 * The signed metadata is verified again before the download and in every validate_package call, so
 * decisions rest on the signed bytes and not on fields parsed earlier. The download folder and the
 * install lock are handles local to run_install, so they outlive install_mac and are released on
 * every return path.
 */
#include "packages/install_job.h"

#include <sys/stat.h>

#include <utility>

#include "auth/texts.h"
#include "host/files.h"
#include "host/folders.h"
#include "host/io_error.h"
#include "host/thread.h"
#include "main/desktop.h"
#include "native_auth/native_auth.h"
#include "packages/tree_hash.h"

namespace packages {

namespace fs = std::filesystem;

InstallEnvironment InstallEnvironment::from_world() {
  return InstallEnvironment{
      .feed = feed_settings(),
      .install = InstallSetup::from_world(),
      .folders = platform::app_folders(),
      .temp = host::temp_folder(),
      .cache = host::cache_folder(),
      .signin = nullptr,
      .clock = [] { return now(); },
  };
}

Result<host::TempDir> download_directory(const fs::path& base) {
  std::error_code ec;
  // Resolved first, so that the link check and the new folder both use the real path; on macOS
  // /var is itself a link to /private/var. canonical also fails when `base` does not exist, so the
  // folder must be there already.
  const fs::path real = fs::canonical(base, ec);
  if (ec) return fail(host::io_error_text(ec));
  if (Status s = platform::no_links(real); !s) return fail(s.error());
  host::TempDir folder = host::TempDir::create_held(real, DOWNLOAD_PREFIX, ec, 0777);
  if (ec) return fail(host::io_error_text(ec));
  if (Status s = platform::no_links(folder.path()); !s) return fail(s.error());  // the folder goes with the handle
  return folder;
}

Result<Release> validate_package(const catalog::AppSpec& app, const VerifiedPackage& package) {
  return validate_package(app, package, InstallEnvironment::from_world());
}

// Returns the release parsed afresh, not package.release; run_install takes the version comparison
// and the installer's input from this result.
Result<Release> validate_package(const catalog::AppSpec& app, const VerifiedPackage& package,
                                 const InstallEnvironment& env) {
  if (Status s = platform::trusted(app); !s) return fail(s.error());
  if (Status s = platform::no_links(package.file); !s) return fail(s.error());
  Result<PublicKey> key = public_key(env.feed.release_key);
  if (!key) return fail(key.error());
  // `clock` may be left empty, and calling an empty std::function would throw, so now() stands in.
  // The time is read on each call, so the metadata is judged at this moment and not as of the
  // start of the download.
  Result<std::uint64_t> time = env.clock ? env.clock() : now();
  if (!time) return fail(time.error());
  Result<Release> fresh =
      validate_metadata(app, package.release.metadata, key.value(), time.value(), env.feed.update_host);
  if (!fresh) return fresh;
  struct stat st {};
  if (::stat(package.file.c_str(), &st) != 0) return fail(host::io_error_text(errno));
  // Size goes first because it costs one stat: against a signed size of 1000, a file of 999 bytes
  // is refused without being hashed. A wrong size and a wrong digest both fall through to the same
  // message.
  if (static_cast<std::uint64_t>(st.st_size) == fresh.value().size) {
    Result<std::string> hash = file_hash(package.file);
    if (!hash) return fail(hash.error());
    if (hash.value() == fresh.value().manifest.sha256) return fresh;
  }
  return fail("Downloaded package changed before installation");
}

// One lock file per app id, so different apps do not block each other. platform::launch takes the
// same lock, which keeps opening and installing one app apart.
Result<host::FileLock> take_install_lock(const catalog::AppSpec& app, const std::optional<fs::path>& cache) {
  if (!cache) return fail("Cache directory unavailable");
  const fs::path folder = *cache / "Tovana Desktop" / "install";
  if (Status s = platform::no_links(folder); !s) return fail(s.error());
  std::error_code ec;
  host::UniqueFd dir = host::make_folder_chain(folder, 0777, std::nullopt, ec);
  if (ec) return fail(host::io_error_text(ec));
  const std::string name = std::string(app.id) + ".lock";
  if (Status s = platform::no_links(folder / name); !s) return fail(s.error());
  // Opened relative to the folder descriptor just obtained, not by walking the path a second time.
  host::FileLock lock = host::FileLock::open_at(dir.get(), name.c_str(), 0666, ec);
  if (ec) return fail(host::io_error_text(ec));
  // A true result means the lock was not obtained, the reverse of std::mutex::try_lock.
  if (lock.try_lock()) return fail("Another installation is in progress");
  return lock;
}

Status run_install(const catalog::AppSpec& app, WorkSender& work_tx, const std::atomic<bool>& cancel,
                   const InstallEnvironment& env) {
  // Messages carry the id as a view, so it comes from the catalog's row and not from `app`, which
  // start_install passes as the thread's own copy and which may be gone when a message is read. An
  // app the catalog does not know gets an empty id.
  const catalog::AppSpec* row = catalog::find(app.id);
  const std::string_view id = row != nullptr ? row->id : std::string_view{};

  // 1, 2. The release as the feed offers it now.
  Result<Release> offered = check(app, env.feed);
  if (!offered) return fail(offered.error());
  (void)work_tx.send(Work{Work::Phase{id, PHASE_DOWNLOADING_PACKAGE}});

  // 3. The release the download is checked against, verified again from the
  // signed bytes.
  Result<PublicKey> key = public_key(env.feed.release_key);
  if (!key) return fail(key.error());
  Result<std::uint64_t> time = env.clock ? env.clock() : now();
  if (!time) return fail(time.error());
  Result<Release> signed_release =
      validate_metadata(app, offered.value().metadata, key.value(), time.value(), env.feed.update_host);
  if (!signed_release) return fail(signed_release.error());
  // The progress total is the signed size, not a length reported by the server.
  const std::uint64_t total = signed_release.value().size;

  // 4 to 11. The download.
  Result<VerifiedPackage> package =
      download_package(signed_release.value(), env, cancel, [&work_tx, id, total](std::uint64_t done) {
        (void)work_tx.send(Work{Work::Progress{id, done, total}});
      });
  if (!package) return fail(package.error());

  // 12. The last moment a cancel is honoured.
  if (cancel.load()) return fail(std::string(INSTALL_CANCELLED));

  // 13. The employee must still be signed in.
  {
    native_auth::NativeAuth signin = env.signin ? native_auth::NativeAuth(env.signin) : native_auth::NativeAuth();
    auto session = signin.try_restore_current();
    // Two different refusals: a failed restore gives its own error text, while a restore that
    // succeeds without finding a session asks for a new sign-in.
    if (!session) return fail(std::string(auth::error_text(session.error())));
    if (!session.value().has_value()) return fail(std::string(SIGN_IN_AGAIN));
  }

  // 14, 15.
  (void)work_tx.send(Work{Work::Phase{id, PHASE_INSTALLING}});
  Result<Release> release = validate_package(app, package.value(), env);
  if (!release) return fail(release.error());

  // 16. Held until the installer returns.
  Result<host::FileLock> lock = take_install_lock(app, env.cache);
  if (!lock) return fail(lock.error());

  // 17.
  Result<std::optional<platform::InstalledApp>> installed = platform::discover(app, env.folders);
  if (!installed) return fail(installed.error());
  // Discovery runs under the lock, so another job using it cannot change the installed version
  // between this comparison and the swap. An equal version passes and is installed again.
  if (installed.value() && version_newer(installed.value()->version, release.value().version)) {
    return fail("A newer version is already installed");
  }
  const VerifiedPackage& verified = package.value();
  // Captures by reference, which holds because install_mac blocks and `package` lives until it
  // returns. The full validation is repeated since expanding and checking the staged bundle takes
  // time in which the file could change.
  const PackageCheck recheck = [&]() -> Status {
    Result<Release> again = validate_package(app, verified, env);
    if (!again) return fail(again.error());
    return {};
  };
  return install_mac(app, verified.file, release.value(), recheck, env.install);
}

void start_install(Desktop& desktop, const catalog::AppSpec& app) {
  start_install(desktop, app, InstallEnvironment::from_world());
}

void start_install(Desktop& desktop, const catalog::AppSpec& app, InstallEnvironment env) {
  if (!desktop.signed_in() || desktop.job) return;
  const catalog::AppSpec* row = catalog::find(app.id);
  const std::string_view id = row != nullptr ? row->id : std::string_view{};
  // A new flag for each job, shared with the thread through its own shared_ptr; replacing
  // desktop.cancel for a later job neither frees nor sets the flag this one reads.
  desktop.cancel = std::make_shared<std::atomic<bool>>(false);
  // The total stays 0 until the first Progress message, since the size is known only once the
  // release has been fetched and verified.
  desktop.job = ActiveJob{id, PHASE_CHECKING_RELEASE, 0, 0};
  desktop.notice.reset();
  // The closure owns its sender, app, flag and environment and holds no reference to `desktop`,
  // because a detached thread can outlive this call. It is mutable since run_install takes the
  // sender by non-const reference.
  const bool started = host::start_detached(
      "tovana-install", [tx = desktop.work_tx, app, flag = desktop.cancel, env = std::move(env), id]() mutable {
        Status result = run_install(app, tx, *flag, env);
        (void)tx.send(Work{Work::AppInstalled{std::move(result), id}});
      });
  // Without a thread the job has failed: its result frees the slot in the
  // next frame like any other.
  if (!started) (void)desktop.work_tx.send(Work{Work::AppInstalled{fail("The installation could not start"), id}});
}

}  // namespace packages
