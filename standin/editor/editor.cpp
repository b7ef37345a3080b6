/*
 * Acts as an editor that a client finds through a record file and talks to over a loopback socket.
 * Starting it makes an identity and a token, opens the port, writes both into the record and
 * starts one thread, which accepts a connection, reads one JSON line, checks it and sends one
 * reply. A context request hands out the lease that an execute request must then present, together
 * with the current document state. The thread and the public methods share one State under its
 * mutex. Faults and an edit hook change replies after the request has been carried out.
 */
#include "standin/editor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/crypto.h"
#include "host/files.h"
#include "host/machine_id.h"
#include "host/secure.h"
#include "host/thread.h"

namespace standin {
namespace {

using host::json::Value;
using namespace std::chrono_literals;

// A request line over 64 KiB is given up.
constexpr std::size_t kLineLimit = 65536;
constexpr std::size_t kOversizeResult = 32769;
// Blocking waits are cut into steps of this length, which bounds how long a stop can go unnoticed.
constexpr auto kPollStep = 50ms;
constexpr auto kReadLimit = 10s;

// Each byte becomes two characters, so random_hex(32) is 64 characters long.
std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  host::random_bytes(raw);
  return host::crypto::to_hex(raw);
}

// One command of the document model.
struct Command {
  const char* id;
  const char* title;
  const char* item;   // what it adds to the document; null: no content change
  const char* label;  // the label the editor reports; null: none
};

// Any name other than film and photo gets the last set, and title_of falls back in the same way.
// Undo and save are added for every application.
std::vector<Command> commands_of(const std::string& app) {
  std::vector<Command> out;
  if (app == "film") {
    out = {{"file.newBin", "New Bin", "bin", nullptr}, {"timeline.addMarker", "Add Marker", "marker", "เพิ่มมาร์กเกอร์แล้ว"}};
  } else if (app == "photo") {
    out = {{"layer.add", "New Layer", "layer", "เพิ่มเลเยอร์แล้ว"},
           {"image.flipHorizontal", "Flip Horizontal", "flip", "กลับภาพแนวนอนแล้ว"}};
  } else {
    out = {{"shape.addRectangle", "Rectangle", "rectangle", "เพิ่มสี่เหลี่ยมแล้ว"}};
  }
  out.push_back({"edit.undo", "Undo", nullptr, nullptr});
  out.push_back({"file.save", "Save", nullptr, nullptr});
  return out;
}

std::string title_of(const std::string& app) {
  if (app == "film") return "ตัวอย่างหนังสั้น.prproj";
  if (app == "photo") return "ภาพปก.psd";
  return "โลโก้.ai";
}

// A refusal of this kind still travels in a normal reply. A request that fails accept_request gets
// no reply at all.
Value failure(const std::string& text) { return Value{{"error", text.c_str()}, {"ok", false}}; }

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string editor_bridge_folder(const std::string& home) {
  std::string folder = home;
  // "/home/u" and "/home/u/" give the same folder. An empty home would start at the root;
  // Editor::start fills home in before it calls this.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "Library/Application Support/Tovana/NativeAuth/ActionBridge";
}

struct Editor::State {
  EditorOptions options;
  std::string folder;

  // Guards what the server thread and the public methods both use. The listener is used by the
  // thread without it, which works because it is replaced only while the thread is stopped.
  mutable std::mutex mutex;
  host::UniqueFd listener;
  std::uint16_t port = 0;
  host::SecureString token;
  std::string peer_instance;
  // Empty until the first context request of a run; an empty lease matches no execute request.
  std::string lease;
  EditorFault fault = EditorFault::none;
  ReplyEdit edit;
  // Counts accepted connections, including those that send nothing; requests holds only complete
  // lines, the refused ones among them.
  std::size_t connections = 0;
  std::vector<std::string> requests;

  // The document.
  std::string doc_id;
  // The epoch goes up with each restart, the revision with each change to the document.
  std::uint64_t epoch = 1;
  std::uint64_t revision = 1;
  std::vector<std::string> items;
  std::optional<std::vector<std::string>> before_last;  // for undo of the last command
  bool dirty = false;

  // Atomic because the loops read it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread thread;

  std::string record_path() const { return folder + "/" + options.app + ".json"; }

