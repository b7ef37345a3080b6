// The interface side of the hub's sign-in service.
//
// INTERIM: this header stands in for the sign-in service until the sign-in
// library lands; it keeps exactly the service's interface (states tagged
// with generations, commands, the generation counter, the cancel handle) so
// that the desktop builds against it unchanged. The sign-in library's own
// `auth/service.h` replaces this file and `auth/service.cpp` as a whole.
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

namespace native_auth {

// The signed-in employee as the server names it.
struct Account {
  std::string id;
  std::string name;
  friend bool operator==(const Account&, const Account&) = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace native_auth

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

// The interface's side, held by the Desktop.
class Service {
 public:
  // A service over channels whose other ends someone else holds: the
  // receiver of (generation, state) reports, the sender of (generation,
  // command) pairs, the shared generation counter and the cancel flag of the
  // sign-in in progress.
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

 private:
  Service() = default;
  void stop();

  host::Receiver<Report> states_;
  host::Sender<CommandPair> commands_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  native_auth::CancelFlag cancel_;
};

// Opens the approval page in the browser, without waiting for the opener.
// Nothing on success, else the text to show.
std::optional<std::string> open_pairing(std::string_view address);

}  // namespace auth
