// The stand-in grant service. Test-side code: state lives in memory under one
// mutex; capabilities are random.
#include "standin/grants.h"

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "host/crypto.h"
#include "host/secure.h"

namespace standin {

using nlohmann::json;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> buffer(n);
  if (!host::random_bytes(buffer)) throw std::runtime_error("no random source");
  return buffer;
}

std::string random_uuid() {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = random_bytes(16);
  std::string out;
  // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Reply json_reply(int status, const json& body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The token after "Bearer " in the request's "authorization", or nothing.
std::optional<std::string> bearer(const Received& request) {
  auto authorization = request.header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The comparison is case-sensitive and needs the space. "Bearer " with nothing after it gives an
  // empty token, not a missing one.
  if (!authorization || authorization->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return authorization->substr(kPrefix.size());
}

}  // namespace

std::string GrantAnswer::json() const {
  nlohmann::json out{{"capability", capability},
                     {"expires_at", expires_at},
                     {"account", nlohmann::json{{"id", account.id}, {"name", account.name}}}};
  // An absent root or link is left out of the object altogether instead of being written as null.
  if (root) {
    nlohmann::json r{{"id", root->id}, {"name", root->name}};
    if (root->link) r["link"] = *root->link;
    out["root"] = std::move(r);
  }
  return out.dump();
}

// Capabilities are looked up by their full text, while `granted` keeps them per kind in order of
// issue. Programs and queued replies are used up first in, first out, each by one request.
struct GrantServer::State {
  struct Granted {
    GrantKind kind;
    SigninAccount account;
    std::string access_token;  // the sign-in session it was granted for
    std::uint64_t expires_at = 0;
    bool revoked = false;
  };

  mutable std::mutex mutex;
  std::map<std::string, Granted> capabilities;
  std::map<GrantKind, std::vector<std::string>> granted;
  std::map<GrantKind, std::deque<Program>> programs;
  std::map<GrantKind, std::deque<Reply>> queued;
  std::map<GrantKind, std::size_t> counts;
};

GrantServer::GrantServer(const SigninServer& signin) : GrantServer(signin, Options{}) {}

GrantServer::GrantServer(const SigninServer& signin, Options options)
    : signin_(signin), options_(std::move(options)), state_(std::make_unique<State>()) {}

GrantServer::~GrantServer() = default;

std::string_view GrantServer::path(GrantKind kind) {
  return kind == GrantKind::cloud ? "/cloud/tovana/v1/session" : "/api/native-assistant/v1/session";
}

void GrantServer::install(Server& server) {
  for (GrantKind kind : {GrantKind::cloud, GrantKind::assistant}) {
    // The handler keeps a pointer to this server and its own copy of the kind, so one answer()
    // serves both paths. The GrantServer must outlive the routes.
    server.add(Route{"POST", std::string(path(kind)),
                     [this, kind](const Received& request) { return answer(kind, request); }});
  }
}

Reply GrantServer::ok(const GrantAnswer& answer) { return json_reply(200, json::parse(answer.json())); }

Reply GrantServer::answer(GrantKind kind, const Received& request) {
  std::optional<Program> program;
  GrantAnswer out;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->counts[kind];
    // A queued reply goes out before the token or body is looked at, and no capability is made for
    // it. The request still counts.
    if (auto& q = state_->queued[kind]; !q.empty()) {
      Reply reply = std::move(q.front());
      q.pop_front();
      return reply;
    }
    const std::optional<std::string> token = bearer(request);
    // The sign-in token is checked before the body, so a request with both wrong gets 401, not
    // 400.
    const std::optional<SigninAccount> account = token ? signin_.access_token_account(*token) : std::nullopt;
    if (!account) return json_reply(401, json{{"error", "invalid_token"}});
    // With exceptions off, bad JSON gives a discarded value, which is no object and so ends in the
    // 400 below. An empty object is enough, since no field of it is read.
    const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return json_reply(400, json{{"error", "invalid_request"}});

    const std::string prefix = kind == GrantKind::cloud ? options_.cloud_prefix : options_.assistant_prefix;
    // The part after the dot is 32 random bytes in unpadded base64, which makes 43 characters that
    // need no escaping in a URL or header.
    out.capability = prefix + random_uuid() + "." +
                     host::crypto::base64_encode(random_bytes(32), host::crypto::Base64::UrlSafeUnpadded);
    out.expires_at = unix_ms_now() + static_cast<std::uint64_t>(options_.lifetime.count());
    out.account = *account;
    if (kind == GrantKind::cloud) {
      out.root = GrantAnswer::Root{options_.root_id, options_.root_name,
                                   "https://" + options_.drive_host + "/folders/" + options_.root_id};
    }
    // Recorded before any program runs, so the capability is live even if the program sends a
    // different reply. The sign-in token is kept with it because authorize() checks that session
    // again on each use.
    state_->capabilities[out.capability] = State::Granted{kind, *account, *token, out.expires_at};
    state_->granted[kind].push_back(out.capability);
    // Taken under the lock so that two requests cannot get the same program. Requests that ended
    // earlier, by a queued reply or a refusal, leave the program waiting.
    if (auto& q = state_->programs[kind]; !q.empty()) {
      program = std::move(q.front());
      q.pop_front();
    }
  }
  // A program may stall or build large bodies: it runs outside the lock.
  if (program) return (*program)(std::move(out));
  return ok(out);
}

void GrantServer::program(GrantKind kind, Program next) {
  std::lock_guard lock(state_->mutex);
  state_->programs[kind].push_back(std::move(next));
}

void GrantServer::queue(GrantKind kind, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[kind].push_back(std::move(reply));
}

// Every refusal looks the same to the caller: no capability, an unknown one, the wrong kind,
// revoked, expired, or a sign-in session that is no longer valid.
std::optional<SigninAccount> GrantServer::authorize(GrantKind kind, const Received& request) const {
  const std::optional<std::string> capability = bearer(request);
  if (!capability) return std::nullopt;
  std::string access_token;
  SigninAccount account;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->capabilities.find(*capability);
    // The kind must match, so a cloud capability does not open the assistant service. Expiry
    // includes the limit itself: with expires_at 5000, time 4999 passes and 5000 is refused.
    if (it == state_->capabilities.end() || it->second.kind != kind || it->second.revoked ||
        unix_ms_now() >= it->second.expires_at) {
      return std::nullopt;
    }
    access_token = it->second.access_token;
    account = it->second.account;
  }
  // Asked outside the lock, with the token copied out above. Ending a sign-in session thus ends
  // its capabilities without any change to the records here.
  if (!signin_.access_token_valid(access_token)) return std::nullopt;
  return account;
}

void GrantServer::revoke_capabilities() {
  std::lock_guard lock(state_->mutex);
  // Records are marked, not erased, and granted() still lists them. Capabilities issued later are
  // unaffected.
  for (auto& [capability, record] : state_->capabilities) record.revoked = true;
}

std::size_t GrantServer::count(GrantKind kind) const {
  std::lock_guard lock(state_->mutex);
  // find() is used because [] would insert, which a const method cannot do. A kind never requested
  // gives 0.
  auto it = state_->counts.find(kind);
  return it == state_->counts.end() ? 0 : it->second;
}

std::vector<std::string> GrantServer::granted(GrantKind kind) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->granted.find(kind);
  return it == state_->granted.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace standin
