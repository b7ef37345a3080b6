// Error codes from refused replies, the account and token rules, and the
// strict decoding of every reply record and of the stored token pair.
#include <gtest/gtest.h>

#include <string>

#include "native_auth/records.h"

namespace native_auth {
namespace {

// Checks the record rules and JSON decoders directly, without a server. Tables pair an input with
// the expected error or validity, and a loop feeds each row to the code under test, printing the
// row on a mismatch. Status and body go to reply_error, plain text to the account and token rules,
// and JSON bodies to the strict decoders; the last test shows decode choosing between error
// mapping and decoding by the status. The tests share no state, so their order does not matter.
// Limits are pinned by rows on both sides, so moving a limit means moving both rows.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The status is weighed before the body: 401 and 403 give Unauthorized and 5xx gives Unavailable
// whatever the body says, so 502 with slow_down is still Unavailable. With 400 and 429 the error
// string decides.
TEST(ReplyError, MapsStatusAndErrorString) {
  struct Case {
    std::uint16_t status;
    std::string body;
    Error expected;
  };
  // The error string must match exactly, case included, and must be a string member of an object:
  // Expired_Token, the number 5, null and an array of the same words end as InvalidReply. An extra
  // member such as error_description is tolerated here, unlike in the record decoders below. 600
  // lies just past the 5xx range, and 200 stays InvalidReply even with a known error string.
  const Case cases[] = {
      {400, R"({"error":"authorization_pending"})", Error::AuthorizationPending},
      {400, R"({"error":"authorization_pending","error_description":"wait"})", Error::AuthorizationPending},
      {400, R"({"error":"expired_token"})", Error::Expired},
      {400, R"({"error":"Expired_Token"})", Error::InvalidReply},
      {400, R"({"error":"invalid_grant"})", Error::InvalidReply},
      {400, R"({"error":5})", Error::InvalidReply},
      {400, R"({"error":null})", Error::InvalidReply},
      {400, "", Error::InvalidReply},
      {400, R"(["error","expired_token"])", Error::InvalidReply},
      {401, "", Error::Unauthorized},
      {401, R"({"error":"expired_token"})", Error::Unauthorized},
      {403, "<html>no</html>", Error::Unauthorized},
      {429, R"({"error":"slow_down"})", Error::SlowDown},
      {429, R"({"error":"SLOW_DOWN"})", Error::InvalidReply},
      {429, "", Error::InvalidReply},
      {503, "<html>busy</html>", Error::Unavailable},
      {502, R"({"error":"slow_down"})", Error::Unavailable},
      {500, "", Error::Unavailable},
      {599, "", Error::Unavailable},
      {404, R"({"error":"not_found"})", Error::InvalidReply},
      {404, "", Error::InvalidReply},
      {200, R"({"error":"authorization_pending"})", Error::InvalidReply},
      {600, "", Error::InvalidReply},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_error(c.body, c.status), c.expected) << c.status << " " << c.body;
  }
}

// Limits count bytes, not characters: 1 to 128 for the id and 1 to 512 for the name. 171 Thai
// letters are far fewer than 512 characters, yet at three bytes each they are refused.
TEST(AccountRules, LengthsAndControlCharacters) {
  const std::string thai = "ก";  // three bytes
  struct Case {
    std::string id;
    std::string name;
    bool valid;
  };
  // U+0085 and U+00A0 both start with the byte c2 in UTF-8, but only the first is a control
  // character, so a check of single bytes cannot tell them apart. The literal before "break" is
  // split because a hex escape takes in every hex digit that follows, and b is one.
  const Case cases[] = {
      {"e1", "Somchai", true},
      {std::string(128, 'a'), "n", true},
      {std::string(129, 'a'), "n", false},
      {"", "n", false},
      {"e1", "", false},
      {"e1", repeat(thai, 170), true},   // 510 bytes
      {"e1", repeat(thai, 171), false},  // 513 bytes
      {"e1", std::string(512, 'n'), true},
      {"e1", "tab\there", false},
      {"e1", "line\nfeed", false},
      {"e1", "next\xc2\x85" "line", false},  // U+0085
      {"e1", "del\x7f", false},
      {"e\x01", "n", false},
      {"e1", "no\xc2\xa0" "break", true},  // U+00A0
  };
  for (const auto& c : cases) {
    // The inner parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The id is reported by its size because the long rows differ in nothing else.
    EXPECT_EQ((Account{c.id, c.name}.validate().ok()), c.valid) << c.id.size() << " " << c.name;
  }
  EXPECT_TRUE((Account{"a", "b"} == Account{"a", "b"}));
  EXPECT_FALSE((Account{"a", "b"} == Account{"a", "B"}));
}

// The length limits, 19 to 4,096 bytes, include the three-byte prefix: 3 + 16 = 19 passes and 3 +
// 15 = 18 fails.
TEST(TokenRules, PrefixLengthAndAlphabet) {
  const std::string p(kAccessTokenPrefix);
  struct Case {
    std::string text;
    std::string_view prefix;
    bool valid;
  };
  // The rows with +, /, = and a space are 3 + 17 = 20 bytes long, above the minimum, so the
  // character alone can refuse them. The refresh row is 19 bytes of permitted characters, so only
  // its prefix is wrong.
  const Case cases[] = {
      {p + std::string(16, 'A'), kAccessTokenPrefix, true},   // 19 bytes
      {p + std::string(15, 'A'), kAccessTokenPrefix, false},  // 18 bytes
      {p + std::string(4093, 'z'), kAccessTokenPrefix, true},  // 4,096 bytes
      {p + std::string(4094, 'z'), kAccessTokenPrefix, false},
      {p + "abcdefgh-._01234567", kAccessTokenPrefix, true},
      {p + "abcdefgh+01234567", kAccessTokenPrefix, false},
      {p + "abcdefgh/01234567", kAccessTokenPrefix, false},
      {p + "abcdefgh=01234567", kAccessTokenPrefix, false},
      {p + "abcdefgh 01234567", kAccessTokenPrefix, false},
      {p + "abcdefgh01234567", kRefreshTokenPrefix, false},  // access token offered as refresh token
      {"", kAccessTokenPrefix, false},
      {"at", kAccessTokenPrefix, false},
  };
  for (const auto& c : cases) {
    auto secret = Secret::checked(SecureString(c.text), c.prefix);
    // The text is cut to 40 characters so that a failing row of 4,096 bytes does not flood the
    // output.
    EXPECT_EQ(secret.ok(), c.valid) << c.text.size() << " " << c.text.substr(0, 40);
    if (secret) {
      // An accepted token keeps its full text, prefix included.
      EXPECT_EQ(secret->view(), c.text);
    }
  }
}

TEST(CredentialsRules, BothTokensChecked) {
  const std::string access = std::string(kAccessTokenPrefix) + std::string(20, 'a');
  const std::string refresh = std::string(kRefreshTokenPrefix) + std::string(20, 'r');
  EXPECT_TRUE((Credentials{Secret(access), Secret(refresh)}.validate()));
  // A default Secret stands for a missing token; validate refuses it on either side of the pair.
  EXPECT_EQ((Credentials{Secret(access), Secret()}.validate().error()), Error::InvalidReply);
  EXPECT_EQ((Credentials{Secret(), Secret(refresh)}.validate().error()), Error::InvalidReply);
  // Each token is valid for its own role, so the swap is caught only because validate checks each
  // field against its own prefix.
  EXPECT_EQ((Credentials{Secret(refresh), Secret(access)}.validate().error()), Error::InvalidReply);
}

TEST(SecretEquality, ComparesBytes) {
  EXPECT_TRUE(Secret("abc").equals(Secret("abc")));
  EXPECT_FALSE(Secret("abc").equals(Secret("abd")));
  // One text is the start of the other, so comparing just the shared length would wrongly report
  // them equal.
  EXPECT_FALSE(Secret("abc").equals(Secret("abcd")));
  Secret moved("token-text-that-is-long-enough");
  Secret to(std::move(moved));
  // Only the target of the move is read; the test asserts nothing about what the source holds
  // afterwards.
  EXPECT_EQ(to.view(), "token-text-that-is-long-enough");
}

// One table of bodies for the strict decoding of every record: each record
// with a missing, an extra and a repeated member, a wrong type and an
// unsigned value out of range; and the forms of JSON text around it.
TEST(StrictDecoding, RefusesEveryMalformedRecord) {
  // Valid baselines for the table below. The token and session texts break off before their
  // account so that this same object is nested in both.
  const std::string account = R"({"id":"e1","name":"Somchai"})";
  const std::string start_ok =
      R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":5,"verification_uri_complete":"https://w/x"})";
  const std::string poll_ok = R"({"status":"pending","interval":5})";
  // decode_token checks form, not the token rules: one-letter tokens would fail Secret::checked,
  // yet this body decodes.
  const std::string token_ok =
      R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":900,"refresh_expires_in":60,"scope":"suite.use","account":)" +
      account + "}";
  const std::string session_ok =
      R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account +
      R"(,"expires_in":900})";

  // Left unscoped so that a kind streams as a number in the failure message, from 0 for Start to 4
  // for Acct.
  enum Kind { Start, Poll, Token, Session, Acct };
  // The decoders return different record types; reducing each result to ok() lets one table serve
  // them.
  auto decodes = [](Kind kind, std::string_view body) {
    switch (kind) {
      case Start: return decode_start(body).ok();
      case Poll: return decode_poll(body).ok();
      case Token: return decode_token(body).ok();
      case Session: return decode_session(body).ok();
      case Acct: return Account::deserialize(body).ok();
    }
    // Reached only by a value outside the enumerators. With no default above, a compiler can warn
    // when a new Kind lacks its case.
    return false;
  };
  struct Case {
    Kind kind;
    // Rows that add a member to a baseline drop its closing brace with substr(0, size - 1) and
    // then append the member and a new brace.
    std::string body;
    bool ok;
  };
  // Integers must be written as plain digits within 64 unsigned bits: 18446744073709551615 passes,
  // one more fails, and so do -1, 5.0, 5e0 and "5". A repeated member is refused even with an
  // equal value, and a nested account is held to the same rules as a lone one. JSON white space
  // around the object is accepted, a byte order mark is not. Inside a raw string \xff stays four
  // characters, so that row tests an escape JSON does not have.
  const Case cases[] = {
      {Start, start_ok, true},
      {Start, " \t\r\n" + start_ok + "\n ", true},
      {Start, R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":5})", false},
      {Start, R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":5,"verification_uri_complete":"u","x":1})", false},
      {Start, R"({"device_code":"dc","device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":5,"verification_uri_complete":"u"})", false},
      {Start, R"({"device_code":7,"user_code":"ABCD-1234","expires_in":300,"interval":5,"verification_uri_complete":"u"})", false},
      {Start, R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":-1,"interval":5,"verification_uri_complete":"u"})", false},
      {Start, R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":18446744073709551616,"verification_uri_complete":"u"})", false},
      {Start, R"({"device_code":"dc","user_code":"ABCD-1234","expires_in":300,"interval":18446744073709551615,"verification_uri_complete":"u"})", true},
      {Start, R"({"device_code":null,"user_code":"ABCD-1234","expires_in":300,"interval":5,"verification_uri_complete":"u"})", false},
      {Start, start_ok + "x", false},
      {Start, start_ok + start_ok, false},
      {Start, "\xEF\xBB\xBF" + start_ok, false},
      {Start, "[\"dc\",\"ABCD-1234\",300,5,\"u\"]", false},
      {Start, "", false},
      {Poll, poll_ok, true},
      {Poll, R"({"status":"pending"})", false},
      {Poll, R"({"status":"pending","interval":5,"retry_after":3})", false},
      {Poll, R"({"status":"pending","interval":5,"interval":6})", false},
      {Poll, R"({"status":"pending","interval":5.0})", false},
      {Poll, R"({"status":"pending","interval":5e0})", false},
      {Poll, R"({"status":"pending","interval":"5"})", false},
      {Poll, R"({"status":true,"interval":5})", false},
      {Token, token_ok, true},
      {Token, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":900,"refresh_expires_in":60,"scope":"suite.use"})", false},
      {Token, token_ok.substr(0, token_ok.size() - 1) + R"(,"extra":true})", false},
      {Token, R"({"access_token":"a","access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":900,"refresh_expires_in":60,"scope":"suite.use","account":)" + account + "}", false},
      {Token, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":"900","refresh_expires_in":60,"scope":"suite.use","account":)" + account + "}", false},
      {Token, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":900,"refresh_expires_in":-60,"scope":"suite.use","account":)" + account + "}", false},
      {Token, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":900,"refresh_expires_in":60,"scope":"suite.use","account":{"id":"e1"}})", false},
      {Session, session_ok, true},
      {Session, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account + "}", false},
      {Session, session_ok.substr(0, session_ok.size() - 1) + R"(,"note":"x"})", false},
      {Session, R"({"authenticated":true,"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account + R"(,"expires_in":900})", false},
      {Session, R"({"authenticated":"true","client_id":"tovana-suite-app","scope":"suite.use","account":)" + account + R"(,"expires_in":900})", false},
      {Session, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account + R"(,"expires_in":1.5})", false},
      {Session, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account + R"(,"expires_in":-5})", false},
      {Session, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":{"id":"e1","name":"n","x":1},"expires_in":900})", false},
      {Acct, account, true},
      {Acct, R"({"id":"e1"})", false},
      {Acct, R"({"id":"e1","name":"n","role":"x"})", false},
      {Acct, R"({"id":"e1","id":"e2","name":"n"})", false},
      {Acct, R"({"id":1,"name":"n"})", false},
      {Acct, R"({"id":"e1","name":"bad \xff"})", false},
      {Acct, R"({"id":"e1","name":"\u0e01\u0e02"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodes(c.kind, c.body), c.ok) << c.kind << ": " << c.body;
  }
}

// The escaped name must come out as the UTF-8 letters compared below. The two lifetimes differ,
// 900 and 2592000, so a decoder that mixed them up would fail here.
TEST(StrictDecoding, DecodesValues) {
  auto token = decode_token(
      R"({"access_token":"at.x","refresh_token":"rt.y","token_type":"Bearer","expires_in":900,"refresh_expires_in":2592000,"scope":"suite.use","account":{"id":"e1","name":"\u0e2a\u0e21"}})");
  ASSERT_TRUE(token);
  EXPECT_EQ(host::view(token->access_token), "at.x");
  EXPECT_EQ(host::view(token->refresh_token), "rt.y");
  EXPECT_EQ(token->refresh_expires_in, 2592000u);
  EXPECT_EQ(token->account, (Account{"e1", "สม"}));
}

// The body stays the same while the status changes. At 429 it goes through the error mapping; at
// 200 it is decoded as a PollReply and refused for lacking status and interval.
TEST(DecodeReply, NonOkStatusGivesReplyError) {
  Reply reply;
  const std::string body = R"({"error":"slow_down"})";
  reply.body.assign(body.begin(), body.end());
  reply.status = 429;
  EXPECT_EQ(decode<PollReply>(reply).error(), Error::SlowDown);
  reply.status = 200;
  EXPECT_EQ(decode<PollReply>(reply).error(), Error::InvalidReply);
}

}  // namespace
}  // namespace native_auth
