// The editor bridge client against the stand-in editor (in this process and
// as a program of its own), with a real session monitor over the stand-in
// sign-in server: connection checks, both exchanges, every failure of the
// exchange, the stop flag, and other processes on the editor's port: a
// listener that cannot take the connection, one that accepts it in the
// editor's stead, a listener on a stale record's port, and a process born
// with a gone editor's pid.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "host/files.h"
#include "host/peer.h"
#include "native_auth/bridge_client.h"
#include "scoped_world.h"
#include "standin/editor.h"
#include "test_support.h"

// Exercises BridgeClient from reading the editor's record to the last exchange. The fixture signs
// in, starts a session monitor and links the expected editor programs into a scratch folder. Tests
// then spoil one thing at a time, such as the record, the reply, the session or the process on the
// port, and compare the error. Many also count connections, requests or bytes, because a refusal
// has to come before anything is sent. Later helpers fork or spawn real processes, since pids,
// start times and ports decide whom the client talks to. This declaration supplies the environment
// for posix_spawn.
extern char** environ;

namespace native_auth::local_action {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using standin::Editor;
using standin::EditorFault;

// Success becomes nullopt, so one EXPECT_EQ can compare either outcome and the case tables can
// hold "no error" as a value.
std::optional<Error> error_of(const Status& s) { return s ? std::nullopt : std::optional<Error>(s.error()); }
template <class T>
std::optional<Error> error_of(const Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.error());
}

// RequestLines looks for this default id in the line the editor receives, so changing it breaks
// that test's pattern.
ToolCall call(std::string name, Json arguments = Json::object(), std::string id = "turn-1/0") {
  return ToolCall{std::move(id), std::move(name), std::move(arguments)};
}

// Gives each test a home folder, program links, a signed-in session and a running monitor of its
// own. The member order matters, because later members are built from earlier ones.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    // The in-process stand-in editor runs in this test program, so the
    // expected Film is a link to this program; the stand-in editor as a
    // program of its own is the expected Photo.
    fs::create_directories(executable.parent_path());
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), executable);
    fs::create_directories(program.parent_path());
    fs::create_symlink(TOVANA_STANDIN_EDITOR, program);
    ASSERT_TRUE(scoped_test::sign_in(world));
    monitor = scoped_test::start_monitor(world);
    ASSERT_TRUE(monitor);
    // Checked here so that a test which later expects Unauthorized starts from a session that was
    // really in force.
    ASSERT_TRUE(monitor->authorized());
  }

  // Starts an editor in this process whose record lands in the scratch home. The caller owns it
  // and keeps it for as long as the client needs it.
  std::unique_ptr<Editor> start_editor(standin::EditorOptions options = {}) {
    options.home = home.string();
    // An executable chosen by the test is kept, which is how a test makes the record name another
    // copy or a link.
    if (options.executable.empty()) options.executable = executable.string();
    std::string error;
    auto editor = Editor::start(std::move(options), &error);
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_TRUE(editor) << error;
    return editor;
  }

  // The expected executable is Film's whatever the app, so connect("vector") changes nothing but
  // the app name.
  Result<BridgeClient> connect(std::string_view app = "film") {
    return BridgeClient::connect(app, executable.string(), monitor);
  }

  // A connected client that has run its context exchange.
  std::optional<BridgeClient> ready_client() {
    auto client = connect();
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(client) << error_name(client.error());
    if (!client) return std::nullopt;
    // With false as its first argument, turn runs the context exchange, which takes neither a
    // document nor a call. It brings the lease without which execute_with_stop refuses to send.
    auto context = client->turn(false, std::nullopt, std::nullopt, nullptr);
    EXPECT_TRUE(context) << error_name(context.error());
    if (!context) return std::nullopt;
    // Kept in the fixture so that the tests can pass it to their execute calls.
    document = context->active_document;
    return std::move(*client);
  }

  // Declared first: the paths below are derived from it, and being destroyed last it outlives the
  // monitor and the sign-in world.
  host_test::Scratch scratch;
  fs::path home = scratch / "home";
  fs::path executable = scratch / "Applications/Film.app/Contents/MacOS/Film";
  fs::path program = scratch / "Applications/Photo.app/Contents/MacOS/Photo";
  // Points HOME at the scratch home before the world and the monitor are built, so the client
  // looks where the editor writes its record.
  host_test::ScopedEnv env{"HOME", home.string()};
  signin_test::World world;
  std::shared_ptr<SessionMonitor> monitor;
  ActiveDocument document;
};

