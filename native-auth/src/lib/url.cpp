// WHATWG URL parsing for absolute URLs (no base). Special schemes other than
// "file" are parsed in full: slashes, user info, host (percent-decoding,
// UTS #46 domain-to-ASCII, forbidden code points, IPv4 and IPv6), port, path
// with dot segments, query and fragment, each percent-encoded with its set.
#include "native_auth/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

namespace native_auth::url {
namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex; other bytes give a meaningless number.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// parse uses this to drop a redundant port and same_authority to fill in a missing one; "file" and
// unknown schemes have none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be escaped in a given URL part. "%" is in none of the sets, so escapes
// already in the input pass through unchanged and are not escaped twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 control percent-encode set
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Writes upper-case digits: byte 0x2F becomes "%2F", from 0x2F >> 4 = 2 and 0x2F & 15 = 15.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  for (unsigned char c : in) {
    if (in_set(c, set)) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Decodes in one pass: "%2541" gives "%41", not "A". A "%" without two hex digits behind it stays
// as it is, and the result need not be valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// parse_host applies this to the decoded host, where a "%" or a control character can still turn
// up.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// UTS #46 ToASCII with the URL standard's options: CheckHyphens and
// VerifyDnsLength off, CheckBidi and CheckJoiners on, non-transitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once and kept for the life of the program; if opening fails, the null handle is kept
  // too and later calls fail the same way.
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(domain.size() * 4 + 64, '\0');
  // The second round is for a buffer that was too small: ICU then reports the length it needs in
  // n.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports these whatever the options, so the checks that are meant to be off are masked
    // out here; "ab--c" and "a..b" pass.
    const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                             UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// Result of the IPv4 number parser: value, or failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // Accepts the old number forms: "0x1F" is 31, "017" is 15 and "0x" alone is 0. A lone "0" stays
  // decimal.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (unsigned char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap of 2^40 - 1 exceeds the largest limit in parse_ipv4, 2^32, yet sixteen times the cap
    // still fits in 64 bits.
    if (v > 0xFFFFFFFFFFULL) v = 0xFFFFFFFFFFULL;  // saturate: anything this large fails later
  }
  return v;
}

