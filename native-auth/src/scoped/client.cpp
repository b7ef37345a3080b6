// The scoped service client: admissions against the session monitor, the
// grant fetched with the signed-in account's access token and reused until
// its local expiry, and the calls of the service with the grant's capability.
#include "native_auth/scoped.h"

namespace native_auth::scoped {
namespace {

using Clock = std::chrono::steady_clock;

// The stored pair, with nothing stored as Error::Unauthorized.
Result<Credentials> load_stored(const Client& client) {
  auto stored = client.vault().load();
  if (!stored) return stored.error();
  if (!stored->has_value()) return Error::Unauthorized;
  return std::move(**stored);
}

}  // namespace

void Cancellation::cancel() const { closed_->store(true); }

bool Cancellation::cancelled() const { return closed_->load(); }

ScopedClient::ScopedClient(Account account, std::shared_ptr<SessionMonitor> monitor, std::uint64_t admissions,
                           std::unique_ptr<Locked> locked, std::uint8_t kind)
    : account_(std::move(account)),
      monitor_(std::move(monitor)),
      closed_(std::make_shared<std::atomic<bool>>(false)),
      admissions_(admissions),
      locked_(std::move(locked)),
      kind_(kind) {}

Result<ScopedClient> ScopedClient::create(std::shared_ptr<SessionMonitor> monitor, std::uint8_t kind) {
  return create(std::move(monitor), kind, default_settings());
}

Result<ScopedClient> ScopedClient::create(std::shared_ptr<SessionMonitor> monitor, std::uint8_t kind,
                                          std::shared_ptr<const Settings> settings) {
  if (!monitor || !settings) return Error::Unauthorized;
  MonitorStatus status = monitor->status();
  if (!status.account) return Error::Unauthorized;
  const std::uint64_t admissions = monitor->admissions().load();
  if (!monitor->authorized()) return Error::Unauthorized;
  auto locked = std::unique_ptr<Locked>(new Locked{{}, State{NativeAuth(std::move(settings)), std::nullopt}});
  return ScopedClient(std::move(*status.account), std::move(monitor), admissions, std::move(locked), kind);
}

Cancellation ScopedClient::cancellation() const { return Cancellation(closed_); }

bool ScopedClient::counter_unmoved() const { return monitor_->admissions().load() == admissions_; }

Result<Admission> ScopedClient::admission() const {
  if (closed_->load()) return Error::Cancelled;
  if (!counter_unmoved()) return Error::Unauthorized;
  std::optional<Admission> admitted = monitor_->admit();
  if (!admitted) return Error::Unauthorized;
  if (!counter_unmoved()) return Error::Unauthorized;
  if (!admitted->still_allowed()) return Error::Unauthorized;
  return std::move(*admitted);
}

Result<ScopedReply> ScopedClient::request(Method method, std::string_view path, std::string_view body,
                                          ContentKind content, std::optional<ByteRange> range) const {
  auto admitted = admission();
  if (!admitted) return admitted.error();
  std::lock_guard lock(locked_->mutex);
  State& state = locked_->state;
  if (Status ready = ensure(state, *admitted); !ready) return ready.error();

  // The capability stays in the grant; the transport borrows it.
  auto reply = state.auth.client().transport().service(method, path, state.grant->capability.view(), body, content,
                                                       range, closed_.get());
  if (!reply) return reply.error();
  if (closed_->load()) return Error::Cancelled;
  if (reply->status == 401) state.grant.reset();
  if (!admitted->still_allowed() || !counter_unmoved()) return Error::Unauthorized;
  return reply;
}

Status ScopedClient::ensure(State& state, const Admission& admission) const {
  if (closed_->load()) return Error::Cancelled;
  if (!admission.still_allowed()) return Error::Unauthorized;
  const Clock::time_point now = Clock::now();
  if (state.grant && now < state.grant->expires) return {};

  NativeAuth& auth = state.auth;
  Client& client = auth.client();
  const std::uint64_t now_seconds = seconds_between(auth.epoch(), now);

  // The stored session, refreshed under the vault lock when the server no
  // longer takes its access token or it has run out.
  std::optional<ValidatedSession> session;
  {
    auto stored = load_stored(client);
    if (!stored) return stored.error();
    if (Status valid = stored->validate(); !valid) return valid.error();
    auto checked = client.session(stored->access.view(), now_seconds);
    if (checked) {
      if (checked->valid_until > now_seconds) session = std::move(*checked);
    } else if (checked.error() != Error::Expired) {
      return checked.error();
    }
  }
  if (!session) {
    auto vault_lock = VaultLock::acquire_wait(*auth.settings(), *auth.cancel_flag());
    if (!vault_lock) return vault_lock.error();
    auto stored = load_stored(client);
    if (!stored) return stored.error();
    auto resumed = client.resume_with_minimum(now_seconds, 0);
    if (!resumed) return resumed.error();
    session = std::move(*resumed);
  }
  if (session->account.id != account_.id) return Error::Unauthorized;

  // The bearer of the grant request: the stored access token as it is now
  // (a refresh may have replaced it), checked once more for this account.
  auto stored = load_stored(client);
  if (!stored) return stored.error();
  if (Status valid = stored->validate(); !valid) return valid.error();
  auto bearer = client.session(stored->access.view(), now_seconds);
  if (!bearer) return bearer.error();
  if (bearer->account.id != account_.id) return Error::Unauthorized;

  auto reply = client.transport().service(Method::Post, grant_path(kind_), stored->access.view(), "{}",
                                          ContentKind::Json, std::nullopt, closed_.get());
  if (!reply) return reply.error();
  // The reply body is a wiping buffer: whatever it carried is overwritten
  // when it is released on any path below.
  if (reply->status != 200) {
    if (reply->body.size() > kServiceErrorBodyLimit) return Error::InvalidReply;
    return reply_error(reply->text(), reply->status);
  }
  auto now_ms = unix_ms();
  if (!now_ms) return now_ms.error();
  auto grant = decode_grant(kind_, reply->text(), account_.id, *now_ms, *auth.settings());
  wipe(reply->body);
  if (!grant) return grant.error();

  if (closed_->load()) return Error::Cancelled;
  if (!admission.still_allowed()) return Error::Unauthorized;
  if (grant->account.id != account_.id) return Error::Unauthorized;
  state.grant = std::move(*grant);
  return {};
}

}  // namespace native_auth::scoped
