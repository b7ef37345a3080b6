/*
 * Unpacks an app archive into a staging folder, and writes nothing before every entry has passed
 * the checks. expand_package reads the central directory twice, through libzip and with the parser
 * here, and goes on only when both give the same count and names. validate_entries then checks
 * paths, kinds and declared sizes and fills the entry list, which extract_entries walks by the
 * same index to write the files. Both passes get their paths from archive_name, so the path
 * checked is the path written. A failure while writing returns at once and leaves the files
 * written so far in the staging folder.
 */
#include "packages/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/files.h"
#include "host/io_error.h"
#include "packages/text.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidArchive = "Invalid app archive";
constexpr std::string_view kInvalidEntry = "Invalid archive entry";
constexpr std::string_view kUnsafePath = "Unsafe package path";
constexpr std::string_view kNotOneBundle = "Package must contain exactly one expected application bundle";
constexpr std::string_view kLinkOrSpecial = "Package contains a link or special file";
constexpr std::string_view kCannotExpand = "Cannot expand package";
// One buffer of this size serves all entries, so memory use does not grow with the size of a file.
constexpr std::size_t kCopyChunk = 256 * 1024;

// ---------------------------------------------------------------------------
// The central directory's raw entry names. libzip hands out names with every
// NUL byte turned into a blank, so the names are read here from the records
// themselves, and must agree with libzip's in everything else.

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift; a plain int shifted by 24 could run into its sign bit.
// The bytes 50 4b 01 02 give 0x02014b50.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly `size` bytes or fails. pread leaves the file position alone, which matters because
// the descriptor given to libzip is a duplicate and shares that position.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before all the bytes were read, which counts as a failure too.
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Offset and size are in bytes from the start of the file. find_central_directory returns only
// values that lie within the file.
struct CentralDirectory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end-of-central-directory record that ends the file exactly (its
// comment reaches the last byte), with its ZIP64 form where it points to one.
std::optional<CentralDirectory> find_central_directory(int fd, std::uint64_t file_size) {
  // The record has 22 fixed bytes and a comment whose length is a 16-bit number, so it must start
  // within the last 65557 bytes.
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kMaxComment = 65535;
  if (file_size < kEnd) return std::nullopt;
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEnd + kMaxComment));
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail_start, tail.data(), tail.size())) return std::nullopt;

  // Searches from the end backwards. With a tail of 100 bytes the first position tried is 78 and
  // the last is 0; the decrement inside the condition keeps the unsigned index from wrapping.
  for (std::size_t i = tail_size - kEnd + 1; i-- > 0;) {
    const unsigned char* r = tail.data() + i;
    // The comment length must lead exactly to the end of the file. This passes over signature
    // bytes that merely occur in a comment, and refuses files with data after the record.
    if (le32(r) != 0x06054b50 || i + kEnd + le16(r + 20) != tail_size) continue;
    if (le16(r + 4) != 0 || le16(r + 6) != 0) return std::nullopt;  // one disk only
    CentralDirectory cd{le16(r + 10), le32(r + 16), le32(r + 12)};
    // A field with all bits set means that the real value stands in the ZIP64 record, which is
    // found through the locator just before this one.
    if (cd.entries == 0xFFFF || cd.offset == 0xFFFFFFFF || cd.size == 0xFFFFFFFF) {
      const std::uint64_t end_at = tail_start + i;
      std::array<unsigned char, 20> locator{};
      // The size comparison comes first because the subtraction after it would wrap for a record
      // that starts within the first 20 bytes.
      if (end_at < locator.size() || !read_at(fd, end_at - locator.size(), locator.data(), locator.size()) ||
          le32(locator.data()) != 0x07064b50) {
        return std::nullopt;
      }
      std::array<unsigned char, 56> end64{};
      // The offset comes from the file unchecked; one that points outside it makes read_at fail.
      if (!read_at(fd, le64(locator.data() + 8), end64.data(), end64.size()) || le32(end64.data()) != 0x06064b50) {
        return std::nullopt;
      }
      // In the record the size (at 40) comes before the offset (at 48); the struct takes them the
      // other way round.
      cd = CentralDirectory{le64(end64.data() + 32), le64(end64.data() + 48), le64(end64.data() + 40)};
    }
    // Compared by subtraction because offset + size could overflow and then look small.
    if (cd.offset > file_size || cd.size > file_size - cd.offset) return std::nullopt;
    return cd;
  }
  return std::nullopt;
}

