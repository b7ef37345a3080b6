// The font pack of the local world, made at build time: a deterministic
// stand-in with the shape and the sizes of the real pack (34 families, 259
// font files, a METADATA.pb and an OFL.txt per family, the manifest, and an
// archive of an exact size), whose fonts are valid TrueType files that name
// themselves "Tovana Stand-in <family>".
//
//   tovana-make-standin-pack pack <folder>
//       writes <folder>/manifest.json, <folder>/<archive name> and
//       <folder>/archive.sha256
//   tovana-make-standin-pack embed <manifest.json> <archive.sha256> <out.cpp>
//       writes the library's built-in pack data (for any world)
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "truetype.h"

namespace {

// The fixed figures of the pack.
constexpr std::string_view kPackId = "tovana-google-thai-fonts";
constexpr std::string_view kPackVersion = "2026.11.09.1";
constexpr std::string_view kArchiveName = "tovana-google-thai-fonts-2026.11.09.1.zip";
// Met exactly by make_pack, which takes a digit off the size of as many fonts as the text is too
// long by; a different length is an error.
constexpr std::size_t kManifestBytes = 203'612;
// Met by choosing how much of the largest font is stored as it is rather than as zero runs.
constexpr std::uint64_t kArchiveBytes = 21'381'901;
constexpr std::uint64_t kFontBytes = 47'056'656;
// Less kFontBytes this leaves 236,087 bytes for the 68 METADATA.pb and OFL.txt files.
constexpr std::uint64_t kTotalBytes = 47'292'743;
constexpr std::uint64_t kSmallestFile = 614;
constexpr std::uint64_t kLargestFile = 5'079'424;
constexpr std::size_t kFamilies = 34;
constexpr std::size_t kFontFiles = 259;

// ---------------------------------------------------------------------------
// Digests

std::string digest_hex(const char* algorithm, std::string_view prefix, std::string_view data) {
  // The prefix and the data are hashed as one message in two updates, which avoids joining them
  // into a new string. The context is released on both the failing and the normal path;
  // EVP_MD_CTX_free accepts a null pointer, so a failed allocation takes the same way out.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_get_digestbyname(algorithm), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx, md, &n) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("digest failed");
  }
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}
std::string sha256(std::string_view data) { return digest_hex("SHA256", {}, data); }
// Git hashes a blob as the word blob, a space, the size in decimal and a zero byte, then the
// content: for 5 bytes the prefix is "blob 5" and the zero byte. That byte is added as a string of
// length one because a literal would end at it.
std::string git_blob_sha(std::string_view data) {
  return digest_hex("SHA1", "blob " + std::to_string(data.size()) + std::string(1, '\0'), data);
}

