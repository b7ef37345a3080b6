// The stand-in sign-in server. Test-side code: state lives in memory under
// one mutex; tokens and codes are random; PKCE is checked with SHA-256.
#include "standin/signin.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>

#include "host/crypto.h"
#include "host/secure.h"

namespace standin {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::string_view kClientId = "tovana-suite-app";
constexpr std::string_view kScope = "suite.use";

std::string base64url(std::span<const std::uint8_t> bytes) {
  return host::crypto::base64_encode(bytes, host::crypto::Base64::UrlSafeUnpadded);
}

// Throws instead of returning a short or unfilled buffer, so a token or code is never built from
// bytes that were not random.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> buffer(n);
  if (!host::random_bytes(buffer)) throw std::runtime_error("no random source");
  return buffer;
}

// The argument counts bytes before encoding, not characters: 32 bytes are 256 bits, which at 6
// bits a character come out as 43 unpadded base64url characters.
std::string random_text(std::size_t bytes) { return base64url(random_bytes(bytes)); }

// The PKCE S256 challenge of a verifier.
std::string s256(std::string_view verifier) {
  auto digest = host::crypto::sha256(host::bytes_of(verifier));
  if (!digest) throw std::runtime_error("SHA-256 failed");
  // A SHA-256 digest is 32 bytes, so the result has 43 characters; the start endpoint requires
  // exactly that length of a code_challenge.
  return base64url(*digest);
}

Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

Reply error_reply(int status, std::string_view error) { return json_reply(status, json{{"error", error}}); }

// The request body as an object with exactly `names` as string members.
std::optional<json> exact_object(const std::string& body, std::initializer_list<std::string_view> names) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so it
  // falls into the nullopt return below like any other wrong shape.
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Equal sizes plus finding each name rule out extra members, provided the names passed in are
  // distinct. Callers rely on this check to read the members as strings without testing them
  // again.
  if (!value.is_object() || value.size() != names.size()) return std::nullopt;
  for (std::string_view name : names) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
  }
  return value;
}

// Rounds up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2, and 1 ms gives 1. A
// remainder under one millisecond is cut to 0 by the cast, so 0 can come back slightly before the
// deadline.
std::uint64_t seconds_left(Clock::time_point until, Clock::time_point now) {
  if (until <= now) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return static_cast<std::uint64_t>((left + 999) / 1000);
}

// The result fits element text and attribute values in double quotes, the two places where the
// approval page puts it. Single quotes pass through unchanged, so it must not go into a
// single-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Decodes form encoding: "+" becomes a space and "%41" becomes "A". A percent sign without two hex
// digits after it, as in "%4" or "%zz", is kept literally. Because both digits are checked first,
// stoi has valid input and cannot throw here.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Reads both query strings and form bodies. Empty pairs are skipped, a name without "=" gets an
// empty value, and a repeated name keeps its last value: "a=1&&b&a=2" gives a = "2" and b = "".
// The value starts after the first "=", so "a=b=c" gives "b=c".
std::map<std::string, std::string> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of the name or
      // value instead of acting as a separator.
      out[percent_decode(pair.substr(0, eq))] =
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

// Title and content go into the markup as they are; a caller must pass request data through
// html_escape first.
Reply page(int status, std::string_view title, std::string_view content) {
  std::string body = "<!doctype html><html lang=\"th\"><head><meta charset=\"utf-8\"><title>" +
                     std::string(title) +
                     "</title><style>body{font-family:sans-serif;background:#0e1420;color:#f2f7ff;"
                     "display:flex;justify-content:center;padding-top:80px}main{background:#131a29;"
                     "padding:32px;border-radius:16px;min-width:360px}button{font-size:18px;padding:10px 24px;"
                     "margin-right:12px;border-radius:10px;border:0}.ok{background:#069d4f;color:#fff}"
                     ".code{font-family:monospace;font-size:28px;color:#82d9ff}</style></head><body><main>" +
                     std::string(content) + "</main></body></html>";
  return Reply{.status = status, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

}  // namespace

std::string random_user_code() {
  // 32 characters, which a random byte picks among evenly; none that reads
  // like another (O and 0, I and 1) when the user compares codes by eye.
  static constexpr std::string_view kChars = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // The modulo below is even only because 32 divides 256: each character is hit by exactly 8 byte
  // values. A set whose size does not divide 256 would favour its first characters.
  static_assert(kChars.size() == 32);
  const auto buffer = random_bytes(8);
  std::string code;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // For example, byte 35 gives 35 % 32 = 3, the letter D. With the dash put in before the fifth
    // character, a code looks like "ABCD-EFGH", and the approval lookup compares it exactly, dash
    // and case included.
    code += kChars[buffer[i] % kChars.size()];
  }
  return code;
}

