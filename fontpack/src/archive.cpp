#include "tovana_fontpack/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/crypto.h"
#include "host/files.h"
#include "host/io_error.h"
#include "host/page_buffer.h"
#include "host/thread.h"
#include "in_order.h"
#include "pack.h"
#include "zip_names.h"

namespace tovana_fontpack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSizeOrType = "Font download size or file type is invalid";
constexpr std::string_view kArchiveChecksum = "Font download checksum does not match";
constexpr std::string_view kEntryCount = "Unexpected font archive entries";
constexpr std::string_view kNotAFile = "Links, folders and duplicate font entries are not accepted";
constexpr std::string_view kUnexpectedPath = "Unexpected font archive path";
constexpr std::string_view kEntrySize = "Font entry size does not match";
constexpr std::string_view kEntryChecksum = "Font entry checksum does not match";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::size_t kMaxWorkers = 8;

// Error values of the ZIP reader, carried in std::error_code.
class ZipCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zip"; }
  std::string message(int code) const override {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
};

const std::error_category& zip_category() {
  static const ZipCategory category;
  return category;
}

std::error_code zip_code(int code) { return {code, zip_category()}; }
std::error_code zip_code(zip_error_t* error) { return zip_code(zip_error_code_zip(error)); }

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using MemberReader = std::unique_ptr<zip_file_t, MemberCloser>;

Result<host::PageBuffer> read_whole(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(path, O_RDONLY | O_NONBLOCK, 0, ec);
  if (ec) return fail(error(ec));
  struct stat st {};
  if ((ec = host::stat_fd(fd.get(), st))) return fail(error(ec));
  // The file must still be the regular file of the expected size.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) return fail(std::string(kSizeOrType));
  host::PageBuffer bytes(static_cast<std::size_t>(size));
  if (!bytes && size > 0) return fail(error(std::make_error_code(std::errc::not_enough_memory)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long n = host::detail::read_some(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) return fail(error(std::error_code(errno, std::system_category())));
    if (n == 0) return fail(std::string(kSizeOrType));  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The type bits of the member's Unix mode; none when the member carries no
// Unix mode.
mode_t type_bits(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X) return 0;
  return static_cast<mode_t>(attributes >> 16) & S_IFMT;
}

// Opens member `index` for reading: stored and deflated members only.
Result<MemberReader> open_member(zip_t* archive, zip_uint64_t index, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return fail(error(zip_code(zip_get_error(archive))));
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return fail(error(zip_code(ZIP_ER_COMPNOTSUPP)));
  }
  if ((st.valid & ZIP_STAT_SIZE) == 0) return fail(error(zip_code(ZIP_ER_INCONS)));
  MemberReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return fail(error(zip_code(zip_get_error(archive))));
  return reader;
}

}  // namespace

std::string hash(std::span<const std::uint8_t> bytes) {
  const std::optional<host::crypto::Sha256Digest> digest = host::crypto::sha256(bytes);
  // Without a digest nothing can match: an empty text never equals a
  // 64-character one.
  return digest ? host::crypto::to_hex(*digest) : std::string();
}

std::string hash(std::string_view bytes) { return hash(host::bytes_of(bytes)); }

std::string error(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return host::io_error_text(code);
  }
  return code.message();
}

std::string_view builtin_archive_sha256() { return detail::builtin_pack().archive_sha256; }

Result<std::vector<Member>> verified_archive(const fs::path& archive, std::span<const Entry> entries) {
  return detail::verified_archive(archive, entries, detail::builtin_pack());
}

