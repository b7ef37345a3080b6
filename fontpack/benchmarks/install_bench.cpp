// Verifying and installing the 21 MB stand-in pack (one-pass hash, 328
// members, every file flushed, the tree verified in the staging folder and
// again in place) against `unzip` of the same archive into the same file
// system. Goal: at most 1.5 times unzip.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/temp_dir.h"
#include "pack.h"
#include "test_pack.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kArchiveBytes = 21'381'901;

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Pack = fontpack_test::StandinPack;

// Times `step` writing the stand-in pack into `target` below a fresh
// temporary folder once an iteration, removing what it wrote between
// iterations (untimed). `step` returns why it failed, or nothing.
void time_writes(benchmark::State& state, const fs::path& target,
                 const std::function<std::string(const Pack&, const fs::path&)>& step) {
  const Pack& pack = fontpack_test::standin_pack();
  std::error_code ec;
  host::TempDir home = host::TempDir::create(fs::temp_directory_path(), "fontpack-bench-", ec);
  const fs::path into = home.path() / target;
  for (auto _ : state) {
    if (const std::string error = step(pack, into); !error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.PauseTiming();
    (void)host::remove_tree(into);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kArchiveBytes);
}

std::string unzip(const Pack& pack, const fs::path& into) {
  return run({"unzip", "-q", "-o", pack.archive.string(), "-d", into.string()}) == 0 ? "" : "unzip failed";
}

void BM_Unzip(benchmark::State& state) { time_writes(state, "x", unzip); }

// For comparison: unzip, then every extracted file flushed with sync(1).
void BM_UnzipAndSync(benchmark::State& state) {
  time_writes(state, "x", [](const Pack& pack, const fs::path& into) -> std::string {
    if (std::string error = unzip(pack, into); !error.empty()) return error;
    std::vector<std::string> sync{"sync"};
    for (const auto& item : fs::recursive_directory_iterator(into)) {
      if (item.is_regular_file()) sync.push_back(item.path().string());
    }
    return run(sync) == 0 ? "" : "sync failed";
  });
}

// The whole install: manifest, archive verification, staging with a full
// sync of every file, two tree verifications and the rename.
void BM_VerifyAndInstall(benchmark::State& state) {
  time_writes(state, fs::path("share") / "fonts", [](const Pack& pack, const fs::path& fonts) -> std::string {
    const auto result = tovana_fontpack::detail::install_at(fonts, pack.archive, pack.pack());
    return result.ok() ? "" : result.error();
  });
}

// The parts: the archive verification alone, and one tree verification.
void BM_VerifyArchive(benchmark::State& state) {
  const fontpack_test::StandinPack& pack = fontpack_test::standin_pack();
  const auto m = tovana_fontpack::detail::manifest(pack.pack());
  for (auto _ : state) {
    const auto members = tovana_fontpack::detail::verified_archive(pack.archive, m.value().files, pack.pack());
    if (!members.ok()) {
      state.SkipWithError(members.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(members.value().size());
  }
  state.SetBytesProcessed(state.iterations() * kArchiveBytes);
}

void BM_VerifyTree(benchmark::State& state) {
  const fontpack_test::StandinPack& pack = fontpack_test::standin_pack();
  const auto m = tovana_fontpack::detail::manifest(pack.pack());
  std::error_code ec;
  host::TempDir home = host::TempDir::create(fs::temp_directory_path(), "fontpack-bench-", ec);
  const auto installed = tovana_fontpack::detail::install_at(home.path() / "fonts", pack.archive, pack.pack());
  if (!installed.ok()) {
    state.SkipWithError(installed.error().c_str());
    return;
  }
  for (auto _ : state) {
    const auto verified = tovana_fontpack::detail::verify_tree(installed.value().path, m.value().files, pack.pack());
    if (!verified.ok()) {
      state.SkipWithError(verified.error().c_str());
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
