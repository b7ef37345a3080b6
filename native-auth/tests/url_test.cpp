/*
 * Runs tables of addresses through the URL parser, the form decoder and the approval address
 * check. The parser tests compare the serialised href or the exact error text. approval_uri takes
 * an address, the expected user code and the web host's url::Authority, built by hand or by
 * url::parse_authority, and reports whether the address fits both. The parser's normalising,
 * pinned down first, explains why some oddly written approval addresses are still accepted.
 */
#include <gtest/gtest.h>

#include "native_auth/approval.h"
#include "native_auth/url.h"

namespace native_auth {
namespace {

TEST(UrlParse, SerialisesSpecialUrls) {
  struct Case {
    const char* input;
    const char* href;
  };
  // The port is read as a number, so 443 and 0443 both count as the https default and vanish,
  // while 8443 stays. In 0x7f.1 the hex part is 127 and the last part fills the remaining three
  // bytes, giving 127.0.0.1. An apostrophe stays as it is in a path but becomes %27 in a query.
  const Case cases[] = {
      {"https://Example.COM/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"  https://example.com:443/p \n", "https://example.com/p"},
      {"https://example.com:0443/p", "https://example.com/p"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"HTTPS:\\\\example.com\\a\\.\\b\\..\\c", "https://example.com/a/c"},
      {"https:example.com/x", "https://example.com/x"},
      {"https://ex\tam\nple.com/p", "https://example.com/p"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
      {"https://u:p@example.com/", "https://u:p@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://ＥＸＡＭＰＬＥ.com/", "https://example.com/"},
      {"https://example.com?q", "https://example.com/?q"},
      {"https://example.com/'?'", "https://example.com/'?%27"},
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error.text;
    EXPECT_EQ(parsed.url->href, c.href) << c.input;
  }
}

TEST(UrlParse, RefusesMalformedUrls) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Several rows sit just past a limit: port 65536 is one above the 16-bit maximum, 256 doesn't
  // fit an IPv4 byte, and nine groups are one too many for IPv6. In exa%25mple.com the host is
  // decoded before it is checked, and the resulting percent sign is not allowed.
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"/native-auth/approve", "relative URL without a base"},
      {"example.com/x", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://:443/x", "empty host"},
      {"https://example.com:65536/", "invalid port number"},
      {"https://example.com:12a/", "invalid port number"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://exa%25mple.com/", "invalid domain character"},
      {"https://256.0.0.1/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.input);
    ASSERT_FALSE(parsed) << c.input << " parsed as " << parsed.url->href;
    EXPECT_EQ(parsed.error.text, c.error) << c.input;
  }
}

TEST(UrlParse, KeepsOtherSchemesToTheirScheme) {
  auto parsed = url::parse("mailto:someone@example.com");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.url->scheme, "mailto");
  EXPECT_FALSE(parsed.url->special);
}

TEST(UrlForm, DecodesPairs) {
  // Four pieces between ampersands give three pairs: the empty one is skipped, "x" without an
  // equals sign gets an empty value, and "=y" keeps its empty name. %2D decodes to a hyphen and
  // plus to a space.
  auto pairs = url::parse_form("code=AB%2DC+D&&x&=y");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "AB-C D"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"x", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"", "y"}));
}

// The approval page's address rules, with the web host "account.tovana.example".
TEST(ApprovalUri, AcceptsAndRefusesAddresses) {
  // No port here means the https default, so an explicit :443 matches and :8443 doesn't.
  const url::Authority web{"account.tovana.example", std::nullopt};
  const std::string code = "ABCD-1234";
  struct Case {
    std::string address;
    bool accepted;
  };
  // The accepted rows differ only in ways parsing removes: host case, default port, %2D, a dot-dot
  // segment, and stray spaces or tabs. Refusals include a bare trailing "#", whose fragment is
  // empty but present, and a host that merely starts with the right name.
  const Case cases[] = {
      {"https://account.tovana.example/native-auth/approve?code=ABCD-1234", true},
      {"https://ACCOUNT.tovana.example:443/native-auth/approve?code=ABCD-1234", true},
      {"https://account.tovana.example/native-auth/approve?code=ABCD%2D1234", true},
      {"https://account.tovana.example/native-auth/x/../approve?code=ABCD-1234", true},
      {" https://account.tovana.example/native-\tauth/approve?code=ABCD-1234", true},
      {"https://account.tovana.example/native-auth/approve?code=ABCD-1234&x=1", false},
      {"https://account.tovana.example/native-auth/approve?code=ABCD-1234#top", false},
      {"https://account.tovana.example/native-auth/approve?code=ABCD-1234#", false},
      {"https://account.tovana.example:8443/native-auth/approve?code=ABCD-1234", false},
      {"http://account.tovana.example/native-auth/approve?code=ABCD-1234", false},
      {"https://account.tovana.example/native-auth/approve?code=abcd-1234", false},
      {"https://account.tovana.example/native-auth/approve?code=ABCD-1235", false},
      {"https://account.tovana.example/native-auth/approve?Code=ABCD-1234", false},
      {"https://account.tovana.example/native-auth/approve", false},
      {"https://account.tovana.example/native-auth/approve/?code=ABCD-1234", false},
      {"https://signin.tovana.example/native-auth/approve?code=ABCD-1234", false},
      {"https://user@account.tovana.example/native-auth/approve?code=ABCD-1234", false},
      {"https://:pw@account.tovana.example/native-auth/approve?code=ABCD-1234", false},
      {"https://account.tovana.example.evil/native-auth/approve?code=ABCD-1234", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(approval_uri(c.address, code, web).ok(), c.accepted) << c.address;
  }
}

TEST(ApprovalUri, ChecksTheUserCodeForm) {
  const url::Authority web{"account.tovana.example", std::nullopt};
  // The address carries the same code that is passed in, so a mismatch can't be the cause of a
  // refusal; only the code's form can. "ABCD-123" is one character short and "ABCD-12345" one too
  // long.
  for (std::string code : {"ABCD1234", "ABCD-123", "abcd-1234", "ABCD_1234", "ABCD-12345", "ÄBCD-1234"}) {
    std::string address = "https://account.tovana.example/native-auth/approve?code=" + code;
    EXPECT_FALSE(approval_uri(address, code, web)) << code;
  }
}

TEST(ApprovalUri, MatchesAWebHostWithAPort) {
  auto web = url::parse_authority("localhost:47821");
  ASSERT_TRUE(web);
  EXPECT_TRUE(approval_uri("https://localhost:47821/native-auth/approve?code=ABCD-1234", "ABCD-1234", *web));
  // Without a port the address means 443, which is not 47821.
  EXPECT_FALSE(approval_uri("https://localhost/native-auth/approve?code=ABCD-1234", "ABCD-1234", *web));
  EXPECT_FALSE(approval_uri("https://localhost:47822/native-auth/approve?code=ABCD-1234", "ABCD-1234", *web));
}

}  // namespace
}  // namespace native_auth