// The raw name of every central-directory record, in order.
std::optional<std::vector<std::string>> read_raw_names(int fd, const CentralDirectory& cd) {
  std::vector<std::string> names;
  // The caller must have compared the count with libzip's and with the entry limit first, as this
  // reserves memory for whatever number the file states.
  names.reserve(static_cast<std::size_t>(cd.entries));
  const std::uint64_t end = cd.offset + cd.size;
  std::uint64_t at = cd.offset;
  for (std::uint64_t k = 0; k < cd.entries; ++k) {
    std::array<unsigned char, 46> header{};
    // `at` never passes `end`, so the difference cannot wrap; a record that would cross the end of
    // the directory is refused.
    if (end - at < header.size() || !read_at(fd, at, header.data(), header.size()) ||
        le32(header.data()) != 0x02014b50) {
      return std::nullopt;
    }
    const std::uint64_t name_size = le16(header.data() + 28);
    // The name, the extra field and the comment follow the 46 fixed bytes: a name of 10 and an
    // extra field of 4 make a record of 60.
    const std::uint64_t record = header.size() + name_size + le16(header.data() + 30) + le16(header.data() + 32);
    if (end - at < record) return std::nullopt;
    std::string name(static_cast<std::size_t>(name_size), '\0');
    if (!read_at(fd, at + header.size(), name.data(), name.size())) return std::nullopt;
    names.push_back(std::move(name));
    at += record;
  }
  return names;
}

// ---------------------------------------------------------------------------

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back to the package.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

// One entry as the passes see it.
struct Entry {
  // The bytes as they stand in the central directory, NUL bytes included.
  std::string raw_name;
  std::uint64_t size = 0;        // declared uncompressed size
  std::optional<mode_t> mode;    // Unix mode, when the entry carries one
};

// A trailing backslash counts as well, but both passes call archive_name first, and that refuses
// names with a backslash.
bool ends_as_folder(std::string_view raw) { return !raw.empty() && (raw.back() == '/' || raw.back() == '\\'); }

// ASCII is enough here: archive_name lets no other characters through.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Opens entry `index` for reading; refuses what the installer does not read
// (encryption, compression other than stored and deflated) as well as
// anything libzip itself refuses.
Result<EntryReader> open_entry(zip_t* archive, zip_uint64_t index, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return fail(std::string(kInvalidEntry));
  // libzip marks which fields it filled in; the tests below would be meaningless on a field it did
  // not set.
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & needed) != needed) return fail(std::string(kInvalidEntry));
  if ((st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) ||
      st.encryption_method != ZIP_EM_NONE) {
    return fail(std::string(kInvalidEntry));
  }
  EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return fail(std::string(kInvalidEntry));
  return reader;
}

// The entry's Unix mode: the upper half of its external attributes when it
// was made on a Unix system (or macOS) and that half is not zero.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X) return std::nullopt;
  // Attributes of 0x81A40000 give 0x81A4, which is octal 100644: a regular file with permissions
  // 0644.
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  if (mode == 0) return std::nullopt;
  return mode;
}

// The name as text: UTF-8 when it is, otherwise code page 437.
std::string decoded_name(const std::string& raw) {
  // Bytes that are not UTF-8 become non-ASCII characters, so archive_name refuses such a name as
  // an unsafe path.
  return text::valid_utf8(raw) ? raw : text::cp437_to_utf8(raw);
}

