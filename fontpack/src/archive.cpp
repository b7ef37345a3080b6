#include "tovana_fontpack/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include "host/crypto.h"
#include "host/files.h"
#include "host/io_error.h"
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

Result<std::vector<std::uint8_t>> read_whole(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(path, O_RDONLY | O_NONBLOCK, 0, ec);
  if (ec) return fail(error(ec));
  struct stat st {};
  if ((ec = host::stat_fd(fd.get(), st))) return fail(error(ec));
  // The file must still be the regular file of the expected size.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) return fail(std::string(kSizeOrType));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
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

Result<std::vector<Member>> verified_archive(const fs::path& path, std::span<const Entry> entries, const Pack& pack) {
  struct stat st {};
  if (std::error_code ec = host::stat_nofollow(path, st)) return fail(error(ec));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != pack.archive_bytes) {
    return fail(std::string(kSizeOrType));
  }

  Result<std::vector<std::uint8_t>> bytes = read_whole(path, pack.archive_bytes);
  if (!bytes) return fail(bytes.error());
  if (hash(bytes.value()) != pack.archive_sha256) return fail(std::string(kArchiveChecksum));

  zip_error_t open_error;
  zip_error_init(&open_error);
  zip_source_t* source = zip_source_buffer_create(bytes.value().data(), bytes.value().size(), 0, &open_error);
  if (source == nullptr) {
    const std::error_code ec = zip_code(&open_error);
    zip_error_fini(&open_error);
    return fail(error(ec));
  }
  Archive zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  if (!zip) {
    zip_source_free(source);
    const std::error_code ec = zip_code(&open_error);
    zip_error_fini(&open_error);
    return fail(error(ec));
  }
  zip_error_fini(&open_error);

  // The central directory's own names, which must agree with libzip's.
  const std::optional<std::vector<std::string>> raw = zip_names::raw_names(bytes.value());
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (!raw || count < 0 || raw->size() != static_cast<std::uint64_t>(count)) return fail(error(zip_code(ZIP_ER_INCONS)));
  for (zip_uint64_t i = 0; i < raw->size(); ++i) {
    const char* seen = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    std::string blanked = (*raw)[i];
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    if (seen == nullptr || blanked != seen) return fail(error(zip_code(ZIP_ER_INCONS)));
  }

  if (static_cast<std::uint64_t>(count) != entries.size() + 1) return fail(std::string(kEntryCount));

  std::vector<Member> members;
  members.reserve(static_cast<std::size_t>(count));
  std::set<std::string> names_seen;
  const std::string manifest_digest = hash(pack.manifest_text);

  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t member_stat;
    Result<MemberReader> reader = open_member(zip.get(), i, member_stat);
    if (!reader) return fail(reader.error());

    std::string name = zip_names::decoded((*raw)[i]);
    const mode_t type = type_bits(zip.get(), i);
    if (name.ends_with('/') || name.ends_with('\\') || (type != 0 && type != S_IFREG)) {
      return fail(std::string(kNotAFile));
    }
    if (!names_seen.insert(name).second) return fail(std::string(kNotAFile));

    std::uint64_t expected_size = 0;
    std::string_view expected_digest;
    if (name == kManifestName) {
      expected_size = pack.manifest_text.size();
      expected_digest = manifest_digest;
    } else {
      const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == name; });
      if (entry == entries.end()) return fail(std::string(kUnexpectedPath));
      expected_size = entry->bytes;
      expected_digest = entry->sha256;
    }
    if (member_stat.size != expected_size) return fail(std::string(kEntrySize));

    // At most one byte past the expected size; the stream is read to its end
    // so that the reader checks its CRC-32.
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(expected_size));
    std::uint64_t got = 0;
    while (got < expected_size) {
      const zip_int64_t n = zip_fread(reader.value().get(), contents.data() + got, expected_size - got);
      if (n < 0) return fail(error(zip_code(zip_file_get_error(reader.value().get()))));
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    if (got == expected_size) {
      std::uint8_t beyond = 0;
      const zip_int64_t n = zip_fread(reader.value().get(), &beyond, 1);
      if (n < 0) return fail(error(zip_code(zip_file_get_error(reader.value().get()))));
      got += static_cast<std::uint64_t>(n);
    }
    if (got != expected_size) return fail(std::string(kEntryChecksum));
    if (hash(contents) != expected_digest) return fail(std::string(kEntryChecksum));

    members.push_back(Member{std::move(name), std::move(contents)});
  }
  return members;
}

}  // namespace detail
}  // namespace tovana_fontpack
