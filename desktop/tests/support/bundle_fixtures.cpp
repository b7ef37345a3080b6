/*
 * Builds macOS app bundles on disk for tests, either well formed or wrong in one chosen detail. A
 * test starts from Bundle::for_app, changes fields, and hands the result to write(), which lays
 * out the folders and takes the file contents from InfoPlist::serialize and MachO::bytes unless
 * raw bytes are given. Overrides such as a false slice count or a short length are written as
 * asked, not corrected. A fixture that cannot be built throws std::runtime_error.
 */
#include "bundle_fixtures.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bundle_fixtures {
namespace {

[[noreturn]] void failed(const std::string& what) { throw std::runtime_error("bundle fixture: " + what); }

[[noreturn]] void failed_errno(const std::string& what) { failed(what + ": " + std::strerror(errno)); }

// Carries only filler: serialize_once adds it when an exact file size is wanted, replacing an
// entry of the same name.
constexpr const char* PADDING_KEY = "TovanaFixturePadding";

// Replaces every occurrence of `from` in `text` with `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so it ends even if `to` contains `from`. `from`
  // must not be empty; the placeholders passed here hold at least one DEL.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Writes the entries once, with a filler string of `padding` characters. No padding leaves the
// filler key out, while a padding of 0 still adds the key with an empty string.
std::string serialize_once(const std::vector<std::pair<std::string, PlistValue>>& entries, PlistFormat format,
                           std::optional<std::size_t> padding) {
  // libplist takes C strings, so a string holding NULs goes in as a
  // placeholder of the same length (NUL -> DEL) that is patched afterwards.
  std::vector<std::pair<std::string, std::string>> patches;
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries) {
    if (key.find('\0') != std::string::npos) {
      plist_free(dict);
      failed("keys cannot hold NUL characters");
    }
    plist_t node = nullptr;
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (text->find('\0') == std::string::npos) {
        node = plist_new_string(text->c_str());
      } else {
        // The XML form escapes & < and >, so a placeholder holding one would not be found again in
        // the written bytes.
        if (text->find_first_of("&<>\x7f") != std::string::npos) {
          plist_free(dict);
          failed("a string with NUL characters must not hold & < > or DEL");
        }
        std::string placeholder = *text;
        std::replace(placeholder.begin(), placeholder.end(), '\0', '\x7f');
        patches.emplace_back(placeholder, *text);
        node = plist_new_string(placeholder.c_str());
      }
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      node = plist_new_uint(static_cast<std::uint64_t>(*number));
    } else {
      node = plist_new_bool(std::get<bool>(value) ? 1 : 0);
    }
    // The dictionary takes ownership of the node, so freeing the dictionary frees the values too.
    plist_dict_set_item(dict, key.c_str(), node);
  }
  if (padding) plist_dict_set_item(dict, PADDING_KEY, plist_new_string(std::string(*padding, 'p').c_str()));

  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::Xml) {
    plist_to_xml(dict, &out, &length);
  } else {
    plist_to_bin(dict, &out, &length);
  }
  plist_free(dict);
  if (out == nullptr) failed("libplist wrote nothing");
  // Copied by length, since the binary form holds NUL bytes; the buffer belongs to the caller and
  // is freed after the copy.
  std::string bytes(out, length);
  std::free(out);
  for (const auto& [placeholder, real] : patches) {
    if (bytes.find(placeholder) == std::string::npos) failed("placeholder not found in the written list");
    // Placeholder and real text have the same length, so the lengths and offsets stored in the
    // binary form stay right.
    replace_all(bytes, placeholder, real);
  }
  return bytes;
}

// Writes big-endian, as the universal header needs: 16384 becomes 00 00 40 00. Bytes past the end
// of `out` are dropped, so a file cut short or an offset beyond its end gives a truncated file
// instead of a write out of bounds.
void put_be32(std::string& out, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    if (at + i < out.size()) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  }
}

// The little-endian counterpart for the header inside a slice: 16384 becomes 00 40 00 00. It drops
// bytes past the end in the same way.
void put_le32(std::string& out, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    if (at + i < out.size()) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // O_NOFOLLOW makes the open fail on a symbolic link at this path. The file starts as 0600 and
  // gets its real mode after the writing, so a mode without write permission works too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) failed_errno("open " + path.string());
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from what is done.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      failed_errno("write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // Mode set explicitly so that the umask cannot change it.
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    failed_errno("chmod " + path.string());
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) failed_errno("close " + path.string());
}

}  // namespace

// The executable named here is the file name Bundle::for_app chooses, so the list and the folder
// agree until a test changes one of them.
InfoPlist InfoPlist::for_app(const catalog::AppSpec& app, std::string_view version) {
  InfoPlist info;
  info.set("CFBundleIdentifier", "com.tovana." + std::string(app.id));
  info.set("CFBundleExecutable", std::string(app.code_name));
  info.set("CFBundleName", std::string(app.name));
  info.set("CFBundlePackageType", std::string("APPL"));
  info.set("CFBundleShortVersionString", std::string(version));
  info.set("CFBundleVersion", std::string(version));
  return info;
}

// Replaces the value in place if the key exists, so a key occurs once and keeps its position.
// Returns the object so that calls can be chained.
InfoPlist& InfoPlist::set(std::string key, PlistValue value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  entries.emplace_back(std::move(key), std::move(value));
  return *this;
}

InfoPlist& InfoPlist::remove(std::string_view key) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
  return *this;
}