// A small deterministic generator (splitmix64).
struct Random {
  std::uint64_t state;
  // The state moves by a fixed odd step and the output is a mix of it. Unsigned arithmetic wraps,
  // so a seed gives the same sequence on every platform, which a repeatable pack needs.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// Folds in each byte with exclusive or and a multiplication that wraps at 64 bits. The cast to
// uint8_t makes the result the same whether char is signed or not. Sizes and font padding are
// seeded from file paths through this, so a change here changes the pack.
std::uint64_t seed_of(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return h;
}

// ---------------------------------------------------------------------------
// The families

struct Axis {
  std::string tag;
  double min, max, fallback;
};

// A family is either static, described by weights and italics, or variable, described by axes and
// the two fields after it; build_files picks by whether axes is empty.
struct FamilySpec {
  std::string name;
  std::string category;
  std::string prefix;             // file name prefix
  std::vector<int> weights;       // static weights
  bool italics = false;           // static italics beside every weight
  std::vector<Axis> axes;         // a variable family when not empty
  bool variable_italic = false;   // a second variable file for italics
  // One size per variable file, upright first. A zero marks a size that size_fonts fills in later.
  std::vector<std::uint64_t> variable_bytes;  // sizes of the variable files
};

std::vector<int> weight_range(int from, int to) {
  std::vector<int> w;
  for (int v = from; v <= to; v += 100) w.push_back(v);
  return w;
}

// The order here is the order of families in the manifest. The static weights, doubled where there
// are italics, make 253 files and the variable families 6 more; make_pack refuses a list that does
// not come to 34 families and 259 fonts.
std::vector<FamilySpec> families() {
  const Axis wght{"wght", 100, 700, 400};
  return {
      {"Anuphan", "Sans Serif", "Anuphan", {}, false, {wght}, false, {342'816}},
      {"Athiti", "Sans Serif", "Athiti", weight_range(200, 700), false, {}, false, {}},
      {"Bai Jamjuree", "Sans Serif", "BaiJamjuree", weight_range(200, 700), true, {}, false, {}},
      {"Chakra Petch", "Sans Serif", "ChakraPetch", weight_range(300, 700), true, {}, false, {}},
      {"Charm", "Handwriting", "Charm", {400, 700}, false, {}, false, {}},
      {"Charmonman", "Handwriting", "Charmonman", {400, 700}, false, {}, false, {}},
      {"Chonburi", "Display", "Chonburi", {400}, false, {}, false, {}},
      {"Fahkwang", "Sans Serif", "Fahkwang", weight_range(200, 700), true, {}, false, {}},
      {"Google Sans", "Sans Serif", "GoogleSans", {}, false,
       {{"GRAD", 0, 100, 0}, {"opsz", 17, 18, 17}, {"wght", 400, 700, 400}}, true, {kLargestFile, 0}},
      {"IBM Plex Sans Thai", "Sans Serif", "IBMPlexSansThai", weight_range(100, 700), false, {}, false, {}},
      {"IBM Plex Sans Thai Looped", "Sans Serif", "IBMPlexSansThaiLooped", weight_range(100, 700), false, {}, false, {}},
      {"Itim", "Handwriting", "Itim", {400}, false, {}, false, {}},
      {"K2D", "Sans Serif", "K2D", weight_range(100, 800), true, {}, false, {}},
      {"Kanit", "Sans Serif", "Kanit", weight_range(100, 900), true, {}, false, {}},
      {"KoHo", "Sans Serif", "KoHo", weight_range(200, 700), true, {}, false, {}},
      {"Kodchasan", "Sans Serif", "Kodchasan", weight_range(200, 700), true, {}, false, {}},
      {"Krub", "Sans Serif", "Krub", weight_range(200, 700), true, {}, false, {}},
      {"Maitree", "Serif", "Maitree", weight_range(200, 700), false, {}, false, {}},
      {"Mali", "Handwriting", "Mali", weight_range(200, 700), true, {}, false, {}},
      {"Mitr", "Sans Serif", "Mitr", weight_range(200, 700), false, {}, false, {}},
      {"Niramit", "Sans Serif", "Niramit", weight_range(200, 700), true, {}, false, {}},
      {"Noto Sans Thai", "Sans Serif", "NotoSansThai", {}, false,
       {{"wdth", 62.5, 100, 100}, {"wght", 100, 900, 400}}, false, {1'268'344}},
      {"Noto Sans Thai Looped", "Sans Serif", "NotoSansThaiLooped", {400, 500, 700}, false, {}, false, {}},
      {"Noto Serif Thai", "Serif", "NotoSerifThai", {}, false,
       {{"wdth", 62.5, 100, 100}, {"wght", 100, 900, 400}}, false, {1'345'972}},
      {"Pattaya", "Sans Serif", "Pattaya", {400}, false, {}, false, {}},
      {"Playpen Sans Thai", "Handwriting", "PlaypenSansThai", {}, false, {{"wght", 100, 800, 400}}, false, {468'120}},
      {"Pridi", "Serif", "Pridi", weight_range(200, 700), false, {}, false, {}},
      {"Prompt", "Sans Serif", "Prompt", weight_range(100, 900), true, {}, false, {}},
      {"Sarabun", "Sans Serif", "Sarabun", weight_range(100, 800), true, {}, false, {}},
      {"Sriracha", "Handwriting", "Sriracha", {400}, false, {}, false, {}},
      {"Srisakdi", "Display", "Srisakdi", {400, 700}, false, {}, false, {}},
      {"Taviraj", "Serif", "Taviraj", weight_range(100, 900), true, {}, false, {}},
      {"Thasadith", "Sans Serif", "Thasadith", {400, 700}, true, {}, false, {}},
      {"Trirong", "Serif", "Trirong", weight_range(100, 900), true, {}, false, {}},
  };
}

// Lookups use at(), so a weight outside these nine throws instead of giving an empty name.
const std::map<int, std::string>& weight_names() {
  static const std::map<int, std::string> names = {{100, "Thin"},   {200, "ExtraLight"}, {300, "Light"},
                                                   {400, "Regular"}, {500, "Medium"},    {600, "SemiBold"},
                                                   {700, "Bold"},    {800, "ExtraBold"}, {900, "Black"}};
  return names;
}

// "Light Italic", "Italic", "Bold", "Regular".
std::string style_name(int weight, bool italic) {
  if (!italic) return weight_names().at(weight);
  if (weight == 400) return "Italic";
  return weight_names().at(weight) + " Italic";
}

// Drops spaces and lowers ASCII letters without regard to the locale: "Bai Jamjuree" becomes
// "baijamjuree".
std::string folder_of(std::string_view family) {
  std::string out;
  for (const char c : family) {
    if (c == ' ') continue;
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

std::string stand_in_family(std::string_view family) { return "Tovana Stand-in " + std::string(family); }

std::string postscript_of(std::string_view family, const std::string& style) {
  std::string out = "TovanaStand-in";
  for (const char c : family) {
    if (c != ' ') out.push_back(c);
  }
  out += "-";
  for (const char c : style) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The files

struct File {
  std::string family;  // the family's name
  std::string path;
  std::string kind;
  std::uint64_t bytes = 0;
  // Fonts only.
  std::string font_family;
  std::string style;
  int weight = 400;
  bool italic = false;
  std::vector<Axis> axes;
  std::vector<std::string> instances;
  bool variable = false;
  // The first `stored` bytes go into the archive as they are; the rest are
  // zeros.
  std::uint64_t stored = 0;
  // Archive members hold views into this string, so it must stay unchanged until the archive is
  // built.
  std::string content;
  // Holds 64 zeros while the manifest's length is measured, then the real digest.
  std::string sha256;
  std::string blob;
};

struct Family {
  FamilySpec spec;
  std::string folder;
  std::vector<std::string> styles;
  std::vector<std::string> font_paths;
  std::string license_path;
};

// Gives the bracketed tags of a variable file's name, such as "[wdth,wght]".
std::string axes_text(const std::vector<Axis>& axes) {
  std::string out;
  for (const Axis& a : axes) out += (out.empty() ? "" : ",") + a.tag;
  return "[" + out + "]";
}

// Plans names, paths and styles for all families and appends them to both lists. Static fonts and
// text files keep a size of zero here, and nothing has content or digests yet; the sizing
// functions and make_pack fill those in.
void build_files(std::vector<Family>& fams, std::vector<File>& files) {
  for (const FamilySpec& spec : families()) {
    Family fam{spec, folder_of(spec.name), {}, {}, {}};
    const std::string base = "families/" + fam.folder + "/";
    std::vector<File> fonts;
    if (!spec.axes.empty()) {
      // A variable family must list a wght axis: its range gives the styles and instances, and its
      // fallback the file's weight.
      const Axis* wght = nullptr;
      for (const Axis& a : spec.axes) {
        if (a.tag == "wght") wght = &a;
      }
      std::vector<int> ws = weight_range(static_cast<int>(wght->min), static_cast<int>(wght->max));
      for (int italic = 0; italic <= (spec.variable_italic ? 1 : 0); ++italic) {
        File f;
        f.family = spec.name;
        f.kind = "font";
        f.variable = true;
        f.italic = italic != 0;
        f.weight = static_cast<int>(wght->fallback);
        f.path = base + spec.prefix + (italic ? "-Italic" : "") + axes_text(spec.axes) + ".ttf";
        f.font_family = stand_in_family(spec.name);
        f.style = italic ? "Italic" : "Regular";
        f.axes = spec.axes;
        for (const int w : ws) f.instances.push_back(style_name(w, italic != 0));
        f.bytes = spec.variable_bytes.at(static_cast<std::size_t>(italic));
        fonts.push_back(std::move(f));
      }
      // Variable families list the upright styles first and then the italic ones, whereas static
      // families alternate, as in "400", "400i".
      for (const int w : ws) fam.styles.push_back(std::to_string(w));
      if (spec.variable_italic) {
        for (const int w : ws) fam.styles.push_back(std::to_string(w) + "i");
      }
    } else {
      for (const int w : spec.weights) {
        for (int italic = 0; italic <= (spec.italics ? 1 : 0); ++italic) {
          File f;
          f.family = spec.name;
          f.kind = "font";
          f.weight = w;
          f.italic = italic != 0;
          f.style = style_name(w, f.italic);
          std::string file_style = f.style;
          file_style.erase(std::remove(file_style.begin(), file_style.end(), ' '), file_style.end());
          f.path = base + spec.prefix + "-" + file_style + ".ttf";
          f.font_family = stand_in_family(spec.name);
          // A static font has no variation instances.
          fonts.push_back(std::move(f));
          fam.styles.push_back(std::to_string(w) + (italic ? "i" : ""));
        }
      }
    }
    File metadata;
    metadata.family = spec.name;
    metadata.kind = "metadata";
    metadata.path = base + "METADATA.pb";
    File license;
    license.family = spec.name;
    license.kind = "license";
    license.path = base + "OFL.txt";
    // Copied now because license is moved from below.
    fam.license_path = license.path;

    std::vector<File> all = std::move(fonts);
    all.push_back(std::move(metadata));
    all.push_back(std::move(license));
    // Byte order of paths decides the order within a family, in the manifest and in the archive,
    // so a font may come after the text files: "OFL.txt" sorts before "Pridi-Bold.ttf".
    std::sort(all.begin(), all.end(), [](const File& a, const File& b) { return a.path < b.path; });
    // Paths are collected after sorting, so the family lists its fonts in file order, and before
    // the files are moved out.
    for (const File& f : all) {
      if (f.kind == "font") fam.font_paths.push_back(f.path);
    }
    for (File& f : all) files.push_back(std::move(f));
    fams.push_back(std::move(fam));
  }
}

// METADATA.pb in protobuf text form, for the stand-in family.
std::string metadata_text(const Family& fam, const std::vector<File>& files) {
  static const std::map<std::string, std::string> categories = {
      {"Sans Serif", "SANS_SERIF"}, {"Serif", "SERIF"}, {"Handwriting", "HANDWRITING"}, {"Display", "DISPLAY"}};
  // The text uses names, styles and weights but no sizes or digests, so size_text_files can
  // measure it before those are known.
  std::string out = "name: \"" + stand_in_family(fam.spec.name) + "\"\n";
  out += "designer: \"Tovana Desktop build\"\nlicense: \"OFL\"\ncategory: \"" + categories.at(fam.spec.category) +
         "\"\ndate_added: \"2026-11-09\"\n";
  for (const File& f : files) {
    if (f.family != fam.spec.name || f.kind != "font") continue;
    const std::string file_name = f.path.substr(f.path.rfind('/') + 1);
    out += "fonts {\n  name: \"" + f.font_family + "\"\n  style: \"" + (f.italic ? "italic" : "normal") +
           "\"\n  weight: " + std::to_string(f.weight) + "\n  filename: \"" + file_name + "\"\n}\n";
  }
  out += "subsets: \"thai\"\n";
  return out;
}

std::string license_text(const Family& fam) {
  return "Stand-in licence text for the font family " + fam.spec.name +
         ".\n\nThe fonts in this folder are generated stand-ins made by the Tovana Desktop build for its local\n"
         "test world; they name themselves \"" +
         stand_in_family(fam.spec.name) +
         "\" and are licensed under the SIL Open Font\nLicense, Version 1.1 (OFL-1.1).\n\n";
}

// Fills `text` with lines of `filler` up to exactly `size` bytes, ending in a
// line feed.
std::string padded(std::string text, std::uint64_t size, std::string_view filler) {
  // One byte is kept for the final line feed. A text of 10 bytes with a 30-byte filler and a size
  // of 50 grows to 40, then to 49 with spaces, and the line feed makes 50. The filler must not be
  // empty, or the loop would not end.
  if (text.size() + 1 > size) throw std::runtime_error("text larger than its file: " + text.substr(0, 40));
  while (text.size() + filler.size() + 1 <= size) text += filler;
  while (text.size() + 1 < size) text.push_back(' ');
  text.push_back('\n');
  return text;
}

// ---------------------------------------------------------------------------
// Deflate streams of exactly computable size: the head of a file in stored
// blocks, its zero tail as one fixed-Huffman block of runs.

class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  // Used for header fields and extra length bits; Deflate packs those from the low end but Huffman
  // codes from the high end, hence the two methods.
  void bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
  }
  void code(std::uint32_t value, int count) {  // Huffman code, most significant bit first
    for (int i = count - 1; i >= 0; --i) put((value >> i) & 1u);
  }
  // Pads a part-filled byte with zero bits. At a byte boundary nothing is written, so a call there
  // adds no stray byte.
  void flush() {
    if (used_ > 0) out_.push_back(static_cast<char>(acc_));
    acc_ = 0;
    used_ = 0;
  }

 private:
  void put(std::uint32_t bit) {
    // Bits fill a byte from its lowest position upwards, and a full byte is written at once, so
    // used_ stays between 0 and 7 from one call to the next.
    acc_ |= bit << used_;
    if (++used_ == 8) flush();
  }
  std::string& out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

// A Deflate length symbol: base is the shortest match it stands for, and extra the number of bits
// whose value is added to base.
struct LengthCode {
  int code, base, extra;
};
// Covers lengths 3 to 257. A length of 258 has its own symbol, 285, which deflate writes directly.
constexpr std::array<LengthCode, 28> kLengths = {{{257, 3, 0},   {258, 4, 0},   {259, 5, 0},   {260, 6, 0},
                                                  {261, 7, 0},   {262, 8, 0},   {263, 9, 0},   {264, 10, 0},
                                                  {265, 11, 1},  {266, 13, 1},  {267, 15, 1},  {268, 17, 1},
                                                  {269, 19, 2},  {270, 23, 2},  {271, 27, 2},  {272, 31, 2},
                                                  {273, 35, 3},  {274, 43, 3},  {275, 51, 3},  {276, 59, 3},
                                                  {277, 67, 4},  {278, 83, 4},  {279, 99, 4},  {280, 115, 4},
                                                  {281, 131, 5}, {282, 163, 5}, {283, 195, 5}, {284, 227, 5}}};

// Searches from the longest base down, so the first fit is the right one: for 100 it is symbol 279
// with base 99, leaving 1 for the extra bits.
const LengthCode& length_code(int length) {
  for (std::size_t i = kLengths.size(); i-- > 0;) {
    if (length >= kLengths[i].base) return kLengths[i];
  }
  throw std::logic_error("length below 3");
}

// Must agree with the code lengths in fixed_symbol, since the size estimate counts with these and
// the stream is written with those.
int fixed_code_bits(int symbol) { return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8; }

// The four ranges of Deflate's fixed code: symbol 0 is 0x30 in 8 bits, 256 is 0 in 7 bits, and 285
// is 0xC5 in 8 bits.
void fixed_symbol(BitWriter& w, int symbol) {
  if (symbol < 144) w.code(static_cast<std::uint32_t>(0x30 + symbol), 8);
  else if (symbol < 256) w.code(static_cast<std::uint32_t>(0x190 + symbol - 144), 9);
  else if (symbol < 280) w.code(static_cast<std::uint32_t>(symbol - 256), 7);
  else w.code(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
}

// Bits of the zero-run block for `zeros` (at least 1) zero bytes.
std::uint64_t zero_block_bits(std::uint64_t zeros) {
  // Worked for 1000 zeros: 3 + 8 bits for header and literal, then 999 = 3 * 258 + 225. The three
  // full runs take 39 bits, the tail 8 + 5 + 5 with symbol 283, and the end 7, which makes 75
  // bits.
  std::uint64_t bits = 3 + fixed_code_bits(0);  // header, one literal zero
  const std::uint64_t rest = zeros - 1;
  bits += (rest / 258) * (8 + 5);
  const int tail = static_cast<int>(rest % 258);
  // Deflate has no match shorter than 3, so one or two left-over zeros are counted as literals.
  if (tail >= 3) {
    const LengthCode& lc = length_code(tail);
    bits += static_cast<std::uint64_t>(fixed_code_bits(lc.code) + lc.extra + 5);
  } else {
    bits += static_cast<std::uint64_t>(tail * fixed_code_bits(0));
  }
  return bits + 7;  // end of block
}

constexpr std::uint64_t kStoredBlock = 65535;

// Predicts to the byte what deflate writes. 100,000 stored bytes and 1000 zeros take two stored
// blocks with 5 bytes of header each and a run block of 75 bits, or 10 bytes: 100,020 in total.
std::uint64_t deflated_size(std::uint64_t stored, std::uint64_t zeros) {
  // At least one block, since deflate writes an empty stored block even when nothing is stored.
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (stored + kStoredBlock - 1) / kStoredBlock);
  std::uint64_t size = stored + 5 * blocks;
  if (zeros > 0) size += (zero_block_bits(zeros) + 7) / 8;
  return size;
}

// How many of `size` bytes to store so that the stream comes close to
// `target` bytes (never fewer than `head`).
std::uint64_t split_for(std::uint64_t target, std::uint64_t size, std::uint64_t head) {
  std::uint64_t stored = std::min(size, std::max(head, target));
  // The overhead depends on the split, as more stored bytes mean more blocks but fewer zero runs,
  // so the split is corrected in repeated rounds. It comes close but need not be exact.
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t overhead = deflated_size(stored, size - stored) - stored;
    // The comparison guards the unsigned subtraction; a target no larger than its overhead falls
    // back to head.
    stored = std::min(size, std::max(head, target > overhead ? target - overhead : head));
  }
  return stored;
}

// stored must not exceed the size of data, and what lies beyond it must be zeros.
std::string deflate(std::string_view data, std::uint64_t stored) {
  const std::uint64_t zeros = data.size() - stored;
  std::string out;
  std::uint64_t at = 0;
  do {
    const std::uint64_t n = std::min(kStoredBlock, stored - at);
    // The final-block bit may be set here just when no run block follows; a decoder stops after
    // the block that has it.
    const bool last = at + n == stored && zeros == 0;
    out.push_back(static_cast<char>(last ? 1 : 0));
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    // The length is repeated as its ones' complement, which decoders check.
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(data.substr(at, n));
    at += n;
  } while (at < stored);
  if (zeros > 0) {
    // The run block can express zeros and nothing else, so another byte here would be lost; it is
    // refused instead.
    for (std::uint64_t i = stored; i < data.size(); ++i) {
      if (data[i] != '\0') throw std::logic_error("tail is not zero");
    }
    BitWriter w(out);
    w.bits(1, 1);  // final block
    w.bits(1, 2);  // fixed Huffman codes
    // The runs copy from distance 1, so one literal zero must come first: the last stored byte may
    // be something else.
    fixed_symbol(w, 0);
    const std::uint64_t rest = zeros - 1;
    for (std::uint64_t k = 0; k < rest / 258; ++k) {
      fixed_symbol(w, 285);
      w.code(0, 5);  // distance 1
    }
    const int tail = static_cast<int>(rest % 258);
    if (tail >= 3) {
      const LengthCode& lc = length_code(tail);
      fixed_symbol(w, lc.code);
      // Extra bits go in low bit first, unlike the codes around them: a tail of 225 has base 195
      // and writes 30 in 5 bits.
      w.bits(static_cast<std::uint32_t>(tail - lc.base), lc.extra);
      w.code(0, 5);
    } else {
      for (int i = 0; i < tail; ++i) fixed_symbol(w, 0);
    }
    fixed_symbol(w, 256);
    w.flush();
  }
  // make_pack plans the archive's size with deflated_size alone, so any drift between the two is
  // caught here.
  if (out.size() != deflated_size(stored, zeros)) throw std::logic_error("deflate size differs from its estimate");
  return out;
}

// CRC-32 as ZIP uses it, with the polynomial in reflected form, a start of all ones and a final
// inversion. The table is built on the first call.
std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// The manifest text: pretty-printed JSON with two-space indentation.

std::string number(double v) {
  char buffer[32];
  // Whole values are printed without a decimal part: 100 gives "100" and 62.5 gives "62.5". The
  // values must fit a long long.
  if (v == static_cast<double>(static_cast<long long>(v))) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buffer, sizeof buffer, "%g", v);
  }
  return buffer;
}

// Adds quotes but escapes nothing, so the text must hold no quotes, backslashes or control
// characters.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Depth is that of the container itself: its items are indented one level more and its closing
// bracket at its own. A nested container is formatted first, as text, so its caller has to pass
// the depth at which it will later stand.
class Pretty {
 public:
  // Lines are written with their indentation; `items` are the already
  // formatted members or elements of one container.
  static std::string object(const std::vector<std::pair<std::string, std::string>>& members, int depth) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += indent(depth + 1) + quoted(members[i].first) + ": " + members[i].second;
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + indent(depth) + "}";
  }
  static std::string array(const std::vector<std::string>& items, int depth) {
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += indent(depth + 1) + items[i];
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    return out + indent(depth) + "]";
  }
  static std::string strings(const std::vector<std::string>& items, int depth) {
    std::vector<std::string> q;
    for (const std::string& s : items) q.push_back(quoted(s));
    return array(q, depth);
  }

 private:
  static std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }
};

struct Source {
  std::string commit;
  std::string address;
  // Digest of the METADATA.pb contents joined in file order.
  std::string metadata_sha256;
};

// Uses the sizes and digests recorded in files and does not look at their content, so make_pack
// can measure the text with placeholder digests before any font is built. Formatting runs from the
// innermost lists outwards.
std::string manifest_text(const std::vector<Family>& fams, const std::vector<File>& files, const Source& source,
                          const std::string& url_base) {
  std::vector<std::string> family_items;
  for (const Family& fam : fams) {
    std::vector<std::string> axes;
    for (const Axis& a : fam.spec.axes) {
      // Depth 4: the axis stands in the axes array at 3, in a family at 2, in the families array
      // at 1.
      axes.push_back(Pretty::object({{"tag", quoted(a.tag)},
                                     {"min", number(a.min)},
                                     {"max", number(a.max)},
                                     {"defaultValue", number(a.fallback)}},
                                    4));
    }
    family_items.push_back(Pretty::object({{"name", quoted(fam.spec.name)},
                                           {"category", quoted(fam.spec.category)},
                                           {"axes", Pretty::array(axes, 3)},
                                           {"styles", Pretty::strings(fam.styles, 3)},
                                           {"fontFiles", Pretty::strings(fam.font_paths, 3)},
                                           {"licensePath", quoted(fam.license_path)}},
                                          2));
  }
  std::vector<std::string> file_items;
  for (const File& f : files) {
    const std::string in_repo = f.path.substr(std::string_view("families/").size());
    std::vector<std::pair<std::string, std::string>> members = {
        {"family", quoted(f.family)},
        {"path", quoted(f.path)},
        {"url", quoted(url_base + source.commit + "/ofl/" + in_repo)},
        {"bytes", std::to_string(f.bytes)},
        {"sha256", quoted(f.sha256)},
        {"gitBlobSha", quoted(f.blob)},
        {"kind", quoted(f.kind)},
    };
    if (f.kind == "font") {
      std::vector<std::string> axes;
      for (const Axis& a : f.axes) {
        // Axes in a file record use the key "default", placed before "max", while a family's use
        // "defaultValue" at the end.
        axes.push_back(Pretty::object({{"tag", quoted(a.tag)},
                                       {"min", number(a.min)},
                                       {"default", number(a.fallback)},
                                       {"max", number(a.max)}},
                                      4));
      }
      members.push_back({"fontFamily", quoted(f.font_family)});
      members.push_back({"style", quoted(f.style)});
      members.push_back({"axes", Pretty::array(axes, 3)});
      members.push_back({"thaiCoverageVerified", "true"});
      members.push_back({"namedInstances", Pretty::strings(f.instances, 3)});
    }
    file_items.push_back(Pretty::object(members, 2));
  }
  std::uint64_t font_bytes = 0, total_bytes = 0;
  // Summed from the planned sizes. size_fonts keeps the sum the same for any number of short
  // fonts, so these figures do not alter the text's length.
  for (const File& f : files) {
    total_bytes += f.bytes;
    if (f.kind == "font") font_bytes += f.bytes;
  }
  return Pretty::object({{"schema", "1"},
                         {"id", quoted(kPackId)},
                         {"version", quoted(kPackVersion)},
                         {"createdAt", quoted("2026-11-09T03:00:00.000000+00:00")},
                         {"sourceCommit", quoted(source.commit)},
                         {"source", quoted(source.address)},
                         {"sourceMetadataSha256", quoted(source.metadata_sha256)},
                         {"license", quoted("OFL-1.1")},
                         {"familyCount", std::to_string(fams.size())},
                         {"fontFileCount", std::to_string(kFontFiles)},
                         {"fontBytes", std::to_string(font_bytes)},
                         {"totalBytes", std::to_string(total_bytes)},
                         {"families", Pretty::array(family_items, 1)},
                         {"files", Pretty::array(file_items, 1)}},
                        0) +
         "\n";
}

// ---------------------------------------------------------------------------
// Sizes

// Sizes of the METADATA.pb and OFL.txt files: each at least its natural
// text, the smallest METADATA.pb exactly the pack's smallest file, and all
// of them together the pack's non-font bytes.
void size_text_files(const std::vector<Family>& fams, std::vector<File>& files) {
  std::uint64_t metadata_total = 0;
  const Family* smallest = nullptr;
  for (const Family& fam : fams) {
    // The strict comparison keeps the first of several families with equally few fonts, so exactly
    // one gets the smallest size.
    if (smallest == nullptr || fam.font_paths.size() < smallest->font_paths.size()) smallest = &fam;
  }
  std::vector<File*> licenses;
  for (const Family& fam : fams) {
    for (File& f : files) {
      if (f.family != fam.spec.name) continue;
      if (f.kind == "metadata") {
        const std::uint64_t natural = metadata_text(fam, files).size() + 1;
        Random r{seed_of(f.path)};
        // The others get at least 720 bytes, above the smallest file's 614, and at least 180 more
        // than their text. The seed is the path and not the time or a shared generator.
        f.bytes = &fam == smallest ? kSmallestFile : std::max(natural + 180 + r.below(420), 720 + r.below(200));
        if (f.bytes < natural) throw std::runtime_error("METADATA.pb of " + fam.spec.name + " exceeds its size");
        metadata_total += f.bytes;
      } else if (f.kind == "license") {
        // Licence sizes have to wait until the METADATA.pb total is known. The pointers stay valid
        // because files is not resized here.
        licenses.push_back(&f);
      }
    }
  }
  const std::uint64_t font_total = kFontBytes;
  const std::uint64_t license_total = kTotalBytes - font_total - metadata_total;
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < licenses.size(); ++i) {
    Random r{seed_of(licenses[i]->path)};
    const std::uint64_t share = license_total / licenses.size();
    // Each licence gets the even share less 120 plus 0 to 239 bytes; the last takes what is left,
    // including the division's remainder, so the sum is exact.
    licenses[i]->bytes = i + 1 < licenses.size() ? share - 120 + r.below(240) : license_total - given;
    given += licenses[i]->bytes;
  }
}

// Sizes of the font files: the variable files as the families give them
// (the largest file of the pack among them), `short_count` static files
// below 100,000 bytes, and the other static files sharing the rest in
// proportion to a weight of their own.
void size_fonts(std::vector<File>& files, std::size_t short_count, const std::vector<Family>& fams) {
  // make_pack calls this twice, first with no short files. Each call sets the size of all fonts
  // anew, so nothing carries over from the first.
  std::uint64_t variable_total = 0;
  std::vector<File*> statics;
  File* italic_variable = nullptr;
  for (File& f : files) {
    if (f.kind != "font") continue;
    if (f.variable) {
      for (const Family& fam : fams) {
        if (fam.spec.name != f.family) continue;
        // For the italic file this sets zero again, even on a second call, and that zero is what
        // marks it below.
        f.bytes = fam.spec.variable_bytes.at(f.italic ? 1 : 0);
      }
      if (f.bytes == 0) italic_variable = &f;
      variable_total += f.bytes;
    } else {
      statics.push_back(&f);
    }
  }
  // The italic variable file of the largest family is a fixed share below
  // the largest.
  if (italic_variable != nullptr) {
    italic_variable->bytes = 4'861'208;
    variable_total += italic_variable->bytes;
  }
  // The variable files come to 13,365,884 bytes, which leaves 33,690,772 for 253 static files, or
  // about 133,165 each.
  std::uint64_t rest = kFontBytes - variable_total;
  // Every seventh static file in turn, then the others, become short ones.
  std::vector<File*> order;
  for (std::size_t k = 0; k < 7; ++k) {
    // With 253 files the order is 0, 7, 14 and so on, then 1, 8, 15, which spreads the short files
    // over the list.
    for (std::size_t i = k; i < statics.size(); i += 7) order.push_back(statics[i]);
  }
  if (short_count > order.size()) throw std::runtime_error("too many short font files asked for");
  std::vector<File*> longs;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i < short_count) {
      Random r{seed_of(order[i]->path)};
      // Gives 64,000 to 98,999, one digit less than the long files have.
      order[i]->bytes = 64'000 + r.below(35'000);
      rest -= order[i]->bytes;
    } else {
      longs.push_back(order[i]);
    }
  }
  std::vector<std::uint64_t> weights;
  std::uint64_t weight_total = 0;
  for (File* f : longs) {
    Random r{seed_of(f->path) ^ 0x5A5A};
    weights.push_back(900 + r.below(200));
    weight_total += weights.back();
  }
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < longs.size(); ++i) {
    // The division rounds down, so the last file takes the remainder and the total stays exact.
    longs[i]->bytes = i + 1 < longs.size() ? rest * weights[i] / weight_total : rest - given;
    given += longs[i]->bytes;
    // Six digits are a condition of make_pack's count, in which one shortened file saves exactly
    // one byte of manifest.
    if (longs[i]->bytes < 100'000 || longs[i]->bytes > 999'999) {
      throw std::runtime_error("a static font file falls outside six digits: " + longs[i]->path);
    }
  }
}

