// One folder listing: the reply's status, the listing record, the folder
// check and every entry's check; and the mapping of library errors.
#include <gtest/gtest.h>

#include <string>

#include "native_auth/cloud.h"

namespace native_auth::scoped {
namespace {

// Checks listing_entries, which turns a status, a reply body and the requested folder id into
// items or one CloudError, and cloud_error, which folds library error codes into the same error
// set. The small builders below assemble JSON text from raw fragments, so a test can break a
// single member and leave the rest of the reply valid. A body is only expected to pass when its
// folder record and each entry's parent repeat the requested id exactly. Most tests run a table
// and print the row's label or status on failure.
const std::string F = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string A = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string B = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The defaults give the record that passes the folder check for the same id; dir = false yields a
// file record, which must be refused.
std::string folder(const std::string& id, bool dir = true) {
  return R"({"id":")" + id + R"(","name":"tovana","isDir":)" + (dir ? "true" : "false") + "}";
}
// Values are pasted in without JSON escaping, so a caller that needs a tab or backslash in the
// name must pass the JSON escape itself. Text in extra follows isDir directly and has to start
// with a comma, as in ,"size":-1.
std::string entry(const std::string& id, const std::string& name, const std::string& parent = F,
                  const std::string& extra = "") {
  return R"({"id":")" + id + R"(","parentId":")" + parent + R"(","name":")" + name + R"(","isDir":false)" + extra +
         "}";
}
// folder_member is raw JSON rather than an id, which lets a test put null or a file record in its
// place.
std::string listing(const std::string& items, const std::string& folder_member) {
  return R"({"folder":)" + folder_member + R"(,"items":[)" + items + "]}";
}
// Replies built this way pass only when the folder asked for is F.
std::string listing(const std::string& items) { return listing(items, folder(F)); }

// The table is indexed by the numeric value of Error, so its rows must stay in enum order, and
// kErrorCount may not exceed its twelve rows or the loop reads past the end.
TEST(CloudErrorOf, EveryLibraryError) {
  const CloudError expected[] = {
      CloudError::ListingFailed, CloudError::ListingFailed, CloudError::Unreachable, CloudError::Access,
      CloudError::Access,        CloudError::ListingFailed, CloudError::Unreachable, CloudError::Access,
      CloudError::Access,        CloudError::ListingFailed, CloudError::ListingFailed, CloudError::Cancelled,
  };
  for (std::uint8_t code = 0; code < kErrorCount; ++code)
    EXPECT_EQ(cloud_error(static_cast<Error>(code)), expected[code]) << int(code);
  // The raw byte overload also takes codes outside the enum. 12 is the first value past the table
  // and 255 the largest byte; both fall back to ListingFailed.
  EXPECT_EQ(cloud_error(std::uint8_t{12}), CloudError::ListingFailed);
  EXPECT_EQ(cloud_error(std::uint8_t{255}), CloudError::ListingFailed);
}

// The body is a valid listing in each case, so a failure can only come from the status. 401 and
// 403 mean Access, 429 and the 5xx range mean Unreachable, and other codes, even 201, mean
// ListingFailed. 599 and 600 pin the upper edge of the 5xx range.
TEST(ListingEntries, StatusDecidesBeforeTheBody) {
  const std::string good = listing(entry(A, "a.txt"));
  struct {
    std::uint16_t status;
    CloudError error;
  } cases[] = {{401, CloudError::Access},        {403, CloudError::Access},        {429, CloudError::Unreachable},
               {500, CloudError::Unreachable},   {503, CloudError::Unreachable},   {599, CloudError::Unreachable},
               {404, CloudError::ListingFailed}, {201, CloudError::ListingFailed}, {400, CloudError::ListingFailed},
               {600, CloudError::ListingFailed}};
  for (const auto& c : cases) {
    auto r = listing_entries(c.status, good, F);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.error) << c.status;
  }
}

TEST(ListingEntries, ReadsEveryMemberInOrder) {
  // The first entry carries each optional member plus an unknown nested cursor object, which must
  // be skipped without disturbing the rest. The second is written out by hand because entry()
  // always sends isDir false.
  const std::string body = listing(
      entry(A, "รายงาน.pdf", F,
            R"(,"size":1536,"mime":"application/pdf","updatedAt":"2026-11-09T08:15:00Z","link":"https://x/s/abcdef","cursor":{"a":[1,2]})") +
      "," + R"({"id":")" + B + R"(","parentId":")" + F +
      R"(","name":"Sub","isDir":true,"size":null,"mime":null,"updatedAt":null,"link":null})");
  auto r = listing_entries(200, body, F);
  ASSERT_TRUE(r) << cloud_error_name(r.error());
  ASSERT_EQ(r->size(), 2u);
  const Item& a = (*r)[0];
  EXPECT_EQ(a.id, A);
  EXPECT_EQ(a.parent_id, F);
  EXPECT_EQ(a.name, "รายงาน.pdf");
  EXPECT_FALSE(a.is_dir);
  EXPECT_EQ(a.size, 1536u);
  EXPECT_EQ(a.mime, "application/pdf");
  EXPECT_EQ(a.updated_at, "2026-11-09T08:15:00Z");
  EXPECT_EQ(a.link, "https://x/s/abcdef");
  const Item& b = (*r)[1];
  EXPECT_TRUE(b.is_dir);
  // A JSON null for an optional member reads as not set, not as zero or an empty string.
  EXPECT_FALSE(b.size || b.mime || b.updated_at || b.link);
}

