/*
 * Holds the constant table of suite apps and the lookups over it. A caller gets a row through find
 * or walks APPS, then reads its texts, turns its category into a Thai label, or asks the row for
 * its icon, which is looked up among the embedded pictures by the row's id. Rows are handed out by
 * pointer and their texts are views of string literals, so a caller has nothing to free.
 */
#include "kit/catalog.h"

#include "kit/assets.h"

namespace catalog {

std::string_view label(AppCategory category) {
  switch (category) {
    case AppCategory::Photography: return "ภาพถ่าย";
    case AppCategory::VideoAndMotion: return "วิดีโอและโมชั่น";
    case AppCategory::Audio: return "เสียง";
    case AppCategory::Design: return "ออกแบบ";
    case AppCategory::Documents: return "เอกสาร";
    case AppCategory::ThreeDAndCad: return "สามมิติและ CAD";
  }
  // Reached only by a value that is none of the enumerators, such as a number cast to the type;
  // the label is then empty. With no default case, compilers can warn when a new category is left
  // out above.
  return {};
}

// The id is the key for find, for the icon and for the accent colour, so it must stay unique. The
// count 16 is repeated in the header; a larger count with no added row would still compile and
// leave a blank row with an empty id at the end.
const std::array<AppSpec, 16> APPS = {{
    {"photo", "Tovana Photo", "ภาพถ่าย รีทัช และงานกราฟิก", "photovorn", "3z Photo", AppCategory::Photography},
    {"film", "Tovana Film", "ตัดต่อวิดีโอและคำบรรยาย", "filmvorn", "3z Film", AppCategory::VideoAndMotion},
    {"vector", "Tovana Vector", "วาดเวกเตอร์และออกแบบโลโก้", "vectorvorn", "3z Vector", AppCategory::Design},
    {"light", "Tovana Luma", "ปรับแสง สี และจัดการภาพถ่าย", "lightvorn", "3z Light", AppCategory::Photography},
    {"motion", "Tovana Motion", "โมชั่นกราฟิกและเอฟเฟ็กต์", "effectvorn", "3z Motion", AppCategory::VideoAndMotion},
    {"audio", "Tovana Sound", "บันทึก ตัดต่อ และมิกซ์เสียง", "soundvorn", "3z Audio", AppCategory::Audio},
    {"design", "Tovana Layout", "จัดหน้าและงานสิ่งพิมพ์", "designvorn", "3z Design", AppCategory::Design},
    {"pdf", "Tovana Folio", "เอกสาร PDF และแบบฟอร์ม", "pdfvorn", "3z PDF", AppCategory::Documents},
    {"fig", "Tovana Frame", "ออกแบบหน้าจอและต้นแบบ", "figvorn", "3z Fig", AppCategory::Design},
    {"texture", "Tovana Coat", "ระบายพื้นผิวโมเดลสามมิติ", "texturevorn", "3z Texture", AppCategory::ThreeDAndCad},
    {"material", "Tovana Matter", "ออกแบบวัสดุสามมิติ", "materialvorn", "3z Material", AppCategory::ThreeDAndCad},
    {"word", "Tovana Write", "เอกสารและงานเขียน", "wordvorn", "3z Word", AppCategory::Documents},
    {"deck", "Tovana Deck", "งานนำเสนอ", "deckvorn", "3z Deck", AppCategory::Documents},
    {"cad", "Tovana Draft", "เขียนแบบและออกแบบ CAD", "cadvorn", "3z CAD", AppCategory::ThreeDAndCad},
    {"grid", "Tovana Grid", "ตารางคำนวณ", "gridvorn", "3z Grid", AppCategory::Documents},
    {"anything", "Tovana Forge", "งานสร้างสรรค์ด้วย AI", "vorn-anything", "3z Vorn", AppCategory::Design},
}};

std::span<const std::uint8_t> AppSpec::icon() const { return assets::app_icon(id); }

const AppSpec* find(std::string_view id) {
  for (const AppSpec& app : APPS) {
    // The comparison is exact, case included: "photo" finds the first row, "Photo" gives null, so
    // callers must test the result.
    if (app.id == id) return &app;
  }
  return nullptr;
}

}  // namespace catalog