// Appends to `entries` in archive order, so that entries[i] describes archive entry i;
// extract_entries depends on this.
Status validate_entries(zip_t* archive, const std::vector<std::string>& raw_names, std::string_view top,
                        std::vector<Entry>& entries) {
  std::unordered_set<std::string> seen;
  // Lower-case prefix -> (prefix as written, is a folder).
  std::unordered_map<std::string, std::pair<std::string, bool>> prefixes;
  std::uint64_t total = 0;

  for (zip_uint64_t i = 0; i < raw_names.size(); ++i) {
    zip_stat_t st;
    {
      // Opening the entry makes unsupported or unreadable ones fail before anything is written.
      // The reader closes at the end of this block.
      Result<EntryReader> reader = open_entry(archive, i, st);
      if (!reader) return fail(reader.error());
    }
    Entry entry{raw_names[i], st.size, unix_mode(archive, i)};

    Result<std::string> relative = archive_name(decoded_name(entry.raw_name), top);
    if (!relative) return fail(relative.error());
    // Compared in lower case and without a trailing slash, so "App/Read", "App/read" and
    // "App/read/" all count as the same path.
    if (!seen.insert(ascii_lower(relative.value())).second) return fail("Duplicate package path");

    const bool folder_entry = ends_as_folder(entry.raw_name);
    const std::string& path = relative.value();
    // Walks through every ancestor and then the path itself: "App/Lib/a" gives "App", "App/Lib"
    // and "App/Lib/a". Only the last can be a file.
    for (std::size_t end = 0; end != std::string::npos;) {
      end = path.find('/', end + 1);
      const std::string prefix = path.substr(0, end);
      const bool is_folder = end != std::string::npos || folder_entry;
      const auto [it, added] = prefixes.try_emplace(ascii_lower(prefix), prefix, is_folder);
      // The first spelling and kind of a prefix bind all later entries. "App/Lib/a" followed by
      // "App/lib/b" fails, since the two folders would merge on a disk that ignores case; so does
      // a file that another entry uses as a folder.
      if (!added && (it->second.first != prefix || it->second.second != is_folder)) {
        return fail("Case alias or file/directory conflict in package ancestors");
      }
    }

    // Zero stands for an entry without a mode or without type bits; the trailing slash alone then
    // decides its kind. Symbolic links, devices and the like are refused.
    const mode_t type = entry.mode ? (*entry.mode & S_IFMT) : 0;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return fail(std::string(kLinkOrSpecial));
    if (folder_entry && type == S_IFREG) return fail(std::string(kLinkOrSpecial));
    if (!folder_entry && type == S_IFDIR) return fail(std::string(kLinkOrSpecial));

    // Checked before adding, because a total that wrapped round would pass the limit below.
    if (entry.size > std::numeric_limits<std::uint64_t>::max() - total) return fail("Expanded size overflow");
    total += entry.size;
    // These are declared sizes; extract_entries holds each entry to its own, which makes the
    // limits count for the bytes written too.
    if (entry.size > MAX_ENTRY_BYTES || total > MAX_EXPANDED_BYTES) return fail("Expanded package is too large");
    entries.push_back(std::move(entry));
  }
  return {};
}

// One write may take only part of the data, so this goes on until all is written. A result of zero
// counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Status extract_entries(zip_t* archive, const std::vector<Entry>& entries, std::string_view top,
                       const fs::path& staging) {
  std::vector<unsigned char> buffer(kCopyChunk);
  for (zip_uint64_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    zip_stat_t st;
    Result<EntryReader> reader = open_entry(archive, i, st);
    if (!reader) return fail(reader.error());
    Result<std::string> relative = archive_name(decoded_name(entry.raw_name), top);
    if (!relative) return fail(relative.error());
    const fs::path target = staging / relative.value();

    std::error_code ec;
    if (ends_as_folder(entry.raw_name)) {
      (void)host::make_folder_chain(target, 0777, std::nullopt, ec);
      if (ec) return fail(host::io_error_text(ec));
      continue;
    }
    // Files bring their parent folders with them, so the archive need not list a folder before its
    // contents, or at all.
    host::UniqueFd parent = host::make_folder_chain(target.parent_path(), 0777, std::nullopt, ec);
    if (ec) return fail(host::io_error_text(ec));
    const std::string name = target.filename().string();
    // O_EXCL makes an existing file an error instead of overwriting it. The name is opened
    // relative to the parent's descriptor, not by walking the whole path again.
    host::UniqueFd file = host::open_at_nofollow(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666, ec);
    if (ec) return fail(host::io_error_text(ec));

    // At most one byte past the declared size, so a longer entry shows.
    const std::uint64_t limit = entry.size + 1;
    std::uint64_t copied = 0;
    while (copied < limit) {
      // With a size of 300000 the requests are 262144, then 37857, then 1 when each read yields
      // all it can. The last one should find the end of the data; it is also what brings libzip to
      // its CRC check.
      const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
      const zip_int64_t n = zip_fread(reader.value().get(), buffer.data(), want);
      if (n < 0) {
        // libzip checks the CRC-32 and the length only once the data ends:
        // data that ended before the declared size is a size fault.
        const int code = zip_error_code_zip(zip_file_get_error(reader.value().get()));
        if ((code == ZIP_ER_CRC || code == ZIP_ER_INCONS) && copied != entry.size) {
          return fail("Archive entry size differs");
        }
        return fail(std::string(kCannotExpand));
      }
      if (n == 0) break;
      if (!write_all(file.get(), buffer.data(), static_cast<std::size_t>(n))) return fail(std::string(kCannotExpand));
      copied += static_cast<std::uint64_t>(n);
    }
    // Catches both directions: data that ended early, and an entry that yielded the one extra
    // byte.
    if (copied != entry.size) return fail("Archive entry size differs");

    if ((ec = host::full_sync(file.get()))) return fail(host::io_error_text(ec));
    // Only the executable bits of the stored mode count, and any one of them is enough: 0700
    // becomes 0755 and 0600 becomes 0644. Set-user-id and other special bits are dropped, and
    // fchmod, unlike the creation mode, ignores the umask.
    const bool executable = entry.mode && (*entry.mode & 0111) != 0;
    if (::fchmod(file.get(), executable ? 0755 : 0644) != 0) return fail(host::io_error_text(errno));
  }
  return {};
}

}  // namespace

