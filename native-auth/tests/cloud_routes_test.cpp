// The cloud routes' allow-list: which calls pass, with which content kind,
// and how the path is rewritten for the services host.
#include <gtest/gtest.h>

#include <string>

#include "native_auth/url.h"
#include "scoped/cloud_routes.h"

namespace native_auth::scoped {
namespace {

// Exercises the two steps a cloud request goes through: cloud_route decides from method, path
// text, body length and byte range whether the call is allowed and with which content kind, and
// cloud_service_path then rewrites the text for the service. The first test is one large table of
// calls, mostly in pairs on either side of a limit. The later ones cover the cap on the whole
// text, the prefix change and query escaping. The last test ties both steps to url::parse_form,
// since the service must read the same key and value pairs as before the rewrite.
constexpr Method GET = Method::Get, POST = Method::Post, PUT = Method::Put, DELETE = Method::Delete;
constexpr ContentKind JSON = ContentKind::Json, OCTETS = ContentKind::OctetStream;
// A valid lower-case UUID; U.substr(1) drops one digit and so gives the malformed id used in the
// table.
const std::string U = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One call and its expected outcome. body is a length in bytes, not content, and {} for range
// means that no range was sent. An empty content expects a refusal, so a row that ends early would
// expect one too.
struct Case {
  const char* what;
  Method method;
  std::string text;
  std::size_t body = 0;
  std::optional<ByteRange> range = std::nullopt;
  std::optional<ContentKind> content;  // none: refused
};

TEST(CloudRoute, AllowListTable) {
  // Exactly the longest search value allowed, counted in bytes after decoding. %41 followed by 799
  // letters is 802 characters of text but 800 decoded bytes, so that row passes, while one more
  // plain letter is refused.
  const std::string q800(800, 'a');
  // ByteRange reads as start, length and total: {8, 2, 10} ends exactly at 10 and passes, {9, 2,
  // 10} would end at 11 and fails. With a start of ~0ull, adding 2 wraps round to 1, so a plain
  // sum would look valid; that row must still be refused. Only the content route accepts a range,
  // of at most 4194304 bytes. Chunk numbers may carry a plus or leading zeros but stop at 999999,
  // and 4294967296 would wrap to 0 in 32 bits.
  const std::vector<Case> cases = {
      {"listing", GET, "/cloud/v2/list?folder=" + U, 0, {}, JSON},
      {"listing, own view", GET, "/cloud/v2/list?folder=" + U + "&view=mine", 0, {}, JSON},
      {"other view", GET, "/cloud/v2/list?folder=" + U + "&view=all", 0, {}, {}},
      {"folder twice", GET, "/cloud/v2/list?folder=" + U + "&folder=" + U, 0, {}, {}},
      {"folder not a uuid", GET, "/cloud/v2/list?folder=abc", 0, {}, {}},
      {"upper-case uuid", GET, "/cloud/v2/list?folder=0F8FAD5B-D9CB-469F-A165-70867728950E", 0, {}, JSON},
      {"unknown key", GET, "/cloud/v2/list?cursor=1", 0, {}, {}},
      {"no query", GET, "/cloud/v2/list", 0, {}, JSON},
      {"empty query", GET, "/cloud/v2/list?", 0, {}, JSON},
      {"empty second segment", GET, "/cloud/v2/list/", 0, {}, {}},
      {"letter case counts", GET, "/cloud/v2/List", 0, {}, {}},
      {"wrong prefix", GET, "/cloud/v3/list", 0, {}, {}},
      {"prefix alone", GET, "/cloud/v2/", 0, {}, {}},
      {"search 800", GET, "/cloud/v2/search?q=" + q800, 0, {}, JSON},
      {"search 801", GET, "/cloud/v2/search?q=" + q800 + "a", 0, {}, {}},
      {"escape counts as one byte", GET, "/cloud/v2/search?q=%41" + q800.substr(1), 0, {}, JSON},
      {"plus is a space", GET, "/cloud/v2/search?q=a+b", 0, {}, JSON},
      {"escape in the path", GET, "/cloud/v2/%41ist", 0, {}, {}},
      {"hash in the path", GET, "/cloud/v2/list#x", 0, {}, {}},
      {"backslash in the path", GET, "/cloud/v2/list\\", 0, {}, {}},
      {"tab in the query", GET, "/cloud/v2/search?q=a\tb", 0, {}, {}},
      {"C1 control in the query", GET, "/cloud/v2/search?q=a\xC2\x85", 0, {}, {}},
      {"no-break space in the query", GET, "/cloud/v2/search?q=a\xC2\xA0", 0, {}, JSON},
      {"Thai in the query", GET, "/cloud/v2/search?q=\xE0\xB8\x9F\xE0\xB8\xAD\xE0\xB8\x99\xE0\xB8\x95\xE0\xB9\x8C", 0,
       {}, JSON},
      {"space in the query", GET, "/cloud/v2/search?q=a b", 0, {}, JSON},
      {"hash in the query", GET, "/cloud/v2/search?q=a#b", 0, {}, JSON},
      {"question mark in the query", GET, "/cloud/v2/search?q=a?b", 0, {}, JSON},
      {"invalid UTF-8 in the query", GET, "/cloud/v2/search?q=a\xE0\xB8", 0, {}, {}},
      {"empty key", GET, "/cloud/v2/search?=a", 0, {}, {}},
      {"empty key, empty value", GET, "/cloud/v2/search?=", 0, {}, {}},
      {"empty key beside a valid pair", GET, "/cloud/v2/search?q=a&=b", 0, {}, {}},
      {"empty key on a two-key route", GET, "/cloud/v2/list?folder=" + U + "&=mine", 0, {}, {}},
      {"empty key on a route without keys", POST, "/cloud/v2/folders?=", 0, {}, {}},
      {"key without a value", GET, "/cloud/v2/search?q", 0, {}, JSON},
      {"listing by POST", POST, "/cloud/v2/list", 0, {}, {}},
      {"new folder", POST, "/cloud/v2/folders", 65536, {}, JSON},
      {"new folder, body too long", POST, "/cloud/v2/folders", 65537, {}, {}},
      {"folders with a query", POST, "/cloud/v2/folders?x=1", 0, {}, {}},
      {"new upload", POST, "/cloud/v2/uploads", 0, {}, JSON},
      {"item details", GET, "/cloud/v2/items/" + U, 0, {}, JSON},
      {"item with a bad id", GET, "/cloud/v2/items/" + U.substr(1), 0, {}, {}},
      {"upload state", GET, "/cloud/v2/uploads/" + U, 0, {}, JSON},
      {"upload dropped", DELETE, "/cloud/v2/uploads/" + U, 0, {}, JSON},
      {"item deleted", DELETE, "/cloud/v2/items/" + U, 0, {}, {}},
      {"app folder", POST, "/cloud/v2/app-folders/photo", 0, {}, JSON},
      {"app folder, capital", POST, "/cloud/v2/app-folders/Photo", 0, {}, {}},
      {"app folder, unknown app", POST, "/cloud/v2/app-folders/desktop", 0, {}, {}},
      {"upload complete", POST, "/cloud/v2/uploads/" + U + "/complete", 0, {}, JSON},
      {"versions", GET, "/cloud/v2/items/" + U + "/versions", 0, {}, JSON},
      {"thumbnail", GET, "/cloud/v2/items/" + U + "/thumb?w=256&v=2", 0, {}, JSON},
      {"content", GET, "/cloud/v2/items/" + U + "/content?dl=1&v=3", 0, ByteRange{0, 4194304, 10000000}, JSON},
      {"content, range too long", GET, "/cloud/v2/items/" + U + "/content?dl=1&v=3", 0,
       ByteRange{0, 4194305, 10000000}, {}},
      {"content, dl other than 1", GET, "/cloud/v2/items/" + U + "/content?dl=0", 0, {}, {}},
      {"content, range past the end", GET, "/cloud/v2/items/" + U + "/content", 0, ByteRange{9, 2, 10}, {}},
      {"content, range to the end", GET, "/cloud/v2/items/" + U + "/content", 0, ByteRange{8, 2, 10}, JSON},
      {"content, range overflows", GET, "/cloud/v2/items/" + U + "/content", 0,
       ByteRange{~0ull, 2, 10}, {}},
      {"content, total over 500 GiB", GET, "/cloud/v2/items/" + U + "/content", 0,
       ByteRange{0, 1, 536870912001ull}, {}},
      {"content, total of 500 GiB", GET, "/cloud/v2/items/" + U + "/content", 0,
       ByteRange{0, 1, 536870912000ull}, JSON},
      {"thumbnail with a range", GET, "/cloud/v2/items/" + U + "/thumb", 0, ByteRange{0, 1, 10}, {}},
      {"listing with a range", GET, "/cloud/v2/list", 0, ByteRange{0, 1, 10}, {}},
      {"chunk", PUT, "/cloud/v2/uploads/" + U + "/chunks/999999", 16777216, {}, OCTETS},
      {"chunk body too long", PUT, "/cloud/v2/uploads/" + U + "/chunks/999999", 16777217, {}, {}},
      {"chunk number too large", PUT, "/cloud/v2/uploads/" + U + "/chunks/1000000", 0, {}, {}},
      {"chunk number negative", PUT, "/cloud/v2/uploads/" + U + "/chunks/-1", 0, {}, {}},
      {"chunk number empty", PUT, "/cloud/v2/uploads/" + U + "/chunks/", 0, {}, {}},
      {"chunk number with plus", PUT, "/cloud/v2/uploads/" + U + "/chunks/+7", 0, {}, OCTETS},
      {"chunk number with zeros", PUT, "/cloud/v2/uploads/" + U + "/chunks/007", 0, {}, OCTETS},
      {"chunk number plus alone", PUT, "/cloud/v2/uploads/" + U + "/chunks/+", 0, {}, {}},
      {"chunk number past 32 bits", PUT, "/cloud/v2/uploads/" + U + "/chunks/4294967296", 0, {}, {}},
      {"chunk by POST", POST, "/cloud/v2/uploads/" + U + "/chunks/1", 0, {}, {}},
      {"unknown method", static_cast<Method>(7), "/cloud/v2/list", 0, {}, {}},
  };
  // Comparing the optionals checks two things at once: whether the call passes, and that an
  // allowed one gets the right kind, OCTETS for chunk uploads and JSON elsewhere.
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_route(c.method, c.text, c.body, c.range), c.content) << c.what;
  }
}