// ---------------------------------------------------------------------------
// Contents

std::string random_bytes(std::string_view seed, std::uint64_t n) {
  // Seeded by the text, so the same path gives the same bytes. Each draw gives eight bytes, low
  // byte first, and the last draw is cut off at n.
  Random r{seed_of(seed)};
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    const std::uint64_t v = r.next();
    for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return out;
}

// A font of exactly f.bytes bytes whose first f.stored bytes are the font's
// tables and pseudo-random padding, and the rest zeros.
void make_font(File& f) {
  const standin_fonts::FontNames names{f.font_family, f.style, postscript_of(f.family, f.style),
                                       static_cast<std::uint16_t>(f.weight), f.italic};
  // The first build measures the tables without padding; the second is told how many bytes will
  // follow them.
  std::string font = standin_fonts::build_font(names, 0);
  const std::uint64_t head = font.size();
  // stored must cover the tables, as the part after it is zeros, and the test also keeps the
  // subtractions below from wrapping.
  if (f.bytes < head || f.stored < head || f.stored > f.bytes) throw std::runtime_error("font too small: " + f.path);
  font = standin_fonts::build_font(names, static_cast<std::uint32_t>(f.bytes - head));
  font += random_bytes(f.path, f.stored - head);
  font.resize(static_cast<std::size_t>(f.bytes), '\0');
  // Comes last so that it gets the font at full length. The bytes after f.stored have to be zeros
  // afterwards as well, or deflate throws.
  standin_fonts::finish_font(font);
  f.content = std::move(font);
}

