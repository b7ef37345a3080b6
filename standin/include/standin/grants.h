// The stand-in grant service: the two grant requests of the scoped services
// (the cloud drive at "/cloud/tovana/v1/session", the assistant at
// "/api/native-assistant/v1/session"), answered for the bearer of a live
// access token of the stand-in sign-in server with a capability of the
// services' form, an expiry a few minutes ahead, the account and, for the
// cloud, the suite's root folder.
//
// The stand-in services check a call's capability with `authorize`: the
// capability must have been granted for that service, must not have expired,
// and the access token it was granted for must still be live (a sign-out
// revokes it). Tests program the next grant replies of each kind: any status
// or body, a changed answer (expiry, account, capability, root), a stall.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server.h"
#include "standin/signin.h"

namespace standin {

enum class GrantKind { cloud = 0, assistant = 1 };

// One grant answer as the service would send it; tests change it before it
// is written.
struct GrantAnswer {
  std::string capability;
  std::uint64_t expires_at = 0;  // Unix milliseconds
  SigninAccount account;
  // The cloud's root folder; none for the assistant.
  struct Root {
    std::string id;
    std::string name;
    std::optional<std::string> link;
  };
  std::optional<Root> root;

  // {"capability","expires_at","account":{"id","name"},"root"?}
  std::string json() const;
};

class GrantServer {
 public:
  struct Options {
    std::string cloud_prefix = "tc.";
    std::string assistant_prefix = "ta.";
    std::string drive_host = "drive.test";
    std::chrono::milliseconds lifetime{240000};
    std::string root_id = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
    std::string root_name = "Tovana";
  };

  // Grants for the accounts of `signin`'s access tokens; `signin` must
  // outlive this object.
  explicit GrantServer(const SigninServer& signin);
  GrantServer(const SigninServer& signin, Options options);
  ~GrantServer();
  GrantServer(const GrantServer&) = delete;
  GrantServer& operator=(const GrantServer&) = delete;

  // Adds the two grant routes to `server`, which keeps using this object.
  void install(Server& server);

  // The grant path of a kind.
  static std::string_view path(GrantKind kind);

  // --- Programming. The next grant request of `kind` that carries a live
  // access token gets the reply `next` makes from the answer it would have
  // had (whose capability is granted all the same); queued in order.
  using Program = std::function<Reply(GrantAnswer answer)>;
  void program(GrantKind kind, Program next);
  // The next grant request of `kind` gets `reply`, whatever it carries.
  void queue(GrantKind kind, Reply reply);
  // The reply that carries `answer` with status 200.
  static Reply ok(const GrantAnswer& answer);

  // --- The services' side.
  // The account of a call whose "authorization" carries a live capability
  // of `kind`; none otherwise.
  std::optional<SigninAccount> authorize(GrantKind kind, const Received& request) const;
  // Every capability granted so far stops being accepted.
  void revoke_capabilities();

  // --- What happened.
  std::size_t count(GrantKind kind) const;                // grant requests received
  std::vector<std::string> granted(GrantKind kind) const;  // capabilities, in order
  const Options& options() const { return options_; }

  struct State;

 private:
  Reply answer(GrantKind kind, const Received& request);

  const SigninServer& signin_;
  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace standin
