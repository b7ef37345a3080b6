/*
 * Collects a record of each noted widget during a frame and answers lookups on the last finished
 * one. The static record calls write to the calling thread's active recorder and do nothing
 * without one; end_frame then publishes the list that find and find_all read, so a widget cannot
 * be found before its frame has ended.
 */
#include "window/recorder.h"

#include <imgui_internal.h>

namespace window {
namespace {
thread_local Recorder* active_recorder = nullptr;
}

std::string_view visible_label(std::string_view label) {
  const std::size_t cut = label.find("##");
  return cut == std::string_view::npos ? label : label.substr(0, cut);
}

Recorder* Recorder::active() { return active_recorder; }
void Recorder::set_active(Recorder* recorder) { active_recorder = recorder; }

void Recorder::record(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max, ImU32 text_colour,
                      ImU32 fill_colour) {
  Recorder* r = active_recorder;
  if (r == nullptr) return;
  WidgetRecord w;
  w.kind.assign(kind);
  w.label.assign(visible_label(label));
  w.min = min;
  w.max = max;
  w.text_colour = text_colour;
  w.fill_colour = fill_colour;
  if (GImGui != nullptr) {
    ImGuiContext& g = *GImGui;
    w.enabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    // A disabled widget counts as not hovered, even with the mouse inside its rectangle.
    w.hovered = ImGui::IsMouseHoveringRect(min, max) && w.enabled;
  }
  r->current_.push_back(std::move(w));
}

void Recorder::record_last_item(std::string_view kind, std::string_view label, ImU32 fill_colour) {
  if (active_recorder == nullptr) return;
  ImGuiContext& g = *GImGui;
  WidgetRecord* before = nullptr;
  record(kind, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(ImGuiCol_Text),
         fill_colour);
  // record() has just appended this entry, with enabled and hovered worked out from the current
  // flags and the bare rectangle. Both are replaced by what ImGui kept for the last item itself.
  before = &active_recorder->current_.back();
  before->enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  before->hovered = ImGui::IsItemHovered();
}

void Recorder::begin_frame() { current_.clear(); }
// Swapping publishes the list without copying it. Pointers that find or find_all returned earlier
// are invalid after this.
void Recorder::end_frame() { last_.swap(current_); current_.clear(); }

const WidgetRecord* Recorder::find(std::string_view label, std::string_view kind) const {
  for (const WidgetRecord& w : last_)
    if (w.label == label && (kind.empty() || w.kind == kind)) return &w;
  return nullptr;
}

std::vector<const WidgetRecord*> Recorder::find_all(std::string_view label, std::string_view kind) const {
  std::vector<const WidgetRecord*> out;
  for (const WidgetRecord& w : last_)
    if (w.label == label && (kind.empty() || w.kind == kind)) out.push_back(&w);
  return out;
}

}  // namespace window
