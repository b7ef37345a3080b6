// The sign-in service thread and its interface side.
#include "auth/service.h"

#include <chrono>

#include "auth/texts.h"
#include "host/io_error.h"
#include "host/thread.h"
#include "host/url_opener.h"
#include "host/world.h"
#include "native_auth/url.h"

namespace auth {
namespace {

using Clock = std::chrono::steady_clock;
using native_auth::Error;

// This wait is also the loop's tick: polling and rereading are looked at when a command arrives or
// after 250 ms without one.
constexpr auto kCommandWait = std::chrono::milliseconds(250);
constexpr auto kPollStep = std::chrono::seconds(1);
constexpr auto kRereadEvery = std::chrono::seconds(30);

State failed(Error error) { return State{State::Failed{std::string(error_text(error))}}; }

// Body of the service thread. `signed_in` is the account last accepted and `pairing` a sign-in
// awaiting approval; both can be set at once, when a new sign-in starts over an existing account.
void run(native_auth::NativeAuth& auth, host::Receiver<CommandPair>& commands, Output& out) {
  std::optional<native_auth::Account> signed_in;
  std::optional<native_auth::Pairing> pairing;

  auth.cancel_flag()->store(false);
  // There are three outcomes: an error, a success without a stored account, and a success with
  // one.
  if (auto restored = auth.try_restore_current(); !restored) {
    out.send(failed(restored.error()));
  } else if (!restored->has_value()) {
    out.send(State{State::SignedOut{}});
  } else {
    signed_in = (*restored)->account;
    accepted_local(*signed_in, out);
  }
  Clock::time_point next_poll = Clock::now();
  Clock::time_point next_reread = Clock::now() + kRereadEvery;

  // After a failed step while an account is signed in, the account is
  // reported again; otherwise the failure.
  auto report_failure = [&](Error error) {
    if (signed_in) {
      accepted_local(*signed_in, out);
    } else {
      out.send(failed(error));
    }
  };

  for (;;) {
    auto received = commands.recv_timeout(kCommandWait);
    if (received.status == host::RecvStatus::Closed) return;
    if (received) {
      const auto [generation, command] = *received.value;
      if (command == Command::Stop) return;
      // Must precede the command's work, so that its reports carry its generation; next_current
      // drops reports with any other number.
      out.set_generation(generation);
      switch (command) {
        case Command::BeginLogin:
          if (auto started = auth.begin_login(kDeviceName)) {
            // The report reads `started` before the next statement moves it into `pairing`.
            out.send(State{State::Pending{started->user_code, started->verification_uri_complete}});
            pairing = std::move(*started);
            // Makes the first poll due in this same pass.
            next_poll = Clock::now();
          } else {
            pairing.reset();
            report_failure(started.error());
          }
          break;
        case Command::Cancel:
          auth.cancel_login();
          pairing.reset();
          // Cancelling a sign-in begun over an existing account leads back to that account, not to
          // signed out.
          if (signed_in) {
            accepted_local(*signed_in, out);
          } else {
            out.send(State{State::SignedOut{}});
          }
          break;
        case Command::Logout:
          // Both are dropped before the logout is tried, so even a failed logout leaves no account
          // to report again or reread.
          pairing.reset();
          signed_in.reset();
          if (auto done = auth.logout()) {
            out.send(State{State::SignedOut{}});
          } else {
            out.send(failed(done.error()));
          }
          break;
        case Command::Stop:
          return;
      }
    }

    if (pairing) {
      // While a pairing waits, the pass ends here and the stored account is not reread.
      if (Clock::now() < next_poll) continue;
      next_poll = Clock::now() + kPollStep;
      auto polled = auth.poll_login(*pairing);
      if (polled) {
        // A success without a value means there is no account yet, so the pairing is kept for the
        // next poll.
        if (!polled->has_value()) continue;
        pairing.reset();
        signed_in = (*polled)->account;
        accepted_local(*signed_in, out);
        next_reread = Clock::now() + kRereadEvery;
        continue;
      }
      pairing.reset();
      report_failure(polled.error());
    }

    if (signed_in && !pairing && Clock::now() >= next_reread) {
      // The next time is set before the attempt, so a failed reread also waits the full 30
      // seconds.
      next_reread = Clock::now() + kRereadEvery;
      // Service::send raises this flag with each command, so it is lowered before the restore.
      auth.cancel_flag()->store(false);
      (void)auth.try_restore_current();  // refreshes or clears the stored pair; not reported
    }
  }
}

}  // namespace

void Output::send(State state) { states_.send(Report{generation_, std::move(state)}); }

void accepted_local(const native_auth::Account& account, Output& output) {
  output.send(State{State::SignedIn{native_auth::Account{account.id, account.name}}});
}

// Wraps channel ends supplied by the caller and starts no thread.
Service Service::connect(host::Receiver<Report> states, host::Sender<CommandPair> commands,
                         std::shared_ptr<std::atomic<std::uint64_t>> generation, native_auth::CancelFlag cancel) {
  Service service;
  service.states_ = std::move(states);
  service.commands_ = std::move(commands);
  service.generation_ = std::move(generation);
  service.cancel_ = std::move(cancel);
  return service;
}

std::optional<Service> Service::start(native_auth::NativeAuth auth) {
  auto [state_tx, state_rx] = host::channel<Report>();
  auto [command_tx, command_rx] = host::channel<CommandPair>();
  Service service;
  service.states_ = std::move(state_rx);
  service.commands_ = std::move(command_tx);
  service.generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The flag has to be taken before `auth` is moved into Owned below; the thread and this object
  // then share it.
  service.cancel_ = auth.cancel_flag();

  struct Owned {
    native_auth::NativeAuth auth;
    host::Receiver<CommandPair> commands;
    Output out;
  };
  // The thread's function holds this pointer, so the references given to run stay valid after
  // start has returned.
  auto owned = std::make_shared<Owned>(Owned{std::move(auth), std::move(command_rx), Output(std::move(state_tx))});
  if (!host::start_detached("tovana-employee-access", [owned] { run(owned->auth, owned->commands, owned->out); }))
    return std::nullopt;
  return service;
}

Service& Service::operator=(Service&& other) noexcept {
  if (this != &other) {
    // The thread served so far is told to stop while its channel is still held. The self check
    // keeps an object from stopping itself.
    stop();
    states_ = std::move(other.states_);
    commands_ = std::move(other.commands_);
    generation_ = std::move(other.generation_);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

Service::~Service() { stop(); }

void Service::stop() {
  // A moved-from service has no generation, so its destructor sends nothing.
  if (generation_) send(Command::Stop);
}

void Service::send(Command command) {
  if (!generation_) return;
  // The flag is raised before the command is queued, so the signal is already there while the
  // thread is busy with earlier work.
  cancel_->store(true);
  // fetch_add returns the old value, hence the + 1: the first command after start gets number 1,
  // and from then on reports numbered 0 are stale.
  const std::uint64_t generation = generation_->fetch_add(1) + 1;
  commands_.send({generation, command});
}

std::optional<Report> Service::try_recv() {
  auto received = states_.try_recv();
  if (!received) return std::nullopt;
  return std::move(*received.value);
}

// Reports of earlier commands are taken out and dropped: with the generation at 3, one numbered 2
// is skipped.
std::optional<State> Service::next_current() {
  while (auto report = try_recv()) {
    if (report->first == generation()) return std::move(report->second);
  }
  return std::nullopt;
}

std::optional<State> Service::wait_current(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so stale reports do not prolong the wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto received = states_.recv_until(deadline);
    if (!received) return std::nullopt;
    if (received.value->first == generation()) return std::move(received.value->second);
  }
}

std::optional<std::string> open_pairing(std::string_view address, std::string_view web_host,
                                        const std::string& opener) {
  auto parsed = native_auth::url::parse(address);
  // A returned text means failure; nullopt means the opener was started without an error.
  if (!parsed) return parsed.error.text;
  const native_auth::url::Url& url = *parsed.url;
  auto authority = native_auth::url::parse_authority(web_host);
  // Each condition has to hold: https, the authority of web_host, no user name or password,
  // exactly this path and no fragment. A query is not tested, so an address may carry one.
  if (!authority || url.scheme != "https" || !native_auth::url::same_authority(url, *authority) ||
      !url.username.empty() || !url.password.empty() || url.path != "/native-auth/approve" || url.fragment)
    return std::string(kCannotOpenLink);
  // The opener gets exactly the address that passed the checks above.
  if (std::error_code ec = host::open_url(opener, url.href)) return host::io_error_text(ec);
  return std::nullopt;
}

// Takes the expected web host and the opener from the host's world.
std::optional<std::string> open_pairing(std::string_view address) {
  const host::World& world = host::world();
  return open_pairing(address, world.signin_web_host, world.url_opener);
}

}  // namespace auth