namespace detail {

namespace {

// A handle on the archive held in `bytes`, which must outlive it.
Archive open_archive(std::span<const std::uint8_t> bytes, int flags, zip_error_t* error) {
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, error);
  if (source == nullptr) return nullptr;
  Archive zip(zip_open_from_source(source, flags, error));
  if (!zip) zip_source_free(source);
  return zip;
}

struct Opened {
  Archive zip;
  int flags = 0;
};

// libzip's consistency check (ZIP_CHECKCONS) compares every local header
// with its central directory record, bounds every member's data by the
// central directory and allows nothing after the end record but its
// comment. It runs before libzip indexes the names, and a name it has seen
// before is the only thing it then refuses, with ZIP_ER_EXISTS: the archive
// is then opened again without the check so that the member checks reach
// the repeated name in their order. Every handle on the same bytes is
// opened with the same flags.
//
// Which central directory libzip takes is its own choice among the end
// records it finds, and the reopen, without the check, would choose among
// more of them. zip_names reads the archive's directory only where that
// choice is no choice: one end record signature where libzip looks, so
// every open, checked or not, takes the same end record as zip_names (see
// zip_names::central_directory). agrees() then holds libzip's entries to
// the records zip_names reads; it says what it compares and what it leaves
// out.
Result<Opened> open_checked(std::span<const std::uint8_t> bytes) {
  Opened opened{nullptr, ZIP_RDONLY | ZIP_CHECKCONS};
  zip_error_t open_error;
  zip_error_init(&open_error);
  opened.zip = open_archive(bytes, opened.flags, &open_error);
  if (!opened.zip && zip_error_code_zip(&open_error) == ZIP_ER_EXISTS) {
    zip_error_fini(&open_error);
    zip_error_init(&open_error);
    opened.flags = ZIP_RDONLY;
    opened.zip = open_archive(bytes, opened.flags, &open_error);
  }
  const std::error_code ec = zip_code(&open_error);
  zip_error_fini(&open_error);
  if (!opened.zip) return fail(error(ec));
  return opened;
}

}  // namespace

// libzip's entries are compared one for one, in their order, with the
// records: the same raw name (NUL bytes blanked, as libzip shows them),
// uncompressed and compressed size, CRC-32 and method, the same encryption
// and the same creating system and external attributes (which carry a Unix
// member's file type, so that a link or anything but a regular file is seen
// by the member checks exactly as the record says it), and the same stored
// bytes.
//
// Encryption: a record says its member is encrypted by bit 0 or bit 6
// (strong encryption) of its flags or by method 99 (WinZip AES), and libzip
// must then show an encryption method, and none otherwise. libzip shows no
// encryption for bit 6 without bit 0, so such a record is refused. libzip
// shows a WinZip AES member with the method named in the record's AES extra
// field (and does not open an archive where that field is missing); that
// field is not read here, so for method 99 only the encryption is compared,
// not the method. The member checks refuse every member that
// libzip shows encrypted (no password is given).
//
// libzip does not show where it finds a member's local header, so the
// offset is compared through what libzip reads from there: the member's
// stored bytes, read raw (neither decrypted nor unpacked), must be byte for
// byte those that follow the local header at the record's offset. A member
// that libzip would take from another place is refused, unless the bytes
// there are the very same, when what is read cannot differ. The local
// header's other fields are libzip's to compare (ZIP_CHECKCONS), and on the
// reopen path they are not compared at all: the member checks read nothing
// of them but the lengths that place the stored bytes.
bool agrees(zip_t* zip, std::span<const std::uint8_t> bytes, const std::vector<zip_names::Record>& records) {
  constexpr std::uint16_t kWinZipAes = 99;
  constexpr std::uint16_t kEncrypted = 1 << 0;
  constexpr std::uint16_t kStrongEncryption = 1 << 6;
  constexpr zip_uint64_t kFields = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                   ZIP_STAT_ENCRYPTION_METHOD;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0 || records.size() != static_cast<std::uint64_t>(count)) return false;
  std::array<std::uint8_t, 16384> chunk;
  for (zip_uint64_t i = 0; i < records.size(); ++i) {
    const zip_names::Record& record = records[i];
    const char* seen = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    std::string blanked = record.raw_name;
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    if (seen == nullptr || blanked != seen) return false;

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, i, 0, &st) != 0 || (st.valid & kFields) != kFields) return false;
    if (st.size != record.size || st.comp_size != record.compressed_size || st.crc != record.crc) return false;
    if (record.method != kWinZipAes && st.comp_method != static_cast<zip_int32_t>(record.method)) return false;
    const bool says_encrypted = (record.flags & (kEncrypted | kStrongEncryption)) != 0 || record.method == kWinZipAes;
    if (says_encrypted != (st.encryption_method != ZIP_EM_NONE)) return false;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, i, 0, &system, &attributes) != 0 || system != record.made_by ||
        attributes != record.external) {
      return false;
    }

    const std::optional<std::uint64_t> start = zip_names::data_offset(bytes, record);
    if (!start) return false;
    const std::span<const std::uint8_t> stored = bytes.subspan(static_cast<std::size_t>(*start),
                                                               static_cast<std::size_t>(record.compressed_size));
    // Read no further than the compressed size that libzip itself gives
    // (compared above): its reader of a stored member checks the CRC-32 at
    // the end of the stream, which is the member checks' to report.
    MemberReader raw(zip_fopen_index(zip, i, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
    if (!raw) return false;
    for (std::size_t got = 0; got < stored.size();) {
      const std::size_t want = std::min(chunk.size(), stored.size() - got);
      const zip_int64_t n = zip_fread(raw.get(), chunk.data(), want);
      if (n <= 0 || static_cast<std::size_t>(n) > want) return false;
      if (!std::equal(chunk.begin(), chunk.begin() + n, stored.begin() + got)) return false;
      got += static_cast<std::size_t>(n);
    }
  }
  return true;
}