TEST_F(Bridge, ConnectChecksTheRecordAndOpensNoConnection) {
  auto editor = start_editor();
  auto client = connect();
  ASSERT_TRUE(client) << error_name(client.error());
  EXPECT_EQ(client->record().port, editor->port());
  // The in-process editor runs inside this test, so its record carries this test's own pid.
  EXPECT_EQ(client->record().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(client->record().peer_instance, editor->peer_instance());
  EXPECT_EQ(client->record().token.view(), editor->token());
  EXPECT_EQ(client->path(), editor->record_path());
  // No lease exists until a context exchange has brought one.
  EXPECT_EQ(client->lease(), "");
  EXPECT_EQ(client->executable(), fs::canonical(executable).string());
  // The client holds the monitor's admission count as it stood at connect; with no change of
  // session the two are equal.
  EXPECT_EQ(client->admission(), monitor->admissions().load());
  EXPECT_EQ(editor->connections(), 0u);
  EXPECT_EQ(error_of(client->admit()), std::nullopt);
  // Without a monitor nothing can vouch for the session, so even a good record is not enough.
  EXPECT_EQ(error_of(BridgeClient::connect("film", executable.string(), nullptr)), Error::Unauthorized);
}

TEST_F(Bridge, ConnectFailures) {
  auto editor = start_editor();
  // Only film.json exists.
  EXPECT_EQ(error_of(connect("vector")), Error::StorageUnavailable);
  // Another suite app: the folder is prepared first, then refused.
  fs::remove_all(home / "Library");
  EXPECT_EQ(error_of(connect("light")), Error::Unsupported);
  EXPECT_TRUE(fs::is_directory(home / "Library/Application Support/Tovana/NativeAuth/ActionBridge"));
}

TEST_F(Bridge, ConnectWithoutHome) {
  // Takes HOME away on top of the fixture's own setting, for this test only. The result is
  // Unsupported, not StorageUnavailable.
  host_test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(error_of(connect()), Error::Unsupported);
}

// Each case has its own block, so one editor is gone before the next one writes the same film
// record.
TEST_F(Bridge, ConnectRefusesAnotherEditorAccountOrDevice) {
  {
    // The fixture's session belongs to emp-0001, as the pattern in RequestLines shows, so this
    // record is from another account.
    auto editor = start_editor({.account_id = "emp-0002"});
    EXPECT_EQ(error_of(connect()), Error::Untrusted);
  }
  {
    auto editor = start_editor({.device_id = "another-device"});
    EXPECT_EQ(error_of(connect()), Error::Untrusted);
  }
  {
    // Another copy of the editor elsewhere.
    const fs::path copy = scratch / "copy/Film";
    fs::create_directories(copy.parent_path());
    // Copies through the link, giving a separate file with the same bytes. Equal content does not
    // help: the record has to name the very file that is expected.
    fs::copy_file(executable, copy);
    auto editor = start_editor({.executable = copy.string()});
    EXPECT_EQ(error_of(connect()), Error::Untrusted);
  }
  {
    // A link to the expected executable is the same program.
    const fs::path link = scratch / "link-to-film";
    fs::create_symlink(executable, link);
    auto editor = start_editor({.executable = link.string()});
    EXPECT_EQ(error_of(connect()), std::nullopt);
    // The expected executable was removed after it was discovered.
    fs::remove(executable);
    // The editor's link now leads nowhere, so the two paths can no longer be shown to be the same
    // program.
    EXPECT_EQ(error_of(connect()), Error::Untrusted);
  }
}

TEST_F(Bridge, ConnectRefusesUnreadableAndInvalidRecords) {
  auto editor = start_editor();
  const std::string path = editor->record_path();
  const std::string good = host_test::read_text(path);
  // Sets mode 0600 after each write, so that the text alone can be the reason for a refusal.
  const auto put = [&](const std::string& text) {
    host_test::write_file(path, text);
    ::chmod(path.c_str(), 0600);
  };
  // Valid JSON that lacks the record's other members is InvalidReply; the complete records below
  // that break a rule are Untrusted.
  put("{\"protocolVersion\":1}");
  EXPECT_EQ(error_of(connect()), Error::InvalidReply);
  // Parses, but fails the record rules.
  put(std::regex_replace(good, std::regex("\"protocolVersion\":1"), "\"protocolVersion\":2"));
  EXPECT_EQ(error_of(connect()), Error::Untrusted);
  // Drops the first hex digit, which leaves the token one character short.
  put(std::regex_replace(good, std::regex("\"token\":\"[0-9a-f]"), "\"token\":\""));
  EXPECT_EQ(error_of(connect()), Error::Untrusted);
  put(good);
  ::chmod(path.c_str(), 0644);
  // The text is good again and the mode alone is wrong. The next check passes with mode 0600
  // restored, which confirms the cause.
  EXPECT_EQ(error_of(connect()), Error::StorageUnavailable);
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(error_of(connect()), std::nullopt);
}

// Follows one document through revisions 1, 2 and 3: the marker takes it from 1 to 2, and the undo
// goes on to 3 instead of back to 1. After a change, the next call must pass the document from the
// latest reply.
TEST_F(Bridge, ContextThenCommandsAndUndo) {
  auto editor = start_editor({.app = "film", .app_version = "24.1.0"});
  auto client = connect();
  ASSERT_TRUE(client);

  auto context = client->turn(false, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(context) << error_name(context.error());
  EXPECT_EQ(context->app_version, "24.1.0");
  EXPECT_EQ(context->peer_instance, editor->peer_instance());
  EXPECT_EQ(context->active_document, (ActiveDocument{"film-doc-1", "1", "1"}));
  EXPECT_EQ(context->context.title, "ตัวอย่างหนังสั้น.prproj");
  EXPECT_EQ(context->context.dirty, false);
  EXPECT_FALSE(client->lease().empty());
  EXPECT_EQ(client->lease(), editor->lease());

  std::atomic<bool> stop{false};
  // Listing does not move the document: the next call still passes revision 1 and is accepted.
  auto listed = client->execute_with_stop(call("command_list"), context->active_document, stop);
  ASSERT_TRUE(listed) << error_name(listed.error());
  EXPECT_EQ(listed->result["ok"], true);
  EXPECT_GE(listed->result["commands"].size(), 3u);

  auto added = client->execute_with_stop(call("command_run", {{"id", "timeline.addMarker"}}),
                                         context->active_document, stop);
  ASSERT_TRUE(added) << error_name(added.error());
  EXPECT_EQ(added->result["ok"], true);
  EXPECT_EQ(added->result["undoAvailable"], true);
  EXPECT_EQ(added->active_document.revision, "2");
  EXPECT_EQ(added->context.dirty, true);
  EXPECT_EQ(editor->items().size(), 1u);

  // The document moved on: the editor refuses a call on the old revision.
  auto stale = client->execute_with_stop(call("doc_inspect"), context->active_document, stop);
  ASSERT_TRUE(stale);
  // A stale revision is still a completed exchange. The refusal sits in the result as ok false, so
  // callers have to look there as well as at the error.
  EXPECT_EQ(stale->result["ok"], false);

  auto undone = client->execute_with_stop(call("command_run", {{"id", "edit.undo"}}), added->active_document, stop);
  ASSERT_TRUE(undone) << error_name(undone.error());
  EXPECT_EQ(undone->result["ok"], true);
  EXPECT_EQ(undone->active_document.revision, "3");
  EXPECT_TRUE(editor->items().empty());

  auto inspected = client->execute_with_stop(call("doc_inspect"), undone->active_document, stop);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->result["document"]["items"], Json::array());

  // Without a stop flag the exchange is the same.
  auto again = client->turn(true, undone->active_document, call("command_list"), nullptr);
  ASSERT_TRUE(again) << error_name(again.error());
  EXPECT_EQ(client->lease(), editor->lease());
  // One connection per exchange: context, list, marker, stale inspect, undo, inspect and the last
  // list make seven.
  EXPECT_EQ(editor->connections(), 7u);
}

TEST_F(Bridge, RequestLines) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  std::atomic<bool> stop{false};
  // The arguments are given as id, then b, and expected on the wire as b, then id, because object
  // keys go out sorted.
  ASSERT_TRUE(client->execute_with_stop(call("command_run", {{"id", "file.save"}, {"b", 1}}), document, stop));
  const auto lines = editor->requests();
  ASSERT_EQ(lines.size(), 2u);
  // The part shared by both requests, with the keys in fixed order. Group 1 is the method and
  // group 2 the request id, which is compared at the end.
  const std::string head = "^\\{\"protocolVersion\":1,\"method\":\"(context|execute)\",\"requestId\":\"([0-9a-f]{64})\","
                           "\"peerInstance\":\"" + editor->peer_instance() + "\",\"accountId\":\"emp-0001\","
                           "\"deviceId\":\"[^\"]+\",\"token\":\"" + editor->token() + "\",";
  std::smatch first;
  // A context request still carries every key: an empty lease and explicit nulls for the document
  // and the call.
  ASSERT_TRUE(std::regex_search(lines[0], first, std::regex(head + "\"leaseId\":\"\",\"activeDocument\":null,\"call\":null\\}$")))
      << lines[0];
  std::smatch second;
  // The execute request repeats the lease from the context reply and names the document and the
  // call in full.
  ASSERT_TRUE(std::regex_search(
      lines[1], second,
      std::regex(head + "\"leaseId\":\"" + editor->lease() +
                 "\",\"activeDocument\":\\{\"id\":\"film-doc-1\",\"epoch\":\"1\",\"revision\":\"1\"\\},"
                 "\"call\":\\{\"id\":\"turn-1/0\",\"name\":\"command_run\",\"arguments\":\\{\"b\":1,\"id\":\"file.save\"\\}\\}\\}$")))
      << lines[1];
  EXPECT_NE(first[2], second[2]);  // a fresh request id per exchange
}