// Everything the endpoints and the test controls share. A device sign-in moves from start through
// approve or deny to the token exchange, which creates an access and a refresh record; later
// refreshes add further pairs. Records are marked rather than erased, so a used or revoked token
// is still recognised when it comes back.
struct SigninServer::State {
  // A device goes from pending to approved or denied, and from approved to exchanged; there is no
  // way back. Expiry is not a status: it is worked out from expires_at whenever it matters.
  enum class DeviceStatus { pending, approved, denied, exchanged };
  struct Device {
    std::string device_code;
    std::string user_code;
    std::string challenge;
    Clock::time_point expires_at;
    // Empty until the first poll, which is therefore never slowed down.
    std::optional<Clock::time_point> last_poll;
    std::uint64_t interval = 5;
    DeviceStatus status = DeviceStatus::pending;
    // Filled in by approve; until then it is a default account and must not be used.
    SigninAccount account;
  };
  struct AccessToken {
    SigninAccount account;
    Clock::time_point expires_at;
    // The refresh token issued together with this access token; revoke uses it to find the access
    // tokens it has to refuse.
    std::string refresh;
    // Set by revoke and by expire_access_tokens, and never cleared. It makes the token invalid
    // whatever its expires_at says.
    bool refused = false;
  };
  struct RefreshToken {
    SigninAccount account;
    Clock::time_point expires_at;
    // Kept apart from expired because the replies differ: a revoked token gets 401 invalid_grant,
    // an expired one 400 expired_token.
    bool revoked = false;
    bool expired = false;
    // Once rotated: the request id and the reply it was answered with.
    std::optional<std::pair<std::string, std::string>> rotated;
  };

  // Also guards the members of options_ that the setters change. It is mutable so that the const
  // accessors can lock it, and it is not recursive, so code holding it must not call a public
  // method that locks.
  mutable std::mutex mutex;
  std::map<std::string, Device> devices;  // by device code
  std::map<std::string, AccessToken> access;
  std::map<std::string, RefreshToken> refresh;
  std::optional<std::string> last_user_code;
  std::optional<SigninAccount> session_account;
  std::optional<SigninAccount> token_reply_account;
  std::optional<std::uint64_t> session_expires_in;
  // Replies sent instead of handling a request. Those in the next map are sent after handling it,
  // so that the server's state has changed but the client does not see the real answer.
  std::map<SigninEndpoint, std::deque<Reply>> queued;
  std::map<SigninEndpoint, std::deque<Reply>> lost;
  // Refresh token and request id of each well-formed refresh that was handled, in order of
  // arrival, including the refused and repeated ones.
  std::vector<std::pair<std::string, std::string>> refresh_requests;
  std::vector<std::string> revoked;
  // Counts new pairs issued by a refresh; answering a repeat from the stored reply does not add to
  // it.
  std::size_t rotations = 0;
  std::size_t pkce_failures = 0;
  std::map<SigninEndpoint, std::size_t> counts;

  // Issues a new token pair for `account`; the token reply's body.
  std::string issue(const SigninAccount& account, const Options& options, Clock::time_point now) {
    std::string access_token = "at." + random_text(32);
    std::string refresh_token = "rt." + random_text(32);
    // Both records are stored under the caller's lock, and their deadlines are fixed here, so a
    // later change of lifetime does not reach tokens already issued.
    access[access_token] = AccessToken{account, now + std::chrono::seconds(options.access_lifetime), refresh_token};
    refresh[refresh_token] = RefreshToken{account, now + std::chrono::seconds(options.refresh_lifetime)};
    // The override changes only the account named in the reply. The stored records keep the real
    // one, which lets a test produce a token reply that disagrees with the session endpoint.
    const SigninAccount& named = token_reply_account ? *token_reply_account : account;
    json body{{"access_token", access_token},
              {"refresh_token", refresh_token},
              {"token_type", "Bearer"},
              {"expires_in", options.access_lifetime},
              {"refresh_expires_in", options.refresh_lifetime},
              {"scope", kScope},
              {"account", json{{"id", named.id}, {"name", named.name}}}};
    return body.dump();
  }
};

