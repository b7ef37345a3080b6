// The folder listing and the cloud routes through a cloud client, against
// the stand-in sign-in, grant and drive services over real TLS.
#include <gtest/gtest.h>

#include "cloud_world.h"
#include "native_auth/cloud.h"
#include "native_auth/url.h"

namespace native_auth::scoped {
namespace {

using standin::Reply;

// Each test gets a fresh DriveWorld whose drive, sign-in and grant service share one server. SetUp
// signs in and starts a monitor, and session() then builds clients that work under it. The tests
// check both what a call returns and what the server recorded, so a reply that looks right cannot
// hide a wrong request or an extra one.
class CloudSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // monitor.
    ASSERT_TRUE(scoped_test::sign_in(w.world));
    monitor = scoped_test::start_monitor(w.world);
    ASSERT_TRUE(monitor);
  }

  // A second call in one test gives another client under the same monitor. The default kind may
  // use the cloud routes; the test of refusals passes kAssistant to get one that may not.
  Session session(std::uint8_t kind = kCloud) {
    auto made = ScopedClient::create(monitor, kind, w.world.settings);
    EXPECT_TRUE(made) << error_name(made.error());
    return Session{std::move(made).value(), monitor};
  }

  // Compares the path without its query, so a listing of any folder counts, while the sign-in and
  // grant requests on the same server stay out.
  std::vector<standin::Received> listing_requests() const {
    std::vector<standin::Received> out;
    for (auto& r : w.world.server.requests())
      if (r.path == standin::CloudDrive::kListPath) out.push_back(r);
    return out;
  }

  // Members are destroyed in reverse order, so the fixture's reference to the monitor goes before
  // the server and settings in w.
  cloud_test::DriveWorld w;
  std::shared_ptr<SessionMonitor> monitor;
};

TEST_F(CloudSessionTest, ListsTheRootWithTheGrantUnderTheServicePrefix) {
  const std::string root = w.drive.root_id();
  const std::string photo = w.drive.folder(root, "Tovana Photo", "https://drive.test/s/photo-folder");
  w.drive.file(root, "งาน.pdf", 1536, "application/pdf", "2026-11-09T08:15:00Z");
  Session s = session();
  auto root_folder = s.client.cloud_root();
  ASSERT_TRUE(root_folder) << error_name(root_folder.error());
  // DriveWorld built the drive with the root id of the grant service, so the root the client
  // reports must be the one the drive can list.
  EXPECT_EQ(root_folder->id, root);

  auto items = s.list(root);
  ASSERT_TRUE(items) << cloud_error_name(items.error());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, photo);
  EXPECT_TRUE((*items)[0].is_dir);
  EXPECT_EQ((*items)[0].link, "https://drive.test/s/photo-folder");
  EXPECT_EQ((*items)[1].name, "งาน.pdf");
  EXPECT_EQ((*items)[1].size, 1536u);

  const auto sent = listing_requests();
  // One listing in total also shows that cloud_root() above did not list anything.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // Callers write routes under /cloud/v2, as the tests below do; the client sends them under
  // /cloud/tovana/v1, the prefix the server sees.
  EXPECT_EQ(sent[0].target, "/cloud/tovana/v1/list?folder=" + root);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_TRUE(sent[0].body.empty());
  const auto bearer = sent[0].header("authorization");
  ASSERT_TRUE(bearer);
  EXPECT_TRUE(bearer->starts_with("Bearer tc.")) << "the cloud capability, never the sign-in token";
}

