// The command dispatcher: argument reading with the shell's error texts and
// the sync/async split.
#include <cstdio>
#include <exception>

#include "core/commands.h"
#include "core/json_read.h"

namespace tav {

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string unexpected_failure_text(std::string_view cmd, std::string_view what) {
  return "command " + std::string(cmd) + " failed: " + std::string(what);
}

std::string state_missing_text(std::string_view cmd, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(cmd) +
         "`";
}

std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: " + std::string(message);
}

// A non-object args value, an array say, is reported as a missing key. The text then reads
// "invalid args `k` for command `c`: command c missing required key k".
const json& arg_value(const CommandRequest& req, std::string_view key) {
  if (req.args.is_object()) {
    auto it = req.args.find(key);
    if (it != req.args.end()) return *it;
  }
  throw CommandArgError(invalid_args_text(
      req.name, key,
      "command " + req.name + " missing required key " + std::string(key)));
}

void throw_invalid_arg(const CommandRequest& req, std::string_view key, const std::string& message) {
  throw CommandArgError(invalid_args_text(req.name, key, message));
}

// Any JSON number, integer or floating, is accepted and converted to double; strings such as "3"
// are type errors.
double arg_number(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  if (!v.is_number()) throw_invalid_arg(req, key, invalid_type_message(v, kExpectF64));
  return v.get<double>();
}

bool arg_bool(const CommandRequest& req, std::string_view key) {
  const json& v = arg_value(req, key);
  if (!v.is_boolean()) throw_invalid_arg(req, key, invalid_type_message(v, kExpectBool));
  return v.get<bool>();
}

std::string arg_text(const CommandRequest& req, std::string_view key, std::size_t max_bytes) {
  const json& v = arg_value(req, key);
  if (!v.is_string()) throw_invalid_arg(req, key, invalid_type_message(v, kExpectString));
  const auto& text = v.get_ref<const std::string&>();
  // The limit is in bytes and inclusive: a text exactly max_bytes long passes.
  if (text.size() > max_bytes) throw_invalid_arg(req, key, too_long_message(text.size(), max_bytes));
  return text;
}

namespace {

// The same text goes both to stderr, prefixed with the program name, and back to the page.
CommandReply unexpected_failure(const CommandRequest& req, std::string_view what) {
  std::string text = unexpected_failure_text(req.name, what);
  std::fprintf(stderr, "tavorine: %s\n", text.c_str());
  return CommandReply::fail(std::move(text));
}

// Runs a body under the one policy for every command: an argument error is
// the call's error text; any other exception is answered too, and logged.
CommandReply run_body(const CommandBody& body, CommandRequest& req) {
  try {
    return body(req);
  } catch (const CommandArgError& e) {
    return CommandReply::fail(e.what());
  } catch (const std::exception& e) {
    return unexpected_failure(req, e.what());
  } catch (...) {
    return unexpected_failure(req, "unknown error");
  }
}

}  // namespace

bool dispatch_command_in(const CommandTable& table, CommandRequest req) {
  const CommandEntry* entry = table.find(req.name);
  if (!entry) return false;
  // Without an App there is no worker to spawn on, so an async command then runs synchronously on
  // the caller's thread.
  if (entry->runs == CommandRuns::async && req.app) {
    std::shared_ptr<App> app = req.app;
    // The body is copied into the task so the worker does not depend on the table entry staying
    // alive.
    CommandBody body = entry->body;
    app->spawn_task([req = std::move(req), body = std::move(body)]() mutable {
      CommandReply reply = run_body(body, req);
      // A request without a reply callback still runs its body; the reply is just dropped.
      if (req.reply) req.reply(reply);
    });
    return true;
  }
  CommandReply reply = run_body(entry->body, req);
  if (req.reply) req.reply(reply);
  return true;
}

}  // namespace tav