SigninServer::SigninServer(Options options) : options_(std::move(options)), state_(std::make_unique<State>()) {}
SigninServer::SigninServer() : SigninServer(Options{}) {}
// Defaulted here, after State is defined, because destroying the unique_ptr needs the complete
// type.
SigninServer::~SigninServer() = default;

// The handlers capture this object by pointer, so it must outlive the serving of requests by the
// given server.
void SigninServer::install(Server& server) {
  auto route = [this](SigninEndpoint endpoint) {
    return [this, endpoint](const Received& request) { return dispatch(endpoint, request); };
  };
  server.add({
      Route{"POST", "/native-auth/v1/start", route(SigninEndpoint::start)},
      Route{"POST", "/native-auth/v1/poll", route(SigninEndpoint::poll)},
      Route{"POST", "/native-auth/v1/token", route(SigninEndpoint::token)},
      Route{"GET", "/native-auth/v1/session", route(SigninEndpoint::session)},
      Route{"POST", "/native-auth/v1/revoke", route(SigninEndpoint::revoke)},
      Route{"GET", "/native-auth/approve",
            [this](const Received& request) {
              const auto form = parse_form(request.query);
              auto it = form.find("code");
              const std::string code = it == form.end() ? "" : it->second;
              std::lock_guard lock(state_->mutex);
              const bool waiting = std::any_of(state_->devices.begin(), state_->devices.end(), [&](const auto& d) {
                return d.second.user_code == code && d.second.status == State::DeviceStatus::pending;
              });
              if (!waiting) return page(404, "Tovana", "<p>ไม่พบคำขอเข้าสู่ระบบนี้ หรือคำขอหมดอายุแล้ว</p>");
              const std::string escaped = html_escape(code);
              return page(200, "Tovana",
                          "<h2>ยืนยันการเข้าสู่ระบบ Tovana Desktop</h2><p>รหัสยืนยันการเชื่อมต่อ</p><p class=\"code\">" +
                              escaped +
                              "</p><form method=\"post\" action=\"/native-auth/approve\"><input type=\"hidden\" "
                              "name=\"code\" value=\"" +
                              escaped +
                              "\"><button class=\"ok\" name=\"action\" value=\"approve\">approve</button>"
                              "<button name=\"action\" value=\"deny\">deny</button></form>");
            }},
      Route{"POST", "/native-auth/approve",
            [this](const Received& request) {
              const auto form = parse_form(request.body);
              auto code = form.find("code");
              auto action = form.find("action");
              if (code == form.end() || action == form.end()) return page(400, "Tovana", "<p>คำขอไม่ถูกต้อง</p>");
              const bool approving = action->second == "approve";
              // approve and deny lock the mutex themselves, so this handler must not hold it. An
              // action other than "approve" counts as a denial.
              const bool done = approving ? approve(code->second) : deny(code->second);
              if (!done) return page(404, "Tovana", "<p>ไม่พบคำขอเข้าสู่ระบบนี้ หรือคำขอหมดอายุแล้ว</p>");
              return page(200, "Tovana",
                          approving ? "<p>ยืนยันแล้ว กลับไปที่ Tovana Desktop ได้เลย</p>" : "<p>ปฏิเสธคำขอแล้ว</p>");
            }},
  });
}

