// The stand-in assistant service: the turn route
// "/api/native-assistant/v2/turn" as a small scripted assistant.
//
// For the hub ("desktop") it answers inventory and status questions and
// "open <app>" (Thai or English) with calls of the hub's tools
// ("command_run" of "hub.apps.list", "hub.apps.status", "hub.openApp"), and,
// once the tool results come back, with a final answer that uses them. For
// an editor app it first asks the editor for its document and commands
// ("doc_inspect", "command_list"), then runs the command the employee named
// ("command_run"), then answers. Every scripted reply passes the hub's reply
// checks against the request it answers; a request that fails the hub's
// request checks gets 400.
//
// Tests program it turn by turn: a whole reply of their own (any status,
// any body, oversize, a stall), or the scripted reply changed as a record
// (wrong turnId or conversationId, a broken rule) before it is written.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_auth/action.h"
#include "standin/server.h"

namespace standin {

class AssistantServer {
 public:
  struct Options {
    // Whether a call's "authorization" carries a live assistant capability;
    // calls without one get 401. Unset: every call is let in.
    std::function<bool(const Received&)> authorize;
  };

  AssistantServer();
  explicit AssistantServer(Options options);
  ~AssistantServer();
  AssistantServer(const AssistantServer&) = delete;
  AssistantServer& operator=(const AssistantServer&) = delete;

  // Adds the turn route to `server`, which keeps using this object.
  void install(Server& server);

  // --- Programming; each entry serves one turn, in order, after the
  // authorization check.
  // The next turn gets `reply` as it is.
  void queue(Reply reply);
  // The next turn gets the scripted reply after `change` has changed it.
  using Change = std::function<void(native_auth::scoped::action::TurnReply&)>;
  void change(Change change);

  // --- Replies for tests.
  // A reply with `status` and a JSON body.
  static Reply json(int status, std::string body);
  // A 200 reply carrying `reply` as compact JSON.
  static Reply ok(const native_auth::scoped::action::TurnReply& reply);

  // The scripted reply to `request`, as the route would send it.
  static native_auth::scoped::action::TurnReply script(const native_auth::scoped::action::TurnRequest& request);

  // The request of a turn body, read as the service reads it; nothing when
  // the body is not a turn request.
  static std::optional<native_auth::scoped::action::TurnRequest> read_request(std::string_view body);

  // --- What happened.
  std::size_t turns() const;  // turn calls received, authorised or not
  std::vector<native_auth::scoped::action::TurnRequest> requests() const;  // readable ones, in order

  struct State;

 private:
  Reply answer(const Received& request);

  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace standin
