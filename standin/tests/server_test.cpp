// What the stand-in server promises its users beyond what the HTTPS core's
// tests show: routing, gates, prompt stops, untouched ranges, fixed ports;
// and the cloud drive's reading of the folder in a listing's query.
#include "standin/server.h"

#include <gtest/gtest.h>

#include <future>

#include "host/https.h"
#include "standin/cloud.h"
#include "standin/pki.h"

namespace {

using host::https::Outcome;
using standin::Reply;
using standin::Route;
using namespace std::chrono_literals;

const standin::CertificateAuthority& ca() {
  static const standin::CertificateAuthority made("Stand-in Test CA");
  return made;
}

const standin::ServerIdentity& identity() {
  static const standin::ServerIdentity made = ca().issue(standin::default_server_names());
  return made;
}

host::https::Response get(const standin::Server& server, const std::string& path,
                          std::string_view method = "GET",
                          std::vector<host::https::Header> headers = {}) {
  const std::string url = "https://signin.test" + path;
  const std::string route = server.connect_to("signin.test");
  host::https::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.trust_roots_pem = ca().certificate_pem();
  request.connect_to = {route};
  request.total_timeout = 10s;
  return host::https::perform(request);
}

Route answer(std::string method, std::string path, std::string body, bool prefix = false) {
  return Route{std::move(method), std::move(path),
               [body = std::move(body)](const standin::Received&) { return Reply{.body = body}; }, prefix};
}

TEST(StandinServer, RoutesByMethodAndPath) {
  standin::Server server(identity());
  server.add({
      answer("GET", "/native-auth/v1/session", "exact"),
      answer("POST", "/native-auth/v1/session", "post"),
      answer("GET", "/native-auth/", "short prefix", true),
      answer("GET", "/native-auth/v1/", "long prefix", true),
  });
  struct Case {
    std::string_view method;
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/native-auth/v1/session", 200, "exact"},
      {"GET", "/native-auth/v1/session?x=1", 200, "exact"},  // the query is not part of the path
      {"POST", "/native-auth/v1/session", 200, "post"},
      {"GET", "/native-auth/v1/start", 200, "long prefix"},
      {"GET", "/native-auth/v2/start", 200, "short prefix"},
      {"HEAD", "/native-auth/v1/session", 200, ""},  // a GET route answers HEAD, without a body
      {"GET", "/other", 404, ""},
      {"DELETE", "/native-auth/v1/session", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto response = get(server, c.path, c.method);
    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(host::view(response.body), c.body);
    }
  }
  // A route added again replaces the old one while the server runs.
  server.add(answer("GET", "/native-auth/v1/session", "replaced"));
  EXPECT_EQ(get(server, "/native-auth/v1/session").body, "replaced");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  EXPECT_EQ(log[1].path, "/native-auth/v1/session");
  EXPECT_EQ(log[1].query, "x=1");
}

TEST(StandinServer, OpeningTheGateLetsAStalledReplyFinish) {
  standin::Server server(identity());
  const auto gate = std::make_shared<standin::Gate>();
  const std::string body(100000, 'b');
  server.reply("GET", "/slow", Reply{.body = body, .stall = standin::Stall{.gate = gate, .after = 30000}});

  auto running = std::async(std::launch::async, [&] { return get(server, "/slow"); });
  const std::shared_ptr<void> open_on_exit(nullptr, [&gate](void*) { gate->open(); });  // also on a failed assertion
  ASSERT_TRUE(server.wait_for_stalled(1, 10s));
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  gate->open();

  const auto response = running.get();
  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_TRUE(host::view(response.body) == body);
  EXPECT_TRUE(server.wait_for_stalled(0, 30s));
}

TEST(StandinServer, StopsPromptlyWhileRepliesAreStalled) {
  auto server = std::make_unique<standin::Server>(identity());
  server->reply("GET", "/head", Reply{.body = "x", .stall = standin::Stall{}});
  server->reply("GET", "/body", Reply{.body = std::string(50000, 'x'), .stall = standin::Stall{.after = 100}});
  std::vector<std::future<host::https::Response>> clients;
  const std::shared_ptr<void> stop_on_exit(nullptr, [&server](void*) { server->stop(); });  // also on a failed assertion
  for (const char* path : {"/head", "/head", "/body"}) {
    clients.push_back(std::async(std::launch::async, [&server, path] { return get(*server, path); }));
  }
  // Replies are served side by side: all three stall at once.
  ASSERT_TRUE(server->wait_for_stalled(3, 10s));

  auto stopping = std::async(std::launch::async, [&server] { server->stop(); });
  // The stalls never end by themselves; the limits are room for a loaded
  // machine.
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  for (auto& client : clients) {
    ASSERT_EQ(client.wait_for(30s), std::future_status::ready);
    const auto response = client.get();
    // A stall before the head ends with 503, one in the body with a cut.
    EXPECT_TRUE((response.ok() && response.status == 503) || response.outcome == Outcome::interrupted)
        << host::https::outcome_name(response.outcome);
  }
}

TEST(StandinServer, RangeRequestsGetTheProgrammedReply) {
  standin::Server server(identity());
  server.reply("GET", "/file", Reply{.body = "0123456789"});

  const auto response = get(server, "/file", "GET", {{"range", "bytes=2-4"}});

  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "0123456789");
  EXPECT_FALSE(response.header("content-range").has_value());
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=2-4");
}