TEST(ListingEntries, EmptyFolderAndExtraTopLevelKeys) {
  // The unknown cursor key comes before the known ones, and a space follows the closing brace.
  // Trailing white space is accepted here, while a trailing x is refused in the next test.
  auto r = listing_entries(200, R"({"cursor":"x","folder":)" + folder(F) + R"(,"items":[]} )", F);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(ListingEntries, UnreadableOrInconsistentRepliesFail) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string one = entry(A, "a");
  // Each body has one defect, so a row that starts to pass names the check that was lost. Repeated
  // keys fail even when both copies agree, as with two identical folder records, and a single bad
  // entry fails the whole reply.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"not json", "nope"},
      {"trailing bytes", listing(one) + "x"},
      {"items missing", R"({"folder":)" + folder(F) + "}"},
      {"items repeated", R"({"folder":)" + folder(F) + R"(,"items":[],"items":[]})"},
      {"folder repeated", R"({"folder":)" + folder(F) + R"(,"folder":)" + folder(F) + R"(,"items":[]})"},
      {"folder null", listing(one, "null")},
      {"folder missing", R"({"items":[)" + one + "]}"},
      {"folder is a file", listing(one, folder(F, false))},
      {"another folder", listing(one, folder(A))},
      {"folder in other letter case", listing(one, folder(upper))},
      {"entry id missing", listing(R"({"parentId":")" + F + R"(","name":"a","isDir":false})")},
      {"isDir a string", listing(R"({"id":")" + A + R"(","parentId":")" + F + R"(","name":"a","isDir":"no"})")},
      {"size negative", listing(entry(A, "a", F, R"(,"size":-1)"))},
      {"size a fraction", listing(entry(A, "a", F, R"(,"size":1.5)"))},
      {"name repeated", listing(entry(A, "a", F, R"(,"name":"b")"))},
      {"entry id not a uuid", listing(entry("not-a-uuid", "a"))},
      {"parent null", listing(R"({"id":")" + A + R"(","parentId":null,"name":"a","isDir":false})")},
      {"parent missing", listing(R"({"id":")" + A + R"(","name":"a","isDir":false})")},
      {"parent another folder", listing(entry(A, "a", B))},
      {"parent in other letter case", listing(entry(A, "a", upper))},
  };
  for (const auto& [what, body] : bodies) {
    auto r = listing_entries(200, body, F);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), CloudError::ListingFailed) << what;
  }
}

TEST(ListingEntries, UpperCaseFolderIdMustBeEchoedExactly) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Ids are compared byte for byte. Upper case is a valid spelling of a UUID, but the folder
  // record and the parents must use the spelling that was asked for; the previous test refuses the
  // same id when F was requested.
  EXPECT_TRUE(listing_entries(200, listing(entry(A, "a", upper), folder(upper)), upper));
}

TEST(ListingEntries, NameRules) {
  const std::string k1024(1024, 'k');
  // Rules apply to the name after JSON decoding: a\\tb in the source is the JSON escape for a tab,
  // and a\\\\b decodes to one backslash. The DEL byte is legal inside a JSON string, so its
  // refusal comes from the name rule. Only the exact names . and .. are barred, and the length
  // limit is 1024 bytes.
  const std::vector<std::tuple<const char*, std::string, bool>> names = {
      {"three dots", "...", true},
      {"one dot", ".", false},
      {"two dots", "..", false},
      {"1024 bytes", k1024, true},
      {"1025 bytes", k1024 + "k", false},
      {"empty", "", false},
      {"U+0085", "a\xC2\x85", false},
      {"tab", "a\\tb", false},
      {"DEL", "a\x7F", false},
      {"slash", "a/b", false},
      {"backslash", "a\\\\b", false},
      {"no-break space", "a\xC2\xA0", true},
      {"Thai", "งานชิ้นแรก", true},
  };
  for (const auto& [what, name, ok] : names) {
    EXPECT_EQ(listing_entries(200, listing(entry(A, name)), F).ok(), ok) << what;
  }
}

TEST(ListingEntries, TwentyThousandEntriesPassOneMoreFails) {
  auto many = [](std::size_t n) {
    std::string items;
    for (std::size_t i = 0; i < n; ++i) {
      char id[48];
      // Twelve padded hex digits complete a 36-character UUID, so i = 19999 ends in 000000004e1f.
      // The modulo keeps the number within six digits, and ids stay distinct at these counts.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i % 0x1000000);
      if (i) items += ",";
      items += entry(id, "f" + std::to_string(i));
    }
    return listing(items);
  };
  auto ok = listing_entries(200, many(20000), F);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 20000u);
  // One entry past the limit fails the whole reply; it is not cut down to the first 20000.
  auto over = listing_entries(200, many(20001), F);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CloudError::ListingFailed);
}

}  // namespace
}  // namespace native_auth::scoped
