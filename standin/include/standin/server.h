// The stand-in maker's HTTPS server: serves programmable replies on
// 127.0.0.1 over real TLS, for tests (in-process, on a port the system
// chooses) and for the local run (the world's port).
//
// Routes map a method and a path to a handler that returns a `Reply`. A reply
// can misbehave on purpose: stall (before its head or in the middle of its
// body) until a test opens a gate, close the connection in the middle of its
// body, or send bytes beyond its Content-Length. Every request is logged for
// assertions. Handlers run concurrently on the server's threads: state they
// share must be guarded by the handler's owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/pki.h"

namespace standin {

// One request as the server received it.
struct Received {
  std::string method;
  std::string target;  // as sent: the path and the query, not decoded
  std::string path;    // the target before "?"
  std::string query;   // the target after "?", not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The value of the first header field with this name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// Holds stalled replies until it is opened. A stopping server lets every
// stalled reply go (the connection is then closed), so it never hangs on a
// gate nobody opens.
class Gate {
 public:
  void open();
  bool is_open() const;

 private:
  friend class Server;
  // Waits until the gate opens or `stopping` becomes true; true when opened.
  bool wait(const std::atomic<bool>& stopping);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Stall {
  std::shared_ptr<Gate> gate;  // null: stall until the server stops
  // Empty: before the head. Else after this many body bytes (the head is
  // sent first); with an empty, unchunked body the stall is before the head.
  std::optional<std::size_t> after;
};

struct Reply {
  int status = 200;
  // Sent as given, except Content-Length, which the server computes.
  // Content-Type defaults to application/octet-stream for a non-empty body.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;                     // chunked transfer coding instead of Content-Length
  std::optional<Stall> stall;               // wait for a gate before the head or in the body
  std::optional<std::size_t> close_after;   // close the connection after this many body bytes
  std::string extra;                        // sent right after the body, beyond its Content-Length
                                            // (not with `chunked` or an empty body)
};

using Handler = std::function<Reply(const Received&)>;

struct Route {
  std::string method;  // "GET" also answers HEAD
  std::string path;    // exact path, or with `prefix` every path that begins with it
  Handler handler;
  bool prefix = false;
};

class Server {
 public:
  // Starts serving HTTPS with this identity on 127.0.0.1: on a port of the
  // system's choice when `port` is 0. Throws std::runtime_error when the
  // identity is unusable or the port cannot be bound.
  explicit Server(const ServerIdentity& identity, std::uint16_t port = 0);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // A CONNECT_TO entry that sends https://host[:url_port]/ here.
  std::string connect_to(std::string_view host, std::uint16_t url_port = 443) const;

  // Adds routes, replacing any with the same method, path and kind. Safe
  // while the server runs. An exact route wins over a prefix route, a longer
  // prefix over a shorter one; a request without a route gets 404.
  void add(Route route);
  void add(std::vector<Route> routes);
  // A route that always gives the same reply.
  void reply(std::string method, std::string path, Reply reply);

  // The requests received so far, in arrival order.
  std::vector<Received> requests() const;
  std::size_t request_count() const;
  // Wait until at least `count` requests arrived / replies are stalled now.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops accepting, lets stalled replies go and waits for the server's
  // threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace standin