TEST(StandinServer, TakesEveryTargetTheClientSendsAsSent) {
  standin::Server server(identity());
  server.add(answer("GET", "/search", "found"));
  server.add(answer("POST", "/search", "posted"));
  const std::string long_query = "q=" + [] {
    std::string escapes;
    for (int i = 0; i < 4000; ++i) escapes += "%E0";
    return escapes;
  }();
  struct Case {
    std::string_view method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/search?q=a?b", "found"},            // a "?" inside the query
      {"GET", "/search??", "found"},                 // an empty query starting with "?"
      {"GET", "/search?q=a/b?c=d&e=f", "found"},
      {"GET", "/search?" + long_query, "found"},     // a request line past 8192 bytes
      {"POST", "/search?q=%25%2B+x", "posted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 40));
    const auto response = get(server, c.target, c.method);
    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(host::view(response.body), c.body);
    const standin::Received sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.path, "/search");
    EXPECT_EQ(sent.query, c.target.substr(c.target.find('?') + 1));
  }
}

// Every byte of `text` as a percent escape, in lower-case hex.
std::string escaped(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {'%', digits[c >> 4], digits[c & 15]};
  return out;
}

// The drive looks up the folder that the query names once percent-decoded:
// escapes anywhere in the value are undone, and only once.
TEST(StandinCloudDrive, ListsTheFolderItsQueryNamesOnceDecoded) {
  standin::Server server(identity());
  const std::string root = "33c0ffee-0000-4000-8000-000000000001";
  standin::CloudDrive drive(root, "root", [](const standin::Received&) { return true; });
  drive.install(server);
  drive.folder(root, "Tovana Photo");
  // A folder whose id holds a "%": its id sent escaped once is found.
  const std::string percent_id = "%41-folder";
  drive.add(standin::DriveEntry{.id = percent_id, .parent_id = root, .name = "odd", .dir = true});
  const std::string list = std::string(standin::CloudDrive::kListPath) + "?";
  struct Case {
    std::string query;
    int status;
    std::string folder;  // whose listing comes back with 200
  };
  const Case cases[] = {
      {"folder=" + root, 200, root},
      {"folder=%33" + root.substr(1), 200, root},  // the first digit escaped
      {"folder=" + escaped(root), 200, root},
      {"folder=" + root.substr(0, 8) + "%2D" + root.substr(9), 200, root},  // upper-case hex
      {"folder=" + escaped(root) + "&view=mine", 200, root},
      {"view=mine&folder=" + escaped(root), 200, root},
      {"folder=%2541-folder", 200, percent_id},  // decoded once: "%41-folder"
      {"folder=%41-folder", 404, ""},             // "A-folder": no such folder
      {"folder=%2533" + root.substr(1), 404, ""},  // "%33...", not the root
      {"folder=" + escaped(root.substr(0, 35)), 404, ""},
      {"view=mine", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto response = get(server, list + c.query);
    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(host::view(response.body), drive.listing(c.folder));
    }
  }
  EXPECT_EQ(drive.listings(), std::size(cases));
}

TEST(StandinServer, AFixedPortServesAndCannotBeTakenTwice) {
  std::uint16_t port = 0;
  {
    standin::Server first(identity());
    port = first.port();
  }
  standin::Server server(identity(), port);
  ASSERT_EQ(server.port(), port);
  server.reply("GET", "/health", Reply{.body = "ok"});
  EXPECT_EQ(get(server, "/health").body, "ok");
  EXPECT_THROW(standin::Server(identity(), port), std::runtime_error);
}

}  // namespace
