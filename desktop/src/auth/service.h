// The hub's sign-in service: one background thread, "tovana-employee-access",
// owns the hub's NativeAuth, restores the stored session at start, carries
// out the interface's commands, polls a pending sign-in, re-reads the session
// every 30 s while signed in, and reports each outcome as a State tagged with
// the generation of the command it answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "host/channel.h"
#include "native_auth/native_auth.h"
#include "native_auth/records.h"

namespace auth {

enum class Command : std::uint8_t {
  BeginLogin = 0,  // start a browser sign-in
  Cancel = 1,      // drop the pending sign-in
  Logout = 2,      // sign out
  Stop = 3,        // end the thread
};

struct State {
  // No report yet; the Desktop starts in it and the thread never sends it.
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  // Nobody is signed in.
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  // A browser sign-in waits for approval.
  struct Pending {
    std::string user_code;
    std::string verification_uri_complete;
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct SignedIn {
    native_auth::Account account;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  // A failed step; the message is the error's Thai text.
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Checking, SignedOut, Pending, SignedIn, Failed> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const State&, const State&) = default;
};

using Report = std::pair<std::uint64_t, State>;
using CommandPair = std::pair<std::uint64_t, Command>;

// The thread's side: reports carry the generation of the last command received.
class Output {
 public:
  explicit Output(host::Sender<Report> states) : states_(std::move(states)) {}

  // Sends (generation, state); a closed channel is ignored.
  void send(State state);
  void set_generation(std::uint64_t generation) { generation_ = generation; }
  std::uint64_t generation() const { return generation_; }

 private:
  host::Sender<Report> states_;
  std::uint64_t generation_ = 0;
};

// Reports State::SignedIn with copies of the account's id and name.
void accepted_local(const native_auth::Account& account, Output& output);

// The interface's side, held by the Desktop.
class Service {
 public:
  // Starts the thread with `auth`; nothing when it cannot be started.
  static std::optional<Service> start(native_auth::NativeAuth auth);
  // The interface side over channels whose other ends someone else holds
  // (the desktop's tests play the service thread this way): the receiver of
  // the reports, the sender of the commands, the generation counter and the
  // cancel flag.
  static Service connect(host::Receiver<Report> states, host::Sender<CommandPair> commands,
                         std::shared_ptr<std::atomic<std::uint64_t>> generation, native_auth::CancelFlag cancel);

  Service(Service&&) noexcept = default;
  Service& operator=(Service&& other) noexcept;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Sends Command::Stop.
  ~Service();

  // Sets the cancel flag, raises the generation and queues the command; a
  // command to an ended thread is dropped silently.
  void send(Command command);

  // The generation of the last command sent.
  std::uint64_t generation() const { return generation_->load(); }
  // The next waiting report, current or not (the consumer keeps a state only
  // when its generation equals `generation()`).
  std::optional<Report> try_recv();
  // The next waiting report whose generation is current, dropping stale ones.
  std::optional<State> next_current();
  // Waits up to `timeout` for a current report (tests and tools).
  std::optional<State> wait_current(std::chrono::milliseconds timeout);

 private:
  Service() = default;
  void stop();

  host::Receiver<Report> states_;
  host::Sender<CommandPair> commands_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  native_auth::CancelFlag cancel_;
};

// Opens the approval page in the browser, without waiting for the opener.
// Nothing on success, else the text to show: the URL parser's own error for
// an address that does not parse, "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้" for one
// that is not https on the sign-in web site at "/native-auth/approve" without
// user name, password or fragment, or the opener's start failure.
std::optional<std::string> open_pairing(std::string_view address);
// The same with the sign-in web host (as "host" or "host:port") and opener given.
std::optional<std::string> open_pairing(std::string_view address, std::string_view web_host,
                                        const std::string& opener);

}  // namespace auth
