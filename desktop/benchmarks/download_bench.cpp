// Downloading and verifying a 256 MiB package from the stand-in update
// server on loopback: the install job's download phase (streamed to a new
// file in 64 KiB pieces with a running SHA-256, size and digest checked,
// flushed to disk) against `curl -o` of the same address, and against
// `curl -o` followed by `sha256sum`. Goal: at most 1.1 times `curl -o`.
//
// The package (a sealed fixture bundle with a 256 MiB resource, stored) is
// built once per run; every iteration downloads it into a fresh folder.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "host/seal.h"
#include "packages/install_job.h"
#include "standin/feed.h"
#include "standin/packages.h"
#include "standin/pki.h"
#include "standin/server.h"

// Three benchmarks share one Stage, built on the first stage() call and kept until the program
// ends. It publishes the package on the loopback server, checks the release for the install job
// and prepares the matching curl arguments. Each iteration fetches the whole package and then
// drops the result with the timer paused, so deletion is not measured. A failed or short download
// ends its benchmark with an error instead of a figure.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHost = "updates.test";
// 256 MiB less 64 KiB, 268369920 bytes, leaves room for the rest of the bundle; the exact total is
// taken from the built package.
constexpr std::uint64_t kPadding = 256ull * 1024 * 1024 - 64 * 1024;

// Gives the child's exit code, or -1 if it could not be started or waited for, or was ended by a
// signal. argv needs at least the program name, which is looked up on PATH.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stage calls this twice, for the feed's signing key and for the public key the job checks
// against, so the seed must stay fixed for the two to match.
standin::ReleaseKey release_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x5a);
  return standin::ReleaseKey(seed);
}

// Member order matters: ca is declared before server because the server's certificate is issued
// from it during construction.
struct Stage {
  Stage() : server(ca.issue(standin::default_server_names())), feed(std::string(kHost), release_key()) {
    server.add(feed.routes());
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x3c);
    const host::SealSigner signer = host::SealSigner::from_seed(seed);
    const catalog::AppSpec& photo = *catalog::find("photo");
    standin::Package package = standin::build_package(photo, "1.0.0", signer, "TEAMTOVANA", {.padding = kPadding});
    // Read before the package is moved into serve_package below.
    size = package.size;
    const std::uint64_t now = static_cast<std::uint64_t>(time(nullptr));
    const standin::PublishedRelease published = standin::serve_package(
        server, feed, "photo", {.version = "1.0.0", .issued_at = now - 60, .expires_at = now + 86400},
        std::move(package));
    // The address includes the published digest, so it can only be formed after serve_package
    // returns.
    url = standin::package_url(kHost, "photo", "1.0.0", published.sha256);

    // The job's counterpart of curl's --cacert and --connect-to: same host name, test root and
    // local port.
    env.feed = {.update_host = std::string(kHost),
                .release_key = release_key().public_key_base64(),
                .trust_roots_pem = ca.certificate_pem(),
                .connect_to = {server.connect_to(kHost)}};
    env.temp = work.path();
    env.clock = [] { return packages::now(); };
    auto checked = packages::check(photo, env.feed);
    if (!checked) throw std::runtime_error("release check: " + checked.error());
    release = std::move(checked).value();

    ca_file = work.path() / "ca.pem";
    std::ofstream(ca_file) << ca.certificate_pem();
    connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server.port());
  }

  // -f turns an HTTP error into a nonzero exit; without it a saved error page would count as a
  // download.
  std::vector<std::string> curl(const fs::path& out) const {
    return {"curl", "-s", "-f", "--http1.1", "--cacert", ca_file.string(), "--connect-to", connect_to, "-o",
            out.string(), url};
  }

  bundle_fixtures::TempFolder work;
  standin::CertificateAuthority ca;
  standin::Server server;
  standin::UpdateFeed feed;
  packages::InstallEnvironment env;
  packages::Release release;
  std::uint64_t size = 0;
  std::string url;
  fs::path ca_file;
  std::string connect_to;
};

Stage& stage() {
  static Stage s;
  return s;
}

void BM_JobDownload(benchmark::State& state) {
  Stage& s = stage();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    std::uint64_t last = 0;
    auto package = packages::download_package(s.release, s.env, cancel, [&](std::uint64_t done) { last = done; });
    // The last progress report must equal the full package size.
    if (!package || last != s.size) {
      state.SkipWithError(package ? "short" : package.error().c_str());
      break;
    }
    state.PauseTiming();
    package = packages::fail("dropped");  // the download folder goes, untimed
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void BM_CurlO(benchmark::State& state) {
  Stage& s = stage();
  const fs::path out = s.work.path() / "curl.zip";
  for (auto _ : state) {
    if (run(s.curl(out)) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void BM_CurlOThenSha256sum(benchmark::State& state) {
  Stage& s = stage();
  const fs::path out = s.work.path() / "curl.zip";
  for (auto _ : state) {
    // The digest is computed but not compared; the time includes starting the shell.
    if (run(s.curl(out)) != 0 || run({"sh", "-c", "sha256sum '" + out.string() + "' > /dev/null"}) != 0) {
      state.SkipWithError("curl or sha256sum failed");
      break;
    }
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

// Wall time is needed because curl works in a child process, whose CPU time is not counted here.
BENCHMARK(BM_JobDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlO)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlOThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