// Handles one API request under the lock: count it, send a queued reply if there is one, otherwise
// run the endpoint, then unlock, call the start hook and swap in a lost-reply substitute if one
// was set.
Reply SigninServer::dispatch(SigninEndpoint endpoint, const Received& request) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  ++s.counts[endpoint];
  // A queued reply ends the request here: it has been counted, but nothing else changes and the
  // start hook is not called. A pending lost reply stays in its queue for a later request.
  if (auto& q = s.queued[endpoint]; !q.empty()) {
    Reply reply = std::move(q.front());
    q.pop_front();
    return reply;
  }
  std::optional<Reply> replacement;
  // Taken out before the endpoint runs but used only at the very end, so the endpoint's effects,
  // such as a rotated refresh token, still take place.
  if (auto& q = s.lost[endpoint]; !q.empty()) {
    replacement = std::move(q.front());
    q.pop_front();
  }
  // One reading of the clock serves the whole request, so its expiry checks and the deadlines it
  // sets agree.
  const Clock::time_point now = Clock::now();
  Reply reply;
  // The user code and approval address of a device sign-in issued here.
  std::optional<std::pair<std::string, std::string>> started;

  switch (endpoint) {
    case SigninEndpoint::start: {
      auto body = exact_object(request.body, {"client_id", "code_challenge", "code_challenge_method", "device_name"});
      if (!body || (*body)["client_id"] != kClientId || (*body)["code_challenge_method"] != "S256" ||
          (*body)["code_challenge"].get<std::string>().size() != 43) {
        reply = error_reply(400, "invalid_request");
        break;
      }
      State::Device device;
      device.device_code = random_text(32);
      device.user_code = random_user_code();
      device.challenge = (*body)["code_challenge"].get<std::string>();
      device.expires_at = now + std::chrono::seconds(options_.device_expires_in);
      // Copied into the device, so a later set_interval affects only sign-ins started after it.
      device.interval = options_.interval;
      s.last_user_code = device.user_code;
      std::string address = "https://" + options_.web_host + "/native-auth/approve?code=" + device.user_code;
      json out{{"device_code", device.device_code},
               {"user_code", device.user_code},
               {"expires_in", options_.device_expires_in},
               {"interval", options_.interval},
               {"verification_uri_complete", address}};
      // The address is moved only after the JSON above has copied it, and the user code is read
      // before the device itself is moved into the map.
      started.emplace(device.user_code, std::move(address));
      s.devices[device.device_code] = std::move(device);
      reply = json_reply(200, out);
      break;
    }
    case SigninEndpoint::poll: {
      auto body = exact_object(request.body, {"device_code"});
      auto it = body ? s.devices.find((*body)["device_code"].get<std::string>()) : s.devices.end();
      // A malformed body, an unknown code and a code already exchanged all get the same answer.
      if (it == s.devices.end() || it->second.status == State::DeviceStatus::exchanged) {
        reply = error_reply(400, "invalid_grant");
        break;
      }
      State::Device& device = it->second;
      // Polling faster than the interval (a second of slack) is slowed down.
      if (options_.enforce_interval && device.last_poll && now - *device.last_poll + std::chrono::seconds(1) <
                                  std::chrono::seconds(device.interval)) {
        // With an interval of 5, a poll 3.9 seconds after the last is refused, since 3.9 + 1 < 5,
        // while one after 4 seconds passes. The refused poll also restarts the wait, so a client
        // that keeps polling too fast stays slowed down.
        device.last_poll = now;
        reply = json_reply(429, json{{"error", "slow_down"}, {"retry_after", device.interval}});
        break;
      }
      device.last_poll = now;
      std::string_view status = "pending";
      // Expiry is tested first, so even an approved device reports "expired" once its time is
      // over, in line with the token endpoint.
      if (now >= device.expires_at) {
        status = "expired";
      } else if (device.status == State::DeviceStatus::approved) {
        status = "approved";
      } else if (device.status == State::DeviceStatus::denied) {
        status = "denied";
      }
      reply = json_reply(200, json{{"status", status}, {"interval", device.interval}});
      break;
    }
    case SigninEndpoint::token: {
      // A first, lenient parse finds only the grant type; each branch then parses the body again
      // with exact_object, because the allowed members depend on the grant.
      json body = json::parse(request.body, nullptr, false);
      const std::string grant = body.is_object() && body.contains("grant_type") && body["grant_type"].is_string()
                                    ? body["grant_type"].get<std::string>()
                                    : "";
      if (grant == "device_code") {
        auto exact = exact_object(request.body, {"code_verifier", "device_code", "grant_type"});
        auto it = exact ? s.devices.find((*exact)["device_code"].get<std::string>()) : s.devices.end();
        if (it == s.devices.end() || it->second.status == State::DeviceStatus::exchanged) {
          reply = error_reply(400, "invalid_grant");
          break;
        }
        State::Device& device = it->second;
        // The verifier is checked last, so pkce_failures counts only mismatches on approved,
        // unexpired devices. A mismatch leaves the device approved, and a later request with the
        // right verifier still succeeds.
        if (now >= device.expires_at) {
          reply = error_reply(400, "expired_token");
        } else if (device.status == State::DeviceStatus::pending) {
          reply = error_reply(400, "authorization_pending");
        } else if (device.status == State::DeviceStatus::denied) {
          reply = error_reply(400, "access_denied");
        } else if (s256((*exact)["code_verifier"].get<std::string>()) != device.challenge) {
          ++s.pkce_failures;
          reply = error_reply(400, "invalid_grant");
        } else {
          // Makes the device code single-use: further polls and exchanges with it get
          // invalid_grant.
          device.status = State::DeviceStatus::exchanged;
          reply = json_reply(200, json::parse(s.issue(device.account, options_, now)));
        }
      } else if (grant == "refresh_token") {
        auto exact = exact_object(request.body, {"grant_type", "refresh_token", "request_id"});
        if (!exact) {
          reply = error_reply(400, "invalid_request");
          break;
        }
        const std::string token = (*exact)["refresh_token"].get<std::string>();
        const std::string id = (*exact)["request_id"].get<std::string>();
        // Recorded before the token is looked up, so refused attempts show up in refresh_requests
        // too.
        s.refresh_requests.emplace_back(token, id);
        auto it = s.refresh.find(token);
        if (it == s.refresh.end() || it->second.revoked) {
          reply = error_reply(401, "invalid_grant");
        } else if (it->second.rotated) {
          // A repeated refresh: the same request gets the same pair; another is refused.
          if (it->second.rotated->first == id) {
            reply = Reply{.status = 200,
                          .headers = {{"Content-Type", "application/json"}},
                          .body = it->second.rotated->second};
          } else {
            reply = error_reply(401, "invalid_grant");
          }
        } else if (it->second.expired || now >= it->second.expires_at) {
          reply = error_reply(400, "expired_token");
        } else {
          // The new pair inherits the account of the old token, not the current options_.account,
          // so set_account does not alter sign-ins already approved.
          const SigninAccount account = it->second.account;
          std::string issued = s.issue(account, options_, now);
          // Marked only after issue has returned: if issue throws, the old token remains usable.
          // The body is copied here and must not be moved into the reply before that.
          s.refresh[token].rotated = std::make_pair(id, issued);
          ++s.rotations;
          reply = Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(issued)};
        }
      } else {
        reply = error_reply(400, "unsupported_grant_type");
      }
      break;
    }
    case SigninEndpoint::session: {
      auto authorization = request.header("authorization");
      const std::string prefix = "Bearer ";
      std::string token;
      // The prefix match is case-sensitive. Without it the token stays empty and finds no record,
      // since stored access tokens begin with "at.".
      if (authorization && authorization->compare(0, prefix.size(), prefix) == 0)
        token = authorization->substr(prefix.size());
      auto it = s.access.find(token);
      if (it == s.access.end() || it->second.refused || now >= it->second.expires_at) {
        reply = error_reply(401, "invalid_token");
        break;
      }
      const SigninAccount& account = s.session_account ? *s.session_account : it->second.account;
      // The token is still valid here, yet seconds_left can give 0 in its last millisecond, so at
      // least 1 is reported. An override is sent as it is, even 0.
      const std::uint64_t expires_in =
          s.session_expires_in ? *s.session_expires_in : std::max<std::uint64_t>(1, seconds_left(it->second.expires_at, now));
      reply = json_reply(200, json{{"authenticated", true},
                                   {"client_id", kClientId},
                                   {"scope", kScope},
                                   {"account", json{{"id", account.id}, {"name", account.name}}},
                                   {"expires_in", expires_in}});
      break;
    }
    case SigninEndpoint::revoke: {
      auto body = exact_object(request.body, {"refresh_token"});
      if (!body) {
        reply = error_reply(400, "invalid_request");
        break;
      }
      const std::string token = (*body)["refresh_token"].get<std::string>();
      // An unknown token is also answered with 200 but is not added to the revoked list; revoking
      // a known one twice lists it twice.
      if (auto it = s.refresh.find(token); it != s.refresh.end()) {
        it->second.revoked = true;
        for (auto& [access, record] : s.access)
          if (record.refresh == token) record.refused = true;
        s.revoked.push_back(token);
      }
      reply = json_reply(200, json::object());
      break;
    }
  }
  // Told without the lock, so that whoever is told may call the server.
  // The hook is set only at construction, so it is read here unlocked.
  lock.unlock();
  // The strings are local copies, so they stay valid without the lock. The hook runs even when the
  // reply is about to be replaced, because the device really exists by then.
  if (started && options_.on_device_start) options_.on_device_start(started->first, started->second);
  if (replacement) return std::move(*replacement);
  return reply;
}

