// Reading and checking grant answers, and the app-key and UUID tests.
#include <gtest/gtest.h>

#include "native_auth/scoped.h"

namespace native_auth::scoped {
namespace {

using std::chrono::milliseconds;

// The fixed wall clock handed to decode_grant, in Unix milliseconds. Expiries are written as
// offsets from it, so the limits can be tested to the millisecond whatever the real time is.
constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::string_view kUuid = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
// 43 characters, so that a whole capability is 3 (prefix) + 36 (UUID) + 1 (dot) + 43 = 83 long.
const std::string kTail(43, 'Q');

// The two prefixes differ but are equally long, so a capability of the wrong kind still has the
// right length and only its prefix can get it refused.
Settings settings() {
  Settings s;
  s.cloud_capability_prefix = "tc.";
  s.assistant_capability_prefix = "ta.";
  s.drive_host = "drive.test";
  return s;
}

// A well-formed capability, for the cloud unless another prefix is given; the refused forms below
// are mostly made by cutting or extending it.
std::string capability(std::string_view prefix = "tc.") { return std::string(prefix) + std::string(kUuid) + "." + kTail; }

// Builds the object form of an answer by plain joining, with no escaping: `account_json` and
// `root_json` must already be JSON, and `extra` must bring its own leading comma. This also lets a
// test write a key twice, which a JSON library's object would not keep.
std::string answer(std::string capability_text, std::uint64_t expires_at, std::string account_json,
                   std::string root_json, std::string extra = {}) {
  std::string out = "{\"capability\":\"" + capability_text + "\",\"expires_at\":" + std::to_string(expires_at) +
                    ",\"account\":" + account_json;
  // An empty `root_json` leaves the key out, while "null" writes an explicit null; the cases below
  // try both.
  if (!root_json.empty()) out += ",\"root\":" + root_json;
  return out + extra + "}";
}

// The id must equal the "emp-0001" that the tests pass to decode_grant. The name is outside ASCII,
// so accepted answers also carry multi-byte UTF-8 through the reader.
const std::string kAccount = R"({"id":"emp-0001","name":"สมชาย"})";
const std::string kRoot = R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"tovana","link":"https://drive.test/f/1?x=1"})";

struct Case {
  const char* name;
  // Passed to decode_grant as it is, so a row can also use a number without a constant, such as 7.
  std::uint8_t kind;
  std::string body;
  std::optional<Error> error;  // none: accepted
};