  // Opens a new listening socket; false when it cannot.
  bool listen_anew(std::string* error) {
    host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Like most servers: the port is free again as soon as this run ends.
    const int one = 1;
    if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one, and getsockname reads back which. The
    // address is loopback, so only this machine can connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (error) *error = std::string("cannot listen: ") + std::strerror(errno);
      return false;
    }
    // The old socket is replaced only once the new one listens, so a failure leaves the previous
    // listener and port as they were.
    listener = std::move(fd);
    port = ntohs(addr.sin_port);
    return true;
  }

  // A fresh run: token, instance, no lease.
  void new_identity() {
    host::wipe(token);
    const std::string hex = random_hex(32);
    token.assign(hex.begin(), hex.end());
    // The result looks like film-1234-0a1b2c3d: application, process id and eight random digits,
    // so two runs in one process still differ.
    peer_instance = options.app + "-" + std::to_string(::getpid()) + "-" + random_hex(4);
    // A lease from the run before is refused from here on, and a client must ask for a context
    // again.
    lease.clear();
  }

  // Writes the record in field order: mode 0600, replaced in one rename.
  bool write_record(std::string* error) {
    std::error_code ec;
    // The steps below work relative to this open folder, so they stay in it even if its path is
    // changed meanwhile.
    host::UniqueFd dir = host::make_folder_chain(folder, 0700, 0700, ec);
    if (!dir) {
      if (error) *error = "cannot make the bridge folder: " + ec.message();
      return false;
    }
    host::json::Writer w;
    w.begin_object()
        .key("protocolVersion").uint(1)
        .key("app").text(options.app)
        .key("pid").uint(static_cast<std::uint64_t>(::getpid()))
        .key("port").uint(port)
        .key("peerInstance").text(peer_instance)
        .key("executable").text(options.executable)
        .key("accountId").text(options.account_id)
        .key("deviceId").text(options.device_id)
        .key("token").text(host::view(token))
        .end_object();
    std::optional<host::SecureString> text = w.take();
    if (!text) {
      if (error) *error = "cannot write the record";
      return false;
    }
    text->push_back('\n');
    const std::string name = options.app + ".json";
    // The random ending and O_EXCL make sure that the temporary file is new and not one left by
    // another run.
    const std::string temp = "." + name + "." + random_hex(4);
    host::UniqueFd file = host::open_at_nofollow(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, ec);
    // The mode given at creation is narrowed by the umask; fchmod sets it exactly.
    bool ok = static_cast<bool>(file) && ::fchmod(file.get(), 0600) == 0;
    for (std::string_view rest = host::view(*text); ok && !rest.empty();) {
      const ssize_t n = ::write(file.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The content is flushed before the rename, and the rename replaces the name in one step, so a
    // reader finds either the old record or the whole new one.
    ok = ok && !host::full_sync(file.get()) && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0;
    if (!ok) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      if (error) *error = "cannot write the record: " + std::string(std::strerror(errno));
    }
    return ok;
  }

  // Both counters are sent as decimal strings. A request must send this object back unchanged,
  // since execute compares it as a whole.
  Value document() const {
    return Value{{"epoch", std::to_string(epoch)}, {"id", doc_id}, {"revision", std::to_string(revision)}};
  }

  Value context() const {
    Value selection = Value::array();
    // The newest item counts as the selection; an empty document has an empty selection.
    if (!items.empty()) selection.push_back(items.back());
    Value c{{"dirty", dirty}, {"selection", Value{{"items", selection}}}, {"title", title_of(options.app)}};
    if (options.app == "film") c["playhead"] = Value{{"frame", 0}};
    return c;
  }

  Value run_command(const Value& arguments) {
    const Value* id = arguments.is_object() && arguments.contains("id") ? &arguments["id"] : nullptr;
    if (id == nullptr || !id->is_string()) return failure("ต้องระบุรหัสคำสั่ง");
    const std::string wanted(id->get_ref<const host::SecureString&>());
    for (const Command& c : commands_of(options.app)) {
      if (wanted != c.id) continue;
      if (wanted == "edit.undo") {
        // Undo goes back one step only: the snapshot is used up here, so a second undo in a row is
        // refused.
        if (!before_last) return failure("ไม่มีคำสั่งให้เลิกทำ");
        items = std::move(*before_last);
        before_last.reset();
        // Undo moves the revision forward too. Starting at 1, adding a marker gives 2 and undoing
        // it gives 3, so a client still holding 1 or 2 is out of date.
        ++revision;
        dirty = true;
        return Value{{"ok", true}, {"revision", std::to_string(revision)}, {"undoAvailable", false}};
      }
      if (wanted == "file.save") {
        // Saving changes no content, so the revision stays and an undo is still possible
        // afterwards.
        dirty = false;
        return Value{{"ok", true}, {"revision", std::to_string(revision)}, {"undoAvailable", before_last.has_value()}};
      }
      // The snapshot must be taken before the item is added. It replaces the earlier one, which is
      // why only the last command can be undone.
      before_last = items;
      // The number is the new length of the list: the first marker is "marker 1", and after an
      // undo the same number is used again.
      items.push_back(std::string(c.item) + " " + std::to_string(items.size() + 1));
      ++revision;
      dirty = true;
      Value result{{"ok", true}, {"revision", std::to_string(revision)}, {"undoAvailable", true}};
      if (c.label != nullptr) result["commandLabel"] = c.label;
      return result;
    }
    return failure("ไม่รู้จักคำสั่งนี้");
  }

  Value execute(const Value& request) {
    // The test for an empty lease matters: without it, a request with an empty leaseId would match
    // before any lease was given out.
    if (host::view(request["leaseId"].get_ref<const host::SecureString&>()) != lease || lease.empty()) {
      return failure("สิทธิ์ควบคุมงานหมดอายุ");
    }
    // Each changing command raises the revision, so a client must take activeDocument from the
    // latest reply before it sends another command.
    if (request["activeDocument"] != document()) return failure("เอกสารเปลี่ยนไปแล้ว");
    const Value& call = request["call"];
    if (!call.contains("name") || !call["name"].is_string() || !call.contains("arguments")) {
      return failure("อ่านคำสั่งไม่ได้");
    }
    const std::string name(call["name"].get_ref<const host::SecureString&>());
    if (name == "doc_inspect") {
      Value list = Value::array();
      for (const auto& item : items) list.push_back(item);
      return Value{{"document",
                    Value{{"dirty", dirty}, {"id", doc_id}, {"items", list}, {"revision", std::to_string(revision)},
                          {"title", title_of(options.app)}}},
                   {"hasDocument", true},
                   {"ok", true}};
    }
    if (name == "command_list") {
      Value list = Value::array();
      for (const Command& c : commands_of(options.app)) list.push_back(Value{{"id", c.id}, {"title", c.title}});
      return Value{{"commands", list}, {"ok", true}};
    }
    if (name == "command_run") return run_command(call["arguments"]);
    return failure("ไม่รู้จักเครื่องมือนี้");
  }

  // The request when it is one this editor answers: the ten members, this
  // run's identity and token.
  std::optional<Value> accept_request(std::string_view line) {
    std::optional<Value> v = host::json::parse(line, {.max_bytes = kLineLimit});
    // Exactly ten members, with each of the ten names present, leaves no room for an unknown one.
    if (!v || !v->is_object() || v->size() != 10) return std::nullopt;
    for (const char* key : {"protocolVersion", "method", "requestId", "peerInstance", "accountId", "deviceId", "token",
                            "leaseId", "activeDocument", "call"}) {
      if (!v->contains(key)) return std::nullopt;
    }
    const Value& r = *v;
    const auto text = [&](const char* key) -> std::optional<std::string_view> {
      if (!r[key].is_string()) return std::nullopt;
      return host::view(r[key].get_ref<const host::SecureString&>());
    };
    if (r["protocolVersion"] != 1 || !text("method") || !text("requestId") || !text("leaseId")) return std::nullopt;
    // A member that is not a string yields an empty optional, which differs from any string, so it
    // is refused by the same comparison.
    if (text("peerInstance") != peer_instance || text("accountId") != options.account_id ||
        text("deviceId") != options.device_id) {
      return std::nullopt;
    }
    const auto presented = text("token");
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of a token was right.
    if (!presented || !host::equal_constant_time(*presented, host::view(token))) return std::nullopt;
    const bool execute = *text("method") == "execute";
    if (!execute && *text("method") != "context") return std::nullopt;
    // Both members must be objects for execute, and neither may be one for context, though they
    // must be present in both.
    if (execute != r["activeDocument"].is_object() || execute != r["call"].is_object()) return std::nullopt;
    return v;
  }

  // The reply to one request, under the lock.
  Value answer(const Value& request) {
    const bool execute = request["method"] == "execute";
    Value result;
    if (execute) {
      result = this->execute(request);
    } else {
      // The lease is made once per run; later context requests get the same one back.
      if (lease.empty()) lease = "lease-" + random_hex(8);
      result = Value{{"hasDocument", true}, {"ok", true}};
    }
    // The reply is put together after the command has run, so the document and context in it
    // already show the new revision.
    Value reply{{"protocolVersion", 1},
                {"requestId", request["requestId"]},
                {"peerInstance", peer_instance},
                {"accountId", options.account_id},
                {"deviceId", options.device_id},
                {"appVersion", options.app_version},
                {"leaseId", execute ? request["leaseId"] : Value(lease)},
                {"activeDocument", document()},
                {"context", context()},
                {"result", std::move(result)}};
    return reply;
  }

  // Reads one line (up to the newline, at most kLineLimit + 1 bytes); nothing
  // when the peer closes first, the line is too long or the editor stops.
  std::optional<host::SecureString> read_line(int fd) {
    host::SecureString line;
    // The limit covers the whole line, not each read, so a peer that sends slowly cannot extend
    // it.
    const auto end = std::chrono::steady_clock::now() + kReadLimit;
    char chunk[4096];
    while (!stopping && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
      const auto newline = line.find('\n');
      if (newline != host::SecureString::npos) {
        // Anything after the newline is dropped, as a connection carries a single request. The
        // chunk is wiped because it may have held the token.
        line.resize(newline);
        host::wipe_bytes(chunk, sizeof chunk);
        return line;
      }
      if (line.size() > kLineLimit) break;
    }
    host::wipe_bytes(chunk, sizeof chunk);
    return std::nullopt;
  }

  // Waits until the peer closes the connection or the editor stops.
  void hold(int fd) {
    char byte;
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
      // Bytes that still arrive are read and dropped; only a close or an error ends the wait
      // before a stop does.
      if (ready > 0 && ::recv(fd, &byte, 1, 0) <= 0) return;
    }
  }

