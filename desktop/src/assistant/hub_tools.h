// The tools the hub serves itself when the conversation is about all apps:
// its app inventory, the status of one app and opening an installed app.
// Every object made here has its members in ascending byte order of the keys.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "assistant/agent.h"

namespace assistant {

// The hub's context title.
inline constexpr std::string_view HUB_TITLE = "Tovana Desktop · ศูนย์รวมแอป";

// The refusal of a hub command the hub does not serve. It points to all
// three editors (Film, Photo and Vector), since the bridge serves each of
// them, not to Film alone.
inline constexpr std::string_view HUB_REFUSAL =
    "ผู้ช่วยในศูนย์รวมแอปทำคำสั่งนี้ไม่ได้ เลือก Film, Photo หรือ Vector เพื่อทำงานกับเอกสารที่เปิดอยู่";

// Runs one tool call of the assistant on the hub: "doc_inspect",
// "command_list" or "command_run" over the hub commands "hub.apps.list",
// "hub.apps.status" and "hub.openApp". The result, or a Thai refusal text
// (discovery and launch failures pass their own text on). Blocks while an
// app is being opened.
packages::Result<Json> manager(const ToolCall& call, const std::vector<AppSnapshot>& inventory);
packages::Result<Json> manager(const ToolCall& call, const std::vector<AppSnapshot>& inventory,
                               const platform::LaunchSetup& setup);

// The inventory as the assistant reads it: one object per app, in order.
Json inventory_json(const std::vector<AppSnapshot>& inventory);

// The context the hub sends for itself.
Context manager_context(const std::vector<AppSnapshot>& inventory);

// The call's argument object when it names only `allowed` keys.
packages::Result<Json> tool_args(const ToolCall& call, std::initializer_list<std::string_view> allowed);

// The catalog row named by a command's params {"appId": id}.
packages::Result<catalog::AppSpec> app_id(const Json& params);

}  // namespace assistant
