// The page bridge's protocol, apart from any toolkit: the message envelope,
// the events each page listens to, and the shell's own "plugin:…" commands
// (permission-checked, in a table like the command table). The GTK shell
// hands it every message of our own pages and does what it asks through a
// ShellPort; the unit tests drive it with a recording port.
//
// Main-thread rule: route(), the listen sets and the port are used on the
// shell's main thread only. An answer may be given from another thread (an
// async command); the `answer` callback the shell passes takes care of that.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_context.h"
#include "core/commands.h"
#include "core/result.h"
#include "shell/page_snapshot.h"

namespace tav {

// One request of a page: `{"cmd": "<name>", "args": <any>}` (args default to {}).
struct BridgeRequest {
  std::string cmd;
  json args;
};

// Our own content: the scheme the shell serves the pages under, and its origin.
inline constexpr const char* kContentScheme = "tavorine";
inline constexpr const char* kContentOrigin = "tavorine://localhost";

inline constexpr std::string_view kMalformedRequestText = "malformed request";
inline constexpr std::string_view kNotOurPageText = "request refused: not from the program's own pages";

// The bounds of core/page_limits.h on a message's JSON text: its size, and the
// nesting depth of its arrays and objects, found by one scan before any
// parsing (so no parser, copy or destructor ever recurses deeper).
Status check_message_bounds(std::string_view text);

// Reads a request's JSON text: bytes in, the request or the error text out.
// Pure; a message past the bounds is refused before it is parsed, and the
// request's `args` are moved out of the parsed message, never copied.
Result<BridgeRequest> parse_bridge_request(std::string_view text);
// The answer's JSON text: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string bridge_reply_text(const CommandReply& reply);

// A page of our own content: kContentOrigin followed by "/…"; "" (no URI) is not.
bool is_own_content(std::string_view uri);
// A link for the browser: "http://" or "https://" (case as written).
bool is_web_link(std::string_view uri);

// What a view may do with a request to load `uri`.
enum class NavigationRequest { navigation, new_window };
struct NavigationDecision {
  bool load = false;             // the view follows the request
  bool hand_to_browser = false;  // the URI goes to the external link handler
  bool operator==(const NavigationDecision&) const = default;
};
// new_window: never loaded in a view; a web link goes to the browser (with or
// without a user gesture). navigation: our own content is loaded, in every
// frame; anything else is refused, and a web link goes to the browser only on
// a user gesture.
NavigationDecision decide_navigation(NavigationRequest request, std::string_view uri, bool user_gesture);

// Event names: letters, digits and - / : _ only, at most kMaxPageNameBytes.
bool valid_event_name(std::string_view name);

// What the shell commands ask of the windows and the event loop.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Hands an event (payload as JSON text) to the page of window `label`.
  virtual void deliver_event(const std::string& label, const std::string& event,
                             const std::string& payload_text) = 0;
  virtual void start_dragging(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual std::string title(const std::string& label) = 0;
  virtual double scale_factor(const std::string& label) = 0;
  // Ends the event loop with `code`; `restart` starts the program again after.
  virtual void exit(int code, bool restart) = 0;
};

struct BridgeOptions {
  // Page-callable exit and relaunch ("plugin:process|exit", "…|restart").
  bool process_plugin = false;
};

using CommandHandler = std::function<bool(CommandRequest)>;
using ReplyFn = std::function<void(const CommandReply&)>;

class BridgeRouter;

// One shell command call.
struct ShellCall {
  BridgeRouter& router;
  ShellPort& port;
  const std::string& label;  // the calling window
  const json& args;
  // Runs after the answer was given (exit, restart).
  std::function<void()> then;
};

using ShellCommandBody = std::function<CommandReply(ShellCall&)>;

// The shell's own commands by name.
class ShellCommandTable {
 public:
  void add(std::string name, ShellCommandBody body) { entries_[std::move(name)] = std::move(body); }
  const ShellCommandBody* find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, ShellCommandBody> entries_;
};

// Every shell command this shell answers.
const ShellCommandTable& shell_command_table();

class BridgeRouter {
 public:
  BridgeRouter(std::shared_ptr<const AppContext> context, BridgeOptions options, ShellPort& port);

  // The windows in their order (events reach them in this order).
  void add_window(const std::string& label);
  void remove_window(const std::string& label);

  // Whether a message may be routed: only from a window of the program
  // (added and not removed) whose page is our own content, and only as text;
  // otherwise Err(kNotOurPageText).
  Result<void> accept_message(const std::string& label, std::string_view page_uri, bool is_text) const;

  // The program's command handler (page commands that are not the shell's).
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // One message from the page of window `label`, already known to come from
  // our own content. Answers through `answer` exactly once (perhaps later,
  // from a worker, for an async command).
  void route(const std::string& label, std::string_view text, std::shared_ptr<App> app, ReplyFn answer);

  // The windows listening to `event`, in window order; only `only_label`
  // when given.
  std::vector<std::string> listeners(const std::string& event, const std::string* only_label = nullptr) const;
  // Delivers to each listener through the port.
  void deliver(const std::string& event, const std::string& payload_text,
               const std::string* only_label = nullptr);

  void listen(const std::string& label, const std::string& event);
  void unlisten(const std::string& label, const std::string& event);
  // A new document in the window: it listens to nothing yet.
  void clear_listeners(const std::string& label) { listened_.erase(label); }

  // A window whose page arrives after the program is up (made when first
  // shown): from now on, an event it does not listen to (yet) is held for
  // it, the latest payload per name, at most kMaxHeldEvents names; when its
  // page listens to that name, the held payload is handed to it right after
  // the listen is answered. So an event sent while the page is still loading
  // (the tray's "open the update sheet" on the first show) is not lost.
  void hold_events(const std::string& label) { held_.try_emplace(label); }
  // The payload held for `label` under `event`, taken out (none when nothing is held).
  std::optional<std::string> take_held(const std::string& label, const std::string& event);
  static constexpr std::size_t kMaxHeldEvents = 32;

  // The snapshots the pages keep outside their web process (page_snapshot.h).
  PageSnapshots& page_snapshots() { return snapshots_; }

  const AppContext& context() const { return *context_; }
  const BridgeOptions& options() const { return options_; }

 private:
  void run_shell_command(const std::string& label, const BridgeRequest& request, const ReplyFn& answer);
  void run_app_command(BridgeRequest request, std::shared_ptr<App> app, const ReplyFn& answer);

  std::shared_ptr<const AppContext> context_;
  BridgeOptions options_;
  ShellPort& port_;
  CommandHandler handler_;
  std::vector<std::string> order_;
  std::map<std::string, std::set<std::string>, std::less<>> listened_;
  // label -> event name -> the latest payload text it did not hear yet.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> held_;
  PageSnapshots snapshots_;
};

}  // namespace tav
