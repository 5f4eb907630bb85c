// The command dispatcher: argument reading with the shell's error texts, the
// sync/async split, and the bodies that are only a few flag operations.
#include <exception>

#include "input_hook/input_hook_state.h"
#include "lib/commands.h"
#include "lib/hit_rect_args.h"
#include "lib/json_read.h"
#include "tray/settings_window.h"
#include "updater/update_records.h"
#include "updater/updater_state.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {

// The reply text for a request whose name the table does not hold: the name "foo" gives "command
// foo not found".
std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// The field comes before the command in this text: ("end_pet_drag", "state") gives "state not
// managed for field `state` on command `end_pet_drag`".
std::string state_missing_text(std::string_view cmd, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(cmd) +
         "`";
}

namespace {

// Shared prefix of every argument error; the reader's own message follows after ": ".
std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: " + std::string(message);
}

// The value under `key`; throws the missing-key error when absent (a document
// that is not an object lacks every key).
const json& arg_value(const CommandRequest& req, std::string_view key) {
  // Arrays, numbers, strings and null are not searched at all, so they fall through to the
  // missing-key error like an object that lacks the key.
  if (req.args.is_object()) {
    auto it = req.args.find(key);
    if (it != req.args.end()) return *it;
  }
  // The command name appears twice: a missing "enabled" on set_privacy_mode gives "invalid args
  // `enabled` for command `set_privacy_mode`: command set_privacy_mode missing required key
  // enabled".
  throw CommandArgError(invalid_args_text(
      req.name, key,
      "command " + req.name + " missing required key " + std::string(key)));
}

// Marked noreturn so the readers below can call it on a failed type check and then go on as if the
// value were good.
[[noreturn]] void throw_invalid(const CommandRequest& req, std::string_view key,
                                const std::string& message) {
  throw CommandArgError(invalid_args_text(req.name, key, message));
}

}  // namespace

// Any JSON number, integer or not, passes and is read as a double; every other type raises
// CommandArgError with the type message.
double arg_number(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  if (!v.is_number()) throw_invalid(req, key, invalid_type_message(v, kExpectF64));
  return v.get<double>();
}

bool arg_bool(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  if (!v.is_boolean()) throw_invalid(req, key, invalid_type_message(v, kExpectBool));
  return v.get<bool>();
}

std::string arg_text(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  if (!v.is_string()) throw_invalid(req, key, invalid_type_message(v, kExpectString));
  return v.get<std::string>();
}

// The list is parsed by read_hit_rect_list, whose error text becomes the message after the shared
// prefix.
std::vector<HitRect> arg_rects(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  auto read = read_hit_rect_list(v);
  if (!read.ok()) throw_invalid(req, key, read.error);
  return std::move(*read.value);
}

namespace {

// Only argument errors become a failed reply; any other exception leaves this function and reaches
// whoever runs the body.
CommandReply run_body(const CommandBody& body, CommandRequest& req) {
  try {
    return body(req);
  } catch (const CommandArgError& e) {
    return CommandReply::fail(e.what());
  }
}

}  // namespace

bool dispatch_command(CommandRequest req) { return dispatch_command_in(command_table(), std::move(req)); }

// Answers false only for an unknown name; a body that failed still counts as dispatched, its
// failure going to the reply callback. An async command with no app runs inline like a sync one.
bool dispatch_command_in(const CommandTable& table, CommandRequest req) {
  const CommandEntry* entry = table.find(req.name);
  if (!entry) return false;
  if (entry->runs == CommandRuns::async && req.app) {
    // The app pointer is copied out first because req, app included, is moved into the task; the
    // body is copied so the task does not depend on the table entry.
    std::shared_ptr<App> app = req.app;
    CommandBody body = entry->body;
    app->spawn_task([req = std::move(req), body = std::move(body)]() mutable {
      CommandReply reply = run_body(body, req);
      // Without a reply callback the result is dropped, both here and on the sync path.
      if (req.reply) req.reply(reply);
    });
    return true;
  }
  CommandReply reply = run_body(entry->body, req);
  if (req.reply) req.reply(reply);
  return true;
}

void add_core_commands(CommandTable& table) {
  table.add("end_pet_drag", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    // The drag thread sees drag_active false at its next pass and ends the
    // drag itself (last motion event included).
    state->drag_active.store(false);
    // The pressed flag is cleared together with the drag flag, so the next drag needs a new press.
    state->pointer_pressed.store(false);
    return CommandReply::null();
  });

  table.add("set_privacy_mode", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<InputHookState>(req, "state");
    bool enabled = arg_bool(req, "enabled");
    state->privacy_mode.store(enabled);
    return CommandReply::null();
  });

  table.add("get_game_passthrough_state", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "winState");
    // With game-safe mode off the answer is false whatever passthrough_active holds.
    if (!state->game_safe_mode.load()) return CommandReply::of(false);
    return CommandReply::of(state->passthrough_active.load());
  });

  table.add("get_cached_update", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<UpdaterState>(req, "state");
    std::optional<UpdateInfo> info = cached_update_info(*state);
    // No cached update gives a null reply rather than a failure.
    if (!info) return CommandReply::null();
    return CommandReply::of(serialize_update_info(*info));
  });

  table.add("open_settings_window", CommandRuns::sync, [](CommandRequest& req) {
    // With no app the command still succeeds with null, showing nothing.
    if (req.app) show_settings_window(*req.app);
    return CommandReply::null();
  });
}

}  // namespace tav
