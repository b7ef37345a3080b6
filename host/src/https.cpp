/*
 * Performs one HTTPS request with libcurl and blocks until the reply is complete, refused, failed
 * or cancelled. The request is checked before libcurl is touched, then handed over as options, and
 * a multi handle drives the transfer in short waits. on_header collects the reply head and settles
 * the body limit and destination; on_body then fills either the response or fixed-size pieces for
 * the caller's sink. Both share one Transfer with perform, and the stop reason recorded there
 * takes precedence over curl's own result code.
 */
#include "host/https.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/secret_memory.h"

namespace host::https {
namespace {

// A reply head larger than this is refused (curl's own limit is far higher).
constexpr std::size_t kMaxHeadBytes = 65536;
// How often the transfer loop looks at the cancel flag while nothing moves.
constexpr int kPollMillis = 50;

// Starts libcurl once per process, whichever thread comes first. The result is kept, so a failed
// start is reported to later callers and not tried again.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  // Every block libcurl frees (request heads with a bearer, reply bodies)
  // is wiped before it is released.
  std::call_once(once, [] {
    namespace memory = host::secret_memory;
    // The allocators have to be in place before libcurl allocates anything, which is why they are
    // passed at start-up.
    result = curl_global_init_mem(CURL_GLOBAL_DEFAULT, memory::wiping_malloc, memory::wiping_free,
                                  memory::wiping_realloc, memory::wiping_strdup, memory::wiping_calloc);
  });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// Header lines may carry tokens: zero them before curl frees them.
struct ListDeleter {
  // The bytes are zeroed while the list is still intact; the `next` pointers are needed for the
  // walk and for the release that follows.
  void operator()(curl_slist* list) const {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      sodium_memzero(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
  }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Zeroes the characters before clear(), which by itself only resets the length and leaves them in
// the buffer.
void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}


// Touches ASCII letters only, so header comparison does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Strips blanks at both ends, and line ends at the back only. The result is a view into the
// caller's text and lives no longer than it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// RFC 9110 token characters, the only ones allowed in a field name.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Field values: no control characters but tab (this keeps CR and LF out).
bool is_field_value(std::string_view text) {
  // Bytes from 0x80 up pass, so UTF-8 values are accepted. An empty value passes as well.
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

// Printable ASCII without spaces: what a URL and a CONNECT_TO entry may hold.
bool is_visible_ascii(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow. Longer numbers are refused even if leading zeros make them small.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Returns what is wrong with the request, or an empty text.
std::string check_request(const Request& request) {
  // The comparison is case-sensitive: "get" is refused.
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) {
    return "unsupported method";
  }
  if (!request.url.starts_with("https://") || !is_visible_ascii(request.url)) {
    return "the address is not a plain https:// address";
  }
  if (!request.body.empty() && (request.method == "GET" || request.method == "HEAD")) {
    return "a GET or HEAD request carries no body";
  }
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || !is_field_value(header.value)) return "malformed header field";
  }
  if (!is_field_value(request.user_agent)) return "malformed user agent";
  for (std::string_view entry : request.connect_to) {
    if (!is_visible_ascii(entry)) return "malformed connect-to entry";
  }
  if (request.connect_timeout.count() <= 0 || request.total_timeout.count() <= 0) {
    return "time-outs must be positive";
  }
  return {};
}

// Consulted only when no callback recorded a stop reason, because a callback that refuses data
// makes curl report a plain write error, which would end up as `failed` here.
Outcome classify(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Outcome::ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Outcome::connect_failed;
    case CURLE_OPERATION_TIMEDOUT:
      return Outcome::timed_out;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return Outcome::tls_failed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return Outcome::interrupted;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Outcome::invalid_request;
    case CURLE_ABORTED_BY_CALLBACK:
      return Outcome::cancelled;
    default:
      return Outcome::failed;
  }
}

// Why a callback of ours ended the transfer.
enum class Stop { none, cancelled, too_large, sink_stopped, head_too_large, redirect };

// State shared by perform and both curl callbacks, which get its address as their user pointer. It
// refers to the request and response without owning them, so both have to outlive the transfer.
struct Transfer {
  const Request& request;
  Response& response;
  Stop stop = Stop::none;
  bool head_done = false;
  std::size_t head_bytes = 0;
  // Stays 0 until on_head_done picks the limit that fits the reply status.
  std::uint64_t cap = 0;
  bool to_sink = false;
  std::string piece;  // the sink piece being filled

  // A transfer that ends early can leave undelivered body bytes in the piece.
  ~Transfer() { wipe(piece); }

