#include "standin/server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

#include "target_server.h"

namespace standin {
namespace {

// Body bytes written per step, so that a client sees a body arrive in parts.
constexpr std::size_t kPiece = 16384;
constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;
// A stalled request occupies one of these threads for as long as it waits.
constexpr int kThreads = 16;

// Handles ASCII only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first, because std::equal reads as many characters from `b` as `a` has.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// cpp-httplib adds the peer's and its own address to the request headers.
bool is_added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The BIO reads straight from `pem` without copying, so the string must outlive it.
std::unique_ptr<BIO, BioFree> memory_bio(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("stand-in server: out of memory");
  return bio;
}

// The parts of a reply's body that are sent by a content provider.
struct BodyPlan {
  std::string body;
  std::optional<Stall> stall;  // with `after` set
  // Set when the stall begins, so that later calls for the same reply go straight on.
  bool stall_done = false;
  std::optional<std::size_t> close_after;
  // Bytes sent after a body of declared length, beyond what that length covers; chunked replies
  // ignore them.
  std::string extra;
  bool chunked = false;
};

}  // namespace

// Returns the first match, so later headers of the same name are seen only through `headers`.
std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Returns at once if the gate is already open. False means the server stopped while the gate was
// still shut.
bool Gate::wait(const std::atomic<bool>& stopping) {
  std::unique_lock lock(mutex_);
  // The stop flag belongs to the server, so look at it every few milliseconds.
  while (!open_ && !stopping.load()) changed_.wait_for(lock, std::chrono::milliseconds(10));
  return open_;
}

// `mutex` guards the routes, the log, `stalled` and `stopped`. `stopping` is atomic because
// Gate::wait polls it while holding the gate's own mutex.
struct Server::Impl {
  std::unique_ptr<detail::TargetServer> http;
  std::thread listener;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  // Waiters for requests, for stalls and for the stop all share this, so changes must use
  // notify_all.
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Handler> exact;
  std::vector<Route> prefixes;
  std::vector<Received> log;
  std::size_t stalled = 0;
  bool stopped = false;

  // Tries an exact path first, then the longest matching prefix: with "/a/" and "/a/b/", the path
  // "/a/b/c" goes to "/a/b/". HEAD repeats the search as GET if it has no route of its own. The
  // handler is returned as a copy, so it can run without the lock and survives a replacement of
  // its route.
  Handler find(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex);
    for (const std::string& m : {method, std::string(method == "HEAD" ? "GET" : "")}) {
      if (m.empty()) continue;
      if (auto it = exact.find({m, path}); it != exact.end()) return it->second;
      const Route* best = nullptr;
      for (const Route& route : prefixes) {
        if (route.method == m && path.starts_with(route.path) &&
            (best == nullptr || route.path.size() > best->path.size())) {
          best = &route;
        }
      }
      if (best != nullptr) return best->handler;
    }
    return nullptr;
  }

  // Holds the calling server thread at a stall; true when its gate opened,
  // false when the server stops.
  bool stall_here(const Stall& stall) {
    {
      // Counted before the wait begins, so wait_for_stalled can see this thread as soon as it is
      // held.
      std::lock_guard lock(mutex);
      ++stalled;
    }
    changed.notify_all();
    bool opened = false;
    if (stall.gate) {
      opened = stall.gate->wait(stopping);
    } else {
      std::unique_lock lock(mutex);
      // Without a gate only stop() ends the wait, so this branch leaves `opened` false.
      changed.wait(lock, [&] { return stopping.load(); });
    }
    {
      std::lock_guard lock(mutex);
      --stalled;
    }
    changed.notify_all();
    return opened;
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    // Ranges are the handlers' business: keep cpp-httplib from cutting
    // bodies by the request's Range header on its own.
    const_cast<httplib::Request&>(request).ranges.clear();

    Received received;
    received.method = request.method;
    received.target = request.target;
    // "/x?a=1" splits into path "/x" and query "a=1". Without a question mark, substr with npos
    // keeps the whole target as the path.
    const auto question = request.target.find('?');
    received.path = request.target.substr(0, question);
    if (question != std::string::npos) received.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
      if (!is_added_by_server(name)) received.headers.emplace_back(name, value);
    }
    received.body = request.body;

