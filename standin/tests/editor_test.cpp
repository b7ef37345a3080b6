// The stand-in editor on its own: its discovery record, its answers to raw
// request lines, the lease, undo of its last command, and a restart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/files.h"
#include "host/json.h"
#include "standin/editor.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using host::json::Value;

// Each test's fixture holds one of these, so records written under one test's home never mix with
// another's.
struct Home {
  Home() {
    std::string pattern = (fs::temp_directory_path() / "tovana-editor-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer;
    // afterwards `pattern` holds the real directory name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Home() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Text that does not parse comes back as a default Value, so a bad record shows up in the caller's
// expectations on its fields.
Value read_record(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = host::json::parse(text);
  return v ? *v : Value();
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. `st` starts
// zeroed: a missing path gives 0, which matches neither 0600 nor 0700.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sends one line and returns everything the editor answers until it closes.
std::string exchange(std::uint16_t port, const std::string& line) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // Limits each recv to 20 seconds, so an editor that neither answers nor closes cannot hang the
  // test.
  const timeval limit{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  // MSG_NOSIGNAL turns a connection the editor has already closed into an error return; without it
  // SIGPIPE could end the test process.
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "send failed";
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    // Zero is the editor closing, negative is a timeout or error; both end the loop and keep what
    // arrived before.
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

class StandinEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    editor = Editor::start({.app = "vector", .home = home.path.string(), .device_id = "device-1",
                            .executable = "/opt/Vector.app/Contents/MacOS/Vector"},
                           &error);
    ASSERT_TRUE(editor) << error;
    record = read_record(editor->record_path());
  }

  // Identity fields come from `record` at call time, so replacing `record` changes which run later
  // requests claim to address. The defaults form a context request: empty lease, null document,
  // null call.
  Value request(const std::string& method, Value lease = "", Value doc = nullptr, Value call = nullptr) {
    return Value{{"protocolVersion", 1},    {"method", method},
                 {"requestId", std::string(64, 'a')},
                 {"peerInstance", record["peerInstance"]}, {"accountId", record["accountId"]},
                 {"deviceId", record["deviceId"]},       {"token", record["token"]},
                 {"leaseId", lease},                     {"activeDocument", doc},
                 {"call", call}};
  }

  // The parsed reply, or null when the editor did not answer with one line.
  Value send(const Value& r) {
    const std::string answer = exchange(editor->port(), std::string(host::view(*host::json::dump(r))) + "\n");
    // The first newline must also be the last byte: "{}\n" passes, while "{}\n{}\n" fails because
    // its first newline is at index 2 and not 5.
    if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1) return nullptr;
    auto v = host::json::parse(answer);
    return v ? *v : Value();
  }

  // `doc` goes in as the document the command is meant for and comes back as the one in the reply,
  // so consecutive calls carry the current revision. Without a reply object it stays unchanged and
  // the result is null.
  Value run(const Value& lease, Value& doc, const std::string& command) {
    Value reply = send(request("execute", lease, doc,
                               Value{{"id", "t/0"}, {"name", "command_run"}, {"arguments", {{"id", command}}}}));
    if (reply.is_object()) doc = reply["activeDocument"];
    return reply.is_object() ? reply["result"] : Value();
  }

  // Declared before `editor` so it is destroyed after it: the editor can still remove its record
  // before the folder goes.
  Home home;
  std::unique_ptr<Editor> editor;
  Value record;
};

TEST_F(StandinEditor, WritesItsRecordPrivately) {
  const fs::path path = editor->record_path();
  EXPECT_EQ(path, fs::path(home.path) / "Library/Application Support/Tovana/NativeAuth/ActionBridge/vector.json");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(record["protocolVersion"], 1);
  EXPECT_EQ(record["app"], "vector");
  EXPECT_EQ(record["pid"], ::getpid());
  EXPECT_EQ(record["port"], editor->port());
  EXPECT_EQ(record["executable"], "/opt/Vector.app/Contents/MacOS/Vector");
  EXPECT_EQ(record["accountId"], "emp-0001");
  EXPECT_EQ(record["deviceId"], "device-1");
  EXPECT_EQ(record["token"].get_ref<const host::SecureString&>().size(), 64u);
  EXPECT_EQ(record["token"], editor->token());
  // The exact count also catches an added field: eight are checked above, and the ninth is
  // peerInstance, which request() sends back.
  EXPECT_EQ(record.size(), 9u);
  // `path` was copied earlier because the editor can no longer be asked for it here.
  editor.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StandinEditor, AnswersOnlyItsOwnRun) {
  Value context = send(request("context"));
  ASSERT_TRUE(context.is_object());
  EXPECT_EQ(context["requestId"], std::string(64, 'a'));
  EXPECT_EQ(context["leaseId"], editor->lease());
  // As long as a real token, so the refusal depends on the value and not the length.
  const std::string wrong_token(64, '0');
  Value bad = request("context");
  bad["token"] = wrong_token;
  EXPECT_TRUE(send(bad).is_null());
  bad = request("context");
  bad["accountId"] = "emp-0002";
  EXPECT_TRUE(send(bad).is_null());
  bad = request("context");
  bad["extra"] = 1;
  EXPECT_TRUE(send(bad).is_null());
  // A context request must not name a document, even when everything else in it is right.
  EXPECT_TRUE(send(request("context", "", Value{{"id", "x"}, {"epoch", "1"}, {"revision", "1"}})).is_null());
}

TEST_F(StandinEditor, LeaseRevisionsAndUndoOfTheLastCommand) {
  Value context = send(request("context"));
  ASSERT_TRUE(context.is_object());
  const Value lease = context["leaseId"];
  Value doc = context["activeDocument"];
  EXPECT_EQ(doc, (Value{{"epoch", "1"}, {"id", "vector-doc-1"}, {"revision", "1"}}));

  // Without the lease nothing runs.
  EXPECT_EQ(run("lease-other", doc, "shape.addRectangle")["ok"], false);
  EXPECT_TRUE(editor->items().empty());

  EXPECT_EQ(run(lease, doc, "shape.addRectangle")["ok"], true);
  EXPECT_EQ(run(lease, doc, "shape.addRectangle")["ok"], true);
  // The revision counts up from "1" with each rectangle, to "2" and then "3"; the refused command
  // before them did not move it.
  EXPECT_EQ(doc["revision"], "3");
  EXPECT_EQ(editor->items().size(), 2u);
  EXPECT_TRUE(editor->dirty());

  // A stale revision is refused.
  Value old = doc;
  // Only the revision differs from the current document, so the refusal can come from nothing
  // else. `old` is a copy, which leaves `doc` usable below.
  old["revision"] = "2";
  EXPECT_EQ(run(lease, old, "shape.addRectangle")["ok"], false);

  // Only the last command can be undone.
  Value undone = run(lease, doc, "edit.undo");
  EXPECT_EQ(undone["ok"], true);
  EXPECT_EQ(undone["undoAvailable"], false);
  EXPECT_EQ(editor->items().size(), 1u);
  // One rectangle is still there, yet undo is refused: it reaches back a single command, not
  // through the whole history.
  EXPECT_EQ(run(lease, doc, "edit.undo")["ok"], false);
  EXPECT_EQ(editor->items().size(), 1u);

  EXPECT_EQ(run(lease, doc, "file.save")["ok"], true);
  EXPECT_FALSE(editor->dirty());
  // An unknown command still gets a reply with ok false, unlike a wrong token, which gets no
  // answer line.
  EXPECT_EQ(run(lease, doc, "no.such.command")["ok"], false);
}

TEST_F(StandinEditor, RestartGivesANewRun) {
  const std::string token = editor->token();
  const std::string instance = editor->peer_instance();
  // Shows that the old record works before the restart. Later sends dial the editor's current
  // port, so the null below is the new run turning down old credentials.
  ASSERT_TRUE(send(request("context")).is_object());
  ASSERT_TRUE(editor->restart());
  const Value fresh = read_record(editor->record_path());
  EXPECT_NE(fresh["token"], token);
  EXPECT_EQ(fresh["token"], editor->token());
  EXPECT_NE(fresh["peerInstance"], instance);
  EXPECT_EQ(fresh["port"], editor->port());
  EXPECT_EQ(editor->lease(), "");
  // The old run's token and instance are no longer answered.
  EXPECT_TRUE(send(request("context")).is_null());
  record = fresh;
  EXPECT_TRUE(send(request("context")).is_object());
}

}  // namespace
}  // namespace standin
