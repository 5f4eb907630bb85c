// Page-to-native commands: the request, argument reading, replies, and the
// command table the dispatcher looks names up in.
//
// A feature adds its commands in its own add_*_commands(CommandTable&)
// function; the app layer's command table (app/command_table.cpp) calls each.
// A command whose body is not built is simply not in the table: the shell then
// answers its command-not-found error.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "core/page_limits.h"
#include "core/result.h"

namespace tav {

// The answer to one command: a JSON value, or an error text (sent to the page
// as a JSON string, unchanged).
struct CommandReply {
  bool ok = true;
  ordered_json value;  // null unless set
  std::string error;

  static CommandReply null() { return {}; }
  static CommandReply of(ordered_json v) { return {true, std::move(v), {}}; }
  static CommandReply fail(std::string text) { return {false, nullptr, std::move(text)}; }
  // Null on success, else the error text.
  static CommandReply done(const Status& status) { return status ? null() : fail(status.error()); }
};

// One page request as the shell hands it over. `reply` is called exactly once.
struct CommandRequest {
  std::string name;
  json args;  // the page's argument object (anything else lacks every key)
  std::shared_ptr<App> app;
  std::function<void(const CommandReply&)> reply;
};

// Thrown by the argument readers; the dispatcher turns it into the call's
// error text, and the body does not run.
struct CommandArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Argument readers (the shell's `command_argument`). Each names the command and
// the key in its error text.
double arg_number(const CommandRequest& req, std::string_view key);
bool arg_bool(const CommandRequest& req, std::string_view key);
// A text longer than `max_bytes` is an argument error.
std::string arg_text(const CommandRequest& req, std::string_view key,
                     std::size_t max_bytes = kMaxPageTextBytes);
// For readers of other argument types: the value under `key` (throws the
// missing-key error when absent; a document that is not an object lacks every
// key), and the invalid-argument error naming the command and the key.
const json& arg_value(const CommandRequest& req, std::string_view key);
[[noreturn]] void throw_invalid_arg(const CommandRequest& req, std::string_view key,
                                    const std::string& message);
std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view message);
// Shared state from the registry; throws the state-missing error when absent.
template <class T>
std::shared_ptr<T> arg_state(const CommandRequest& req, std::string_view key);

enum class CommandRuns { sync, async };

using CommandBody = std::function<CommandReply(CommandRequest& req)>;

struct CommandEntry {
  CommandRuns runs = CommandRuns::sync;
  CommandBody body;
};

class CommandTable {
 public:
  void add(std::string name, CommandRuns runs, CommandBody body) {
    entries_[std::move(name)] = CommandEntry{runs, std::move(body)};
  }
  const CommandEntry* find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, CommandEntry> entries_;
};

// Runs the command `req.name` of `table`. Returns false only when the name
// designates no command (the request is then released unanswered); otherwise
// answers through req.reply, at once for a sync command, from a worker for an
// async one.
bool dispatch_command_in(const CommandTable& table, CommandRequest req);

// The shell's text for a command that is not in the table.
std::string command_not_found_text(std::string_view name);

// A command body that fails in a way nobody planned for (an exception other
// than an argument error), sync or async, gets the same treatment: the page's
// call is answered with this text, the fault is written to the standard error
// stream, and the program goes on.
std::string unexpected_failure_text(std::string_view cmd, std::string_view what);

std::string state_missing_text(std::string_view cmd, std::string_view key);

template <class T>
std::shared_ptr<T> arg_state(const CommandRequest& req, std::string_view key) {
  std::shared_ptr<T> s = req.app ? req.app->template try_get_state<T>() : nullptr;
  if (!s) throw CommandArgError(state_missing_text(req.name, key));
  return s;
}

}  // namespace tav