    const Handler handler = find(received.method, received.path);
    {
      std::lock_guard lock(mutex);
      // Logged before the handler runs and even when no route matches, so wait_for_requests can
      // return before the reply is sent.
      log.push_back(received);
    }
    changed.notify_all();

    // No lock is held here, so a handler may itself call the server's methods, such as add() or
    // requests().
    Reply reply = handler ? handler(received)
                          : Reply{.status = 404,
                                  .headers = {{"Content-Type", "text/plain"}},
                                  .body = "no stand-in route for " + received.method + " " + received.path + "\n"};
    send(std::move(reply), response);
  }

  void send(Reply reply, httplib::Response& response) {
    // A stall happens inside the body only if it has an offset and there is a body to send. Any
    // other stall holds the reply back before its status and headers are set.
    const bool body_stall = reply.stall && reply.stall->after && (reply.chunked || !reply.body.empty());
    if (reply.stall && !body_stall && !stall_here(*reply.stall)) {
      response.status = 503;  // the server is stopping
      return;
    }
    response.status = reply.status;
    std::string type;
    // The content type is handed over with the body below, and Content-Length is dropped because
    // cpp-httplib writes its own framing headers.
    for (const auto& [name, value] : reply.headers) {
      if (equal_ignoring_case(name, "content-type")) {
        type = value;
      } else if (!equal_ignoring_case(name, "content-length")) {
        response.set_header(name, value);
      }
    }
    const bool misbehaves = reply.chunked || body_stall || reply.close_after || !reply.extra.empty();
    // Plain replies go out whole. So does an empty body that is not chunked, in which case
    // `close_after` and `extra` have no effect.
    if (!misbehaves || (reply.body.empty() && !reply.chunked)) {
      if (!reply.body.empty() || !type.empty()) {
        response.set_content(reply.body, type.empty() ? "application/octet-stream" : type);
      }
      return;
    }
    if (type.empty()) type = "application/octet-stream";
    // The provider outlives this call and is copied by cpp-httplib, so its copies share one plan
    // and with it `stall_done`.
    auto plan = std::make_shared<BodyPlan>();
    plan->body = std::move(reply.body);
    if (body_stall) plan->stall = reply.stall;
    plan->close_after = reply.close_after;
    plan->extra = std::move(reply.extra);
    plan->chunked = reply.chunked;

    // Called repeatedly with the number of body bytes written so far. Returning true asks for
    // another call if bytes remain; returning false makes cpp-httplib drop the connection.
    auto provide = [this, plan](std::size_t offset, httplib::DataSink& sink) -> bool {
      BodyPlan& p = *plan;
      const std::size_t end = p.body.size();
      if (p.stall && !p.stall_done && offset >= *p.stall->after) {
        p.stall_done = true;
        if (!stall_here(*p.stall)) return false;  // stopping: drop the connection
      }
      // Tested after the stall, so if both have the same offset the reply stalls first and then
      // closes.
      if (p.close_after && offset >= *p.close_after) return false;  // closes the connection
      // Pieces are cut short to land exactly on the stall or close offset. A 50000-byte body with
      // a stall after 20000 is written up to 16384, then 20000, stalls, and goes on to 36384 and
      // 50000.
      std::size_t next = std::min(end, offset + kPiece);
      if (p.stall && !p.stall_done && *p.stall->after > offset) next = std::min(next, *p.stall->after);
      if (p.close_after && *p.close_after > offset) next = std::min(next, *p.close_after);
      // An empty chunked body has nothing to write but must still reach done() below.
      if (next > offset && !sink.write(p.body.data() + offset, next - offset)) return false;
      if (next == end) {
        if (p.chunked) {
          sink.done();
        } else if (!p.extra.empty() && !sink.write(p.extra.data(), p.extra.size())) {
          return false;
        }
      }
      return true;
    };
    if (plan->chunked) {
      response.set_chunked_content_provider(type, provide);
    } else {
      // The declared length is that of the body alone, so `extra` overruns it and an early close
      // falls short of it. The length argument is unused because `provide` sizes its own pieces.
      response.set_content_provider(
          plan->body.size(), type,
          [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  }
};

Server::Server(const ServerIdentity& identity, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // A client that goes away mid-reply must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto cert_bio = memory_bio(identity.certificate_pem);
  auto key_bio = memory_bio(identity.key_pem);
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) throw std::runtime_error("stand-in server: unreadable certificate or key");
  impl_->http = std::make_unique<detail::TargetServer>(cert.get(), key.get());
  if (!impl_->http->is_valid()) throw std::runtime_error("stand-in server: TLS setup failed");

  httplib::SSLServer& http = *impl_->http;
  // cpp-httplib takes ownership of the returned pool and deletes it.
  http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // One request per connection, and a short wait for it, so that stopping
  // never waits for an idle connection.
  http.set_keep_alive_max_count(1);
  http.set_keep_alive_timeout(1);
  http.set_payload_max_length(kMaxRequestBody);
  // Plain SO_REUSEADDR: a second server on a fixed port must fail to bind.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // The handlers hold a pointer to the heap-allocated Impl, so it has to stay alive until the
  // listener is joined.
  const auto serve = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->serve(request, response);
  };
  // This pattern also matches line breaks, which "." would not, so every path reaches Impl::serve.
  // cpp-httplib passes HEAD requests to the Get handler.
  const std::string any = "[\\s\\S]*";
  http.Get(any, serve);
  http.Post(any, serve);
  http.Put(any, serve);
  http.Patch(any, serve);
  http.Delete(any, serve);
  http.Options(any, serve);

  // Port 0 lets the system choose a free port, and port_ then holds the real one.
  if (port == 0) {
    const int bound = http.bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw std::runtime_error("stand-in server: cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(bound);
  } else {
    if (!http.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("stand-in server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  // The socket is already bound, so a port conflict has been thrown to the caller before this
  // thread exists.
  impl_->listener = std::thread([&http] { http.listen_after_bind(); });
  // stop() only works once the accept loop runs; wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws never runs the destructor, and destroying a joinable std::thread
      // ends the process, so the thread is joined here.
      stop();
      throw std::runtime_error("stand-in server: did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Server::~Server() { stop(); }

// Later calls return at once, so an explicit stop followed by the destructor works. The log stays
// readable afterwards, since Impl is kept.
void Server::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    // Set under the mutex, so a thread about to wait in stall_here cannot miss the notification
    // that follows.
    impl_->stopping = true;
  }
  // Stalled handlers must be released first, because the join below waits for the pool threads to
  // finish. Gated stalls notice the flag at their next poll.
  impl_->changed.notify_all();
  impl_->http->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::string Server::connect_to(std::string_view host, std::uint16_t url_port) const {
  return std::string(host) + ":" + std::to_string(url_port) + ":127.0.0.1:" + std::to_string(port_);
}

// Adding a route with the same method, path and kind replaces the old one, even while the server
// runs. A request that has already found its handler finishes with the old one.
void Server::add(Route route) {
  std::lock_guard lock(impl_->mutex);
  if (route.prefix) {
    std::erase_if(impl_->prefixes,
                  [&](const Route& r) { return r.method == route.method && r.path == route.path; });
    impl_->prefixes.push_back(std::move(route));
  } else {
    impl_->exact[{route.method, route.path}] = std::move(route.handler);
  }
}

void Server::add(std::vector<Route> routes) {
  for (Route& route : routes) add(std::move(route));
}

// The reply is stored in the handler and copied for each request, so it can be served repeatedly.
void Server::reply(std::string method, std::string path, Reply reply) {
  add(Route{std::move(method), std::move(path), [reply = std::move(reply)](const Received&) { return reply; }});
}

// Returns a snapshot; requests that arrive later do not appear in it.
std::vector<Received> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

// Counts from the server's start, not from this call: after two requests, waiting for one more
// means passing 3. Returns false on timeout.
bool Server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

// Looks at the replies held right now, and the number falls again as stalls end.
bool Server::wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->stalled >= count; });
}

}  // namespace standin
