// Every fixed text of the Assistant page, in English and Thai, and the
// suggested tasks of each target.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace assistant::page_texts {

// One text in the page's two languages.
struct Pair {
  // Both members are views and own nothing. The pairs in this header point at string literals,
  // which outlive every use; a Pair built from a temporary string would be left dangling.
  std::string_view en;
  std::string_view th;
  // The language is chosen at each call, not stored, so a page that draws with TITLE(english)
  // follows a language switch at its next draw.
  constexpr std::string_view operator()(bool english) const { return english ? en : th; }
};

// The conversation.
inline constexpr Pair TITLE{"Tovana Assistant", "ผู้ช่วย Tovana"};
inline constexpr Pair SUBTITLE{"From an idea to the work in front of you", "จากไอเดีย สู่สิ่งที่คุณกำลังสร้าง"};
inline constexpr Pair NEW_CHAT{"New chat", "แชตใหม่"};
inline constexpr Pair USER_CAPTION{"YOU", "คุณ"};
inline constexpr Pair FAILURE_CAPTION{"REQUEST INTERRUPTED", "คำขอยังไม่สำเร็จ"};
// A single view and not a Pair, because the caption reads the same in both languages.
inline constexpr std::string_view ANSWER_CAPTION = "TOVANA";
// Heads the collapsed entry that a failed bubble turns into once a retry of it has succeeded; the
// old error text is shown when it is opened.
inline constexpr Pair SUPERSEDED{"Continued successfully · Previous issue", "ดำเนินการต่อสำเร็จ · ดูเหตุขัดข้องก่อนหน้า"};
inline constexpr Pair COPY{"Copy", "คัดลอก"};
inline constexpr Pair COPIED{"Copied", "คัดลอกแล้ว"};
inline constexpr Pair TRY_AGAIN{"Try again", "ลองอีกครั้ง"};
inline constexpr Pair TRY_AGAIN_NOTE{"Continues the same request without repeating completed actions",
                                     "ใช้คำขอเดิมและไม่ทำคำสั่งซ้ำ"};
inline constexpr Pair UNDO{"Undo last edit", "เลิกทำการแก้ไขล่าสุด"};
// Title of the step list while a request runs; DONE_TITLE takes its place afterwards. The number
// of steps is appended when there are some, as in "Working · 2".
inline constexpr Pair WORKING{"Working", "กำลังดำเนินการ"};
inline constexpr Pair DONE_TITLE{"Actions taken", "ขั้นตอนที่ดำเนินการ"};
inline constexpr Pair DONE_BADGE{"Done", "สำเร็จ"};
inline constexpr Pair STATUS_BADGE{"Status", "สถานะ"};
// The page paints this over the composer while the draft is empty; it is never part of the input
// and cannot be sent.
inline constexpr Pair COMPOSER_HINT{"Describe what you want to create or change…", "บอกสิ่งที่อยากสร้างหรือแก้ไข…"};
inline constexpr Pair KEY_HINT{"Enter to send · Shift+Enter for a new line", "Enter ส่ง · Shift+Enter ขึ้นบรรทัดใหม่"};
inline constexpr Pair SEND{"Send", "ส่งคำขอ"};
inline constexpr Pair STOP{"Stop", "หยุด"};
// Appears in the status line when the trimmed message exceeds the limit. The draft stays in the
// composer, so it can be split as the text asks.
inline constexpr Pair TOO_LONG{"This message is too long. Please split it into shorter requests.",
                               "ข้อความยาวเกินไป กรุณาแบ่งเป็นคำขอสั้นลง"};
// Added to the conversation as an ordinary answer, not as a failure, so it carries no failure
// caption and no retry button.
inline constexpr Pair STOPPED{"Request stopped. Actions already completed remain in the editor.",
                              "หยุดคำขอแล้ว ขั้นตอนที่ทำสำเร็จไปแล้วคงอยู่ในแอป"};