// Runs each answer through decode_grant with the same clock, account and settings. A malformed
// answer must give InvalidReply; a well-formed one for another account, or with an expiry outside
// the accepted span, must give Unauthorized.
TEST(DecodeGrant, AnswersAndTheirChecks) {
  // Two minutes ahead, well inside the accepted span, so that expiry does not decide the rows that
  // test something else.
  const std::uint64_t in2 = kNow + 120000;
  // A refused row should break one rule only, or it may pass for the wrong reason. The "+" row,
  // for example, has 42 Q's and a "+", which keeps the length at 83, and "tovann" keeps the six
  // letters of "tovana". Unknown keys are accepted in the answer and the root but refused in the
  // account. An expiry must be later than now and at most 310000 ms ahead: 310000 passes, 310001
  // does not.
  const Case cases[] = {
      {"cloud grant", kCloud, answer(capability(), in2, kAccount, kRoot), std::nullopt},
      {"assistant grant", kAssistant, answer(capability("ta."), in2, kAccount, ""), std::nullopt},
      {"assistant grant with a null root", kAssistant, answer(capability("ta."), in2, kAccount, "null"), std::nullopt},
      {"any kind but 0 is the assistant", 7, answer(capability("ta."), in2, kAccount, ""), std::nullopt},
      {"array form", kCloud,
       "[\"" + capability() + "\"," + std::to_string(in2) + "," + kAccount +
           R"(,["5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","Tovana",null]])",
       std::nullopt},
      {"white space around", kAssistant, " \n" + answer(capability("ta."), in2, kAccount, "") + "\r\n ", std::nullopt},
      {"extra key of the answer", kAssistant, answer(capability("ta."), in2, kAccount, "", R"(,"more":{"x":[1]})"),
       std::nullopt},
      {"extra key of the root", kCloud,
       answer(capability(), in2, kAccount, R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"TOVANA","x":1})"),
       std::nullopt},
      {"root link on port 443", kCloud,
       answer(capability(), in2, kAccount,
              R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"Tovana","link":"https://drive.test:443/a"})"),
       std::nullopt},
      // Reading.
      {"not JSON", kCloud, "{", Error::InvalidReply},
      {"trailing value", kAssistant, answer(capability("ta."), in2, kAccount, "") + "{}", Error::InvalidReply},
      {"capability twice", kAssistant,
       answer(capability("ta."), in2, kAccount, "", ",\"capability\":\"" + capability("ta.") + "\""),
       Error::InvalidReply},
      {"extra member of the account", kAssistant,
       answer(capability("ta."), in2, R"({"id":"emp-0001","name":"n","x":1})", ""), Error::InvalidReply},
      {"no account", kAssistant,
       "{\"capability\":\"" + capability("ta.") + "\",\"expires_at\":" + std::to_string(in2) + "}",
       Error::InvalidReply},
      {"expiry as text", kAssistant,
       "{\"capability\":\"" + capability("ta.") + "\",\"expires_at\":\"1\",\"account\":" + kAccount + "}",
       Error::InvalidReply},
      {"account breaking its rules", kAssistant, answer(capability("ta."), in2, R"({"id":"","name":"n"})", ""),
       Error::InvalidReply},
      // Account and time.
      {"another account", kAssistant, answer(capability("ta."), in2, R"({"id":"emp-0002","name":"n"})", ""),
       Error::Unauthorized},
      {"expiry now", kAssistant, answer(capability("ta."), kNow, kAccount, ""), Error::Unauthorized},
      {"expiry past", kAssistant, answer(capability("ta."), kNow - 1, kAccount, ""), Error::Unauthorized},
      {"expiry 310 s ahead", kAssistant, answer(capability("ta."), kNow + 310000, kAccount, ""), std::nullopt},
      {"expiry 310.001 s ahead", kAssistant, answer(capability("ta."), kNow + 310001, kAccount, ""),
       Error::Unauthorized},
      // Capability form.
      {"other kind's prefix", kCloud, answer(capability("ta."), in2, kAccount, kRoot), Error::InvalidReply},
      {"fourth part", kAssistant, answer(capability("ta.") + ".x", in2, kAccount, ""), Error::InvalidReply},
      {"middle part with a g", kAssistant,
       answer("ta.5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b2g." + kTail, in2, kAccount, ""), Error::InvalidReply},
      {"tail of 42", kAssistant, answer(capability("ta.").substr(0, 82), in2, kAccount, ""), Error::InvalidReply},
      {"tail of 44", kAssistant, answer(capability("ta.") + "Q", in2, kAccount, ""), Error::InvalidReply},
      {"character outside the form", kAssistant,
       answer("ta." + std::string(kUuid) + "." + std::string(42, 'Q') + "+", in2, kAccount, ""), Error::InvalidReply},
      {"short", kAssistant, answer("ta.", in2, kAccount, ""), Error::InvalidReply},
      // Root.
      {"cloud without root", kCloud, answer(capability(), in2, kAccount, ""), Error::InvalidReply},
      {"cloud with null root", kCloud, answer(capability(), in2, kAccount, "null"), Error::InvalidReply},
      {"assistant with a root", kAssistant, answer(capability("ta."), in2, kAccount, kRoot), Error::InvalidReply},
      {"root id not a UUID", kCloud, answer(capability(), in2, kAccount, R"({"id":"root","name":"tovana"})"),
       Error::InvalidReply},
      {"root name of 7", kCloud,
       answer(capability(), in2, kAccount, R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"tovanas"})"),
       Error::InvalidReply},
      {"root name of 6 but other", kCloud,
       answer(capability(), in2, kAccount, R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"tovann"})"),
       Error::InvalidReply},
      {"root without name", kCloud, answer(capability(), in2, kAccount, R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25"})"),
       Error::InvalidReply},
  };
  const Settings s = settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grant = decode_grant(c.kind, c.body, "emp-0001", kNow, s);
    if (!c.error) {
      // ASSERT, because the lines below read the grant; a failure here ends the whole test, and
      // later rows do not run.
      ASSERT_TRUE(grant) << error_name(grant.error());
      EXPECT_EQ(grant->account.id, "emp-0001");
      EXPECT_EQ(grant->capability.size(), 83u);
      // A root is present exactly for the cloud; kind 7 has to come out without one, like the
      // assistant.
      EXPECT_EQ(grant->root.has_value(), c.kind == kCloud);
    } else {
      ASSERT_FALSE(grant);
      EXPECT_EQ(grant.error(), *c.error);
    }
  }
}