  bool cancelled() const { return request.cancel != nullptr && request.cancel->load(); }

  // Hands the piece to the sink and zeroes it right after, whatever the sink answers. The span is
  // valid only during the call, so a sink has to copy what it wants to keep.
  bool deliver_piece() {
    const bool go_on = request.sink(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
    sodium_memzero(piece.data(), piece.size());
    piece.clear();
    return go_on;
  }

  // The final reply head is complete: decide what happens to the body.
  bool on_head_done() {
    // Set before the checks below; from here on on_header treats further lines as trailers.
    head_done = true;
    const int status = response.status;
    if (status >= 300 && status <= 399) {
      stop = Stop::redirect;  // returned as a status; its body is not read
      return false;
    }
    const bool success = status >= 200 && status <= 299;
    // Error replies have their own limit and never reach the sink: a 404 is collected in
    // response.body up to max_error_body, even if the request has a sink.
    cap = success ? request.max_body : request.max_error_body;
    to_sink = success && static_cast<bool>(request.sink);
    // The content-length of a HEAD reply describes a body that is not sent, so it must not count
    // as too large.
    if (request.method == "HEAD") return true;
    if (auto length = response.header("content-length")) {
      const auto declared = parse_decimal(*length);
      // Refuses an oversized body before any of it is stored. A missing or unreadable length is no
      // error here, since on_body counts the bytes that really arrive.
      if (declared && *declared > cap) {
        stop = Stop::too_large;
        return false;
      }
      // The reservation cannot exceed `cap`, because larger declarations were refused above.
      if (declared && !to_sink) response.body.reserve(static_cast<std::size_t>(*declared));
    }
    if (to_sink) piece.reserve(kChunkSize);
    return true;
  }
};

// curl calls this once for each complete header line. Returning anything but `total` aborts the
// transfer, so each `return 0` follows a recorded stop reason.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.head_done) return total;  // trailers of a chunked body: not used
  // The count is not reset when a new head begins, so a run of 1xx replies uses up the same limit
  // as the final head.
  t.head_bytes += total;
  if (t.head_bytes > kMaxHeadBytes) {
    t.stop = Stop::head_too_large;
    return 0;
  }
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new reply head begins (after a 1xx one, the final one follows).
    t.response.headers.clear();
    // Stays 0 if no code can be read. In "HTTP/1.1 200 OK" the space is at index 8, so the three
    // characters from index 9, "200", give the status.
    t.response.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      if (auto code = parse_decimal(line.substr(space + 1, 3))) {
        t.response.status = static_cast<int>(*code);
      }
    }
    return total;
  }
  if (line.empty()) {
    // The blank line ends a head. A status below 200 means an interim or unreadable head, so the
    // body decision waits for a later one.
    if (t.response.status >= 200 && !t.on_head_done()) return 0;
    return total;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!t.response.headers.empty()) {
      // The folded text joins the last value after a single space: "a" followed by "  b" becomes
      // "a b".
      auto& value = t.response.headers.back().second;
      value.append(" ").append(trim(line));
    }
    return total;
  }
  // Only the first colon splits the line, so a value such as "host:443" stays whole. A line
  // without a colon is skipped.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  // Names are stored in lower case, and repeated fields stay separate entries in their order of
  // arrival.
  std::string name(trim(line.substr(0, colon)));
  std::transform(name.begin(), name.end(), name.begin(), lower);
  t.response.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  return total;
}

// Receives body data in blocks of whatever size curl has at hand. As in on_header, returning 0
// aborts the transfer once the reason is recorded.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.cancelled()) {
    t.stop = Stop::cancelled;
    return 0;
  }
  if (!t.head_done) {
    t.stop = Stop::head_too_large;  // cannot happen with HTTP/1.1: body before head
    return 0;
  }
  // body_bytes never exceeds `cap`, so the subtraction cannot wrap, while adding first could. With
  // a cap of 1000 and 900 bytes counted, a block of 200 is refused whole, as 200 > 100.
  if (total > t.cap - t.response.body_bytes) {
    t.stop = Stop::too_large;
    return 0;
  }
  t.response.body_bytes += total;
  if (!t.to_sink) {
    t.response.body.append(data, total);
    return total;
  }
  // Cuts the blocks into pieces of exactly kChunkSize. If the piece lacks 10 bytes and 30 arrive,
  // 10 complete and deliver it and 20 start the next one. An unfilled last piece is left for
  // perform.
  std::size_t offset = 0;
  while (offset < total) {
    const std::size_t take = std::min(total - offset, kChunkSize - t.piece.size());
    t.piece.append(data + offset, take);
    offset += take;
    if (t.piece.size() == kChunkSize && !t.deliver_piece()) {
      t.stop = Stop::sink_stopped;
      return 0;
    }
  }
  return total;
}