  void serve(int fd) {
    std::optional<host::SecureString> line = read_line(fd);
    if (!line) return;
    EditorFault now;
    ReplyEdit edit_now;
    std::optional<Value> request;
    Value reply;
    {
      std::lock_guard lock(mutex);
      // The line is recorded before it is checked, so requests() also shows the refused ones.
      requests.emplace_back(line->data(), line->size());
      request = accept_request(host::view(*line));
      if (!request) return;
      // The fault and the hook are copied under the lock, and everything after runs without it. A
      // held or slow reply therefore does not block the public methods, and the hook may call
      // them.
      now = fault;
      edit_now = edit;
      reply = answer(*request);
    }
    // The request was already carried out above, so with this fault, and with no_answer, a command
    // has changed the document although the client gets no reply.
    if (now == EditorFault::close_early) return;
    if (now == EditorFault::no_answer) return hold(fd);
    if (now == EditorFault::wrong_request_id) {
      std::string upper(reply["requestId"].get_ref<const host::SecureString&>());
      // The id is altered in letter case alone, which a client that compares without regard to
      // case would miss.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      reply["requestId"] = upper;
    }
    if (now == EditorFault::extra_key) reply["extra"] = true;
    if (now == EditorFault::oversize_result) {
      // A JSON string of 32,769 bytes with its quotation marks.
      reply["result"] = std::string(kOversizeResult - 2, 'x');
    }
    // The hook comes after the faults that change the reply's members, so it sees them and has the
    // last word before the text is made.
    if (edit_now) edit_now(reply, *request);
    std::optional<host::SecureString> text = host::json::dump(reply);
    if (!text) return;
    text->push_back('\n');
    if (now == EditorFault::two_lines) text->append("{}\n");
    if (now == EditorFault::slow_drip) {
      std::string_view rest = host::view(*text);
      while (!rest.empty() && !stopping) {
        // Sixteen bytes every 10 ms: a reply of 800 bytes goes out in 50 pieces and takes at least
        // half a second.
        const std::size_t n = std::min<std::size_t>(16, rest.size());
        if (!send_all(fd, rest.substr(0, n))) return;
        rest.remove_prefix(n);
        std::this_thread::sleep_for(10ms);
      }
      return;
    }
    send_all(fd, host::view(*text));
  }