TEST_F(Bridge, BadRequestsAreRefusedWithoutAConnection) {
  auto editor = start_editor();
  auto client = connect();
  ASSERT_TRUE(client);
  std::atomic<bool> stop{false};
  const ActiveDocument doc{"film-doc-1", "1", "1"};
  // Before any exchange there is no lease.
  EXPECT_EQ(error_of(client->execute_with_stop(call("doc_inspect"), doc, stop)), Error::InvalidRequest);
  // A context request may carry neither a document nor a call; each is tried alone here.
  EXPECT_EQ(error_of(client->turn(false, doc, std::nullopt, nullptr)), Error::InvalidRequest);
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, call("doc_inspect"), nullptr)), Error::InvalidRequest);
  EXPECT_EQ(editor->connections(), 0u);

  ASSERT_TRUE(client->turn(false, std::nullopt, std::nullopt, nullptr));
  EXPECT_EQ(editor->connections(), 1u);
  // The sent flag tells whether the client's own checks let the call out. Ids may have 160 bytes
  // but not 161. Epoch and revision take at most 20 digits and must fit 64 bits:
  // 18446744073709551615 passes and the next number does not, while 1 padded with zeros passes at
  // 20 digits and fails at 21. A document the editor does not have is still sent, because judging
  // that is the editor's part.
  const struct {
    ToolCall call;
    ActiveDocument doc;
    bool sent;
  } cases[] = {
      {call("doc_inspect"), doc, true},
      {call("doc_inspect", Json::array()), doc, false},
      {call("command_list", Json::object(), std::string(161, 'i')), doc, false},
      {call("command_list", Json::object(), std::string(160, 'i')), doc, true},
      {call("command_list", Json::object(), "id\x7f"), doc, false},
      {call("command_list", Json::object(), ""), doc, false},
      {call("shell_run"), doc, false},
      {call("command_run", {{"p", std::string(8192 - 8, 'x')}}), doc, true},  // {"p":"..."} is 8,192 bytes
      {call("command_run", {{"p", std::string(8193 - 8, 'x')}}), doc, false},
      {call("doc_inspect"), ActiveDocument{"", "1", "1"}, false},
      {call("doc_inspect"), ActiveDocument{"d", "", "1"}, false},
      {call("doc_inspect"), ActiveDocument{"d", "1", "x1"}, false},
      {call("doc_inspect"), ActiveDocument{"d", "18446744073709551615", "00000000000000000001"}, true},
      {call("doc_inspect"), ActiveDocument{"d", "18446744073709551616", "1"}, false},
      {call("doc_inspect"), ActiveDocument{"d", "1", "000000000000000000001"}, false},
  };
  // Starts at 1 for the context exchange above, and grows only with the cases that are sent.
  std::size_t connections = 1;
  for (const auto& c : cases) {
    auto got = client->execute_with_stop(c.call, c.doc, stop);
    if (c.sent) {
      ++connections;
      EXPECT_TRUE(got) << c.call.id << " " << c.call.name;
    } else {
      EXPECT_EQ(error_of(got), Error::InvalidRequest) << c.call.id << " " << c.call.name;
    }
    // Compared after each case, so an unexpected connection is reported with the call that made
    // it.
    EXPECT_EQ(editor->connections(), connections) << c.call.id << " " << c.call.name;
  }
}

