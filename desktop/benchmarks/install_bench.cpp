// Installing a 256 MiB bundle: the installer's extraction, tree hash and
// swap against `unzip` of the same archive. Goal: at most 1.5 times unzip.
//
// The bundle: the fixture app (Info.plist, executable) plus one 64 MiB file
// and 192 files of 1 MiB, half of their 4 KiB blocks random and half text,
// packed with deflate by libzip. The archive is made once per run in the
// temporary folder.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "bundle_fixtures.h"
#include "host/files.h"
#include "host/temp_dir.h"
#include "packages/archive.h"
#include "packages/replace.h"
#include "packages/tree_hash.h"

// Measures a full install against unzip on one shared archive, with extraction and tree hashing
// also timed alone. package() builds the archive on first use, and each benchmark calls it before
// its timed loop. The benchmarks that write files put them in their own temporary folder and clear
// them with the timer paused, so each iteration starts from the same state. Throughput is counted
// on the 256 MiB of unpacked resources, not on the archive's size.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

constexpr std::size_t kMiB = 1024 * 1024;
// Both the archive's top folder and the installed bundle's name; packing, extraction and the swap
// must agree on it.
const std::string kTop = "Tovana Photo.app";

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

// Draws from the caller's generator, so the bytes depend on the seed and on the order of calls.
// Each block is random or text by one coin toss, which gives deflate both incompressible and
// compressible input.
std::string content(std::size_t size, std::mt19937_64& rng) {
  static const std::string words = "the quick brown fox jumps over the lazy dog; resources and strings of an app. ";
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // The last block may be short: a size of 10000 gives 4096, 4096 and 1808.
    const std::size_t block = std::min<std::size_t>(4096, size - out.size());
    if (rng() & 1) {
      for (std::size_t i = 0; i < block; ++i) out.push_back(static_cast<char>(rng()));
    } else {
      // Each character is taken 0 to 6 places ahead of i, so i = 10 reads from places 10 to 16.
      // The jitter keeps the text from being a plain repetition that would compress to almost
      // nothing.
      for (std::size_t i = 0; i < block; ++i) out.push_back(words[(i + rng() % 7) % words.size()]);
    }
  }
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before pack
  // reads it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Packs every file and folder below `bundle` as "<top>/..." with deflate.
