// The cloud routes' allow-list: which calls pass, with which content kind,
// and how the path is rewritten for the services host.
#include <gtest/gtest.h>

#include <string>

#include "scoped/cloud_routes.h"

namespace native_auth::scoped {
namespace {

constexpr Method GET = Method::Get, POST = Method::Post, PUT = Method::Put, DELETE = Method::Delete;
constexpr ContentKind JSON = ContentKind::Json, OCTETS = ContentKind::OctetStream;
const std::string U = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Case {
  const char* what;
  Method method;
  std::string text;
  std::size_t body = 0;
  std::optional<ByteRange> range = std::nullopt;
  std::optional<ContentKind> content;  // none: refused
};

TEST(CloudRoute, AllowListTable) {
  const std::string q800(800, 'a');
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
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_route(c.method, c.text, c.body, c.range), c.content) << c.what;
  }
}

TEST(CloudRoute, WholeTextOverFourKibibytesIsRefusedEvenWhenItsRowHolds) {
  // q takes any value of up to 800 decoded bytes; escapes make the text long.
  std::string value;
  for (int i = 0; i < 800; ++i) value += "%41";
  std::string text = "/cloud/v2/search?q=" + value;
  text += std::string(4096 - text.size(), '&');  // empty pairs are skipped
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(cloud_route(GET, text, 0, std::nullopt), std::optional<ContentKind>(JSON));
  EXPECT_EQ(cloud_route(GET, text + "&", 0, std::nullopt), std::nullopt);
}

TEST(CloudRoute, RewritesOnlyTheLeadingPrefix) {
  EXPECT_EQ(cloud_service_path("/cloud/v2/list?folder=" + U), "/cloud/tovana/v1/list?folder=" + U);
  EXPECT_EQ(cloud_service_path("/cloud/v2/search?q=/cloud/v2/"), "/cloud/tovana/v1/search?q=/cloud/v2/");
}

}  // namespace
}  // namespace native_auth::scoped