// Searches all devices, since the map is keyed by device code and not by user code. Returns false
// for an unknown, expired or already decided code, so a second approval of the same code fails.
bool SigninServer::approve(std::string_view user_code) {
  std::lock_guard lock(state_->mutex);
  for (auto& [code, device] : state_->devices) {
    if (device.user_code == user_code && device.status == State::DeviceStatus::pending &&
        Clock::now() < device.expires_at) {
      device.status = State::DeviceStatus::approved;
      // The account is fixed at the moment of approval; a set_account after that affects only
      // later approvals.
      device.account = options_.account;
      return true;
    }
  }
  return false;
}

// Unlike approve, this does not look at the deadline: a pending device past its time can still be
// denied, though polls go on reporting it as expired.
bool SigninServer::deny(std::string_view user_code) {
  std::lock_guard lock(state_->mutex);
  for (auto& [code, device] : state_->devices) {
    if (device.user_code == user_code && device.status == State::DeviceStatus::pending) {
      device.status = State::DeviceStatus::denied;
      return true;
    }
  }
  return false;
}

std::optional<std::string> SigninServer::last_user_code() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_user_code;
}

void SigninServer::set_account(SigninAccount account) {
  std::lock_guard lock(state_->mutex);
  options_.account = std::move(account);
}

// Changes only what the session endpoint reports, not the stored tokens; nullopt brings back the
// account of the token.
void SigninServer::set_session_account(std::optional<SigninAccount> account) {
  std::lock_guard lock(state_->mutex);
  state_->session_account = std::move(account);
}