// The workspace panel, the strip and the empty state.
inline constexpr Pair PANEL_HEADING{"WORKSPACE", "พื้นที่ทำงาน"};
inline constexpr Pair STRIP_LABEL{"Workspace", "พื้นที่ทำงาน"};
inline constexpr Pair SNAPSHOT_HEADING{"LAST REQUEST SNAPSHOT", "บริบทจากคำขอล่าสุด"};
inline constexpr Pair NOT_INSPECTED{"Not inspected yet", "ยังไม่ได้อ่านบริบท"};
inline constexpr Pair NOT_INSPECTED_NOTE{"Context appears after a request reaches the editor.",
                                         "ข้อมูลจะปรากฏเมื่อส่งคำขอสำเร็จถึงแอป"};
inline constexpr Pair NO_DOCUMENT{"No document is open", "ยังไม่มีเอกสารเปิดอยู่"};
inline constexpr Pair NO_TITLE{"Document title not supplied", "แอปไม่ได้ระบุชื่อเอกสาร"};
inline constexpr Pair UNSAVED_PANEL{"Unsaved changes", "มีการแก้ไขที่ยังไม่บันทึก"};
// Same English as UNSAVED_PANEL but a shorter Thai text, which is why the two are separate
// constants.
inline constexpr Pair UNSAVED_STRIP{"Unsaved changes", "ยังไม่บันทึก"};
inline constexpr Pair SAVED{"No unsaved changes", "ไม่มีการแก้ไขค้าง"};
inline constexpr Pair SELECTED{"Selected:", "เลือกอยู่"};
inline constexpr Pair SNAPSHOT_NOTE{"Captured for the last request, not a live connection status.",
                                    "ข้อมูล ณ คำขอล่าสุด ไม่ใช่สถานะสดของแอป"};
inline constexpr Pair LAST_REQUEST{"Last request", "จากคำขอล่าสุด"};
inline constexpr Pair TASKS_HEADING{"START WITH A TASK", "เริ่มจากสิ่งที่ต้องการทำ"};
inline constexpr std::string_view SERVICE_CAPTION = "DEEPSEEK";
inline constexpr Pair SERVICE_NOTE{
    "An online connection is used for requests. Your editor stays open if the assistant is unavailable.",
    "ใช้การเชื่อมต่อออนไลน์เมื่อส่งคำขอ งานของคุณยังเปิดอยู่ได้หากผู้ช่วยขัดข้อง"};
inline constexpr Pair EMPTY_TITLE{"What would you like to create?", "คุณอยากสร้างอะไร"};
inline constexpr Pair EMPTY_SUBTITLE{
    "Describe your goal. The assistant reads the context and uses commands supported by your app.",
    "บอกเป้าหมายด้วยภาษาของคุณ ผู้ช่วยจะอ่านบริบทและใช้คำสั่งที่แอปรองรับ"};
inline constexpr Pair EMPTY_HINT{"Choose a starting point to edit, or type your own request below.",
                                 "เลือกตัวอย่างเพื่อปรับคำขอ หรือพิมพ์สิ่งที่ต้องการด้านล่าง"};

// The display word of a target (0 the hub, 1 Film, 2 Photo, 3 Vector).
std::string_view display_word(std::uint8_t target);
// Per target: the picker's note, the headline and the explanation.
Pair picker_note(std::uint8_t target);
Pair headline(std::uint8_t target);
// Tells only the hub from the editors, whereas headline() has a text for each target.
Pair explanation(std::uint8_t target);
// The side panel's command note; empty for targets 0 and 1.
Pair command_note(std::uint8_t target);

// One suggested task.
struct Suggestion {
  std::string_view title;
  std::string_view subtitle;
  // The complete request, worded as the employee would write it; title and subtitle merely
  // describe it.
  std::string_view prompt;
};
// The four suggestions of a target in a language, in table order.
const std::array<Suggestion, 4>& suggestions(std::uint8_t target, bool english);

}  // namespace assistant::page_texts