// Separates the cap on the whole text from the cap on a single value, by building a call that
// meets its route's own rules at any padding length.
TEST(CloudRoute, WholeTextOverFourKibibytesIsRefusedEvenWhenItsRowHolds) {
  // q takes any value of up to 800 decoded bytes; escapes make the text long.
  std::string value;
  // Each %41 takes three characters and decodes to one byte, so 2400 characters of text make a
  // value of exactly 800 bytes, the most that q may hold.
  for (int i = 0; i < 800; ++i) value += "%41";
  std::string text = "/cloud/v2/search?q=" + value;
  // The text is 2419 characters at this point, so 1677 ampersands are added. It has to be shorter
  // than 4096 here, because the subtraction is unsigned and would wrap to a huge count.
  text += std::string(4096 - text.size(), '&');  // empty pairs are skipped
  // Stops the test if the padding is off, since the two checks below only mean something right at
  // the boundary.
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(cloud_route(GET, text, 0, std::nullopt), std::optional<ContentKind>(JSON));
  // The extra ampersand adds no pair and leaves q as it was, so the refusal at 4097 characters can
  // only come from the total length.
  EXPECT_EQ(cloud_route(GET, text + "&", 0, std::nullopt), std::nullopt);
}

TEST(CloudRoute, RewritesOnlyTheLeadingPrefix) {
  EXPECT_EQ(cloud_service_path("/cloud/v2/list?folder=" + U), "/cloud/tovana/v1/list?folder=" + U);
  // The query holds the same text as the prefix; replacing each occurrence instead of the leading
  // one would change what the user searched for.
  EXPECT_EQ(cloud_service_path("/cloud/v2/search?q=/cloud/v2/"), "/cloud/tovana/v1/search?q=/cloud/v2/");
  EXPECT_EQ(cloud_service_path("/cloud/v2/list"), "/cloud/tovana/v1/list");
  // An empty query keeps its question mark, so the rewrite does not tidy the text.
  EXPECT_EQ(cloud_service_path("/cloud/v2/list?"), "/cloud/tovana/v1/list?");
}

