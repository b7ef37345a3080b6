// The client of one of the maker's scoped services: the cloud drive (kind 0)
// or the assistant (kind 1).
//
// A client never sends the employee's sign-in tokens to the service. It
// exchanges the signed-in account's access token for a short-lived grant (a
// capability bound to that account and that service) and sends the
// capability as the bearer of every call. The grant is fetched on first use,
// reused until its local expiry, fetched again after that, and dropped when
// the service answers 401.
//
// A client is tied to the session that existed when it was made: it records
// the account and the session monitor's admissions counter, and once the
// counter moves every call fails with Error::Unauthorized for good. Its
// `Cancellation` closes it from any thread: every later call, and a running
// one once its current exchange returns, ends with Error::Cancelled.
//
// The client may be shared between threads: its state (the grant and its own
// sign-in client) is locked for the whole of each call, network exchanges
// included, so the calls of one client never overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/error.h"
#include "native_auth/monitor.h"
#include "native_auth/native_auth.h"
#include "native_auth/records.h"
#include "native_auth/service.h"
#include "native_auth/settings.h"
#include "native_auth/transport.h"

namespace native_auth::scoped {

namespace action {
struct TurnRequest;
struct TurnReply;
}  // namespace action

// Service kinds. Every test of a kind treats 0 as the cloud and any other
// value as the assistant.
inline constexpr std::uint8_t kCloud = 0;
inline constexpr std::uint8_t kAssistant = 1;

// The grant request paths of the two kinds.
inline constexpr std::string_view kCloudGrantPath = "/cloud/tovana/v1/session";
inline constexpr std::string_view kAssistantGrantPath = "/api/native-assistant/v1/session";
std::string_view grant_path(std::uint8_t kind);

// A grant is held locally at most this long, and the server may grant at
// most kLongestServerGrant.
inline constexpr std::chrono::milliseconds kLongestLocalGrant{300000};
inline constexpr std::chrono::milliseconds kLongestServerGrant{310000};

// What the services transport must do (HttpTransport does it).
template <class T>
concept ServiceTransport = requires(const T& transport, Method method, std::string_view text, ContentKind content,
                                    std::optional<ByteRange> range) {
  { transport.service(method, text, text, text, content, range) } -> std::same_as<Result<ScopedReply>>;
};

static_assert(ServiceTransport<HttpTransport>);

// The suite's root folder on the cloud drive.
struct CloudRoot {
  std::string id;                   // a UUID (see `uuid`)
  std::string name;                 // "tovana" in any ASCII letter case
  std::optional<std::string> link;  // its web page on the maker's drive host

  friend bool operator==(const CloudRoot&, const CloudRoot&) = default;
};

// One service grant. The capability is wiped when the grant is dropped or
// replaced.
struct Grant {
  Secret capability;
  Account account;                // the account the grant answer named
  std::optional<CloudRoot> root;  // kind 0 only
  std::chrono::steady_clock::time_point expires{};  // fetched again from this moment on
};

// What a client changes only under its lock.
struct State {
  NativeAuth auth;             // the client's own sign-in client
  std::optional<Grant> grant;  // none at creation
};

// A handle on a client's closed flag; it outlives the client (and then has
// no effect).
class Cancellation {
 public:
  // Closes the client: every later call fails with Error::Cancelled, and so
  // does a running one, at once: its exchange with the service (the grant
  // request or the call itself) is interrupted within a fraction of a second
  // rather than waited for. Only a session check or refresh of the sign-in
  // that a grant request waits on runs to its own end first. Any thread, any
  // number of times.
  void cancel() const;
  bool cancelled() const;

 private:
  friend class ScopedClient;
  explicit Cancellation(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
  std::shared_ptr<std::atomic<bool>> closed_;
};

class ScopedClient {
 public:
  // A client of service `kind` for the account of `monitor`'s status, bound
  // to the monitor's admissions counter as it is now. Error::Unauthorized
  // when the status names no account or is not authorised. The first form
  // uses the compiled-in world's settings.
  static Result<ScopedClient> create(std::shared_ptr<SessionMonitor> monitor, std::uint8_t kind);
  static Result<ScopedClient> create(std::shared_ptr<SessionMonitor> monitor, std::uint8_t kind,
                                     std::shared_ptr<const Settings> settings);

  ScopedClient(ScopedClient&&) noexcept = default;
  ScopedClient& operator=(ScopedClient&&) noexcept = default;
  ~ScopedClient() = default;

  // A handle that closes this client.
  Cancellation cancellation() const;

  // The admission of one call: Error::Cancelled once closed,
  // Error::Unauthorized once the admissions counter has moved or the
  // session is not (or no longer) authorised.
  Result<Admission> admission() const;

  // One call of the client's service: `path` is sent unchanged (the caller
  // has checked it). Returns the reply whatever its status; a 401 also drops
  // the held grant, so that the next call fetches a new one. Blocking; for
  // worker threads.
  Result<ScopedReply> request(Method method, std::string_view path, std::string_view body, ContentKind content,
                              std::optional<ByteRange> range) const;

  // The cloud routes (kind 0 only): the root folder carried by the grant,
  // and one call of the allow-listed routes written under "/cloud/v2/".
  Result<CloudRoot> cloud_root() const;
  Result<ScopedReply> cloud_request(Method method, std::string_view path, std::string_view body,
                                    std::optional<ByteRange> range) const;

  // One assistant turn (assistant kind only): `request` is checked, sent,
  // and the reply returned only when it is well formed and answers that very
  // request. See native_auth/action.h.
  Result<action::TurnReply> action_turn(const action::TurnRequest& request) const;

  const Account& account() const { return account_; }
  std::uint8_t kind() const { return kind_; }
  std::uint64_t admissions() const { return admissions_; }
  bool closed() const { return closed_->load(); }
  const std::shared_ptr<SessionMonitor>& monitor() const { return monitor_; }

 private:
  struct Locked {
    std::mutex mutex;
    State state;
  };

  ScopedClient(Account account, std::shared_ptr<SessionMonitor> monitor, std::uint64_t admissions,
               std::unique_ptr<Locked> locked, std::uint8_t kind);

  // Makes sure `state` holds a grant that is still valid locally, fetching
  // one when needed. The caller holds the lock.
  Status ensure(State& state, const Admission& admission) const;
  // True while the admissions counter still holds this client's value.
  bool counter_unmoved() const;

  Account account_;
  std::shared_ptr<SessionMonitor> monitor_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::uint64_t admissions_ = 0;
  std::unique_ptr<Locked> locked_;
  std::uint8_t kind_ = kCloud;
};

// True exactly for the sixteen app keys ("photo", "film", "vector", ...),
// byte for byte.
bool app(std::string_view text);

// True for 36 bytes with "-" at positions 8, 13, 18 and 23 and a hexadecimal
// digit (either case) everywhere else.
bool uuid(std::string_view text);

// Milliseconds since the Unix epoch by the wall clock; Error::Unavailable
// before the epoch.
Result<std::uint64_t> unix_ms();

// The grant in a grant answer `body` for service `kind`, checked for
// `expected_account` at `now_ms` (Unix milliseconds) against the
// capability prefixes and drive host of `settings`. Error::InvalidReply for
// an unreadable answer or a malformed capability or root,
// Error::Unauthorized for another account or an expiry that has passed or
// lies more than 310 s ahead.
Result<Grant> decode_grant(std::uint8_t kind, std::string_view body, std::string_view expected_account,
                           std::uint64_t now_ms, const Settings& settings);

}  // namespace native_auth::scoped
