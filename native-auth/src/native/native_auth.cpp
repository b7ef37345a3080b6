// The sign-in flow of one program or worker: the pending browser sign-in,
// login generations, cancellation, session restore and sign-out. Token
// exchange, refresh and sign-out run under the per-user vault lock.
#include "native_auth/native_auth.h"

#include <algorithm>
#include <cstdio>
#include <string_view>


namespace native_auth {
namespace {

constexpr std::uint64_t kRestoreMinimum = 45;  // a stored session needs more than this left

// `t` + `seconds`, or nothing when the instant cannot be represented.
std::optional<NativeAuth::Clock::time_point> later(NativeAuth::Clock::time_point t, std::uint64_t seconds) {
  using D = NativeAuth::Clock::duration;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(NativeAuth::Clock::time_point::max() - t);
  if (seconds > static_cast<std::uint64_t>(limit.count())) return std::nullopt;
  return t + std::chrono::duration_cast<D>(std::chrono::seconds(seconds));
}

}  // namespace

std::uint64_t seconds_between(std::chrono::steady_clock::time_point epoch, std::chrono::steady_clock::time_point t) {
  if (t <= epoch) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t - epoch).count());
}

NativeAuth::NativeAuth() : NativeAuth(default_settings()) {}

NativeAuth::NativeAuth(std::shared_ptr<const Settings> settings)
    : settings_(settings),
      client_(HttpTransport::for_signin(settings), OsVault(settings), std::make_shared<std::atomic<bool>>(false)),
      epoch_(Clock::now()) {}

std::uint64_t NativeAuth::seconds_since_epoch() const { return seconds_between(epoch_, Clock::now()); }

void NativeAuth::drop_pending() {
  pending_.reset();
  next_poll_.reset();
}

Result<Pairing> NativeAuth::begin_login(std::string_view device_name) {
  client_.cancel()->store(false);
  drop_pending();
  ++generation_;
  const std::uint64_t start = seconds_since_epoch();
  if (client_.cancelled()) return Error::Cancelled;
  auto started = client_.start(device_name, start);
  if (!started) return started.error();
  PendingLogin& pending = *started;

  const std::uint64_t now = seconds_since_epoch();
  Pairing pairing{pending.user_code, pending.verification_uri_complete,
                  pending.expires_at > now ? pending.expires_at - now : 0, generation_};
  auto next = later(Clock::now(), pending.interval);
  if (!next) return Error::Unavailable;
  next_poll_ = *next;
  pending_ = std::move(pending);
  return pairing;
}

Result<std::optional<ValidatedSession>> NativeAuth::poll_login(const Pairing& pairing) {
  if (pairing.generation != generation_ || !pending_) return Error::Cancelled;
  if (seconds_since_epoch() >= pending_->expires_at) {
    drop_pending();
    return Error::Expired;
  }
  if (next_poll_ && Clock::now() < *next_poll_) return std::optional<ValidatedSession>{};

  // One attempt at the vault lock. A lock held by another thread or program
  // leaves the sign-in pending, to be tried again at the caller's next poll.
  auto folder = vault::lock_directory(*settings_);
  if (!folder) return folder.error();
  auto attempt = VaultLock::try_at(*folder);
  if (!attempt) return attempt.error();
  if (!attempt->has_value()) return std::optional<ValidatedSession>{};
  VaultLock lock = std::move(**attempt);

  auto outcome = client_.poll(*pending_, seconds_since_epoch());
  auto next = later(Clock::now(), std::clamp<std::uint64_t>(pending_->interval, 5, 60));
  if (!next) return Error::Unavailable;
  next_poll_ = *next;

  if (outcome) {
    if (!outcome->has_value()) return std::optional<ValidatedSession>{};
    if (client_.cancelled()) return Error::Cancelled;
    drop_pending();
    return outcome;
  }
  switch (outcome.error()) {
    case Error::AuthorizationPending:
    case Error::SlowDown:
    case Error::Unavailable:
      return std::optional<ValidatedSession>{};
    case Error::InvalidReply:
    case Error::Unauthorized:
    case Error::Expired:
      drop_pending();
      return outcome.error();
    default:
      return outcome.error();
  }
}

Result<std::optional<ValidatedSession>> NativeAuth::try_restore_current() {
  const std::uint64_t now = seconds_since_epoch();
  if (client_.cancelled()) return Error::Cancelled;
  {
    auto stored = client_.vault().load();
    if (!stored) return stored.error();
    if (!stored->has_value()) return std::optional<ValidatedSession>{};
    const Credentials& credentials = **stored;
    if (auto valid = credentials.validate(); !valid) return valid.error();
    auto current = client_.session(credentials.access.view(), now);
    if (current) {
      if (current->remaining(now) >= kRestoreMinimum + 1) {
        if (client_.cancelled()) return Error::Cancelled;
        return std::optional<ValidatedSession>(std::move(*current));
      }
    } else if (current.error() != Error::Expired) {
      return current.error();
    }
  }

  auto lock = VaultLock::acquire_wait(*settings_, *client_.cancel());
  if (!lock) return lock.error();
  if (client_.cancelled()) return Error::Cancelled;
  {
    auto again = client_.vault().load();
    if (!again) return again.error();
    if (!again->has_value()) return std::optional<ValidatedSession>{};
  }
  auto resumed = client_.resume_with_minimum(now, kRestoreMinimum);
  if (!resumed) return resumed.error();
  return std::optional<ValidatedSession>(std::move(*resumed));
}

Status NativeAuth::logout() {
  client_.cancel()->store(true);
  drop_pending();
  ++generation_;

  // Waits for a busy lock as a refresh does (bounded), so that a sign-out
  // during another program's refresh still removes the stored pair. The
  // client's own flag is set by now, so the wait watches none.
  std::atomic<bool> never{false};
  auto lock = VaultLock::acquire_wait(*settings_, never);
  if (!lock) return lock.error();

  auto loaded = client_.vault().load();
  if (auto cleared = client_.vault().clear(); !cleared) return cleared.error();
  Status outcome;
  if (!loaded)
    outcome = loaded.error();
  else if (loaded->has_value())
    outcome = client_.revoke((*loaded)->refresh);

  // The stored pair is gone: the employee is signed out whatever happens
  // to the pending refresh. Its refresh token is revoked only when the
  // revoke succeeded; when the pair could not be read or the revoke failed,
  // the maker may still take the token until it expires, and that failure
  // is the outcome. A pending refresh left behind names a token that is no
  // longer stored, so it is never used again; its removal is best effort
  // and does not change the outcome.
  if (auto forgotten = pending_refresh::clear(client_.vault()); !forgotten) {
    const std::string_view name = error_name(forgotten.error());
    std::fprintf(stderr, "tovana: sign-out: the pending refresh entry was left in the credential store (%.*s)\n",
                 static_cast<int>(name.size()), name.data());
  }
  return outcome;
}

void NativeAuth::cancel_login() {
  client_.cancel()->store(true);
  drop_pending();
  ++generation_;
}

}  // namespace native_auth
