// The My Cloud page: its state as the desktop holds it (the account it is
// bound to, the selected app, the search text, the listing in progress and
// the last result, the handle of its listing worker, its search thread and
// the rows shown), the rules by which the desktop's frame binds, loads and
// resets it, and its drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/searcher.h"
#include "cloud/worker.h"
#include "window/context.h"
#include "window/textures.h"

// Fixed texts of the page.
namespace cloud::texts {
inline constexpr std::string_view TITLE = "คลาวด์ของฉัน";
inline constexpr std::string_view SUBTITLE = "ไฟล์งานส่วนตัวใน Tovana";
inline constexpr std::string_view REFRESH = "รีเฟรช";
inline constexpr std::string_view CANCEL = "ยกเลิก";
inline constexpr std::string_view SEARCH_HINT = "ค้นหาชื่อไฟล์หรือโฟลเดอร์…";
inline constexpr std::string_view LOADING = "กำลังอ่านรายการคลาวด์ · {} รายการ";
inline constexpr std::string_view COUNT = "{} รายการ";
inline constexpr std::string_view OPEN_FOLDER = "เปิดโฟลเดอร์ใน Drive";
inline constexpr std::string_view PARTIAL = "แสดงรายการบางส่วน เปิดโฟลเดอร์ใน Drive เพื่อดูรายการทั้งหมด";
inline constexpr std::string_view NO_APP_FOLDER = "ยังไม่มีโฟลเดอร์ของโปรแกรมนี้ใน Tovana";
inline constexpr std::string_view EMPTY_FOLDER = "ยังไม่มีไฟล์ในโฟลเดอร์นี้";
inline constexpr std::string_view NOTHING_FOUND = "ไม่พบไฟล์หรือโฟลเดอร์ที่ค้นหาในรายการที่โหลด";
inline constexpr std::string_view HEAD_NAME = "ชื่อ / ตำแหน่ง";
inline constexpr std::string_view HEAD_TYPE = "ชนิด";
inline constexpr std::string_view HEAD_SIZE = "ขนาด";
inline constexpr std::string_view HEAD_MODIFIED = "แก้ไขล่าสุด";
inline constexpr std::string_view HEAD_OPEN = "เปิดไฟล์";
inline constexpr std::string_view OPEN_ITEM = "เปิดใน Drive";
inline constexpr std::string_view FOLDER = "โฟลเดอร์";
inline constexpr std::string_view IMAGE = "ภาพ";
inline constexpr std::string_view VIDEO = "วิดีโอ";
inline constexpr std::string_view AUDIO = "เสียง";
inline constexpr std::string_view FILE = "ไฟล์";
inline constexpr std::string_view NONE = "—";

// The text shown for a failed listing.
std::string_view error_text(native_auth::scoped::CloudError error);
}  // namespace cloud::texts

namespace cloud {

// Rows of a listing found for a query: their positions in its rows, in
// order.
struct Found {
  std::shared_ptr<const FileIndex> index;  // the listing they belong to; none: no rows
  std::string query;
  std::vector<std::uint32_t> rows;
};

// The newest search the page asked for: the search text its query was made
// from, the listing and the query, and its generation (the one its reply
// carries).
struct Sought {
  std::string text;
  std::shared_ptr<const FileIndex> index;
  std::string query;
  std::uint64_t generation = 0;
};

// The table's widths for the space the page has.
struct Geometry {
  float table = 0;  // W
  bool narrow = false;
  float type = 0, size = 0, modified = 0, open = 0;
  float name = 0;
};
// W = available − scroll bar − 24 (at least 0); narrow below 700.
Geometry geometry(float available, float scrollbar, float item_spacing_x);

// The type cell of an entry: "โฟลเดอร์", the name's extension in upper
// case, or by the media type "ภาพ", "วิดีโอ", "เสียง", else "ไฟล์".
std::string type_text(const Item& item);
// "—" for a folder or an unknown size; else decimal units with one digit
// after the point ("999 B", "1.5 KB", "2.5 GB").
std::string size_text(const Item& item);
// The date part of `updatedAt` ("2026-11-09") when it begins with one;
// else "—".
std::string modified_text(const Item& item);

}  // namespace cloud

// What one frame of the page reports to the desktop.
struct CloudActions {
  bool app_changed = false;
  bool refresh = false;
};

struct CloudPage {
  std::optional<cloud::Worker> worker;
  std::string search;
  std::optional<std::string> account;  // compared by exact byte equality
  std::optional<native_auth::scoped::CloudResult<cloud::Snapshot>> result;
  std::size_t selected = 0;  // row of catalog::APPS, below 16
  bool loading = false;      // a job was sent and its reply not yet taken
  // Where the worker finds the session and the services; null: the
  // compiled-in world's. Kept when the page is reset.
  cloud::Setup setup;

  // The search off the interface thread: the search thread (started by the
  // first search for a non-empty query), the newest search asked for, and
  // the rows shown, those of the last search that finished for the shown
  // listing (none of another listing).
  std::optional<cloud::Searcher> searcher;
  cloud::Sought sought;
  cloud::Found shown;
  // For tests: given to the search thread when it starts (see SearchHook).
  // Kept when the page is reset.
  cloud::SearchHook search_hook;

  // Puts every field back to its initial value (the worker and the search
  // thread are dropped), keeping the setup and the search hook.
  void reset();

  // Starts a listing of the selected app; the outcome is left in `loading`
  // and `result`.
  void load(window::Context& ctx);
  // Takes the waiting replies: the one of the newest job ends the loading.
  void take_replies();
  // A shown listing whose admission is no longer allowed (and cannot be
  // renewed) becomes the access failure, and the worker is dropped.
  void recheck_admission();
  // The cancel button: abandons the running job.
  void cancel();
  // Takes the search thread's replies, and when the shown listing or the
  // query of the search text changed, stops the search that runs and asks
  // for the new one: at once for an empty query (every row), else from the
  // search thread.
  void follow_search(window::Context& ctx);
  // Whether the rows shown are those of the shown listing and the search
  // text's query.
  bool search_done() const;

  // Draws the page; reports a change of app and a click on refresh.
  CloudActions show(window::Context& ctx, const window::TextureTable& icons);

  // The settings in use.
  std::shared_ptr<const native_auth::Settings> settings() const;
};
