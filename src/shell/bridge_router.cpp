/*
 * Implements the page bridge: each message is size- and depth-checked, parsed into a command and
 * its arguments, and routed either to the shell's own "plugin:" commands or to the program's
 * command handler. Shell commands come from one static table built on first use; each is
 * permission-checked, run, answered, and only then may run its `then` step. The router keeps
 * per-window state: the window order, the events each window listens to, held payloads and page
 * snapshots. Messages are only accepted from windows passed to add_window, and events are only
 * held for windows passed to hold_events before the deliver.
 */
#include "shell/bridge_router.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/page_limits.h"

namespace tav {
namespace {

// Answers a value only when `args` is an object whose `key` holds a JSON string; a number or null
// under the key counts as absent.
std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandReply not_available(std::string_view cmd) {
  return CommandReply::fail(std::string(cmd) + " is not available in this shell");
}

// Serves both listen (on) and unlisten. On listen, a payload held for this window and event is
// taken out, and the `then` step delivers it once the listen has been answered; the closure copies
// the label, event name and payload.
CommandReply listen_body(ShellCall& c, bool on) {
  auto event = text_arg(c.args, "event");
  if (!event || !valid_event_name(*event)) return CommandReply::fail("invalid event name");
  if (!on) {
    c.router.unlisten(c.label, *event);
    return CommandReply::null();
  }
  c.router.listen(c.label, *event);
  if (auto held = c.router.take_held(c.label, *event)) {
    // After the answer: the page installs its handler once the listen is answered.
    c.then = [&port = c.port, label = c.label, name = *event, payload = std::move(*held)] {
      port.deliver_event(label, name, payload);
    };
  }
  return CommandReply::null();
}

// With no "payload" key, or args that are not an object, the event carries JSON null (text
// "null"). The replace handler turns invalid UTF-8 into replacement characters instead of
// throwing. emit_to also needs a string "target" and delivers only to that window.
CommandReply emit_body(ShellCall& c, bool to_target) {
  auto event = text_arg(c.args, "event");
  if (!event || !valid_event_name(*event)) return CommandReply::fail("invalid event name");
  static const json kNoPayload;
  const json* payload = &kNoPayload;
  if (c.args.is_object()) {
    if (auto it = c.args.find("payload"); it != c.args.end()) payload = &*it;
  }
  std::string text = payload->dump(-1, ' ', false, json::error_handler_t::replace);
  if (!to_target) {
    c.router.deliver(*event, text);
    return CommandReply::null();
  }
  auto target = text_arg(c.args, "target");
  if (!target) return CommandReply::fail("invalid target");
  c.router.deliver(*event, text, &*target);
  return CommandReply::null();
}

ShellCommandTable build_shell_command_table() {
  ShellCommandTable t;
  t.add("plugin:event|listen", [](ShellCall& c) { return listen_body(c, true); });
  t.add("plugin:event|unlisten", [](ShellCall& c) { return listen_body(c, false); });
  t.add("plugin:event|emit", [](ShellCall& c) { return emit_body(c, false); });
  t.add("plugin:event|emit_to", [](ShellCall& c) { return emit_body(c, true); });

  t.add("plugin:window|start_dragging", [](ShellCall& c) {
    c.port.start_dragging(c.label);
    return CommandReply::null();
  });
  t.add("plugin:window|show", [](ShellCall& c) {
    c.port.show(c.label);
    return CommandReply::null();
  });
  t.add("plugin:window|hide", [](ShellCall& c) {
    c.port.hide(c.label);
    return CommandReply::null();
  });
  t.add("plugin:window|set_focus", [](ShellCall& c) {
    c.port.focus(c.label);
    return CommandReply::null();
  });
  t.add("plugin:window|is_visible", [](ShellCall& c) { return CommandReply::of(c.port.is_visible(c.label)); });
  t.add("plugin:window|title", [](ShellCall& c) { return CommandReply::of(c.port.title(c.label)); });
  t.add("plugin:window|scale_factor",
        [](ShellCall& c) { return CommandReply::of(c.port.scale_factor(c.label)); });

  // The exit code defaults to 0 when "code" is missing or not an integer. The exit runs in `then`,
  // so the page's answer is sent before the event loop ends.
  t.add("plugin:process|exit", [](ShellCall& c) {
    int code = 0;
    if (c.args.is_object() && c.args.contains("code") && c.args["code"].is_number_integer())
      code = c.args["code"].get<int>();
    ShellPort& port = c.port;
    c.then = [&port, code] { port.exit(code, false); };
    return CommandReply::null();
  });
  t.add("plugin:process|restart", [](ShellCall& c) {
    ShellPort& port = c.port;
    c.then = [&port] { port.exit(0, true); };
    return CommandReply::null();
  });

  t.add(std::string(kSetPageSnapshotCommand), [](ShellCall& c) {
    Result<std::string> text = read_page_snapshot_arg(kSetPageSnapshotCommand, c.args);
    if (!text) return CommandReply::fail(text.error());
    c.router.page_snapshots().set(c.label, std::move(*text));
    return CommandReply::null();
  });
  // Parsing without exceptions: text that does not parse gives a discarded value rather than
  // throwing.
  t.add(std::string(kTakePageSnapshotCommand), [](ShellCall& c) {
    std::optional<std::string> text = c.router.page_snapshots().take(c.label);
    if (!text) return CommandReply::null();
    // The text is the dump of an object the command read.
    return CommandReply::of(ordered_json::parse(*text, nullptr, false));
  });

  // Both version commands answer the same context version.
  auto version = [](ShellCall& c) { return CommandReply::of(c.router.context().version); };
  t.add("plugin:app|version", version);
  t.add("plugin:app|shell_version", version);
  t.add("plugin:app|name", [](ShellCall& c) { return CommandReply::of(c.router.context().product_name); });
  t.add("plugin:app|identifier",
        [](ShellCall& c) { return CommandReply::of(c.router.context().identifier); });
  return t;
}

}  // namespace

// A single pass over the raw text, so no parser ever sees nesting past the limit. For example,
// {"a":"[["} has depth 1, because the brackets are inside a string. In "\"" the escaped quote is
// skipped by ++i, so the string does not end early. A closing bracket at depth 0 is ignored, so
// depth never wraps below zero; unbalanced text is left for the parser to refuse.
Status check_message_bounds(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes)
    return Err("request refused: message of " + std::to_string(text.size()) +
               " bytes, larger than the limit of " + std::to_string(kMaxPageMessageBytes) + " bytes");
  // Brackets outside strings are the JSON text's structure; inside a string
  // only a backslash changes how the next byte is read.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPageMessageDepth)
        return Err("request refused: values nested deeper than " + std::to_string(kMaxPageMessageDepth) +
                   " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// Steps in order: bounds, then a non-throwing parse (anything other than an object is malformed),
// then a string "cmd" within the name limit, then args. Missing args become {}, while present args
// keep their value, null included.
Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  if (Status bounded = check_message_bounds(text); !bounded) return Err(bounded.error());
  json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return Err(std::string(kMalformedRequestText));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return Err(std::string(kMalformedRequestText));
  BridgeRequest request;
  request.cmd = std::move(cmd->get_ref<std::string&>());
  if (request.cmd.size() > kMaxPageNameBytes)
    return Err("request refused: command name of " + std::to_string(request.cmd.size()) +
               " bytes, longer than the limit of " + std::to_string(kMaxPageNameBytes) + " bytes");
  auto args = message.find("args");
  request.args = args != message.end() ? std::move(*args) : json::object();
  return request;
}

// ordered_json keeps "ok" as the first key; invalid UTF-8 in the value or error is replaced rather
// than throwing.
std::string bridge_reply_text(const CommandReply& r) {
  ordered_json env = r.ok ? ordered_json{{"ok", true}, {"value", r.value}}
                          : ordered_json{{"ok", false}, {"error", r.error}};
  return env.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// For example, "tray/open-update" and "app:ready_2" pass; "" fails, "a b" fails on the space, and
// a name longer than kMaxPageNameBytes fails.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPageNameBytes) return false;
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Sorted because unordered_map iteration order is unspecified.
std::vector<std::string> ShellCommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, body] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

// A function-local static: the table is built once, on the first call, with thread-safe
// initialisation.
const ShellCommandTable& shell_command_table() {
  static const ShellCommandTable table = build_shell_command_table();
  return table;
}

BridgeRouter::BridgeRouter(std::shared_ptr<const AppContext> context, BridgeOptions options, ShellPort& port)
    : context_(std::move(context)), options_(options), port_(port) {}

bool is_own_content(std::string_view uri) {
  std::string_view origin = kContentOrigin;
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

bool is_web_link(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

NavigationDecision decide_navigation(NavigationRequest request, std::string_view uri, bool user_gesture) {
  if (request == NavigationRequest::new_window) return {false, is_web_link(uri)};
  if (is_own_content(uri)) return {true, false};
  return {false, user_gesture && is_web_link(uri)};
}

// A label is ours only while it is in order_, so after remove_window its messages are refused.
Result<void> BridgeRouter::accept_message(const std::string& label, std::string_view page_uri, bool is_text) const {
  bool ours = std::find(order_.begin(), order_.end(), label) != order_.end();
  if (!ours || !is_own_content(page_uri) || !is_text) return Err(std::string(kNotOurPageText));
  return {};
}

// Adding a label twice keeps its first position.
void BridgeRouter::add_window(const std::string& label) {
  if (std::find(order_.begin(), order_.end(), label) == order_.end()) order_.push_back(label);
}

// Drops every piece of per-window state. A window added again under the same label starts with no
// listens, no holding and no snapshot, so hold_events must be called again.
void BridgeRouter::remove_window(const std::string& label) {
  order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
  listened_.erase(label);
  held_.erase(label);
  snapshots_.forget(label);
}

// Only the one event's entry is erased. The window's map stays, even when empty, so the window
// keeps holding later events.
std::optional<std::string> BridgeRouter::take_held(const std::string& label, const std::string& event) {
  auto w = held_.find(label);
  if (w == held_.end()) return std::nullopt;
  auto it = w->second.find(event);
  if (it == w->second.end()) return std::nullopt;
  std::string payload = std::move(it->second);
  w->second.erase(it);
  return payload;
}

void BridgeRouter::listen(const std::string& label, const std::string& event) {
  listened_[label].insert(event);
}

void BridgeRouter::unlisten(const std::string& label, const std::string& event) {
  auto it = listened_.find(label);
  if (it != listened_.end()) it->second.erase(event);
}

// Walks order_ so listeners come back in window order; listen sets of labels not in order_ are
// ignored.
std::vector<std::string> BridgeRouter::listeners(const std::string& event, const std::string* only_label) const {
  std::vector<std::string> out;
  for (const auto& label : order_) {
    if (only_label && label != *only_label) continue;
    auto it = listened_.find(label);
    if (it != listened_.end() && it->second.count(event)) out.push_back(label);
  }
  return out;
}

// Listeners get the event through the port first. Then each holding window that is still in order_
// and not listening to the event keeps the latest payload: an existing name is overwritten, and a
// new name is dropped once kMaxHeldEvents (32) names are held. So with 32 names held, a 33rd name
// is lost, but a repeat of a held name still replaces its payload.
void BridgeRouter::deliver(const std::string& event, const std::string& payload_text,
                           const std::string* only_label) {
  for (const auto& label : listeners(event, only_label)) port_.deliver_event(label, event, payload_text);
  for (auto& [label, held] : held_) {
    if (only_label && label != *only_label) continue;
    if (std::find(order_.begin(), order_.end(), label) == order_.end()) continue;
    auto it = listened_.find(label);
    if (it != listened_.end() && it->second.count(event)) continue;
    if (auto slot = held.find(event); slot != held.end()) {
      slot->second = payload_text;
    } else if (held.size() < kMaxHeldEvents) {
      held.emplace(event, payload_text);
    }
  }
}

// A parse failure is answered here. rfind(…, 0) == 0 is a prefix test: "plugin:…" goes to the
// shell table, and every other name goes to the app handler.
void BridgeRouter::route(const std::string& label, std::string_view text, std::shared_ptr<App> app,
                         ReplyFn answer) {
  Result<BridgeRequest> request = parse_bridge_request(text);
  if (!request) {
    answer(CommandReply::fail(request.error()));
    return;
  }
  if (request->cmd.rfind("plugin:", 0) == 0) {
    run_shell_command(label, *request, answer);
    return;
  }
  run_app_command(std::move(request).value(), std::move(app), answer);
}

void BridgeRouter::run_shell_command(const std::string& label, const BridgeRequest& request,
                                     const ReplyFn& answer) {
  // Refusal order: permission first, then an unknown name, then a process command while
  // options_.process_plugin is off; each is answered once with a failure.
  const std::string& cmd = request.cmd;
  // Only pages of the content table reach the router.
  if (!shell_command_allowed(*context_, cmd, label, true)) {
    answer(CommandReply::fail(cmd + " not allowed on window \"" + label + "\""));
    return;
  }
  const ShellCommandBody* body = shell_command_table().find(cmd);
  if (!body || (cmd.rfind("plugin:process|", 0) == 0 && !options_.process_plugin)) {
    answer(not_available(cmd));
    return;
  }
  // `then` runs only after `answer`, so exit, restart and held-event delivery follow the reply to
  // the page.
  ShellCall call{*this, port_, label, request.args, {}};
  answer((*body)(call));
  if (call.then) call.then();
}

void BridgeRouter::run_app_command(BridgeRequest request, std::shared_ptr<App> app, const ReplyFn& answer) {
  // The name is copied before the args are moved out, so the error texts can still use it.
  const std::string cmd = request.cmd;
  CommandRequest req{cmd, std::move(request.args), std::move(app), answer};
  bool handled = false;
  try {
    // A missing handler, or one that returns false, leads to the "not found" answer; an exception
    // thrown by the handler call is answered here and stops further handling.
    handled = handler_ ? handler_(std::move(req)) : false;
  } catch (const std::exception& e) {
    // The dispatcher answers a failed body itself; this is a fault before it.
    answer(CommandReply::fail(unexpected_failure_text(cmd, e.what())));
    return;
  } catch (...) {
    answer(CommandReply::fail(unexpected_failure_text(cmd, "unknown error")));
    return;
  }
  if (!handled) answer(CommandReply::fail(command_not_found_text(cmd)));
}

}  // namespace tav