  void run() {
    // The descriptor stays the same for the life of the thread, since restart joins the thread
    // before it replaces the listener.
    const int fd = listener.get();
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
      if (ready <= 0) continue;
      host::UniqueFd conn(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // Connections are served one after another; while one is held or dripping, further ones wait
      // in the listen queue.
      serve(conn.get());
    }
  }

  bool start_thread() {
    // The flag is still true after a stop, and the new thread would end at once if it were not
    // reset first.
    stopping = false;
    std::optional<std::thread> t = host::start_thread("standin-editor", [this] { run(); });
    if (!t) return false;
    thread = std::move(*t);
    return true;
  }

  void stop_thread() {
    stopping = true;
    // The thread may not have been started, and joining such an object would throw.
    if (thread.joinable()) thread.join();
  }
};

std::unique_ptr<Editor> Editor::start(EditorOptions options, std::string* error) {
  auto state = std::make_shared<State>();
  if (options.home.empty()) {
    const char* home = std::getenv("HOME");
    // A relative HOME is refused, because the record's place would then depend on the working
    // directory.
    if (home == nullptr || *home != '/') {
      if (error) *error = "no home folder";
      return nullptr;
    }
    options.home = home;
  }
  if (options.device_id.empty()) {
    if (!host::machine_id()) {
      if (error) *error = "no machine id";
      return nullptr;
    }
    options.device_id = *host::machine_id();
  }
  if (options.executable.empty()) {
    std::error_code ec;
    options.executable = std::filesystem::canonical("/proc/self/exe", ec).string();
  }
  state->folder = editor_bridge_folder(options.home);
  state->doc_id = options.app + "-doc-1";
  state->fault = options.fault;
  // The options are moved only here because the lines above still read them; the steps below use
  // them through the state.
  state->options = std::move(options);
  state->new_identity();
  // The identity and the port must exist before the record that names them is written. A client
  // that connects before the thread runs waits in the listen queue.
  if (!state->listen_anew(error) || !state->write_record(error)) return nullptr;
  if (!state->start_thread()) {
    if (error) *error = "cannot start a thread";
    return nullptr;
  }
  return std::unique_ptr<Editor>(new Editor(std::move(state)));
}