// The host is compared without regard to case, and another port, plain http, user information, a
// fragment or a missing scheme each get the link refused. Cloud grants are used because an
// assistant grant may not carry a root.
TEST(DecodeGrant, RootLinkMustBeAPlainAddressOnTheDriveHost) {
  struct LinkCase {
    const char* link;
    bool accepted;
  };
  const LinkCase cases[] = {
      {"https://drive.test/folders/1?open=1", true},
      {"https://DRIVE.test/", true},
      {"https://drive.test:8443/", false},
      {"http://drive.test/", false},
      {"https://other.test/", false},
      {"https://user@drive.test/", false},
      {"https://:secret@drive.test/", false},
      {"https://drive.test/#top", false},
      {"drive.test/folders", false},
  };
  const Settings s = settings();
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    // The link is pasted in unescaped, so a new case must not contain a quote or a backslash.
    const std::string root =
        std::string(R"({"id":"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25","name":"tovana","link":")") + c.link + "\"}";
    auto grant = decode_grant(kCloud, answer(capability(), kNow + 1000, kAccount, root), "emp-0001", kNow, s);
    EXPECT_EQ(grant.ok(), c.accepted);
    if (grant) {
      ASSERT_TRUE(grant->root);
      EXPECT_EQ(grant->root->link, c.link);
    } else {
      EXPECT_EQ(grant.error(), Error::InvalidReply);
    }
  }
}

// The answer's expiry is wall-clock time, but the grant's own `expires` is on the steady clock,
// counted from the moment of decoding. 310000 ms ahead is cut to 300000, while 120000 and 1 are
// kept as they are.
TEST(DecodeGrant, HeldForTheShorterOfTheServersTimeAndFiveMinutes) {
  const Settings s = settings();
  struct HeldCase {
    std::uint64_t ahead;
    milliseconds held;
  };
  for (const HeldCase& c : {HeldCase{310000, milliseconds(300000)}, HeldCase{120000, milliseconds(120000)},
                            HeldCase{1, milliseconds(1)}}) {
    // decode_grant reads the steady clock somewhere between these two readings, so `expires` must
    // lie between before + held and after + held. No tolerance is needed, however slow the
    // machine.
    const auto before = std::chrono::steady_clock::now();
    auto grant = decode_grant(kAssistant, answer(capability("ta."), kNow + c.ahead, kAccount, ""), "emp-0001", kNow, s);
    const auto after = std::chrono::steady_clock::now();
    ASSERT_TRUE(grant);
    EXPECT_GE(grant->expires, before + c.held);
    EXPECT_LE(grant->expires, after + c.held);
  }
}

TEST(ScopedText, AppKeysAndUuids) {
  // "anything" is a key like the others and not a wildcard: "desktop" is refused below. Keys match
  // whole and by case, so "photos", "pho" and "Photo" fail too.
  for (std::string_view key : {"photo", "film", "vector", "light", "motion", "audio", "design", "pdf", "fig", "texture",
                               "material", "word", "deck", "cad", "grid", "anything"}) {
    EXPECT_TRUE(app(key)) << key;
  }
  for (std::string_view key : {"Photo", "desktop", "", "photo ", "photos", "pho"}) EXPECT_FALSE(app(key)) << key;

  // Only the form counts: upper case and the all-zero UUID pass.
  for (std::string_view text : {"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25", "5B1F0C9E-2A47-4D8B-9E3C-71A6D04F8B25",
                                "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_TRUE(uuid(text)) << text;
  }
  // In order: 35 characters, 37 characters, 36 with the hyphens out of place, an underscore for a
  // hyphen, a "g" among the hex digits, and braces inside the right length.
  for (std::string_view text : {"5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b2", "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b255",
                                "5b1f0c9e2a47-4d8b-9e3c-71a6d04f8b25-", "5b1f0c9e-2a47-4d8b-9e3c_71a6d04f8b25",
                                "5b1f0c9g-2a47-4d8b-9e3c-71a6d04f8b25", "{b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b2}"}) {
    EXPECT_FALSE(uuid(text)) << text;
  }
}

TEST(ScopedText, UnixMillisecondsFollowTheWallClock) {
  // Cut to whole milliseconds like the value under test; a finer `before` could come out later
  // than a `now` read in the same millisecond.
  const auto before = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto now = unix_ms();
  const auto after = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  ASSERT_TRUE(now);
  EXPECT_GE(*now, static_cast<std::uint64_t>(before.count()));
  EXPECT_LE(*now, static_cast<std::uint64_t>(after.count()));
}

}  // namespace
}  // namespace native_auth::scoped