// Drops the body so that no partial one is returned with an error. Status and headers received so
// far stay in the result. `response` is moved from and must not be used afterwards.
Response fail(Response& response, Outcome outcome, std::string error) {
  response.outcome = outcome;
  response.error = std::move(error);
  host::wipe(response.body);
  return std::move(response);
}

}  // namespace

// The switch has no default, which lets the compiler warn about a missing enumerator; the last
// return covers values outside the enum.
std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok: return "ok";
    case Outcome::too_large: return "reply body too large";
    case Outcome::timed_out: return "timed out";
    case Outcome::cancelled: return "cancelled";
    case Outcome::connect_failed: return "connection failed";
    case Outcome::tls_failed: return "TLS failed";
    case Outcome::interrupted: return "connection interrupted";
    case Outcome::sink_stopped: return "stopped by the receiver";
    case Outcome::invalid_request: return "invalid request";
    case Outcome::failed: return "failed";
  }
  return "failed";
}

// Returns the first match if a field occurs more than once. The view points into this response, so
// it is valid only while the headers stay unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Runs the sink on the calling thread. The buffers and the cancel flag that the request refers to
// must stay valid until this returns.
Response perform(const Request& request) {
  Response response;
  if (std::string problem = check_request(request); !problem.empty()) {
    return fail(response, Outcome::invalid_request, std::move(problem));
  }
  if (request.cancel != nullptr && request.cancel->load()) {
    return fail(response, Outcome::cancelled, "cancelled before the request was sent");
  }
  if (global_init() != CURLE_OK) {
    return fail(response, Outcome::failed, "the HTTP client could not start");
  }
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail(response, Outcome::failed, "the HTTP client could not start");

  // Header lines: the caller's, plus removal of curl's own Expect header and,
  // for a body without a declared type, of curl's form content type.
  List headers;
  bool has_content_type = false;
  // curl_slist_append copies the text, so the local line can be wiped at once. It returns the same
  // head for each later append, hence the reset only for the first: resetting to the pointer
  // already held would free the list.
  auto add_line = [&headers](std::string line) -> bool {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    wipe(line);
    if (head == nullptr) return false;  // the list so far stays intact
    if (!headers) headers.reset(head);
    return true;
  };
  // Once one line fails the remaining ones are skipped, and a single check after the last line
  // reports it.
  bool lines_ok = true;
  for (const Header& header : request.headers) {
    if (equal_ignoring_case(header.name, "content-type")) has_content_type = true;
    std::string line(header.name);
    // curl sends "Name;" as an empty field; "Name:" would remove it.
    if (header.value.empty()) {
      line.append(";");
    } else {
      line.append(": ").append(header.value);
    }
    lines_ok = lines_ok && add_line(std::move(line));
  }
  // POST, PUT and PATCH count as sending a body even if it is empty, so they go out with a length
  // of zero. DELETE does so only when there is something to send.
  const bool sends_body = request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH" || !request.body.empty();
  if (sends_body && !has_content_type) lines_ok = lines_ok && add_line("Content-Type:");
  // Without this curl may announce a larger body with "Expect: 100-continue" and wait for the
  // server before sending it.
  lines_ok = lines_ok && add_line("Expect:");
  if (!lines_ok) return fail(response, Outcome::failed, "out of memory");

  List connect_to;
  for (std::string_view entry : request.connect_to) {
    // The temporary string supplies the terminating zero that a view lacks; curl keeps its own
    // copy of the text.
    curl_slist* head = curl_slist_append(connect_to.get(), std::string(entry).c_str());
    if (head == nullptr) return fail(response, Outcome::failed, "out of memory");
    if (!connect_to) connect_to.reset(head);
  }

  // Terminated copies, because these curl options take C strings.
  const std::string url(request.url);
  const std::string method(request.method);
  const std::string user_agent(request.user_agent);
  const std::string system_roots(request.system_roots_file);
  // curl keeps the address of this buffer and writes to it during the transfer, so it has to live
  // as long as the handle is in use.
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer{.request = request, .response = response, .piece = {}};

  // The cast only satisfies the field's non-const type. CURL_BLOB_COPY makes curl work on a copy
  // of the roots.
  curl_blob roots{};
  roots.data = const_cast<char*>(request.trust_roots_pem.data());
  roots.len = request.trust_roots_pem.size();
  roots.flags = CURL_BLOB_COPY;

  CURL* e = easy.get();
  bool set_ok = true;
  // Gathers the results, so one check after the last option is enough. Leaving out a failed option
  // unnoticed could mean a transfer without a time-out or certificate check.
  auto set = [&set_ok](CURLcode code) { set_ok = set_ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text));
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 0L));
  set(curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L));
  set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(e, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
  set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  // The caller's roots, or else the system's bundle file; never both, and
  // never curl's compiled-in folder of roots.
  set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
  if (request.trust_roots_pem.empty()) {
    set(curl_easy_setopt(e, CURLOPT_CAINFO, system_roots.c_str()));
  } else {
    set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots));
  }
  set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize)));
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));
  // Changes only where the connection goes; the certificate check and the Host header still use
  // the name in the URL.
  if (connect_to) set(curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get()));
  if (!user_agent.empty()) set(curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str()));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer));
  // HEAD needs NOBODY and not merely another method word, or curl would wait for a body that never
  // comes.
  if (request.method == "GET") {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
  } else {
    // The explicit size lets the body contain zero bytes, which would otherwise end it early.
    if (sends_body) {
      // Not copied: the caller's buffer stays the only copy of the body.
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data()));
    }
    // POSTFIELDS turns the request into a POST; this replaces just the method word, so a PUT keeps
    // the same way of sending its body. A DELETE without a body is curl's default GET with the
    // word replaced.
    if (request.method != "POST") set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }
  if (!set_ok) return fail(response, Outcome::failed, "the HTTP client refused its settings");

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return fail(response, Outcome::failed, "the HTTP client could not start the transfer");
  }
  // Drive the transfer ourselves so that the cancel flag is seen within
  // kPollMillis even while the server sends nothing.
  bool cancelled_while_waiting = false;
  bool multi_failed = false;
  // Each round lets curl do what it can without blocking, then waits for socket activity or at
  // most kPollMillis. Completion is tested before the cancel flag, so a transfer that has just
  // finished is not thrown away in this loop.
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      multi_failed = true;
      break;
    }
    // Zero means finished, whether well or badly; the result is read from the message queue below.
    if (running == 0) break;
    if (transfer.cancelled()) {
      cancelled_while_waiting = true;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr) != CURLM_OK) {
      multi_failed = true;
      break;
    }
  }
  // Starts as a failure, so that a missing completion message cannot pass for success.
  CURLcode code = CURLE_FAILED_INIT;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) code = message->data.result;
  }
  // Each way out of the loop passes here, so the easy handle is detached before either handle is
  // destroyed.
  curl_multi_remove_handle(multi.get(), e);

  if (cancelled_while_waiting) return fail(response, Outcome::cancelled, "cancelled");
  if (multi_failed) return fail(response, Outcome::failed, "the HTTP client failed");

  // Looked at before `code`, which is merely a write error when a callback ended the transfer.
  switch (transfer.stop) {
    case Stop::none:
      break;
    case Stop::redirect:
      response.outcome = Outcome::ok;  // the 3xx itself is the answer
      return response;
    case Stop::cancelled:
      return fail(response, Outcome::cancelled, "cancelled");
    case Stop::too_large:
      return fail(response, Outcome::too_large,
                  "the reply body exceeds " + std::to_string(transfer.cap) + " bytes");
    case Stop::sink_stopped:
      return fail(response, Outcome::sink_stopped, "the receiver stopped the transfer");
    case Stop::head_too_large:
      return fail(response, Outcome::failed, "the reply head is too large or malformed");
  }
  if (code != CURLE_OK) {
    // The buffer holds the more specific message if curl wrote one; otherwise the general text for
    // the code is used.
    std::string text = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    return fail(response, classify(code), std::move(text));
  }
  // curl can finish without an error although no head with a readable final status was seen.
  if (!transfer.head_done) return fail(response, Outcome::failed, "no reply head arrived");
  // Delivers the rest that did not fill a piece: a body of kChunkSize + 5 bytes leaves 5 here. An
  // exact multiple leaves nothing, so the sink is never called with an empty piece. The cancel
  // flag is tested once more because this happens after the loop.
  if (transfer.to_sink && !transfer.piece.empty()) {
    if (transfer.cancelled()) return fail(response, Outcome::cancelled, "cancelled");
    if (!transfer.deliver_piece()) {
      return fail(response, Outcome::sink_stopped, "the receiver stopped the transfer");
    }
  }
  response.outcome = Outcome::ok;
  return response;
}

}  // namespace host::https