TEST_F(CloudSessionTest, ReplyStatusesAndBodiesMapToTheirReasons) {
  const std::string root = w.drive.root_id();
  std::string big = w.drive.listing(root);
  // Inserts before the last character, the closing brace, so the listing becomes
  // {...,"padding":"ppp"} and still parses. The padding alone is 2,097,152 bytes, so with the
  // listing around it the body is over 2 MiB and size is the sole reason to refuse it.
  big.insert(big.size() - 1, R"(,"padding":")" + std::string(2 * 1024 * 1024, 'p') + "\"");
  // 403 means no access, and 429 and 503 mean try later. The other statuses and the two bad 200
  // bodies are failed listings; a 302 is one of them even though it names a Location.
  struct Case {
    const char* what;
    Reply reply;
    CloudError error;
  } cases[] = {
      {"403", Reply{.status = 403}, CloudError::Access},
      {"429", Reply{.status = 429}, CloudError::Unreachable},
      {"503", Reply{.status = 503}, CloudError::Unreachable},
      {"404", Reply{.status = 404}, CloudError::ListingFailed},
      {"302", Reply{.status = 302, .headers = {{"Location", "https://services.test/x"}}}, CloudError::ListingFailed},
      {"over 2 MiB", Reply{.status = 200, .body = big}, CloudError::ListingFailed},
      {"malformed", Reply{.status = 200, .body = R"({"folder":null,"items":[]})"}, CloudError::ListingFailed},
  };
  // One session runs the cases in a row, so an error must not stick: after the 403 the next call
  // has to reach the drive again to report the 429.
  Session s = session();
  for (const Case& c : cases) {
    w.drive.replace_listing(root, c.reply);
    auto r = s.list(root);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST_F(CloudSessionTest, A401DropsTheGrantAndTheNextCallFetchesANewOne) {
  const std::string root = w.drive.root_id();
  Session s = session();
  ASSERT_TRUE(s.list(root));
  EXPECT_EQ(w.world.grants.count(standin::GrantKind::cloud), 1u);
  // Revokes on the service side alone. The client still holds its grant and sends it once more,
  // which is how it learns of the refusal.
  w.world.grants.revoke_capabilities();
  auto refused = s.list(root);
  ASSERT_FALSE(refused);
  // The refused call reports Access and does not retry by itself; dropping the grant only helps
  // the call after it.
  EXPECT_EQ(refused.error(), CloudError::Access);
  EXPECT_TRUE(s.list(root)) << "a new grant";
  EXPECT_EQ(w.world.grants.count(standin::GrantKind::cloud), 2u);
}

TEST_F(CloudSessionTest, RefusedBeforeAnyRequest) {
  Session s = session();
  // Taken once the first client exists and compared at the very end, so it covers every refusal
  // below and the creation of the assistant client. The monitor's own re-check, 10 s apart,
  // reaches the same server, so this test has to stay quick.
  const std::size_t before = w.world.server.request_count();
  // The ids are 35 characters long, one character too long, and of the right length with the
  // character at index 23 replaced. In the 8-4-4-4-12 form of a UUID that index is the last
  // hyphen.
  for (const std::string& bad : {std::string(35, 'a'), w.drive.root_id() + "0",
                                w.drive.root_id().substr(0, 23) + "0" + w.drive.root_id().substr(24)}) {
    auto r = s.list(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError::ListingFailed) << bad;
  }
  // A route outside the allow-list is the client's Error::InvalidRequest.
  auto refused = s.client.cloud_request(Method::Post, "/cloud/v2/list", {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::InvalidRequest);
  // Seen as a cloud error, a refused route gives the same reason as the malformed folder ids
  // above.
  EXPECT_EQ(cloud_error(refused.error()), CloudError::ListingFailed);
  // So is a query key that is none of the route's keys, the empty one too.
  for (const char* text : {"/cloud/v2/search?=a", "/cloud/v2/search?q=a&=b", "/cloud/v2/search?x=a"}) {
    auto call = s.client.cloud_request(Method::Get, text, {}, std::nullopt);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), Error::InvalidRequest) << text;
  }
  // The assistant kind has no cloud.
  Session assistant = session(kAssistant);
  auto root = assistant.client.cloud_root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), Error::InvalidRequest);
  auto call = assistant.client.cloud_request(Method::Get, "/cloud/v2/list", {}, std::nullopt);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), Error::InvalidRequest);
  EXPECT_EQ(w.world.server.request_count(), before);
}

