// Absolute URL parsing by the WHATWG URL standard, for the addresses the
// sign-in library checks before anything is opened or sent, and the
// application/x-www-form-urlencoded query parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace native_auth::url {

// A parsed absolute URL. Special schemes (http, https, ws, wss, ftp) are
// parsed in full; other schemes only to their scheme, which is enough for
// callers that accept https alone.
struct Url {
  std::string scheme;    // lower-case, without ":"
  bool special = false;  // http, https, ws, wss, ftp
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;                    // serialised host (domain lower-cased, IPv4 dotted, IPv6 in brackets)
  std::optional<std::uint16_t> port;   // absent when none or the scheme's default
  std::string path;                    // serialised path, "/" at least for special URLs
  std::optional<std::string> query;    // without "?"; absent when the URL has none
  std::optional<std::string> fragment; // without "#"; absent when the URL has none
  std::string href;                    // the whole serialisation
};

struct ParseError {
  std::string text;  // the parser's own description, e.g. "invalid port number"
};

// Parses `input` as an absolute URL without a base.
// Returns the URL or the parser's error.
struct Parsed {
  std::optional<Url> url;
  ParseError error;
  explicit operator bool() const { return url.has_value(); }
};
Parsed parse(std::string_view input);

// A "host" or "host:port" setting split into a lower-case host and the
// port (absent when none is written). Returns nothing for a malformed setting.
struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;
};
std::optional<Authority> parse_authority(std::string_view setting);

// True when `url`'s host and port are those of `authority`, the default port
// of the URL's scheme standing for an omitted one on both sides.
bool same_authority(const Url& url, const Authority& authority);

// application/x-www-form-urlencoded parsing of a query (without "?"):
// name/value pairs, "+" as space, percent-decoded. Pairs whose decoded bytes
// are not UTF-8 keep them as they are (they never equal an ASCII value).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// `query` (without "?") with every byte that cannot stand in the query of a
// request target (RFC 3986: anything but unreserved characters,
// sub-delims, ":", "@", "/" and "?") percent-encoded, so that a space, "#",
// control or non-ASCII byte travels as an escape. An existing escape ("%"
// and two hex digits) stays as it is; any other "%" becomes "%25". Decoding
// the result as form data gives the same pairs as decoding `query`.
std::string encode_query(std::string_view query);

}  // namespace native_auth::url
