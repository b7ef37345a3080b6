// The hub's own tools: what the assistant may ask of the hub when the
// conversation is about all apps. The assistant service is outside input:
// every tool name, command id, app id and argument is checked here before
// anything is looked up or opened.
#include "assistant/hub_tools.h"

#include <algorithm>
#include <string>

#include "packages/launch.h"

namespace assistant {

namespace {

// Answers the assistant's tool calls with JSON built from the given inventory, the app catalog and
// a fresh look at the installation. manager chooses the handler by tool name, and command_run then
// chooses by command id. Arguments pass through tool_args first, and the params of a command about
// one app pass through app_id before platform code is reached. A refusal or failure travels up
// through the callers as a Failure, while tool results carry "ok" as true. inventory_json serves
// the inspection, the list command and the hub's context alike.
constexpr std::string_view BAD_ARGUMENTS = "ข้อมูลคำสั่งไม่ถูกต้อง";
constexpr std::string_view EXTRA_ARGUMENT = "คำสั่งมีข้อมูลที่ไม่อนุญาต";
constexpr std::string_view NEED_APP_NAME = "ต้องระบุชื่อแอป";
constexpr std::string_view ONLY_APP_ID = "ระบุได้เฉพาะรหัสแอป Tovana";
constexpr std::string_view NEED_APP_ID = "ต้องระบุรหัสแอป";
constexpr std::string_view UNKNOWN_APP = "ไม่พบแอปนี้ใน Tovana";
constexpr std::string_view FILTER_NOT_TEXT = "ตัวกรองต้องเป็นข้อความ";
constexpr std::string_view ENABLED_ONLY_NOT_BOOL = "enabled_only ต้องเป็น boolean";
constexpr std::string_view NO_COMMAND = "ไม่พบคำสั่ง";
constexpr std::string_view NO_PARAMS = "ไม่พบข้อมูลคำสั่ง";
constexpr std::string_view NOT_INSTALLED = "ยังไม่ได้ติดตั้ง ";
constexpr std::string_view UNKNOWN_TOOL = "ไม่รองรับเครื่องมือนี้";
// Tells the assistant that the request was handed over, that readiness is unconfirmed and that no
// document was edited, in line with the false flags set in open_app.
constexpr std::string_view LAUNCH_MESSAGE =
    "ส่งคำขอเปิดแอปให้ระบบแล้ว ยังไม่ได้ยืนยันว่าหน้าโปรแกรมพร้อมใช้งาน และไม่ได้แก้ไขเอกสาร";
// The editor bridge serves Film, Photo and Vector alike, so the texts that
// tell the assistant where documents can be edited name all three editors
// (here, in the refusal HUB_REFUSAL and in an editor's status in
// app_status), never Film alone: naming one would steer the assistant away
// from the other two editors the employee can pick.
constexpr std::string_view EDITING =
    "Only a connected Film, Photo or Vector peer can edit its actual open document; other apps support launch only.";
// The status of an app without an editor bridge, used by both inventory_json and app_status so
// that they agree.
constexpr std::string_view LAUNCH_ONLY = "unavailable; launch only";
constexpr std::string_view INVENTORY_BRIDGE = "requires a verified same-account editor peer";
constexpr std::string_view SCOPE = "app inventory and launch only; no editor document";

Json text(std::string_view s) { return Json(std::string(s)); }

packages::Failure refuse(std::string_view s) { return packages::fail(std::string(s)); }

// The editor targets; every other app can only be opened.
bool editor(std::string_view app_id) {
  // Leaves out the first entry of TARGETS, so the target that is no editor has to stay in first
  // place.
  return std::any_of(TARGETS.begin() + 1, TARGETS.end(), [&](const Target& t) { return t.app_key == app_id; });
}

// Changes A to Z only. The bytes of Thai text in UTF-8 lie outside that range and stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// New members belong at their sorted place among these assignments, to keep the key order that the
// header promises.
Json command(std::string_view id, std::string_view label, std::string_view params) {
  Json c = Json::object();
  c["enabled"] = true;
  c["id"] = text(id);
  c["label"] = text(label);
  c["params"] = text(params);
  return c;
}

// What command_list offers. The ids must match the names compared in command_run: an id added only
// here would be listed and then refused with HUB_REFUSAL.
std::vector<Json> commands() {
  return {
      command("hub.apps.list", "ดูรายการแอป Tovana", "{}"),
      command("hub.apps.status", "ดูสถานะแอป", "{\"appId\":\"one of the compiled app IDs\"}"),
      command("hub.openApp", "ส่งคำขอเปิดแอปที่ติดตั้งแล้ว",
              "{\"appId\":\"one of the compiled app IDs\"}; launch request only, not editor-ready or edit success"),
  };
}

// A missing member and one that is not a string both give an empty string, so callers need no type
// check.
std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string(it->get_ref<const Json::string_t&>()) : std::string();
}

// Both arguments may be left out. Without a filter, or with an empty one, all commands are kept.
packages::Result<Json> command_list(const ToolCall& call) {
  packages::Result<Json> args = tool_args(call, {"filter", "enabled_only"});
  if (!args) return args;
  std::string filter;
  if (auto it = args.value().find("filter"); it != args.value().end()) {
    if (!it->is_string()) return refuse(FILTER_NOT_TEXT);
    filter = ascii_lower(std::string(it->get_ref<const Json::string_t&>()));
  }
  // Only the type is checked. Each command is built with "enabled" set to true, so either value
  // leaves the same list.
  if (auto it = args.value().find("enabled_only"); it != args.value().end() && !it->is_boolean()) {
    return refuse(ENABLED_ONLY_NOT_BOOL);
  }
  Json kept = Json::array();
  for (Json& c : commands()) {
    // Ids contain capitals, so both sides are lowered: the filter "OPENAPP" becomes "openapp" and
    // is found in "hub.openapp".
    if (filter.empty() || ascii_lower(member_text(c, "id")).find(filter) != std::string::npos ||
        member_text(c, "label").find(filter) != std::string::npos) {
      kept.push_back(std::move(c));
    }
  }
  Json result = Json::object();
  result["commands"] = std::move(kept);
  result["ok"] = true;
  return result;
}

// The catalog row named by `params` and its installation as found now.
struct Found {
  catalog::AppSpec row;
  // Empty when the app is known but not installed. A failed discovery is an error of find_app
  // instead.
  std::optional<platform::InstalledApp> installed;
};

// The id is resolved to a catalog row first, so discovery never runs on text taken straight from
// the call.
packages::Result<Found> find_app(const Json& params, const platform::LaunchSetup& setup) {
  packages::Result<catalog::AppSpec> app = app_id(params);
  if (!app) return packages::fail(app.error());
  auto found = platform::discover(app.value(), setup.folders);
  if (!found) return packages::fail(found.error());
  return Found{app.value(), std::move(found.value())};
}

packages::Result<Json> open_app(const Json& params, const platform::LaunchSetup& setup) {
  packages::Result<Found> found = find_app(params, setup);
  if (!found) return packages::fail(found.error());
  const catalog::AppSpec& row = found.value().row;
  // Launching needs an installation, so here its absence is a refusal that ends with the app's
  // name.
  if (!found.value().installed) return packages::fail(std::string(NOT_INSTALLED) + std::string(row.name));
  packages::Status launched = platform::launch(row, *found.value().installed, setup);
  if (!launched) return packages::fail(launched.error());
  Json result = Json::object();
  result["appId"] = text(row.id);
  // Fixed values: a successful launch call shows only that the request was made, not that the
  // editor is ready.
  result["editorReady"] = false;
  result["edited"] = false;
  result["launchRequested"] = true;
  result["message"] = text(LAUNCH_MESSAGE);
  result["ok"] = true;
  return result;
}

// Unlike open_app, this treats an app that is not installed as a normal answer, with "installed"
// false and "version" null.
packages::Result<Json> app_status(const Json& params, const platform::LaunchSetup& setup) {
  packages::Result<Found> found = find_app(params, setup);
  if (!found) return packages::fail(found.error());
  const catalog::AppSpec& row = found.value().row;
  const std::optional<platform::InstalledApp>& installed = found.value().installed;
  Json result = Json::object();
  result["appId"] = text(row.id);
  // The default, which the loop below replaces when the row belongs to an editor target.
  result["editorBridge"] = text(LAUNCH_ONLY);
  // Each of the three editors names itself: all of them are bridge peers.
  for (const Target& t : TARGETS) {
    if (t.number != 0 && t.app_key == row.id) result["editorBridge"] = "requires a verified connected " + std::string(t.word) + " peer";
  }
  result["installed"] = installed.has_value();
  result["ok"] = true;
  result["version"] = installed ? text(installed->version) : Json(nullptr);
  return result;
}

// Both "id" and "params" are required here, since tool_args only rejects keys that are not allowed
// and lets missing ones pass.
packages::Result<Json> command_run(const ToolCall& call, const std::vector<AppSnapshot>& inventory,
                                   const platform::LaunchSetup& setup) {
  packages::Result<Json> args = tool_args(call, {"id", "params"});
  if (!args) return args;
  const Json& a = args.value();
  auto id = a.find("id");
  if (id == a.end() || !id->is_string()) return refuse(NO_COMMAND);
  auto params = a.find("params");
  if (params == a.end()) return refuse(NO_PARAMS);
  // A view into the string held by args, which outlives every use of it below.
  const std::string_view name = id->get_ref<const Json::string_t&>();
  // The params go on unchecked; app_id tests their type and content in both handlers.
  if (name == "hub.openApp") return open_app(*params, setup);
  if (name == "hub.apps.status") return app_status(*params, setup);
  // The list takes no parameters, so params must be an empty object; {"x":1} falls through to the
  // refusal. The answer is the caller's inventory, not a new discovery as in app_status.
  if (name == "hub.apps.list" && params->is_object() && params->empty()) {
    Json result = Json::object();
    result["apps"] = inventory_json(inventory);
    result["ok"] = true;
    return result;
  }
  return refuse(HUB_REFUSAL);
}

}  // namespace

