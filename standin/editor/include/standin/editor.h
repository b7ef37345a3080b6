// A stand-in editor (Film, Photo or Vector) for tests and the local run: it
// writes its discovery record into the bridge folder of a home folder, listens
// on 127.0.0.1 and answers the hub's "context" and "execute" exchanges (one
// JSON line each way per connection) over a small document model of its own,
// with a lease, revisions and undo of its last command.
//
// Tests can make it misbehave (`Fault`) or change its replies before they are
// sent (`edit_replies`), restart it with a new port, token and instance, and
// look at what it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/json.h"

namespace standin {

enum class EditorFault : std::uint8_t {
  none,
  wrong_request_id,  // echoes the request id in upper case
  extra_key,         // adds a member the reply does not have
  two_lines,         // sends a second line after the reply, in the same write
  slow_drip,         // sends the reply a few bytes at a time
  no_answer,         // reads the request and never answers
  close_early,       // reads the request and closes without answering
  oversize_result,   // a result whose compact JSON is 32,769 bytes
};

struct EditorOptions {
  std::string app = "film";  // "film", "photo" or "vector"
  // The home folder whose bridge folder gets the record; empty: $HOME.
  std::string home;
  std::string account_id = "emp-0001";
  // Empty: this machine's id.
  std::string device_id;
  // Written into the record; empty: this program's own executable.
  std::string executable;
  std::string app_version = "1.0.0";
  EditorFault fault = EditorFault::none;
};

class Editor {
 public:
  // Listens on a port the system chooses and writes the record (mode 0600 in
  // a folder of mode 0700). Nothing, with `error` set, when it cannot.
  static std::unique_ptr<Editor> start(EditorOptions options, std::string* error = nullptr);
  // Stops answering and removes its record.
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  std::uint16_t port() const;
  std::string record_path() const;
  std::string peer_instance() const;
  std::string token() const;
  std::string lease() const;

  // A new run in the same process: a new listening port, token, instance and
  // lease; the record is replaced in one rename. False when it cannot.
  bool restart();

  void set_fault(EditorFault fault);
  // Called with each reply (and the request it answers) before it is sent.
  using ReplyEdit = std::function<void(host::json::Value& reply, const host::json::Value& request)>;
  void edit_replies(ReplyEdit edit);

  // Connections accepted and the request lines received, in order.
  std::size_t connections() const;
  std::vector<std::string> requests() const;

  // The document: its revision, the items it holds and whether it has
  // unsaved changes.
  std::string revision() const;
  std::vector<std::string> items() const;
  bool dirty() const;

  struct State;

 private:
  explicit Editor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The bridge folder under `home`.
std::string editor_bridge_folder(const std::string& home);

}  // namespace standin