// Gives one part more than there are separators, empty ones included, so the result has at least
// one element and back() is valid. The parts point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Decides whether a host must be an IPv4 address: the last label, ignoring one trailing dot, is
// all digits or a hex number. "1.09" counts, and is then refused by parse_ipv4 because 9 is no
// octal digit.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With two numbers the last may use three bytes, a limit of 1 << 24; with four the limit is 256.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// Parses the text between the brackets into eight 16-bit pieces, then writes them back in one
// compressed form, so that equal addresses give equal text.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece after "::", or -1 while none was seen.
  int compress = -1;
  std::size_t p = 0;
  // -1 marks the end, so looking one character ahead needs no bounds check.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes up one piece for now, even at the start; the gap is widened after the loop.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number, so go back and read them again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The dotted part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          int n = at(p) - '0';
          // v is -1 before the first digit; a digit after a leading 0 is refused, so "01" fails.
          if (v == -1) v = n;
          else if (v == 0) return std::nullopt;
          else v = v * 10 + n;
          if (v > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192.0 becomes 192 * 256 + 0 = 0xC000.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" at the end announces a piece that is not there.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces behind "::" to the end, leaving zeros in the gap. For "::1", compress is 1
    // and piece is 2, so one swap exchanges address[7] and address[1].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise with the longest run of zero pieces (length > 1) compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and starting from length 1
    // leaves a single zero written out.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Away from the start, the piece before has already written one ":".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = address[static_cast<std::size_t>(i)];
    std::string h;
    // Runs at least once, so a zero piece outside the compressed run is written as "0".
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct HostResult {
  std::optional<std::string> host;
  const char* error = nullptr;
};

HostResult parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, so size() - 2 below cannot wrap.
    if (input.back() != ']') return {std::nullopt, "invalid IPv6 address"};
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return {std::nullopt, "invalid IPv6 address"};
    return {v6, nullptr};
  }
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return {std::nullopt, "invalid international domain name"};
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return {std::nullopt, "invalid domain character"};
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return {std::nullopt, "invalid IPv4 address"};
    return {v4, nullptr};
  }
  return {ascii, nullptr};
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Each dot may be plain or written "%2e" in either case, which leaves the lengths 2 (".."), 4
// (".%2e", "%2e.") and 6 ("%2e%2e").
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  auto dot = [](std::string_view p) { return p == "." || p == "%2e" || p == "%2E"; };
  if (s.size() == 4) return (s[0] == '.' && dot(s.substr(1))) || (dot(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

Parsed fail(const char* text) { return Parsed{std::nullopt, ParseError{text}}; }

}  // namespace

// Works left to right through one cleaned copy of the input, with p as the position reached, and
// returns a Url or an error. For special schemes the host is canonical, a default port is dropped
// and dot segments are resolved, so callers can compare these parts as plain text.
Parsed parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];

  Url url;
  // Scheme.
  std::size_t p = 0;
  if (input.empty() || !is_alpha(static_cast<unsigned char>(input[0]))) return fail("relative URL without a base");
  while (p < input.size() && (is_alpha(static_cast<unsigned char>(input[p])) ||
                              is_digit(static_cast<unsigned char>(input[p])) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.'))
    url.scheme += lower(input[p++]);
  if (p >= input.size() || input[p] != ':') return fail("relative URL without a base");
  ++p;
  // "file" joins the other schemes in the short branch, which fills in no more than the scheme and
  // href.
  url.special = is_special(url.scheme) && url.scheme != "file";
  if (!url.special) {
    // Only the scheme of other URLs matters to this program's callers.
    url.href = url.scheme + ":" + input.substr(p);
    return Parsed{std::move(url), {}};
  }

  // Special authority slashes: any run of "/" and "\".
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // Authority: up to "/", "\", "?", "#" or the end; user info before the last "@".
  std::size_t end = p;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?' && input[end] != '#')
    ++end;
  // This view and those cut from it point into input, which must not change while they are in use.
  std::string_view authority(input.data() + p, end - p);
  // The last "@" counts: for "a@b@host" the user becomes "a%40b" and the host "host".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    // Earlier "@" signs belong to the user info and are encoded.
    append_encoded(url.username, user, EncodeSet::Userinfo);
    if (colon != std::string_view::npos)
      append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("empty host");
  }

  // Host and port: the port starts at the first ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  bool brackets = false;
  // In "[::1]:8443" the colons inside the brackets are skipped and colon becomes 5.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return fail("empty host");
  HostResult host = parse_host(host_text);
  if (!host.host) return fail(host.error);
  url.host = *host.host;
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    // An empty port, as in "host:", is accepted and leaves url.port unset.
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (unsigned char c : port_text) {
        if (!is_digit(c)) return fail("invalid port number");
        port = port * 10 + (c - '0');
        // Tested after each digit, so a long run of digits cannot overflow port.
        if (port > 65535) return fail("invalid port number");
      }
      // Port 443 on https is stored as no port, so both spellings give the same href.
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }
  p = end;

  // Path.
  std::vector<std::string> segments;
  if (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  std::string buffer;
  for (;;) {
    bool at_end = p >= input.size() || input[p] == '?' || input[p] == '#';
    if (at_end || input[p] == '/' || input[p] == '\\') {
      bool slash = !at_end;
      // buffer is already encoded, but encoding changes neither "." nor "%", so the dot tests see
      // the spelling of the input.
      if (double_dot(buffer)) {
        // Going above the root has no effect.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end leaves an empty last segment, so "/a/b/.." becomes "/a/" and
        // not "/a".
        if (!slash) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (at_end) break;
      ++p;
      continue;
    }
    append_encoded(buffer, std::string_view(&input[p], 1), EncodeSet::Path);
    ++p;
  }
  for (const auto& s : segments) url.path += "/" + s;
  if (url.path.empty()) url.path = "/";

  // Query and fragment.
  if (p < input.size() && input[p] == '?') {
    ++p;
    std::size_t hash = input.find('#', p);
    std::string q;
    append_encoded(q, std::string_view(input).substr(p, hash == std::string::npos ? std::string::npos : hash - p),
                   EncodeSet::SpecialQuery);
    // A bare "?" gives an empty query, which differs from no query at all.
    url.query = std::move(q);
    p = hash == std::string::npos ? input.size() : hash;
  }
  if (p < input.size() && input[p] == '#') {
    ++p;
    std::string f;
    append_encoded(f, std::string_view(input).substr(p), EncodeSet::Fragment);
    url.fragment = std::move(f);
  }

  url.href = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    url.href += url.username;
    if (!url.password.empty()) url.href += ":" + url.password;
    url.href += "@";
  }
  url.href += url.host;
  if (url.port) url.href += ":" + std::to_string(*url.port);
  url.href += url.path;
  if (url.query) url.href += "?" + *url.query;
  if (url.fragment) url.href += "#" + *url.fragment;
  return Parsed{std::move(url), {}};
}

// Reads "host" or "host:port" from a setting, ASCII only and without the conversions of
// parse_host, so an international name must be given in its ASCII form. An IPv6 address is
// refused, as ":" and brackets are forbidden here.
std::optional<Authority> parse_authority(std::string_view setting) {
  Authority a;
  std::size_t colon = setting.rfind(':');
  std::string_view host = setting.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (forbidden_domain(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    a.host += lower(c);
  }
  if (colon != std::string_view::npos) {
    std::string_view port = setting.substr(colon + 1);
    // Five digits at most keep v under 100000, clear of overflow.
    if (port.empty() || port.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned char c : port) {
      if (!is_digit(c)) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(v);
  }
  return a;
}

// A missing port counts as the scheme's default, so https with no port matches a setting with
// ":443". Hosts are compared as text; parse and parse_authority have both put them in lower case.
bool same_authority(const Url& url, const Authority& authority) {
  if (url.host != authority.host) return false;
  auto def = default_port(url.scheme);
  auto want = authority.port ? authority.port : def;
  auto have = url.port ? url.port : def;
  return want == have;
}

namespace {

// RFC 3986's query characters: unreserved, sub-delims, ":", "@", "/", "?"
// ("%" only as the start of an escape).
bool query_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                   // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':   // sub-delims
    case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Escapes what a query may not hold and keeps valid escapes: "a b%2F%" becomes "a%20b%2F%25".
std::string encode_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    const bool escape = c == '%' && i + 2 < query.size() && is_hex(query[i + 1]) && is_hex(query[i + 2]);
    if (escape || query_character(c)) {
      out += static_cast<char>(c);
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

// Splits form data into decoded pairs in their order, keeping duplicates; a name without "=" gets
// an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view seq : split(query, '&')) {
    if (seq.empty()) continue;
    std::size_t eq = seq.find('=');
    std::string name(seq.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : seq.substr(eq + 1));
    // "+" is turned into a space before decoding, so "a+b%2Bc" gives "a b+c" and the escaped plus
    // survives.
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    pairs.emplace_back(percent_decode(name), percent_decode(value));
  }
  return pairs;
}

}  // namespace native_auth::url