// Returns the name without its trailing slash but still starting with `top`, so the bundle folder
// itself is created inside the staging folder.
Result<std::string> archive_name(std::string_view name, std::string_view top) {
  // The explicit length of 3 keeps the NUL in the set of refused characters; without it the
  // literal would end before it.
  if (name.size() > MAX_ENTRY_NAME_BYTES || name.starts_with('/') ||
      name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) {
    return fail(std::string(kUnsafePath));
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(std::string(kUnsafePath));
  }
  // Removes one slash only: "App//" becomes "App/", whose empty last component is refused below.
  if (name.ends_with('/')) name.remove_suffix(1);

  std::vector<std::string_view> components;
  // Empty parts are kept so that "App//x" can be refused. Even an empty name gives one component,
  // so front() below has an element to read.
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('/', start);
    components.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (components.size() > MAX_ENTRY_COMPONENTS || components.front() != top) return fail(std::string(kNotOneBundle));
  for (std::string_view c : components) {
    if (c.empty() || c == "." || c == "..") return fail(std::string(kNotOneBundle));
    for (const char ch : c) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F) return fail(std::string(kNotOneBundle));
    }
  }
  return std::string(name);
}

// `top` is the one folder name that every entry must start with.
Status expand_package(const fs::path& package, std::string_view top, const fs::path& staging) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(package, O_RDONLY, 0, ec);
  if (ec) return fail(host::io_error_text(ec));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read.
  if ((ec = host::stat_fd(fd.get(), st))) return fail(host::io_error_text(ec));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kInvalidArchive));

  // libzip takes its own descriptor; ours stays for the raw names.
  host::UniqueFd for_zip(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!for_zip) return fail(host::io_error_text(errno));
  int zip_error = 0;
  Archive archive(zip_fdopen(for_zip.get(), 0, &zip_error));
  // On failure for_zip still owns the descriptor and closes it; it gives it up only once the
  // archive exists.
  if (!archive) return fail(std::string(kInvalidArchive));
  (void)for_zip.release();  // closed with the archive
  const std::optional<CentralDirectory> cd = find_central_directory(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!cd) return fail(std::string(kInvalidArchive));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(std::string(kInvalidArchive));
  // Bounds the count before read_raw_names reserves memory for it. An empty archive is refused
  // here with the same message.
  if (count == 0 || static_cast<std::uint64_t>(count) > MAX_PACKAGE_ENTRIES) return fail("Too many package entries");

  // Our reading of the central directory and libzip's must agree entry for
  // entry; libzip only blanks out NUL bytes in names.
  if (cd->entries != static_cast<std::uint64_t>(count)) return fail(std::string(kInvalidArchive));
  const std::optional<std::vector<std::string>> raw_names = read_raw_names(fd.get(), *cd);
  if (!raw_names) return fail(std::string(kInvalidArchive));
  for (zip_uint64_t i = 0; i < raw_names->size(); ++i) {
    const char* seen = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    std::string blanked = (*raw_names)[i];
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    // A difference would mean that the names checked here are not those of the entries libzip
    // extracts.
    if (seen == nullptr || blanked != seen) return fail(std::string(kInvalidArchive));
  }

  std::vector<Entry> entries;
  // The whole archive is checked before the first write, so a bad last entry leaves the staging
  // folder untouched.
  if (Status s = validate_entries(archive.get(), *raw_names, top, entries); !s) return s;
  return extract_entries(archive.get(), entries, top, staging);
}

}  // namespace packages