TEST_F(Bridge, RepliesThatDoNotAnswerTheRequest) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  // Kept to show that none of the replies below, good or bad, changes the client's lease.
  const std::string lease = client->lease();
  using Edit = std::function<void(Json&)>;
  // The wanted errors fall into two groups. A reply that does not have the right shape is
  // InvalidRequest: an extra or missing key, a null document, a number where a string belongs, or
  // a protocol version of 256. A reply with the right shape but a wrong value is InvalidReply,
  // such as version 2 or another account. The result limit counts the JSON text: 32,766 characters
  // and two quotes make 32,768 bytes and pass, and one more character fails.
  const struct {
    const char* what;
    Edit edit;
    std::optional<Error> want;
  } cases[] = {
      {"as sent", [](Json&) {}, std::nullopt},
      {"protocol 2", [](Json& r) { r["protocolVersion"] = 2; }, Error::InvalidReply},
      {"protocol 256", [](Json& r) { r["protocolVersion"] = 256; }, Error::InvalidRequest},
      {"request id", [](Json& r) { r["requestId"] = std::string(64, 'a'); }, Error::InvalidReply},
      {"peer", [](Json& r) { r["peerInstance"] = "film-other"; }, Error::InvalidReply},
      {"account", [](Json& r) { r["accountId"] = "emp-0002"; }, Error::InvalidReply},
      {"device", [](Json& r) { r["deviceId"] = "elsewhere"; }, Error::InvalidReply},
      {"document revision", [](Json& r) { r["activeDocument"]["revision"] = "r1"; }, Error::InvalidReply},
      {"document id", [](Json& r) { r["activeDocument"]["id"] = std::string(161, 'd'); }, Error::InvalidReply},
      {"document null", [](Json& r) { r["activeDocument"] = nullptr; }, Error::InvalidRequest},
      {"document number epoch", [](Json& r) { r["activeDocument"]["epoch"] = 1; }, Error::InvalidRequest},
      {"lease empty", [](Json& r) { r["leaseId"] = ""; }, Error::InvalidReply},
      {"lease other", [](Json& r) { r["leaseId"] = "lease-other"; }, Error::InvalidReply},
      {"version empty", [](Json& r) { r["appVersion"] = ""; }, Error::InvalidReply},
      {"version 33", [](Json& r) { r["appVersion"] = std::string(33, '1'); }, Error::InvalidReply},
      {"version 32", [](Json& r) { r["appVersion"] = std::string(32, '1'); }, std::nullopt},
      {"result 32768", [](Json& r) { r["result"] = std::string(32766, 'x'); }, std::nullopt},
      {"result 32769", [](Json& r) { r["result"] = std::string(32767, 'x'); }, Error::InvalidReply},
      {"result null", [](Json& r) { r["result"] = nullptr; }, std::nullopt},
      {"extra key", [](Json& r) { r["extra"] = true; }, Error::InvalidRequest},
      {"missing key", [](Json& r) { r.erase("context"); }, Error::InvalidRequest},
      {"context unknown member", [](Json& r) { r["context"]["zoom"] = 1; }, Error::InvalidRequest},
  };
  std::atomic<bool> stop{false};
  for (const auto& c : cases) {
    // The hook refers to this round's case, so it is replaced in each round and once more after
    // the loop, before the next exchange.
    editor->edit_replies([&](Json& reply, const Json&) { c.edit(reply); });
    // Exchanges with and without a stop flag differ in EditorFaults, so each edited reply is tried
    // both ways and has to give the same verdict.
    for (const bool with_stop : {false, true}) {
      auto got = client->turn(true, document, call("doc_inspect"), with_stop ? &stop : nullptr);
      EXPECT_EQ(error_of(got), c.want) << c.what << (with_stop ? " with stop" : "");
      EXPECT_EQ(client->lease(), lease) << c.what;
    }
  }
  // A context reply may change the lease; an execute reply may not.
  editor->edit_replies([](Json& reply, const Json&) { reply["leaseId"] = "lease-new"; });
  ASSERT_TRUE(client->turn(false, std::nullopt, std::nullopt, nullptr));
  EXPECT_EQ(client->lease(), "lease-new");
}

TEST_F(Bridge, EditorFaults) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  std::atomic<bool> stop{false};
  // Lists the result for each way of exchanging, since they differ. A second line after the reply
  // passes without a stop flag and is InvalidRequest with one; an early close is InvalidRequest
  // without and Unavailable with one. A slow reply that does arrive complete is accepted by both.
  const struct {
    EditorFault fault;
    std::optional<Error> without_stop;
    std::optional<Error> with_stop;
  } cases[] = {
      {EditorFault::wrong_request_id, Error::InvalidReply, Error::InvalidReply},
      {EditorFault::extra_key, Error::InvalidRequest, Error::InvalidRequest},
      {EditorFault::two_lines, std::nullopt, Error::InvalidRequest},
      {EditorFault::slow_drip, std::nullopt, std::nullopt},
      {EditorFault::close_early, Error::InvalidRequest, Error::Unavailable},
      {EditorFault::oversize_result, Error::InvalidReply, Error::InvalidReply},
  };
  for (const auto& c : cases) {
    editor->set_fault(c.fault);
    EXPECT_EQ(error_of(client->turn(true, document, call("doc_inspect"), nullptr)), c.without_stop)
        << static_cast<int>(c.fault);
    EXPECT_EQ(error_of(client->turn(true, document, call("doc_inspect"), &stop)), c.with_stop)
        << static_cast<int>(c.fault);
  }
}

TEST_F(Bridge, EditorThatNeverAnswersTimesOut) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  editor->set_fault(EditorFault::no_answer);
  std::atomic<bool> stop{false};
  for (const bool with_stop : {false, true}) {
    const auto started = Clock::now();
    EXPECT_EQ(error_of(client->turn(true, document, call("doc_inspect"), with_stop ? &stop : nullptr)),
              Error::Unavailable);
    const auto took = Clock::now() - started;
    // The lower bound shows that the client really waits and does not drop a slow editor early.
    // The upper bound is wide, so that a busy machine does not fail the test.
    EXPECT_GE(took, 6900ms);
    EXPECT_LT(took, 30s);
  }
}

TEST_F(Bridge, StopFlagIsNoticedWhileWaiting) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  editor->set_fault(EditorFault::no_answer);
  std::atomic<bool> stop{false};
  // Holds the steady clock's tick count, because the time is written in one thread and read in
  // another; it is turned back into a time point below.
  std::atomic<std::int64_t> stopped_at{0};
  std::thread stopper([&] {
    // Stop once the editor has the request, so the client is waiting.
    const auto end = Clock::now() + 20s;
    while (editor->requests().size() < 2 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    // The second request is the inspect call, the first being ready_client's context. The pause
    // gives the client time to get from sending to waiting.
    std::this_thread::sleep_for(100ms);
    // Taken before the flag is set, so the measured delay covers everything from the request to
    // stop onwards.
    stopped_at = Clock::now().time_since_epoch().count();
    stop = true;
  });
  auto got = client->execute_with_stop(call("doc_inspect"), document, stop);
  const auto noticed = Clock::now();
  // Joined before the checks, which read what the thread wrote.
  stopper.join();
  EXPECT_EQ(error_of(got), Error::Cancelled);
  const auto delay = noticed - Clock::time_point(Clock::duration(stopped_at.load()));
  std::cout << "stop noticed after " << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
            << " ms\n";
  // Far below the 6.9 s that an unanswered exchange lasts at the least, so the flag and not the
  // time limit must have ended it.
  EXPECT_LT(delay, 2s);

  // A flag already set ends the exchange before anything is sent.
  const std::size_t before = editor->connections();
  // Both kinds of exchange are tried, execute and context, and the connection count must stay as
  // it was.
  EXPECT_EQ(error_of(client->execute_with_stop(call("doc_inspect"), document, stop)), Error::Cancelled);
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, &stop)), Error::Cancelled);
  EXPECT_EQ(editor->connections(), before);
}

