// The widget recorder: while a recorder is active on this thread (the
// headless harness makes one), every gui:: and widgets:: helper notes what it
// placed, so that tests can find a widget by its label, read its rectangle,
// colours and enabled state, and click it.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace window {

struct WidgetRecord {
  std::string kind;   // "button", "label", "menu", "menu_item", "combo", "selectable", "header", "tooltip",
                      // "checkbox", "input", "link", "progress", "spinner", "frame", "window", ...
  std::string label;  // the text as the caller gave it, without an "##id" part
  ImVec2 min, max;    // screen rectangle
  ImU32 text_colour = 0;
  ImU32 fill_colour = 0;  // the widget's fill (0 when it has none)
  bool enabled = true;
  bool hovered = false;
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

class Recorder {
 public:
  // The recorder of this thread, or nullptr (then recording costs nothing).
  static Recorder* active();
  static void set_active(Recorder* recorder);

  // Notes a widget. `label` may carry an "##id" part; it is cut off.
  static void record(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max, ImU32 text_colour,
                     ImU32 fill_colour = 0);
  // Notes ImGui's last item with the current text colour and enabled state.
  static void record_last_item(std::string_view kind, std::string_view label, ImU32 fill_colour = 0);

  // Starts a new frame's list; the previous frame's list stays readable.
  void begin_frame();
  void end_frame();
  // The widgets of the last complete frame, in drawing order.
  const std::vector<WidgetRecord>& widgets() const { return last_; }
  // The first widget with this label (and kind, when given), or nullptr.
  const WidgetRecord* find(std::string_view label, std::string_view kind = {}) const;
  std::vector<const WidgetRecord*> find_all(std::string_view label, std::string_view kind = {}) const;

 private:
  std::vector<WidgetRecord> current_;
  std::vector<WidgetRecord> last_;
};

// The visible part of an ImGui label ("Open##x" gives "Open").
std::string_view visible_label(std::string_view label);

}  // namespace window