void SigninServer::set_token_reply_account(std::optional<SigninAccount> account) {
  std::lock_guard lock(state_->mutex);
  state_->token_reply_account = std::move(account);
}

void SigninServer::set_session_expires_in(std::optional<std::uint64_t> seconds) {
  std::lock_guard lock(state_->mutex);
  state_->session_expires_in = seconds;
}

// Applies to tokens issued from now on, by a device exchange or a refresh.
void SigninServer::set_access_lifetime(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  options_.access_lifetime = seconds;
}

void SigninServer::set_interval(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  options_.interval = seconds;
}

void SigninServer::set_device_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  options_.device_expires_in = seconds;
}

// Refuses the access tokens that exist now; those issued afterwards work normally, so a client can
// recover with its refresh token.
void SigninServer::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  for (auto& [token, record] : state_->access) record.refused = true;
}

// Marks the existing tokens as expired. One that was already rotated still answers a repeat of its
// request, because that check comes first.
void SigninServer::expire_refresh_tokens() {
  std::lock_guard lock(state_->mutex);
  for (auto& [token, record] : state_->refresh) record.expired = true;
}

// Replies are used up in order, one per request and separately for each endpoint.
void SigninServer::queue(SigninEndpoint endpoint, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[endpoint].push_back(std::move(reply));
}

void SigninServer::lose_next(SigninEndpoint endpoint, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->lost[endpoint].push_back(std::move(reply));
}

// Returns a copy made under the lock, so the caller can inspect it while requests go on arriving.
std::vector<std::pair<std::string, std::string>> SigninServer::refresh_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_requests;
}

std::size_t SigninServer::rotations() const {
  std::lock_guard lock(state_->mutex);
  return state_->rotations;
}

std::vector<std::string> SigninServer::revoked() const {
  std::lock_guard lock(state_->mutex);
  return state_->revoked;
}

std::size_t SigninServer::pkce_failures() const {
  std::lock_guard lock(state_->mutex);
  return state_->pkce_failures;
}

// Includes requests answered from the queue. It uses find because operator[] would insert an entry
// and cannot be called on a const map.
std::size_t SigninServer::count(SigninEndpoint endpoint) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(endpoint);
  return it == state_->counts.end() ? 0 : it->second;
}

// True only if the token could still start a new rotation; a rotated one is false here even though
// a repeat of its request is still answered.
bool SigninServer::refresh_token_valid(std::string_view token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->refresh.find(std::string(token));
  return it != state_->refresh.end() && !it->second.revoked && !it->second.rotated && !it->second.expired &&
         Clock::now() < it->second.expires_at;
}

bool SigninServer::access_token_valid(std::string_view token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->access.find(std::string(token));
  return it != state_->access.end() && !it->second.refused && Clock::now() < it->second.expires_at;
}

// Gives the account the token was issued for, regardless of the overrides for the session and
// token replies.
std::optional<SigninAccount> SigninServer::access_token_account(std::string_view token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->access.find(std::string(token));
  if (it == state_->access.end() || it->second.refused || Clock::now() >= it->second.expires_at) return std::nullopt;
  return it->second.account;
}

}  // namespace standin
