/*
 * Turns the embedded JSON configuration into an AppContext, keeps one process-wide current
 * context, and decides whether a window may run a shell command. generate_app_context parses the
 * whole document first. It then reads identity, windows, updater, package and permission sections
 * into the context, checking as it goes. Any parse failure, missing required key, wrong type or
 * failed check becomes an Err rather than an exception. build_app_context feeds it the
 * executable's embedded table. set_current_app_context publishes the result, which
 * current_app_context then hands to readers on any thread.
 */
#include "core/app_context.h"

#include <algorithm>
#include <atomic>
#include <regex>

namespace tav {
namespace {

using json = nlohmann::json;

// A key that is absent or holds JSON null yields `fallback`; a present value of the wrong type
// makes get<T> throw, which generate_app_context turns into an Err.
template <class T>
T get_or(const json& obj, const char* key, T fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// "label" is the only required key; a missing one throws. The other fields fall back to the
// defaults WindowConfig itself declares.
WindowConfig read_window(const json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.url = get_or<std::string>(w, "url", "index.html");
  c.title = get_or<std::string>(w, "title", "");
  c.width = get_or<double>(w, "width", c.width);
  c.height = get_or<double>(w, "height", c.height);
  struct Flag {
    const char* key;
    bool WindowConfig::*field;
  };
  // Maps each camelCase config key to its bool member, so one loop reads all flags; a new flag
  // needs one row here.
  static const Flag flags[] = {
      {"create", &WindowConfig::create},
      {"center", &WindowConfig::center},
      {"focus", &WindowConfig::focus},
      {"visible", &WindowConfig::visible},
      {"transparent", &WindowConfig::transparent},
      {"decorations", &WindowConfig::decorations},
      {"shadow", &WindowConfig::shadow},
      {"skipTaskbar", &WindowConfig::skip_taskbar},
      {"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces},
      {"alwaysOnTop", &WindowConfig::always_on_top},
      {"resizable", &WindowConfig::resizable},
      {"maximizable", &WindowConfig::maximizable},
      {"minimizable", &WindowConfig::minimizable},
      {"closable", &WindowConfig::closable},
      {"focusable", &WindowConfig::focusable},
      {"dragDropEnabled", &WindowConfig::drag_drop_enabled},
      {"fullscreen", &WindowConfig::fullscreen},
      {"maximized", &WindowConfig::maximized},
      {"alwaysOnBottom", &WindowConfig::always_on_bottom},
      {"contentProtected", &WindowConfig::content_protected},
      {"incognito", &WindowConfig::incognito},
      {"useHttpsScheme", &WindowConfig::use_https_scheme},
      {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled},
      {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled},
      {"hiddenTitle", &WindowConfig::hidden_title},
      {"acceptFirstMouse", &WindowConfig::accept_first_mouse},
      {"noRedirectionBitmap", &WindowConfig::no_redirection_bitmap},
      {"allowLinkPreview", &WindowConfig::allow_link_preview},
      {"generalAutofillEnabled", &WindowConfig::general_autofill_enabled},
  };
  // Each flag passes its current default as the fallback, so an absent key leaves the member's
  // initializer untouched.
  for (const auto& f : flags) c.*(f.field) = get_or<bool>(w, f.key, c.*(f.field));
  return c;
}

// Strict semantic version: "1.2.3", "1.2.3-beta.1" and "1.0.0+build.5" match; "01.2.3", "1.2" and
// "v1.2.3" do not.
bool is_semver(const std::string& v) {
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  return std::regex_match(v, re);
}

// Lock-free read path for current_app_context; g_context_owner is the shared_ptr that keeps the
// pointed-to context alive.
std::atomic<const AppContext*> g_context{nullptr};
std::shared_ptr<const AppContext> g_context_owner;

}  // namespace

// Linear scan; with two windows under the same label, the first one listed wins. Null when none
// matches.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppContext> generate_app_context(const EmbeddedContent& content) {
  // The JSON library reports through exceptions; they end here, as errors.
  json cfg;
  // The parse runs separately so a malformed document gets its own error text, distinct from the
  // structural errors below.
  try {
    cfg = json::parse(content.config_json);
  } catch (const std::exception& e) {
    return Err(std::string("the application configuration is not valid JSON: ") + e.what());
  }
  AppContext ctx;
  try {
    // Identity and build settings.
    ctx.product_name = cfg.at("productName").get<std::string>();
    ctx.version = cfg.at("version").get<std::string>();
    ctx.identifier = cfg.at("identifier").get<std::string>();
    // The version is read before it is checked, so a non-string version fails as a type error and
    // a badly formed one fails here.
    if (!is_semver(ctx.version)) return Err("the version is not a semantic version");
    if (auto b = cfg.find("build"); b != cfg.end())
      ctx.frontend_dist = get_or<std::string>(*b, "frontendDist", "");
    if (auto b = cfg.find("bundle"); b != cfg.end())
      ctx.bundle_icons = get_or<std::vector<std::string>>(*b, "icon", {});

    // Windows.
    const json& app = cfg.at("app");
    // When the key is absent, withGlobalBridge defaults to true.
    ctx.global_bridge = get_or<bool>(app, "withGlobalBridge", true);
    for (const auto& w : app.at("windows")) ctx.windows.push_back(read_window(w));

    // Updater plugin.
    if (auto p = cfg.find("plugins"); p != cfg.end()) {
      if (auto u = p->find("updater"); u != p->end()) {
        ctx.updater.endpoints = get_or<std::vector<std::string>>(*u, "endpoints", {});
        ctx.updater.pubkey = get_or<std::string>(*u, "pubkey", "");
        if (auto win = u->find("windows"); win != u->end())
          ctx.updater.install_mode = get_or<std::string>(*win, "installMode", "passive");
        for (const auto& e : ctx.updater.endpoints)
          if (e.rfind("https://", 0) != 0)
            return Err("The configured updater endpoint must use a secure protocol like `https`.");
      }
    }

    // Package information.
    ctx.package.name = ctx.product_name;
    ctx.package.version = ctx.version;
    if (auto p = cfg.find("package"); p != cfg.end()) {
      ctx.package.package_name = get_or<std::string>(*p, "name", "");
      ctx.package.description = get_or<std::string>(*p, "description", "");
      ctx.package.authors = get_or<std::vector<std::string>>(*p, "authors", {});
    }

    // Permission grants.
    if (auto perms = cfg.find("permissions"); perms != cfg.end()) {
      for (const auto& g : *perms) {
        PermissionGrant grant;
        grant.identifier = get_or<std::string>(g, "identifier", "");
        grant.windows = get_or<std::vector<std::string>>(g, "windows", {});
        // A grant applies only to local requests unless "local": false is given.
        grant.local = get_or<bool>(g, "local", true);
        for (const auto& a : get_or<std::vector<std::string>>(g, "allow", {})) grant.allow.insert(a);
        for (const auto& d : get_or<std::vector<std::string>>(g, "deny", {})) grant.deny.insert(d);
        ctx.permissions.push_back(std::move(grant));
      }
    }
  } catch (const std::exception& e) {
    // The JSON library's readers throw on a missing key or a wrong type.
    return Err(std::string("the application configuration is invalid: ") + e.what());
  }

  ctx.content = content;
  // Copies exactly script_hash_count entries from the embedded table's hash array.
  for (std::size_t i = 0; i < content.script_hash_count; ++i)
    ctx.script_hashes.emplace_back(content.script_hashes[i]);
  return ctx;
}

// The executable's generated content table defines the real one; programs
// without it (the unit tests) get an empty table.
__attribute__((weak)) const EmbeddedContent& embedded_content() {
  // A value-initialized table stands in for the generated one.
  static const EmbeddedContent empty{};
  return empty;
}

Result<AppContext> build_app_context() { return generate_app_context(embedded_content()); }

const AppContext* current_app_context() { return g_context.load(); }

// The owner is replaced before the raw pointer is republished.
void set_current_app_context(std::shared_ptr<const AppContext> context) {
  g_context_owner = std::move(context);
  g_context.store(g_context_owner.get());
}

// Scans every grant that lists `label` and is applicable to the request's locality. A deny for
// `key` in any such grant wins, whatever its position. An allow counts only if no deny is met.
// Example: grants [{windows:["pet"], allow:{k}}, {windows:["pet"], deny:{k}}] give false for
// ("k","pet"). Grants with local=true are skipped when local is false. With no matching grant the
// answer is false.
bool shell_command_allowed(const AppContext& context, std::string_view key, std::string_view label,
                           bool local) {
  bool allowed = false;
  for (const auto& grant : context.permissions) {
    if (std::find(grant.windows.begin(), grant.windows.end(), label) == grant.windows.end())
      continue;
    if (grant.local && !local) continue;
    if (grant.deny.count(key)) return false;
    if (grant.allow.count(key)) allowed = true;
  }
  return allowed;
}

}  // namespace tav