Editor::~Editor() {
  // The thread is joined before the record is removed, so no request is still being answered when
  // the editor disappears from view.
  state_->stop_thread();
  ::unlink(state_->record_path().c_str());
}

bool Editor::restart() {
  // This has to come before the lock: the thread takes the same mutex while serving, so joining it
  // with the mutex held could block for good.
  state_->stop_thread();
  std::lock_guard lock(state_->mutex);
  state_->new_identity();
  // The new epoch makes every activeDocument from before the restart out of date. The items, the
  // revision, the fault and the hook carry over.
  ++state_->epoch;
  const bool ok = state_->listen_anew(nullptr) && state_->write_record(nullptr);
  // The thread is started first in this expression, so it runs again even when the socket or the
  // record failed; the result still reports that failure.
  return state_->start_thread() && ok;
}

std::uint16_t Editor::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}
// No lock is needed: the folder and the application name do not change after start.
std::string Editor::record_path() const { return state_->record_path(); }
std::string Editor::peer_instance() const {
  std::lock_guard lock(state_->mutex);
  return state_->peer_instance;
}
std::string Editor::token() const {
  std::lock_guard lock(state_->mutex);
  return std::string(host::view(state_->token));
}
std::string Editor::lease() const {
  std::lock_guard lock(state_->mutex);
  return state_->lease;
}
void Editor::set_fault(EditorFault fault) {
  std::lock_guard lock(state_->mutex);
  // Takes effect with the next request that is accepted; one already past its check keeps the
  // fault it copied.
  state_->fault = fault;
}
void Editor::edit_replies(ReplyEdit edit) {
  std::lock_guard lock(state_->mutex);
  state_->edit = std::move(edit);
}
std::size_t Editor::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}
std::vector<std::string> Editor::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy is returned, so the caller can go through it while the thread adds more.
  return state_->requests;
}
std::string Editor::revision() const {
  std::lock_guard lock(state_->mutex);
  return std::to_string(state_->revision);
}
std::vector<std::string> Editor::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}
bool Editor::dirty() const {
  std::lock_guard lock(state_->mutex);
  return state_->dirty;
}

}  // namespace standin