void pack(const fs::path& bundle, const fs::path& zip_path) {
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create the archive");
  // The iterator below yields only what is inside the bundle, so the top folder gets its own entry
  // here.
  zip_dir_add(archive, (kTop + "/").c_str(), ZIP_FL_ENC_UTF_8);
  for (const auto& item : fs::recursive_directory_iterator(bundle)) {
    const std::string name = kTop + "/" + fs::relative(item.path(), bundle).string();
    if (item.is_directory()) {
      zip_dir_add(archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip reads the file only in zip_close, so the source tree must stay in place until then. 0
    // and -1 mean from the start to the end of the file.
    zip_source_t* source = zip_source_file(archive, item.path().c_str(), 0, -1);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    // Unix modes sit in the upper 16 bits of the external attributes. A 0755 executable becomes
    // 0100755, where 0100000 marks a regular file, and is stored as 0x81ED0000; this carries the
    // executable bit through the archive.
    const auto mode = static_cast<zip_uint32_t>(fs::status(item.path()).permissions()) | 0100000;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  // Compression and writing happen here, so an unreadable source file also shows up as this
  // failure.
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the archive");
}

// The archive, made once.
struct Package {
  // Owns the archive on disk, so zip is valid only while this object lives; package() keeps it
  // until the program ends.
  bf::TempFolder folder;
  fs::path zip;

  Package() {
    const fs::path source = folder.path() / "source";
    fs::create_directories(source);
    const fs::path bundle = bf::write(source, bf::Bundle::for_app(photo(), "2.0.0"));
    // The fixed seed gives the same file contents on every run, so results can be compared.
    std::mt19937_64 rng(42);
    write_file(bundle / "Contents" / "Resources" / "Assets.car", content(64 * kMiB, rng));
    // 32 files per folder, pack0 to pack5: i = 70 becomes pack2/r70. With the 64 MiB file this
    // makes the 256 MiB used in the throughput figures.
    for (int i = 0; i < 192; ++i) {
      write_file(bundle / "Contents" / "Resources" / ("pack" + std::to_string(i / 32)) / ("r" + std::to_string(i)),
                 content(kMiB, rng));
    }
    zip = folder.path() / "package.zip";
    pack(bundle, zip);
  }
};

Package& package() {
  static Package p;
  return p;
}

// Gives the child's exit code, or -1 if it could not be started or was ended by a signal.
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

void BM_Unzip(benchmark::State& state) {
  const fs::path zip = package().zip;
  bf::TempFolder out;
  for (auto _ : state) {
    // -o stops unzip from asking before it overwrites, which would stall the run.
    if (run({"unzip", "-q", "-o", zip.string(), "-d", (out.path() / "x").string()}) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(out.path() / "x");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(kMiB));
}

// Extraction into a staging folder, the installed bundle's tree hash, and the
// swap (with its tree hashes before and after each move); `update` has a
// previous version installed, which the swap moves into the staging folder.
void BM_Install(benchmark::State& state) {
  // 0 is a fresh install, 1 an update.
  const bool update = state.range(0) != 0;
  const fs::path zip = package().zip;
  bf::TempFolder home;
  const fs::path apps = home.path() / "Applications";
  fs::create_directories(apps);
  const fs::path destination = apps / kTop;
  double cleanup = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)host::remove_tree(destination);
    if (update) {
      std::error_code seed_ec;
      // Created inside apps so that the rename below stays on one filesystem, as a rename across
      // filesystems fails.
      host::TempDir seed = host::TempDir::create(apps, ".seed-", seed_ec);
      (void)packages::expand_package(zip, kTop, seed.path());
      fs::rename(seed.path() / kTop, destination);
    }
    state.ResumeTiming();

    std::error_code ec;
    // Next to the destination, so the swap can move bundles by renaming.
    host::TempDir staging = host::TempDir::create(apps, ".tovana-install-", ec);
    if (packages::Status s = packages::expand_package(zip, kTop, staging.path()); !s) {
      state.SkipWithError(s.error().c_str());
      break;
    }
    std::optional<std::string> previous;
    // Part of the timed work: an update hashes the installed bundle and hands the result to the
    // swap. For a fresh install it stays empty.
    if (update) previous = packages::mac_tree_hash(destination).value();
    const fs::path staged = staging.path() / kTop;
    // staged is formed beforehand because staging is moved from here. On success the result holds
    // the folder that is removed below.
    auto replaced = packages::mac_atomic_replace(std::move(staging), staged, destination, previous,
                                                 [](const fs::path&) { return packages::Status(); });
    if (!replaced) {
      state.SkipWithError(replaced.error().c_str());
      break;
    }
    // Removing the staging folder (and with it the previous bundle) is
    // not part of the swap; its time is reported on its own.
    state.PauseTiming();
    // The benchmark's own timer is paused, so cleanup needs a separate clock.
    const auto cleanup_start = std::chrono::steady_clock::now();
    (void)replaced.value().remove();
    cleanup += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cleanup_start).count();
    state.ResumeTiming();
  }
  // Mean per iteration: 400 ms over 5 iterations is reported as 80.
  state.counters["cleanup_ms"] = benchmark::Counter(cleanup / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(kMiB));
}

// The parts: extraction alone, and one tree hash of the extracted bundle.
void BM_Extract(benchmark::State& state) {
  const fs::path zip = package().zip;
  bf::TempFolder out;
  for (auto _ : state) {
    std::error_code ec;
    host::TempDir staging = host::TempDir::create(out.path(), ".tovana-install-", ec);
    if (packages::Status s = packages::expand_package(zip, kTop, staging.path()); !s) {
      state.SkipWithError(s.error().c_str());
      break;
    }
    state.PauseTiming();
    // Removed explicitly while paused, so that deletion stays out of the extraction time.
    staging.remove();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(kMiB));
}

// Extracts once before the loop; every iteration then hashes the same tree. DoNotOptimize keeps
// the unused result from being discarded.
void BM_TreeHash(benchmark::State& state) {
  bf::TempFolder out;
  std::error_code ec;
  host::TempDir staging = host::TempDir::create(out.path(), ".tovana-install-", ec);
  (void)packages::expand_package(package().zip, kTop, staging.path());
  for (auto _ : state) benchmark::DoNotOptimize(packages::mac_tree_hash(staging.path() / kTop));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(kMiB));
}

// A fixed count of 5 bounds the run, as each pass handles 256 MiB. Wall time also covers unzip's
// work in its child process.
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TreeHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Install)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