TEST_F(Bridge, RestartedEditorEndsTheClient) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(editor->restart());
  const std::size_t before = editor->connections();
  // The client belongs to the run it connected to. It notices the new run from the record and
  // gives up without opening a connection.
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, nullptr)), Error::Untrusted);
  EXPECT_EQ(editor->connections(), before);
  // A new client works with the new run.
  auto fresh = connect();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->turn(false, std::nullopt, std::nullopt, nullptr));
}

TEST_F(Bridge, ChangedRecordEndsTheClient) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  const std::string path = editor->record_path();
  const std::string good = host_test::read_text(path);
  // The mode is a parameter so that the first case can spoil the permissions and leave the text
  // good.
  const auto put = [&](const std::string& text, mode_t mode = 0600) {
    host_test::write_file(path, text);
    ::chmod(path.c_str(), mode);
  };
  put(good, 0640);
  EXPECT_EQ(error_of(client->admit()), Error::StorageUnavailable);
  // Valid JSON, but not a record, so it is InvalidReply like the incomplete record in the connect
  // tests.
  put("[]");
  EXPECT_EQ(error_of(client->admit()), Error::InvalidReply);
  // The record still parses but names another process than the one the client connected to.
  put(std::regex_replace(good, std::regex("\"pid\":[0-9]+"), "\"pid\":1"));
  EXPECT_EQ(error_of(client->admit()), Error::Untrusted);
  const fs::path other = scratch / "other-film";
  // The file has to exist, so that the record is refused for naming another program and not for
  // naming a missing one.
  host_test::write_file(other, "x");
  put(std::regex_replace(good, std::regex("\"executable\":\"[^\"]+\""), "\"executable\":\"" + other.string() + "\""));
  EXPECT_EQ(error_of(client->admit()), Error::Untrusted);
  put(good);
  // A refusal does not stick: with the old text and mode back, the same client passes again and
  // can run an exchange.
  EXPECT_EQ(error_of(client->admit()), std::nullopt);
  EXPECT_TRUE(client->turn(false, std::nullopt, std::nullopt, nullptr));
}

TEST_F(Bridge, ChangedSessionEndsTheClientBeforeAnythingIsSent) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  // Changes the account on the server only. The monitor has to find out by itself, which is why
  // the test waits for it.
  world.signin.set_session_account(standin::SigninAccount{"emp-0002", "Another"});
  const auto end = Clock::now() + 30s;
  while (monitor->authorized() && Clock::now() < end) std::this_thread::sleep_for(100ms);
  // Separates a monitor that never noticed from a client that ignored it.
  ASSERT_FALSE(monitor->authorized());
  const std::size_t before = editor->connections();
  // Neither kind of exchange may reach the editor once the session has changed, although the
  // record and the editor are as good as before.
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, nullptr)), Error::Unauthorized);
  std::atomic<bool> stop{false};
  EXPECT_EQ(error_of(client->execute_with_stop(call("doc_inspect"), document, stop)), Error::Unauthorized);
  EXPECT_EQ(editor->connections(), before);
}

// Reads a connection until its far end closes it (or 20 s pass) and tells
// how many bytes came.
std::size_t bytes_until_closed(int fd) {
  // A limit for each read: a connection left open makes read fail after 20 s instead of hanging
  // the test.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file, a timeout and an error all end the count, so the result says how much arrived
    // and not why it stopped.
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

// A listening socket of this process on 127.0.0.1 (`port` 0: any free port).
host::UniqueFd listen_loopback(std::uint16_t port, std::uint16_t* bound = nullptr) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Allows a port to be bound again while old connections on it are still winding down, as when a
  // test takes over a dead editor's port.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // For port 0 the kernel picks the port at bind, and getsockname then writes it into addr, where
  // the caller's value is read from.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return {};
  }
  if (bound != nullptr) *bound = ntohs(addr.sin_port);
  return fd;
}