// Builds with the same names as make_font, so a split of at least this size passes the test there.
std::uint64_t font_head_size(const File& f) {
  const standin_fonts::FontNames names{f.font_family, f.style, postscript_of(f.family, f.style),
                                       static_cast<std::uint16_t>(f.weight), f.italic};
  return standin_fonts::build_font(names, 0).size();
}

// ---------------------------------------------------------------------------
// The archive

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Member {
  std::string name;
  std::string_view data;
  std::uint64_t stored;  // bytes of data kept in stored blocks; the rest are zero runs
};

// A local header of 30 bytes, a central record of 46, and the name in both: 102 bytes for
// "manifest.json".
std::uint64_t member_overhead(const std::string& name) { return 30 + 46 + 2 * name.size(); }

// Local members and central records grow in two strings side by side, and the directory is
// appended once its offset is known. Sizes, offsets and counts use plain 32- and 16-bit fields
// without ZIP64, which the pack's 328 members and 21 MB fit.
std::string archive(const std::vector<Member>& members) {
  std::string out;
  std::string central;
  for (const Member& m : members) {
    const std::string body = deflate(m.data, m.stored);
    const std::uint32_t crc = crc32(m.data);
    // Read before the header is written, since the central record must point to the header's first
    // byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // UTF-8 names
    put16(out, 8);
    put16(out, 0x1800);  // 03:00
    put16(out, 0x5D69);  // 2026-11-09
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(m.data.size()));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += body;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 20);  // made on Unix
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 8);
    put16(central, 0x1800);
    put16(central, 0x5D69);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, static_cast<std::uint32_t>(m.data.size()));
    put16(central, static_cast<std::uint32_t>(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += m.name;
  }
  const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// ---------------------------------------------------------------------------

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check(bool ok, const std::string& what) {
  // main turns the exception into exit code 1. In make_pack the checks come before the first
  // write, so a failed one leaves no new files.
  if (!ok) throw std::runtime_error("the stand-in pack misses its shape: " + what);
}

// Works in stages that depend on one another: text files, then font sizes fitted to the manifest's
// length, then stored parts fitted to the archive's size, then fonts and digests, and last the
// real manifest and archive. Sizes are settled before contents, since contents are built to fit
// them.
int make_pack(const std::string& folder) {
  std::vector<Family> fams;
  std::vector<File> files;
  build_files(fams, files);
  check(fams.size() == kFamilies, "family count");
  check(std::count_if(files.begin(), files.end(), [](const File& f) { return f.kind == "font"; }) ==
            static_cast<long>(kFontFiles),
        "font file count " + std::to_string(files.size()));

  const Source source{git_blob_sha("Tovana Desktop stand-in font pack"),
                      "https://fonts.standin.invalid/google/fonts", std::string()};
  const std::string url_base = "https://fonts.standin.invalid/google/";

  size_text_files(fams, files);
  for (const Family& fam : fams) {
    for (File& f : files) {
      if (f.family != fam.spec.name) continue;
      if (f.kind == "metadata") {
        f.content = padded(metadata_text(fam, files), f.bytes, "# generated stand-in metadata\n");
      } else if (f.kind == "license") {
        f.content = padded(license_text(fam), f.bytes,
                           "This line pads the stand-in licence text to the size of the pack's file.\n");
      }
    }
  }
  Source with_metadata = source;
  {
    std::string all;
    for (const File& f : files) {
      if (f.kind == "metadata") all += f.content;
    }
    with_metadata.metadata_sha256 = sha256(all);
  }

  // The manifest's length depends on the sizes only through their digits:
  // each static font file made shorter than 100,000 bytes takes one byte off.
  size_fonts(files, 0, fams);
  // Placeholders as long as the real digests, 64 and 40 digits, make the measured text as long as
  // the final one.
  for (File& f : files) {
    f.sha256.assign(64, '0');
    f.blob.assign(40, '0');
  }
  const std::size_t natural = manifest_text(fams, files, with_metadata, url_base).size();
  check(natural >= kManifestBytes, "manifest text too short by " + std::to_string(kManifestBytes - natural));
  // A surplus of 38 bytes asks for 38 short fonts. The byte totals stay the same, so nothing else
  // in the text changes length.
  size_fonts(files, natural - kManifestBytes, fams);

  std::uint64_t smallest = UINT64_MAX, largest = 0, font_total = 0, total = 0;
  for (const File& f : files) {
    smallest = std::min(smallest, f.bytes);
    largest = std::max(largest, f.bytes);
    total += f.bytes;
    if (f.kind == "font") font_total += f.bytes;
  }
  check(smallest == kSmallestFile && largest == kLargestFile, "file size range " + std::to_string(smallest) + " " + std::to_string(largest));
  check(font_total == kFontBytes && total == kTotalBytes, "byte totals");

  // How much of each font goes into the archive as it is: the archive's
  // size is fixed, so the fonts' stored parts share what the names, headers,
  // the text files and the manifest leave, in proportion to their sizes;
  // the largest font takes the remainder exactly.
  std::uint64_t fixed = 22 + member_overhead("manifest.json") + deflated_size(kManifestBytes, 0);
  std::vector<File*> fonts;
  for (File& f : files) {
    fixed += member_overhead(f.path);
    if (f.kind == "font") {
      fonts.push_back(&f);
    } else {
      fixed += deflated_size(f.bytes, 0);
    }
  }
  const std::uint64_t font_budget = kArchiveBytes - fixed;
  File* tuned = *std::max_element(fonts.begin(), fonts.end(), [](File* a, File* b) { return a->bytes < b->bytes; });
  std::uint64_t spent = 0;
  for (File* f : fonts) {
    if (f == tuned) continue;
    const std::uint64_t head = font_head_size(*f);
    const std::uint64_t want = font_budget * f->bytes / kFontBytes;
    f->stored = split_for(want, f->bytes, head);
    // Counts what the chosen split really takes and not the wanted share, so rounding differences
    // end up in the largest font's part.
    spent += deflated_size(f->stored, f->bytes - f->stored);
  }
  {
    const std::uint64_t left = font_budget - spent;
    const std::uint64_t head = font_head_size(*tuned);
    std::optional<std::uint64_t> found;
    const std::uint64_t guess = split_for(left, tuned->bytes, head);
    // The estimate is searched outwards in both directions for a split with the exact size. If d
    // exceeds guess, the subtraction wraps to a huge number, which the upper bound below rejects.
    for (std::uint64_t d = 0; d < 20'000 && !found; ++d) {
      for (const std::uint64_t s : {guess - d, guess + d}) {
        if (s >= head && s <= tuned->bytes && deflated_size(s, tuned->bytes - s) == left) {
          found = s;
          break;
        }
      }
    }
    check(found.has_value(), "no split of the largest font reaches the archive size");
    tuned->stored = *found;
  }

  for (File& f : files) {
    if (f.kind == "font") make_font(f);
    f.sha256 = sha256(f.content);
    f.blob = git_blob_sha(f.content);
    // No zero tail is claimed for text files, which matches their size in the budget above.
    if (f.kind != "font") f.stored = f.bytes;
  }
  const std::string manifest = manifest_text(fams, files, with_metadata, url_base);
  check(manifest.size() == kManifestBytes, "manifest length " + std::to_string(manifest.size()));

  // The views point into manifest and files, which both stay unchanged until the archive is built.
  std::vector<Member> members{{"manifest.json", manifest, manifest.size()}};
  for (const File& f : files) members.push_back({f.path, f.content, f.stored});
  const std::string zip = archive(members);
  check(zip.size() == kArchiveBytes, "archive size " + std::to_string(zip.size()));

  write_file(folder + "/manifest.json", manifest);
  write_file(folder + "/" + std::string(kArchiveName), zip);
  write_file(folder + "/archive.sha256", sha256(zip) + "\n");
  return 0;
}

int embed(const std::string& manifest_path, const std::string& digest_path, const std::string& out_path) {
  const std::string manifest = read_file(manifest_path);
  std::string digest = read_file(digest_path);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r' || digest.back() == ' ')) digest.pop_back();
  // After the trimming, a digest with capitals or of another length is refused, as it goes into
  // the source text as it stands.
  check(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos,
        "the archive digest must be 64 lowercase hexadecimal digits");
  // Constants at namespace scope have internal linkage in C++, so the generated text declares them
  // extern first to make them visible to other source files.
  std::string out =
      "// Generated by tovana-make-standin-pack from the world's font pack manifest.\n"
      "#include <cstddef>\n\nnamespace tovana_fontpack::detail {\n\nextern const unsigned char BUILTIN_MANIFEST[];\n"
      "extern const std::size_t BUILTIN_MANIFEST_BYTES;\nextern const char BUILTIN_ARCHIVE_SHA256[];\n\n"
      "const unsigned char BUILTIN_MANIFEST[] = {\n";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(manifest[i]);
    out += "0x";
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
    out += (i % 24 == 23) ? ",\n" : ",";
  }
  // The closing zero byte is not part of the stated count.
  out += "0x00};\nconst std::size_t BUILTIN_MANIFEST_BYTES = " + std::to_string(manifest.size()) +
         ";\nconst char BUILTIN_ARCHIVE_SHA256[] = \"" + digest + "\";\n\n}  // namespace tovana_fontpack::detail\n";
  // Rewritten only when it changed, so an unchanged pack compiles nothing.
  std::ifstream existing(out_path, std::ios::binary);
  // A missing file fails this test and is written. Leaving an equal one untouched keeps its
  // modification time.
  if (existing && std::string(std::istreambuf_iterator<char>(existing), {}) == out) return 0;
  write_file(out_path, out);
  return 0;
}

}  // namespace

// Gives 0 on success, 1 when an exception reports a failure, and 2 when the arguments match
// neither command.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "pack") return make_pack(args[1]);
    if (args.size() == 4 && args[0] == "embed") return embed(args[1], args[2], args[3]);
    std::cerr << "usage: tovana-make-standin-pack pack <folder>\n"
                 "       tovana-make-standin-pack embed <manifest.json> <archive.sha256> <out.cpp>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tovana-make-standin-pack: " << e.what() << "\n";
    return 1;
  }
}
