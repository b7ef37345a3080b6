/*
 * Holds the Assistant page's per-target texts as constant tables and looks entries up by target
 * number. A number either goes through index(), which keeps it within the four rows, or is
 * compared with fixed values where one text serves several targets. Notes, headlines and
 * explanations come back as a bilingual Pair, so the caller picks the language; the suggestions
 * take the language as a second table index. Nothing here changes at run time, so the calls need
 * no order and the returned views stay valid while the program runs.
 */
#include "assistant/chat_texts.h"

#include <algorithm>

namespace assistant::page_texts {
namespace {

// Rows follow the target number, 0 for the hub up to 3 for Vector. HEADLINES and SUGGESTIONS use
// the same order, so adding or moving a target means changing each table and the limit in index().
constexpr std::array<std::string_view, 4> WORDS = {"Tovana", "Film", "Photo", "Vector"};

constexpr Pair ALL_APPS_NOTE{"All apps", "ทุกแอป"};
constexpr Pair DOCUMENT_NOTE{"Open document", "งานที่เปิดอยู่"};
// The hub's row states the number of apps as plain text, and so do the hub's suggestions below; a
// new count has to be entered in both tables and both languages.
constexpr std::array<Pair, 4> HEADLINES = {{
    {"Find and open 16 apps", "ค้นหาและเปิด 16 แอป"},
    {"Inspect and edit a project", "อ่านและแก้ไขโปรเจกต์"},
    {"Layers and image adjustments", "เลเยอร์และการปรับภาพ"},
    {"Objects, shapes, and arrangement", "วัตถุ รูปทรง และการจัดวาง"},
}};
constexpr Pair HUB_EXPLANATION{"Choose a tool, check its installation, and launch installed apps.",
                               "ช่วยเลือกเครื่องมือ ดูสถานะแอป และเปิดแอปที่ติดตั้งแล้ว"};
// Shared by the three editors, so the wording must not name one of them.
constexpr Pair EDITOR_EXPLANATION{"The assistant checks the open document and its context when you send a request.",
                                  "ระบบจะอ่านบริบทและตรวจงานที่เปิดอยู่เมื่อคุณส่งคำขอ"};
// The number is part of the text and is not computed, so both languages have to be edited when the
// set of commands changes.
constexpr Pair PHOTO_COMMANDS{"29 reviewed commands; availability depends on the document and selection.",
                              "ตรวจสอบคำสั่งได้ 29 รายการ การใช้งานขึ้นกับเอกสารและสิ่งที่เลือก"};
constexpr Pair VECTOR_COMMANDS{"34 reviewed commands; availability depends on the document and selection.",
                               "ตรวจสอบคำสั่งได้ 34 รายการ การใช้งานขึ้นกับเอกสารและสิ่งที่เลือก"};

using Four = std::array<Suggestion, 4>;

// [target][0 English, 1 Thai]
constexpr std::array<std::array<Four, 2>, 4> SUGGESTIONS = {{
    {{
        {{{"Find the right tool", "Match a creative task to an app",
           "Help me choose the right Tovana app for my creative work. Ask what you need to know first."},
          {"Open Film", "Continue your video editing work", "Open Tovana Film for me."},
          {"Explore the apps", "See what each app can do",
           "Explain all 16 Tovana apps in simple terms, grouped by the work they support."},
          {"Check my apps", "See what is installed on this device", "Which Tovana apps are installed on this device?"}}},
        {{{"เลือกเครื่องมือให้งาน", "บอกงานที่ทำ แล้วหาแอปที่เหมาะ",
           "ฉันต้องการทำงานสร้างสรรค์ ช่วยถามสิ่งที่จำเป็นแล้วแนะนำโปรแกรม Tovana ที่เหมาะให้หน่อย"},
          {"เปิด Film", "ไปต่อกับงานตัดต่อวิดีโอ", "เปิด Tovana Film ให้ฉัน"},
          {"สำรวจทุกโปรแกรม", "ดูว่าแต่ละแอปช่วยทำอะไรได้",
           "สรุปโปรแกรม Tovana ทั้ง 16 ตัวแบบเข้าใจง่าย และจัดกลุ่มตามงานที่ทำได้"},
          {"ดูสถานะแอป", "ตรวจโปรแกรมที่ติดตั้งในเครื่อง", "มีโปรแกรม Tovana อะไรติดตั้งในเครื่องนี้แล้วบ้าง"}}},
    }},
    {{
        {{{"Explore this project", "Read the context before making changes",
           "Inspect and summarize my open Film project without making any changes."},
          {"Organize with a bin", "Create a place for your project assets",
           "Create a bin named New work in my open Film project."},
          {"Available actions", "Discover real commands from the editor",
           "Which commands can you use in my current Film project? Group them into a clear overview."},
          {"Plan the next steps", "Turn your goal into an editing workflow",
           "Inspect my open Film project, then ask about my goal and help plan the next steps without changing "
           "anything yet."}}},
        {{{"สำรวจโปรเจกต์นี้", "อ่านบริบทก่อนเริ่มทำงาน",
           "ช่วยอ่านและสรุปโปรเจกต์ Film ที่ฉันเปิดอยู่ตอนนี้ โดยยังไม่เปลี่ยนงาน"},
          {"สร้างถาดจัดระเบียบ", "ตั้ง Bin สำหรับเก็บงานให้หาเจอง่าย", "สร้าง Bin ชื่อ งานใหม่ ในโปรเจกต์ Film ที่เปิดอยู่"},
          {"ดูคำสั่งที่ใช้ได้", "สำรวจความสามารถจากแอปจริง",
           "โปรเจกต์ Film นี้มีคำสั่งอะไรที่คุณใช้งานได้ตอนนี้บ้าง ช่วยจัดกลุ่มให้อ่านง่าย"},
          {"ช่วยวางขั้นตอนทำงาน", "คุยเป้าหมายและวางลำดับงาน",
           "ช่วยอ่านโปรเจกต์ Film ที่เปิดอยู่ แล้วถามเป้าหมายของฉันเพื่อวางขั้นตอนทำงาน โดยยังไม่เปลี่ยนงาน"}}},
    }},
    {{
        {{{"Organize layers", "Create a named layer group",
           "Create a layer group named Heading in the open Photo document."},
          {"Adjust opacity", "Set the selected layer to 50%", "Set the selected layer's opacity in Photo to 50%."},
          {"Rotate the image", "Turn the document 90 degrees clockwise",
           "Rotate the open Photo image 90 degrees clockwise."},
          {"Explore this document", "Inspect layers and available commands",
           "Inspect my open Photo document and selection, then explain which edits you can perform without changing "
           "anything yet."}}},
        {{{"สร้างกลุ่มเลเยอร์", "จัดระเบียบงานโดยตั้งชื่อกลุ่ม", "สร้างกลุ่มเลเยอร์ชื่อ หัวข้อ ในเอกสาร Photo ที่เปิดอยู่"},
          {"ปรับความทึบ", "เปลี่ยนเลเยอร์ที่เลือกเป็น 50%", "ปรับความทึบของเลเยอร์ที่เลือกใน Photo เป็น 50%"},
          {"หมุนภาพ", "หมุนเอกสาร 90 องศาตามเข็ม", "หมุนภาพใน Photo ที่เปิดอยู่ 90 องศาตามเข็มนาฬิกา"},
          {"สำรวจเลเยอร์", "อ่านงานและคำสั่งที่ใช้ได้จริง",
           "อ่านเอกสาร Photo และสิ่งที่เลือกอยู่ แล้วบอกว่าคุณช่วยแก้ไขอะไรได้บ้าง โดยยังไม่เปลี่ยนงาน"}}},
    }},
    {{
        {{{"Draw a shape", "Create a rectangle with exact dimensions",
           "Draw a rectangle 200 wide and 100 high at position 0, 0 in the open Vector document."},
          {"Change the fill", "Give selected objects a blue fill",
           "Change the fill of the selected Vector objects to blue."},
          {"Align to the center", "Align the objects you have selected",
           "Align the selected Vector objects to the center."},
          {"Group the selection", "Keep selected objects together", "Group the selected objects in Vector."}}},
        {{{"วาดรูปทรง", "สร้างสี่เหลี่ยมด้วยขนาดที่กำหนด",
           "วาดสี่เหลี่ยมกว้าง 200 สูง 100 ที่ตำแหน่ง 0, 0 ในเอกสาร Vector ที่เปิดอยู่"},
          {"เปลี่ยนสีวัตถุ", "เติมสีฟ้าให้สิ่งที่เลือก", "เปลี่ยนสีเติมของวัตถุที่เลือกใน Vector เป็นสีฟ้า"},
          {"จัดให้อยู่กึ่งกลาง", "จัดตำแหน่งวัตถุที่เลือก", "จัดวัตถุที่เลือกใน Vector ให้อยู่กึ่งกลาง"},
          {"รวมวัตถุเป็นกลุ่ม", "จัดสิ่งที่เลือกให้อยู่ด้วยกัน", "รวมวัตถุที่เลือกใน Vector เป็นกลุ่มเดียวกัน"}}},
    }},
}};

// Clamps instead of failing: 2 stays 2, while 7 becomes 3 and reads Vector's row rather than
// memory past the table. The explicit template argument widens the 8-bit target so that both
// operands of min have one type.
std::size_t index(std::uint8_t target) { return std::min<std::size_t>(target, 3); }

}  // namespace

std::string_view display_word(std::uint8_t target) { return WORDS[index(target)]; }
// Only 0 is special here, so no clamp is needed; a number above 3 gets the editors' note.
Pair picker_note(std::uint8_t target) { return target == 0 ? ALL_APPS_NOTE : DOCUMENT_NOTE; }
Pair headline(std::uint8_t target) { return HEADLINES[index(target)]; }
Pair explanation(std::uint8_t target) { return target == 0 ? HUB_EXPLANATION : EDITOR_EXPLANATION; }

// Compares exact numbers and does not clamp, unlike headline(): for target 7 the headline is
// Vector's but this note is empty.
Pair command_note(std::uint8_t target) {
  if (target == 2) return PHOTO_COMMANDS;
  if (target == 3) return VECTOR_COMMANDS;
  // A default Pair holds two empty views, so the result is empty in either language and a caller
  // can test it with empty().
  return {};
}

// Returns a reference into the constant table, so nothing is copied and a caller may keep the
// reference.
const std::array<Suggestion, 4>& suggestions(std::uint8_t target, bool english) {
  // Thai is the second column: target 1 with english false reads SUGGESTIONS[1][1], Film's four
  // Thai tasks.
  return SUGGESTIONS[index(target)][english ? 0 : 1];
}

}  // namespace assistant::page_texts