// Only what cannot stand in a request target is escaped on the way out, and
// the service decodes the same pairs that the route check read.
TEST(CloudRoute, EscapesOnlyWhatCannotStandInARequestTarget) {
  // query is the text after the question mark as the caller gives it, and sent is the exact text
  // expected after the rewrite.
  struct Escape {
    const char* what;
    std::string query;
    std::string sent;
  };
  // Bytes are escaped one at a time with upper-case hex, so a no-break space becomes %C2%A0. In
  // %41%4%zz% only %41 is a complete escape and stays; the other three percent signs become %25. A
  // plus must stay as it is, because it reads as a space and %2B would turn it into a literal
  // plus. A hash has to be escaped, since it would otherwise start a fragment and cut the query
  // short.
  const std::vector<Escape> cases = {
      {"Thai", "q=\xE0\xB8\x9F\xE0\xB8\xAD", "q=%E0%B8%9F%E0%B8%AD"},
      {"no-break space", "q=a\xC2\xA0", "q=a%C2%A0"},
      {"space", "q=a b", "q=a%20b"},
      {"hash", "q=a#b", "q=a%23b"},
      {"question mark stays", "q=a?b", "q=a?b"},
      {"plus stays a space", "q=a+b", "q=a+b"},
      {"escapes stay, a lone percent is escaped", "q=%41%4%zz%", "q=%41%254%25zz%25"},
      {"characters outside the query set", "q=\"<>[\\]^`{|}", "q=%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"query characters stay", "q=!$'()*,;:@/-._~AZaz09&v=1", "q=!$'()*,;:@/-._~AZaz09&v=1"},
  };
  for (const Escape& c : cases) {
    const std::string sent = cloud_service_path("/cloud/v2/search?" + c.query);
    EXPECT_EQ(sent, "/cloud/tovana/v1/search?" + c.sent) << c.what;
    // The first question mark is the separator, because the path before it has none; later ones,
    // as in q=a?b, belong to the value. The view points into sent, which must outlive it.
    const std::string_view sent_query = std::string_view(sent).substr(sent.find('?') + 1);
    // Both forms must decode to the same pairs. Otherwise the service would act on a different
    // query from the one cloud_route checked.
    EXPECT_EQ(url::parse_form(sent_query), url::parse_form(c.query)) << c.what;
    // Limits the whole target to 0x21 through 0x7E, which rules out spaces, control characters,
    // DEL and raw UTF-8 bytes. Reading the characters as unsigned keeps bytes from 0x80 up as
    // large values instead of negative ones.
    for (unsigned char b : sent) EXPECT_TRUE(b > 0x20 && b < 0x7F) << c.what;
  }
}

}  // namespace
}  // namespace native_auth::scoped