// Takes the folders and launch settings from the running system; the other overload gets them from
// its caller.
packages::Result<Json> manager(const ToolCall& call, const std::vector<AppSnapshot>& inventory) {
  return manager(call, inventory, platform::LaunchSetup::from_world());
}

packages::Result<Json> manager(const ToolCall& call, const std::vector<AppSnapshot>& inventory,
                               const platform::LaunchSetup& setup) {
  if (call.name == native_auth::scoped::action::kToolDocInspect) {
    // With an empty allowed list any argument at all is refused, while {} passes.
    packages::Result<Json> args = tool_args(call, {});
    if (!args) return args;
    Json result = Json::object();
    // The hub has no document of its own; the explicit null says so, and "editing" names where one
    // can be edited.
    result["activeDocument"] = nullptr;
    result["apps"] = inventory_json(inventory);
    result["editing"] = text(EDITING);
    result["ok"] = true;
    result["scope"] = "desktop";
    return result;
  }
  if (call.name == native_auth::scoped::action::kToolCommandList) return command_list(call);
  if (call.name == native_auth::scoped::action::kToolCommandRun) return command_run(call, inventory, setup);
  return refuse(UNKNOWN_TOOL);
}

// Keeps the order of the inventory and repeats an app that occurs twice. An empty inventory gives
// an empty array, not null.
Json inventory_json(const std::vector<AppSnapshot>& inventory) {
  Json apps = Json::array();
  for (const AppSnapshot& s : inventory) {
    Json e = Json::object();
    e["category"] = text(catalog::label(s.app.category));
    e["description"] = text(s.app.description);
    e["editorBridge"] = text(editor(s.app.id) ? INVENTORY_BRIDGE : LAUNCH_ONLY);
    e["id"] = text(s.app.id);
    e["installed"] = s.installed.has_value();
    e["name"] = text(s.app.name);
    // The key is present for every app, with null when it is not installed.
    e["version"] = s.installed ? text(s.installed->version) : Json(nullptr);
    apps.push_back(std::move(e));
  }
  return apps;
}