namespace {

// What the checks of one member need from the others, known before any
// member is read: its name, whether an earlier member has the same name,
// and the manifest entry of each path.
struct Plan {
  std::vector<std::string> names;
  std::vector<bool> repeated;
  std::unordered_map<std::string_view, const Entry*> by_path;  // the first entry of each path
  std::string_view manifest_text;
  std::string manifest_digest;
};

// The checks of member `index` in their order; the first failure's text, or
// nothing once the member has passed and its contents went to `sink`.
std::optional<std::string> check_member(zip_t* zip, zip_uint64_t index, const Plan& plan, MemberSink& sink,
                                        std::size_t worker) {
  zip_stat_t member_stat;
  Result<MemberReader> reader = open_member(zip, index, member_stat);
  if (!reader) return reader.error();

  const std::string& name = plan.names[index];
  const mode_t type = type_bits(zip, index);
  if (name.ends_with('/') || name.ends_with('\\') || (type != 0 && type != S_IFREG)) return std::string(kNotAFile);
  if (plan.repeated[index]) return std::string(kNotAFile);

  std::uint64_t expected_size = 0;
  std::string_view expected_digest;
  if (name == kManifestName) {
    expected_size = plan.manifest_text.size();
    expected_digest = plan.manifest_digest;
  } else {
    const auto entry = plan.by_path.find(name);
    if (entry == plan.by_path.end()) return std::string(kUnexpectedPath);
    expected_size = entry->second->bytes;
    expected_digest = entry->second->sha256;
  }
  if (member_stat.size != expected_size) return std::string(kEntrySize);

  // At most one byte past the expected size; the stream is read to its end
  // so that the reader checks its CRC-32.
  const std::span<std::uint8_t> contents = sink.room(worker, index, static_cast<std::size_t>(expected_size));
  if (contents.size() != expected_size) return error(std::make_error_code(std::errc::not_enough_memory));
  std::uint64_t got = 0;
  while (got < expected_size) {
    const zip_int64_t n = zip_fread(reader.value().get(), contents.data() + got, expected_size - got);
    if (n < 0) return error(zip_code(zip_file_get_error(reader.value().get())));
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got == expected_size) {
    std::uint8_t beyond = 0;
    const zip_int64_t n = zip_fread(reader.value().get(), &beyond, 1);
    if (n < 0) return error(zip_code(zip_file_get_error(reader.value().get())));
    got += static_cast<std::uint64_t>(n);
  }
  if (got != expected_size) return std::string(kEntryChecksum);
  if (hash(contents) != expected_digest) return std::string(kEntryChecksum);

  sink.take(worker, index, name, contents);
  return std::nullopt;
}

// Keeps the contents of every member in the list that verified_archive
// returns; each member is read straight into its own buffer.
class Collected final : public MemberSink {
 public:
  void expect(std::size_t count) override { members_.resize(count); }
  std::span<std::uint8_t> room(std::size_t, std::size_t index, std::size_t size) override {
    try {
      members_[index].contents.resize(size);
    } catch (const std::bad_alloc&) {
      return {};
    }
    return members_[index].contents;
  }
  void take(std::size_t, std::size_t index, const std::string& name, std::span<const std::uint8_t>) override {
    members_[index].name = name;
  }
  std::vector<Member> release() { return std::move(members_); }