// A copy of this process made by clone3 with the given pid; -1 when the
// kernel refuses (a pid in use, or a caller that may not choose pids).
pid_t fork_with_pid(pid_t pid) {
  // Laid out as the kernel's clone3 arguments: eleven 64-bit fields, 88 bytes. Order and size are
  // part of the system call and must not change.
  struct {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
        cgroup;
  } args{};
  // Makes the child report its end like a forked one, so that waitpid works on it.
  args.exit_signal = SIGCHLD;
  // The kernel expects a pointer to an array of pids; with a count of 1, the local parameter
  // serves as that array.
  args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
  args.set_tid_size = 1;
  return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

// A forked process (with the pid `as`, when given) that reports to this one
// over a pipe; killed when dropped. The child's body uses only calls that
// are safe after a fork.
class Forked {
 public:
  template <class Body>
  explicit Forked(Body body, std::optional<pid_t> as = std::nullopt) {
    int fds[2];
    // On failure pid_ stays -1, so the destructor has nothing to signal.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = as ? fork_with_pid(*as) : ::fork();
    if (pid_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    // The child never leaves this block: a body that returns goes straight to _exit, which skips
    // the exit handlers and destructors it inherited from the test program.
    if (pid_ == 0) {
      ::close(fds[0]);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the writing end is closed by now, so a child that dies shows up as end
    // of file and next returns without waiting out its 20 s.
    events_.reset(fds[0]);
  }
  ~Forked() {
    // The test matters for more than tidiness: kill with pid -1 would signal every process it is
    // allowed to.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The next report of the child, waiting at most 20 s.
  template <class T>
  std::optional<T> next() {
    // Reports are raw bytes without a type or length. The caller must ask for the same width the
    // child writes, and in the same order.
    T value{};
    auto* bytes = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    const auto end = Clock::now() + 20s;
    while (got < sizeof value && Clock::now() < end) {
      pollfd p{events_.get(), POLLIN, 0};
      // Waits in slices of 100 ms, so that the 20 s limit is looked at even when nothing comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(events_.get(), bytes + got, sizeof value - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof value) return std::nullopt;
    return value;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  host::UniqueFd events_;
};

// Points the editor's record at another port.
void point_record_at(const Editor& editor, std::uint16_t port) {
  // Changes the port and nothing else: the pid, the token and the executable still describe the
  // real editor.
  const std::string path = editor.record_path();
  host_test::write_file(path, std::regex_replace(host_test::read_text(path), std::regex("\"port\":[0-9]+"),
                                                 "\"port\":" + std::to_string(port)));
  ::chmod(path.c_str(), 0600);
}

class BridgeBesideOthers : public Bridge {
 protected:
  // Another process (as `uid` when given) listens on the IPv6 any address
  // of the editor's port with IPV6_V6ONLY set, so it cannot take a
  // connection to 127.0.0.1: the editor is reached as ever. False when
  // there is no IPv6 here.
  bool editor_reached_past_a_v6only_listener(std::optional<uid_t> uid) {
    auto editor = start_editor();
    // The failure has already been recorded by start_editor. Returning false here would make the
    // caller report a skipped test instead.
    if (!editor) return true;
    const std::uint16_t port = editor->port();
    Forked other([port, uid](int report) {
      std::uint8_t listening = 0;
      // The group goes first, because a process that has given up root can no longer change it. A
      // failure exits without a report, which the parent counts as an error and not as missing
      // IPv6.
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
      const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      const int one = 1;
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_any;
      addr.sin6_port = htons(port);
      // IPV6_V6ONLY has to be set before bind, as it decides whether the socket also claims the
      // IPv4 side of the port, which the editor holds.
      if (fd >= 0 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0 &&
          ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0) {
        listening = 1;
      }
      // A 0 is reported as well, so the parent can tell a machine without IPv6 from a child that
      // died.
      if (::write(report, &listening, 1) != 1 || listening == 0) return;
      // Keeps the socket listening until the destructor of Forked kills the process.
      for (;;) ::pause();
    });
    const std::optional<std::uint8_t> listening = other.next<std::uint8_t>();
    EXPECT_TRUE(listening) << "the other process did not report";
    if (!listening) return true;
    if (*listening == 0) return false;
    auto client = ready_client();
    EXPECT_TRUE(client);
    if (!client) return true;
    std::atomic<bool> stop{false};
    auto inspected = client->execute_with_stop(call("doc_inspect"), document, stop);
    EXPECT_TRUE(inspected) << error_name(inspected.error());
    // The context exchange of ready_client and the inspect call both reached the editor.
    EXPECT_EQ(editor->connections(), 2u);
    return true;
  }
};

TEST_F(BridgeBesideOthers, V6OnlyListenerOfAnotherProcessDoesNotBlockTheEditor) {
  // GTEST_SKIP returns from the function it stands in, so the helper returns a bool and the skip
  // happens in the test body.
  if (!editor_reached_past_a_v6only_listener(std::nullopt)) GTEST_SKIP() << "no IPv6 here";
}

TEST_F(BridgeBesideOthers, V6OnlyListenerOfAnotherUserDoesNotBlockTheEditor) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
  if (!editor_reached_past_a_v6only_listener(65534)) GTEST_SKIP() << "no IPv6 here";
}

TEST_F(BridgeBesideOthers, AForeignProcessThatAcceptsGetsNothing) {
  auto editor = start_editor();
  ASSERT_TRUE(editor);
  // The record as the editor wrote it, put back at the start of each round before its port is
  // changed.
  const std::string record = host_test::read_text(editor->record_path());
  // Once without and once with a listener of the editor's process back on
  // the port by the time the connection is checked.
  for (const bool listener_back : {false, true}) {
    // Another process of this user listens, accepts one connection, gives up
    // the port and reads the connection until it is closed.
    Forked foreign([](int report) {
      std::uint16_t port = 0;
      host::UniqueFd fd = listen_loopback(0, &port);
      if (!fd) return;
      if (::write(report, &port, sizeof port) != sizeof port) return;
      const int conn = ::accept(fd.get(), nullptr, nullptr);
      // Closes the listener but keeps the accepted connection, so the port is free for a listener
      // of the editor's process while the client is still connected here.
      fd.reset();
      // Sent with 16 bits like the port, so that the parent reads both with the same next call.
      const std::uint16_t accepted = conn >= 0 ? 1 : 0;
      if (::write(report, &accepted, sizeof accepted) != sizeof accepted || conn < 0) return;
      const std::uint64_t got = bytes_until_closed(conn);
      if (::write(report, &got, sizeof got) != sizeof got) return;
    });
    const std::optional<std::uint16_t> port = foreign.next<std::uint16_t>();
    ASSERT_TRUE(port) << listener_back;
    host_test::write_file(editor->record_path(), record);
    // The record still names this process, but the port now belongs to the child, which is the
    // mismatch the client has to notice.
    point_record_at(*editor, *port);
    auto client = connect();
    ASSERT_TRUE(client) << error_name(client.error());

    std::atomic<bool> back{false};
    host::UniqueFd editor_listener;
    std::thread take_back([&] {
      // In the round without a new listener the thread leaves at once and does not take the
      // child's "accepted" report, which is read further down instead. Taking it in both places
      // would upset the order of the reports.
      if (!listener_back || foreign.next<std::uint16_t>() != 1) return;
      editor_listener = listen_loopback(*port);
      back = static_cast<bool>(editor_listener);
    });
    const auto got = client->turn(false, std::nullopt, std::nullopt, nullptr);
    // Read before the join. Afterwards it would be true even if the listener had come back too
    // late to play a part in the check.
    const bool back_before_the_end = back.load();
    take_back.join();
    // The verdict is the same in both rounds: a listener of the right process on the port does not
    // make up for a connection that another process accepted.
    EXPECT_EQ(error_of(got), Error::Untrusted) << listener_back;
    if (listener_back) {
      EXPECT_TRUE(back_before_the_end);
    } else {
      EXPECT_EQ(foreign.next<std::uint16_t>(), 1);
    }
    // The child saw the connection open and close without one byte, so neither the token nor the
    // request left the client.
    EXPECT_EQ(foreign.next<std::uint64_t>(), 0u) << listener_back;
  }
  EXPECT_EQ(editor->connections(), 0u);
}

TEST_F(Bridge, AnEditorThatNeverAcceptsIsUnavailable) {
  auto editor = start_editor();
  ASSERT_TRUE(editor);
  // The record's process (this one) listens on the port and never accepts.
  std::uint16_t port = 0;
  // The kernel completes connections into the listen queue without an accept, so the client gets
  // connected and then waits for a peer that never takes it.
  host::UniqueFd listener = listen_loopback(0, &port);
  ASSERT_TRUE(listener);
  point_record_at(*editor, port);
  auto client = connect();
  ASSERT_TRUE(client) << error_name(client.error());
  std::atomic<bool> stop{false};
  for (const bool with_stop : {false, true}) {
    const auto started = Clock::now();
    // Unavailable and not Untrusted: the listener is in the right process, it just does not
    // answer.
    EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, with_stop ? &stop : nullptr)),
              Error::Unavailable)
        << with_stop;
    EXPECT_LT(Clock::now() - started, 30s);
    // The connection waited in the queue and carried nothing.
    host::UniqueFd queued(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(queued);
    // The client has already closed its end, so this returns at once and shows that nothing was
    // sent ahead of the accept.
    EXPECT_EQ(bytes_until_closed(queued.get()), 0u);
  }
}

// The stand-in editor as a program of its own.
class EditorProcess {
 public:
  // Starts the program with its standard output on a pipe and waits for it to announce its port.
  // If that fails the port stays 0, so tests check it before going on.
  explicit EditorProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words{TOVANA_STANDIN_EDITOR};
    words.insert(words.end(), args.begin(), args.end());
    // Points into the strings of words, which must stay unchanged until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // After a failed spawn the value of pid_ is unspecified, so it is set back to the "no process"
    // value that kill looks for.
    if (::posix_spawn(&pid_, TOVANA_STANDIN_EDITOR, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // "ready <port>\n", within a generous limit.
    std::string line;
    const auto end = Clock::now() + 20s;
    // Reads one byte at a time, to stop right at the newline. A program that ends early closes the
    // pipe, and the failed read leaves the loop before the limit.
    while (pid_ > 0 && Clock::now() < end && line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    if (line.rfind("ready ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
  }
  ~EditorProcess() { kill(SIGKILL); }
  void kill(int signal) {
    // Makes the call harmless when the process was never started or has already been reaped, as
    // when the destructor follows an explicit kill.
    if (pid_ > 0) {
      ::kill(pid_, signal);
      ::waitpid(pid_, nullptr, 0);
      // Once reaped, the pid may be given to another process, so it must not be signalled again.
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Bridge, EditorProgramAndAForeignListenerOnItsStalePort) {
  EditorProcess editor({"--app", "photo", "--home", home.string(), "--executable", program.string()});
  ASSERT_GT(editor.pid(), 0);
  ASSERT_NE(editor.port(), 0);
  const fs::path record = home / "Library/Application Support/Tovana/NativeAuth/ActionBridge/photo.json";
  // The record holds the token, so the file and its folder must be open to their owner only.
  EXPECT_EQ(host_test::mode_of(record), 0600u);
  EXPECT_EQ(host_test::mode_of(record.parent_path()), 0700u);

  auto client = BridgeClient::connect("photo", program.string(), monitor);
  ASSERT_TRUE(client) << error_name(client.error());
  EXPECT_EQ(client->record().pid, static_cast<std::uint32_t>(editor.pid()));
  auto context = client->turn(false, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(context) << error_name(context.error());
  std::atomic<bool> stop{false};
  auto added = client->execute_with_stop(call("command_run", {{"id", "layer.add"}}), context->active_document, stop);
  ASSERT_TRUE(added) << error_name(added.error());
  EXPECT_EQ(added->result["ok"], true);

  // The editor dies; its record stays behind.
  const std::uint16_t port = editor.port();
  // SIGKILL cannot be handled, so the program gets no chance to remove its record, as it does on
  // SIGTERM in the last test.
  editor.kill(SIGKILL);
  ASSERT_TRUE(fs::exists(record));
  // The record is unchanged and still passes as a file, but its process is gone and nothing
  // answers on the port.
  EXPECT_EQ(error_of(client->execute_with_stop(call("doc_inspect"), added->active_document, stop)),
            Error::Unavailable);

  // Another process of this user takes the port but does not accept: each
  // connection waits in its queue until the client gives up, and carries
  // nothing.
  host::UniqueFd foreign = listen_loopback(port);
  ASSERT_TRUE(foreign) << errno;
  // Lets the last accept of this test return EAGAIN on an empty queue instead of blocking for
  // ever.
  ASSERT_EQ(::fcntl(foreign.get(), F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(error_of(client->execute_with_stop(call("doc_inspect"), added->active_document, stop)),
            Error::Unavailable);
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, nullptr)), Error::Unavailable);
  // A new client on the stale record is refused the same way.
  auto stale = BridgeClient::connect("photo", program.string(), monitor);
  // Connecting succeeds because it reads the record and opens no connection; the refusal comes
  // with the first exchange.
  ASSERT_TRUE(stale);
  EXPECT_EQ(error_of(stale->turn(false, std::nullopt, std::nullopt, nullptr)), Error::Unavailable);
  // Two connections come from the first client and one from the new one. The accept after the loop
  // shows that there was no fourth.
  for (int i = 0; i < 3; ++i) {
    host::UniqueFd queued(::accept(foreign.get(), nullptr, nullptr));
    ASSERT_TRUE(queued) << i;
    EXPECT_EQ(bytes_until_closed(queued.get()), 0u) << i;
  }
  EXPECT_LT(::accept(foreign.get(), nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
}

// A process body: listens on 127.0.0.1 at `port` (0: any), reports the
// port, then accepts connection after connection and reports how many bytes
// each carried before its other end closed it.
void listen_and_count(int report, std::uint16_t port) {
  std::uint16_t bound = 0;
  const host::UniqueFd fd = listen_loopback(port, &bound);
  // The port is reported first, with 16 bits; the counts that follow have 64, and the reader has
  // to ask for them that way.
  if (!fd || ::write(report, &bound, sizeof bound) != sizeof bound) return;
  for (;;) {
    const int conn = ::accept(fd.get(), nullptr, nullptr);
    if (conn < 0) return;
    const std::uint64_t got = bytes_until_closed(conn);
    ::close(conn);
    if (::write(report, &got, sizeof got) != sizeof got) return;
  }
}

// Sets the modification time of the file at `path` to `when`.
void stamp(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // The first entry leaves the access time alone and the second sets the modification time, split
  // into whole seconds and the rest: 1.5 s becomes 1 and 500000000.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// One tick of the coarse clock that file times come from. A record's time
// may lag its writing by that much, so a record time up to a tick before the
// start of the record's process passes, and one kBeyondTheTick more before
// it is refused.
std::chrono::nanoseconds coarse_tick() {
  const std::optional<std::chrono::nanoseconds> lag = host::file_time_lag();
  EXPECT_TRUE(lag);
  // The fallback merely lets the test run on; the check above has already marked it as failed.
  return lag.value_or(10ms);
}
constexpr auto kBeyondTheTick = 3ms;

TEST_F(Bridge, ARecordWrittenBeforeItsProcessStartedIsRefused) {
  auto editor = start_editor();
  auto client = ready_client();
  ASSERT_TRUE(client);
  const std::string path = editor->record_path();
  // The record's process is this one.
  const std::optional<std::chrono::system_clock::time_point> self = host::process_start(::getpid());
  ASSERT_TRUE(self);
  const std::chrono::nanoseconds tick = coarse_tick();
  // Each case puts the record's time at an offset from this process's start. With a tick of 4 ms,
  // a record 7 ms older than the process is refused and one 2 ms older still passes. Refused and
  // accepted cases alternate, so the table also shows that a refusal does not spoil the client for
  // the next exchange.
  const struct {
    std::chrono::system_clock::duration after_start;
    bool trusted;
  } cases[] = {{-1h, false},    {-1s, false},  {1s, true},
               {-200ms, false}, {200ms, true}, {-(tick + kBeyondTheTick), false},
               {-tick / 2, true}};
  for (const auto& c : cases) {
    stamp(path, *self + c.after_start);
    // Requests are counted rather than connections, since the point is whether a request line
    // reached the editor.
    const std::size_t before = editor->requests().size();
    const auto got = client->turn(false, std::nullopt, std::nullopt, nullptr);
    if (c.trusted) {
      EXPECT_TRUE(got) << error_name(got.error()) << " " << c.after_start.count();
      EXPECT_EQ(editor->requests().size(), before + 1) << c.after_start.count();
    } else {
      EXPECT_EQ(error_of(got), Error::Untrusted) << c.after_start.count();
      EXPECT_EQ(editor->requests().size(), before) << c.after_start.count();
    }
  }
}

TEST_F(BridgeBesideOthers, AProcessBornWithAGoneEditorsPidGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a new process a chosen pid";
  EditorProcess editor({"--app", "photo", "--home", home.string(), "--executable", program.string()});
  ASSERT_NE(editor.port(), 0);
  auto client = BridgeClient::connect("photo", program.string(), monitor);
  ASSERT_TRUE(client) << error_name(client.error());
  // Shows that the client works while the real editor lives, so the later refusals come from the
  // change of process.
  ASSERT_TRUE(client->turn(false, std::nullopt, std::nullopt, nullptr));

  // The editor ends and leaves its record; a process of this user (a copy
  // of this test program) is born with its pid and takes its port. A pid
  // comes round only after many other processes, well after the record was
  // written: here at least 100 ms after.
  const pid_t pid = editor.pid();
  const std::uint16_t port = editor.port();
  // Also reaps the process, which frees both the pid for fork_with_pid and the port for the new
  // listener.
  editor.kill(SIGKILL);
  struct stat record {};
  ASSERT_EQ(::stat(client->path().c_str(), &record), 0);
  // Brings the file time, given in seconds and nanoseconds, to the system clock's own unit, so
  // that it can be compared with now.
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(record.st_mtim.tv_sec) + std::chrono::nanoseconds(record.st_mtim.tv_nsec)));
  ASSERT_TRUE(scoped_test::wait_until([&] { return std::chrono::system_clock::now() > written + 100ms; }, 20s));
  Forked reborn([port](int report) { listen_and_count(report, port); }, pid);
  // The rest of the test means nothing unless the child really got the old pid, so a refusal by
  // the kernel ends it here.
  ASSERT_EQ(reborn.pid(), pid) << "clone3 with the gone editor's pid: " << std::strerror(errno);
  ASSERT_EQ(reborn.next<std::uint16_t>(), port);

  std::atomic<bool> stop{false};
  // The pid, the port and the user all match the record. What gives the process away is that it
  // started after the record was written.
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, nullptr)), Error::Untrusted);
  // The child accepted the connection and saw it close empty. Taking this report here also keeps
  // the later counts matched to their own exchanges.
  EXPECT_EQ(reborn.next<std::uint64_t>(), 0u);
  auto fresh = BridgeClient::connect("photo", program.string(), monitor);
  // The record still names a live process with the right pid, so a new client connects and is
  // refused at its first exchange.
  ASSERT_TRUE(fresh) << error_name(fresh.error());
  EXPECT_EQ(error_of(fresh->turn(false, std::nullopt, std::nullopt, &stop)), Error::Untrusted);
  EXPECT_EQ(reborn.next<std::uint64_t>(), 0u);

  // Born, as its start reads (rounded down), just beyond one coarse tick
  // after the record's time (the record's time set back to there), it gets
  // nothing either.
  const std::optional<std::chrono::system_clock::time_point> born = host::process_start(pid);
  ASSERT_TRUE(born);
  // With a tick of 4 ms this puts the record 7 ms before the process's start, just outside what is
  // tolerated, where the first two refusals had a gap of about 100 ms or more.
  stamp(client->path(), *born - coarse_tick() - kBeyondTheTick);
  EXPECT_EQ(error_of(client->turn(false, std::nullopt, std::nullopt, &stop)), Error::Untrusted);
  EXPECT_EQ(reborn.next<std::uint64_t>(), 0u);
}

TEST_F(Bridge, EditorProgramRemovesItsRecordWhenItEnds) {
  // No client connects in this test, so it does not matter that the executable given is not the
  // vector app's.
  EditorProcess editor({"--app", "vector", "--home", home.string(), "--executable", program.string()});
  ASSERT_NE(editor.port(), 0);
  const fs::path record = home / "Library/Application Support/Tovana/NativeAuth/ActionBridge/vector.json";
  ASSERT_TRUE(fs::exists(record));
  // The program can handle SIGTERM and clean up. kill waits until it has ended, so the next check
  // does not race with the removal.
  editor.kill(SIGTERM);
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace native_auth::local_action