// Fills only the title and the selection; the other members of Context keep their defaults.
Context manager_context(const std::vector<AppSnapshot>& inventory) {
  Context context;
  context.title = std::string(HUB_TITLE);
  Json selection = Json::object();
  selection["apps"] = inventory_json(inventory);
  selection["scope"] = text(SCOPE);
  context.selection = std::move(selection);
  return context;
}

// Checks the shape and the key names, not the value types, which each caller tests. For the
// allowed keys "id" and "params", {"id":1} passes and {"id":1,"x":2} is refused. Success returns a
// copy of the arguments.
packages::Result<Json> tool_args(const ToolCall& call, std::initializer_list<std::string_view> allowed) {
  if (!call.arguments.is_object()) return refuse(BAD_ARGUMENTS);
  for (const auto& [key, value] : call.arguments.items()) {
    const std::string_view k(key.data(), key.size());
    if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return refuse(EXTRA_ARGUMENT);
  }
  return call.arguments;
}

packages::Result<catalog::AppSpec> app_id(const Json& params) {
  if (!params.is_object()) return refuse(NEED_APP_NAME);
  // Counted before the lookup, so the refusal tells the cases apart: {"appId":"a","x":1} fails
  // here, {"x":1} fails below for lack of an id.
  if (params.size() != 1) return refuse(ONLY_APP_ID);
  auto it = params.find("appId");
  if (it == params.end() || !it->is_string()) return refuse(NEED_APP_ID);
  const catalog::AppSpec* row = catalog::find(std::string_view(it->get_ref<const Json::string_t&>()));
  // The id must match a catalog entry; one that is not listed stops here, whether or not such a
  // program is installed.
  if (!row) return refuse(UNKNOWN_APP);
  return *row;
}

}  // namespace assistant