 private:
  std::vector<Member> members_;
};

}  // namespace

std::size_t archive_workers() { return std::clamp<std::size_t>(host::usable_cores(), 1, kMaxWorkers); }

std::size_t archive_workers(const Pack& pack) { return pack.workers != 0 ? pack.workers : archive_workers(); }

Status check_archive(const fs::path& path, std::span<const Entry> entries, const Pack& pack, MemberSink& sink,
                     std::size_t workers) {
  struct stat st {};
  if (std::error_code ec = host::stat_nofollow(path, st)) return fail(error(ec));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != pack.archive_bytes) {
    return fail(std::string(kSizeOrType));
  }

  Result<host::PageBuffer> read = read_whole(path, pack.archive_bytes);
  if (!read) return fail(read.error());
  const std::span<const std::uint8_t> bytes = std::as_const(read.value()).bytes();
  if (hash(bytes) != pack.archive_sha256) return fail(std::string(kArchiveChecksum));

  Result<Opened> opened = open_checked(bytes);
  if (!opened) return fail(opened.error());
  zip_t* const zip = opened.value().zip.get();

  // The archive's own central directory, which every entry of libzip's must
  // agree with: an archive where they differ is inconsistent.
  const std::optional<std::vector<zip_names::Record>> records = zip_names::central_directory(bytes);
  if (!records || !agrees(zip, bytes, *records)) return fail(error(zip_code(ZIP_ER_INCONS)));
  const std::size_t count = records->size();

  if (count != entries.size() + 1) return fail(std::string(kEntryCount));

  Plan plan{{}, {}, {}, pack.manifest_text, hash(pack.manifest_text)};
  plan.names.reserve(count);
  plan.repeated.reserve(count);
  std::unordered_set<std::string_view> names_seen;
  for (const zip_names::Record& r : *records) plan.names.push_back(zip_names::decoded(r.raw_name));
  for (const std::string& name : plan.names) plan.repeated.push_back(!names_seen.insert(name).second);
  for (const Entry& entry : entries) plan.by_path.emplace(entry.path, &entry);

  // The members are checked by several workers at once, each on a handle of
  // its own over the same bytes (a helper opens its own; one that cannot
  // leaves its members to the others). Each member's checks depend on that member
  // alone (and on the names before it), so the failure reported is the one
  // the checks one after the other would meet first.
  const std::size_t threads = std::min(workers, count);
  std::vector<Archive> handles(threads);
  sink.expect(count);
  FirstFailure failures(count);
  run_in_order(
      "tovana-font-zip", threads, count, failures,
      [&](std::size_t worker, std::size_t i) {
        if (pack.before_member) pack.before_member(worker, i);
        return check_member(worker == 0 ? zip : handles[worker].get(), i, plan, sink, worker);
      },
      [&](std::size_t worker) {
        if (worker == 0) return true;
        zip_error_t open_error;
        zip_error_init(&open_error);
        handles[worker] = open_archive(bytes, opened.value().flags, &open_error);
        zip_error_fini(&open_error);
        return handles[worker] != nullptr;
      });
  return failures.status();
}

Result<std::vector<Member>> verified_archive(const fs::path& path, std::span<const Entry> entries, const Pack& pack) {
  Collected collected;
  if (Status s = check_archive(path, entries, pack, collected, archive_workers(pack)); !s) return fail(s.error());
  return collected.release();
}

}  // namespace detail
}  // namespace tovana_fontpack