TEST_F(CloudSessionTest, AClosedClientListsNothing) {
  Session s = session();
  s.client.cancellation().cancel();
  // Counted after the cancel and before any listing, so an equal count later means that neither a
  // grant nor a listing was requested.
  const std::size_t before = w.world.server.request_count();
  auto r = s.list(w.drive.root_id());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CloudError::Cancelled);
  EXPECT_EQ(w.world.server.request_count(), before);
}

// The service decodes exactly the query that the route check read: what
// cannot stand in a request target travels as an escape, the rest as written.
TEST_F(CloudSessionTest, AQueryArrivesAsTheTextThatWasChecked) {
  // The reply sets no status; the 200 expected below is the default of Reply.
  w.world.server.add(standin::Route{"GET", "/cloud/tovana/v1/search", [](const standin::Received&) {
                                      return Reply{.headers = {{"content-type", "application/json"}}, .body = "{}"};
                                    }});
  const std::string thai = "\xE0\xB8\x9F\xE0\xB8\xAD\xE0\xB8\x99\xE0\xB8\x95\xE0\xB9\x8C";  // a Thai word
  // The word has 15 bytes, so the loop stops after 53 words at 795 bytes, as one more would make
  // 810. Adding whole words keeps the UTF-8 valid. At three characters per escaped byte this gives
  // 2,385 characters.
  std::string long_thai;  // near 800 bytes, the longest value: some 2,400 bytes of escapes
  while (long_thai.size() + thai.size() <= 800) long_thai += thai;
  struct Case {
    const char* what;
    std::string query;    // as the caller writes it after "?"
    std::string decoded;  // the value of q that the service reads
  };
  // The literal after \xA0 is split because the b would otherwise be read as another hex digit. In
  // the escape case %41 decodes to A, the plus to a space, and %zz is no escape and stays as text.
  // A bare # would start a fragment and cut the value to "a".
  const std::vector<Case> cases = {
      {"Thai", "q=" + thai, thai},
      {"no-break space", "q=a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"space", "q=a b", "a b"},
      {"hash", "q=a#b", "a#b"},
      {"question mark", "q=a?b", "a?b"},
      {"escape and plus", "q=%41+%zz", "A %zz"},
      {"long Thai", "q=" + long_thai, long_thai},
  };
  Session s = session();
  for (const Case& c : cases) {
    auto r = s.client.cloud_request(Method::Get, "/cloud/v2/search?" + c.query, {}, std::nullopt);
    ASSERT_TRUE(r) << c.what << ": " << error_name(r.error());
    EXPECT_EQ(r->status, 200) << c.what;
    // Grant requests reach the same server, so the last request is read rather than the first.
    const standin::Received sent = w.world.server.requests().back();
    EXPECT_EQ(sent.path, "/cloud/tovana/v1/search") << c.what;
    const auto pairs = url::parse_form(sent.query);
    ASSERT_EQ(pairs.size(), 1u) << c.what << ": " << sent.query;
    EXPECT_EQ(pairs[0].first, "q") << c.what;
    EXPECT_EQ(pairs[0].second, c.decoded) << c.what << ": " << sent.query;
  }
}

TEST_F(CloudSessionTest, OtherRoutesAreSentWithTheirContentKind) {
  const std::string upload = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Registered with the start of the path, since the upload id and the chunk part follow it.
  w.world.server.add(standin::Route{"PUT", "/cloud/tovana/v1/uploads/", [](const standin::Received&) {
                                      return Reply{.status = 204};
                                    }, true});
  Session s = session();
  // A plus in a path stands for itself, unlike in a query, so it must arrive unchanged.
  auto r = s.client.cloud_request(Method::Put, "/cloud/v2/uploads/" + upload + "/chunks/+7", "bytes", std::nullopt);
  ASSERT_TRUE(r) << error_name(r.error());
  EXPECT_EQ(r->status, 204);
  const auto sent = w.world.server.requests().back();
  EXPECT_EQ(sent.target, "/cloud/tovana/v1/uploads/" + upload + "/chunks/+7");
  EXPECT_EQ(sent.header("content-type"), "application/octet-stream");
  EXPECT_EQ(sent.body, "bytes");
}

}  // namespace
}  // namespace native_auth::scoped