// With a size, grows or shrinks the filler until the file has exactly that many bytes. If 1000 are
// wanted and the first round gives 400, the padding becomes 600; should that give 1002, the next
// round uses 598. The filler key is present even at padding 0, so the smallest size is that of the
// list with an empty filler.
std::string InfoPlist::serialize(PlistFormat format, std::optional<std::size_t> size) const {
  if (!size) return serialize_once(entries, format, std::nullopt);
  // The padding string's length moves the file's length one for one, except
  // where a length field of the binary form grows; a few rounds settle it.
  std::size_t padding = 0;
  for (int round = 0; round < 16; ++round) {
    std::string bytes = serialize_once(entries, format, padding);
    if (bytes.size() == *size) return bytes;
    const auto diff = static_cast<std::int64_t>(*size) - static_cast<std::int64_t>(bytes.size());
    if (diff < 0 && static_cast<std::size_t>(-diff) > padding) failed("Info.plist cannot be that small");
    padding = static_cast<std::size_t>(static_cast<std::int64_t>(padding) + diff);
  }
  failed("Info.plist size cannot be met exactly");
}

// Two slices behind a header of 8 + 2 * 20 = 48 bytes. Both offsets are multiples of 2^14 = 16384,
// as align 14 states, and the second slice starts where the first ends, so the file has 49152
// bytes.
MachO MachO::universal() {
  MachO m;
  m.slices.push_back(Slice{.cpu_type = CPU_ARM64, .offset = 16384, .size = 16384, .align = 14});
  m.slices.push_back(Slice{.cpu_type = CPU_X86_64, .offset = 32768, .size = 16384, .align = 14});
  return m;
}

std::string MachO::bytes() const {
  // The natural length reaches the end of the slice table or of the furthest slice, whichever is
  // later; `length` overrides it in either direction.
  std::uint64_t natural = 8 + 20 * static_cast<std::uint64_t>(slices.size());
  for (const Slice& s : slices) natural = std::max<std::uint64_t>(natural, std::uint64_t{s.offset} + s.size);
  std::string out(static_cast<std::size_t>(length.value_or(natural)), '\0');
  put_be32(out, 0, magic);
  put_be32(out, 4, count.value_or(static_cast<std::uint32_t>(slices.size())));
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const Slice& s = slices[i];
    const std::uint64_t at = 8 + 20 * i;
    put_be32(out, at, s.cpu_type);
    put_be32(out, at + 4, s.cpu_subtype);
    put_be32(out, at + 8, s.offset);
    put_be32(out, at + 12, s.size);
    put_be32(out, at + 16, s.align);
  }
  // Slice headers come after the table, so a slice whose offset lies inside the table overwrites
  // part of it.
  for (const Slice& s : slices) {
    if (!s.write_header) continue;
    put_le32(out, s.offset, s.magic);
    // A header_cpu_type of 0 means the type from the table; another value makes the header
    // contradict the table.
    put_le32(out, std::uint64_t{s.offset} + 4, s.header_cpu_type != 0 ? s.header_cpu_type : s.cpu_type);
    put_le32(out, std::uint64_t{s.offset} + 8, 0);
    put_le32(out, std::uint64_t{s.offset} + 12, s.file_type);
  }
  return out;
}

std::string thin_mach_o(std::uint32_t cpu_type) {
  std::string out(4096, '\0');
  put_le32(out, 0, MACH_O_64_MAGIC);
  put_le32(out, 4, cpu_type);
  put_le32(out, 12, FILE_EXECUTE);
  return out;
}

Bundle Bundle::for_app(const catalog::AppSpec& app, std::string_view version) {
  Bundle b;
  b.folder_name = std::string(app.name) + ".app";
  b.info = InfoPlist::for_app(app, version);
  b.executable_name = std::string(app.code_name);
  return b;
}

std::filesystem::path Bundle::info_path(const std::filesystem::path& folder) const {
  return folder / folder_name / "Contents" / "Info.plist";
}

std::filesystem::path Bundle::executable_path(const std::filesystem::path& folder) const {
  return folder / folder_name / "Contents" / "MacOS" / executable_name;
}

// Replaces a bundle of the same name in `folder`, which must exist because mkdir makes one level
// at a time. Returns the bundle's own folder.
std::filesystem::path write(const std::filesystem::path& folder, const Bundle& bundle) {
  const std::filesystem::path root = folder / bundle.folder_name;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (ec) failed("remove " + root.string() + ": " + ec.message());
  for (const std::filesystem::path& dir : {root, root / "Contents", root / "Contents" / "MacOS"}) {
    if (::mkdir(dir.c_str(), 0755) != 0) failed_errno("mkdir " + dir.string());
    // Mode set explicitly so that the umask cannot change it.
    if (::chmod(dir.c_str(), 0755) != 0) failed_errno("chmod " + dir.string());
  }

  if (bundle.write_info) {
    // Raw bytes win: format and info_size then have no effect.
    write_file(bundle.info_path(folder),
               bundle.raw_info ? *bundle.raw_info : bundle.info.serialize(bundle.format, bundle.info_size), 0644);
  }
  if (bundle.write_executable) {
    const std::filesystem::path exe = bundle.executable_path(folder);
    write_file(exe, bundle.raw_executable ? *bundle.raw_executable : bundle.executable.bytes(),
               bundle.executable_mode);
    // Applied last, so it cuts the written bytes or extends them with zeros. truncate opens by
    // path, so for an ordinary user executable_mode must let the owner write.
    if (bundle.executable_size) {
      // Sparse, so a file of some gigabytes costs no disk space.
      if (::truncate(exe.c_str(), static_cast<off_t>(*bundle.executable_size)) != 0) {
        failed_errno("truncate " + exe.string());
      }
    }
  }
  return root;
}

TempFolder::TempFolder() {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tovana-bundle-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) failed_errno("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace bundle_fixtures
