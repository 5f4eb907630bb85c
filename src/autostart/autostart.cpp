/*
 * Reads, checks and writes the desktop autostart entry. Writing cleans and validates the program
 * path, falls back to the installed file when the running one was replaced, quotes and escapes it
 * into an Exec line, and hands the text to platform services. Reading parses the [Desktop Entry]
 * group, undoes the same escapes and confirms that the named program file exists. A successful
 * change runs the changed hook and broadcasts the new status.
 */
#include "autostart/autostart.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/hooks.h"
#include "core/unicode_text.h"
#include "platform/services.h"

namespace tav {
namespace {

// Only spaces and tabs are trimmed at the front; a trailing carriage return is also dropped, so
// CRLF lines compare like LF ones.
std::string_view trim_ascii_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Quoting rules of an Exec argument: inside double quotes, '"', '`', '$' and
// '\' take a backslash; '%' is written '%%' (field codes).
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Example: a$b%c becomes "a\$b%%c", surrounding quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Escapes of a string value in a desktop entry.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      // Characters are mapped one at a time, so a literal backslash followed by n becomes \\n,
      // unlike an escaped newline \n.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The value of `key` in the [Desktop Entry] group, as written (the last one
// when repeated).
std::optional<std::string_view> entry_value(std::string_view content, std::string_view key) {
  std::optional<std::string_view> found;
  bool in_entry_group = false;
  std::size_t pos = 0;
  // Lines are split on LF; once no newline remains, pos jumps to the end, so the last line needs
  // no terminator.
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    line = trim_ascii_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header stops matching until [Desktop Entry] appears again.
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!in_entry_group || eq == std::string_view::npos) continue;
    // A repeated key yields its last value; the result views into content and must not outlive it.
    if (trim_ascii_blanks(line.substr(0, eq)) == key) found = trim_ascii_blanks(line.substr(eq + 1));
  }
  return found;
}

std::string unescape_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    switch (char e = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += e;
    }
  }
  return out;
}

// The first `count` arguments of an Exec value (string escapes undone): each
// between double quotation marks (a backslash takes the next character as
// itself) or up to the next blank; none when a quotation is not closed.
std::optional<std::vector<std::string>> leading_arguments(std::string_view exec, std::size_t count) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Parsing stops after count arguments, so the rest of the line, even an unclosed quote there, is
  // never examined.
  while (out.size() < count) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    // Only spaces separate arguments; running out of text returns what was found, possibly fewer
    // than count.
    if (i == exec.size()) break;
    std::string arg;
    if (exec[i] == '"') {
      bool closed = false;
      for (++i; i < exec.size();) {
        char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Example: the quoted text "a\"b" gives a"b.
        if (c == '\\' && i < exec.size()) c = exec[i++];
        arg += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::string undo_percent_escapes(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    // Example: 50%%x gives 50%x, while a single % is kept.
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

constexpr std::string_view kDeletedMark = " (deleted)";

}  // namespace

ordered_json autostart_status_json(const AutostartStatus& status) {
  ordered_json j;
  j["enabled"] = status.enabled;
  j["supported"] = status.supported;
  j["mode"] = status.mode;
  // A missing detail is written as JSON null, so the key is always present.
  j["detail"] = status.detail ? ordered_json(*status.detail) : ordered_json(nullptr);
  return j;
}

bool autostart_entry_enabled(std::string_view content) {
  bool any = false;
  for (char c : content) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      any = true;
      break;
    }
  }
  if (!any) return false;
  bool in_entry_group = false;
  std::size_t pos = 0;
  // Unlike entry_value, the loop also visits an empty final piece and ends once pos passes size;
  // that empty line is skipped.
  while (pos <= content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? content.size() + 1 : nl + 1;
    line = trim_ascii_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_ascii_blanks(line.substr(0, eq));
    std::string_view value = trim_ascii_blanks(line.substr(eq + 1));
    // The first disabling key returns at once; values are compared exactly, so Hidden=True does
    // not disable.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // An entry with no [Desktop Entry] group, or with no disabling key, counts as enabled.
  return true;
}

std::string autostart_clean_path(std::string_view exe_path) {
  std::string text = to_valid_utf8(exe_path);
  // Whitespace is trimmed before the quotes, so blanks inside quotes survive: ' "/opt/a b" '
  // becomes /opt/a b.
  std::string_view t = trim_unicode_whitespace(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

int autostart_path_problem(std::string_view exe_path) {
  std::optional<std::vector<char32_t>> chars = decode_utf8(exe_path);
  // The UTF-8 check comes first, so invalid bytes yield EILSEQ even when the path is also
  // relative.
  if (!chars) return EILSEQ;
  // Comparing with the cleaned form rejects paths with blanks or double quotes at either end.
  if (exe_path.empty() || exe_path.front() != '/' || autostart_clean_path(exe_path) != exe_path) return EINVAL;
  for (char32_t c : *chars) {
    bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    if (control || c == U'\\') return EINVAL;
  }
  // A % alone is allowed because env handles it; only its combination with = is refused.
  if (exe_path.find('%') != std::string_view::npos && exe_path.find('=') != std::string_view::npos) return EINVAL;
  return 0;
}

std::string autostart_exec_value(std::string_view exe_path) {
  std::string path = autostart_clean_path(exe_path);
  std::string exec = quote_exec_argument(path) + " " + std::string(kAutostartFlag);
  // Example: /opt/50% gives env "/opt/50%%" --autostart before the string-value escapes.
  if (path.find('%') != std::string::npos) exec = "env " + exec;
  // String escaping runs last, so each backslash added by quoting is doubled: a $ in the path
  // appears as \\$ in the file.
  return escape_string_value(exec);
}

std::string autostart_entry_text(std::string_view exe_path) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Tavorine\n";
  text += "Comment=塔沃 Tavorine\n";
  text += "Exec=" + autostart_exec_value(exe_path) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::optional<std::string> autostart_entry_program(std::string_view content) {
  std::optional<std::string_view> raw = entry_value(content, "Exec");
  if (!raw) return std::nullopt;
  // Escapes are undone before splitting, reversing autostart_exec_value; two arguments suffice
  // because env may precede the program.
  std::optional<std::vector<std::string>> args = leading_arguments(unescape_string_value(*raw), 2);
  if (!args || args->empty()) return std::nullopt;
  std::string program;
  if ((*args)[0] == "env") {
    if (args->size() < 2) return std::nullopt;
    program = undo_percent_escapes((*args)[1]);
  } else {
    if ((*args)[0].find('%') != std::string::npos) return std::nullopt;
    program = (*args)[0];
  }
  if (program.find('\\') != std::string::npos) return std::nullopt;
  return program;
}

Result<std::string> autostart_program_path(std::string_view exe_path) {
  std::string path(exe_path);
  // The path as given is preferred; the deleted-suffix fallback is tried only when that check
  // fails.
  if (platform::check_program_file(path)) return path;
  // The size test keeps a path that is only the suffix from becoming empty.
  if (path.size() > kDeletedMark.size() && path.ends_with(kDeletedMark)) {
    std::string installed = path.substr(0, path.size() - kDeletedMark.size());
    if (platform::check_program_file(installed)) return installed;
  }
  return Err("无法获取当前程序路径：" + os_error_text(std::strerror(ENOENT), ENOENT));
}

std::string autostart_folder_error_text(int code) {
  // The code is printed as unsigned, so a negative value shows as a large number.
  return "无法访问自启动目录（错误码 " + std::to_string(static_cast<unsigned>(code)) + "）";
}
std::string autostart_remove_error_text(int code) {
  return "移除开机自启失败（错误码 " + std::to_string(static_cast<unsigned>(code)) + "）";
}
std::string autostart_write_error_text(int code) {
  return "写入开机自启失败（错误码 " + std::to_string(static_cast<unsigned>(code)) + "）";
}

AutostartStatus get_autostart_status() {
  AutostartStatus status;
  // An entry that cannot be read starts nothing either.
  std::optional<std::string> entry = platform::read_autostart_entry().value_or(std::nullopt);
  if (!entry || !autostart_entry_enabled(*entry)) return status;
  // An entry whose program is gone (uninstalled, moved) starts nothing.
  std::optional<std::string> program = autostart_entry_program(*entry);
  // A failed program check leaves enabled false; supported and mode keep their defaults, and
  // detail is never set here.
  status.enabled = program && platform::check_program_file(*program).ok();
  return status;
}

Result<AutostartStatus> write_autostart(bool enabled) {
  if (!enabled) {
    Status removed = platform::remove_autostart_entry();
    // A missing entry or missing folder counts as already removed.
    if (!removed && removed.code() != ENOENT && removed.code() != ENOTDIR)
      return Err(autostart_remove_error_text(removed.code()));
    return get_autostart_status();
  }
  if (Status s = platform::prepare_autostart_folder(); !s) return Err(autostart_folder_error_text(s.code()));
  Result<std::string> exe = platform::program_path();
  if (!exe) return Err("无法获取当前程序路径：" + os_error_text(exe.error(), exe.code()));
  Result<std::string> program = autostart_program_path(*exe);
  if (!program) return Err(program.error());
  // An entry that would start nothing, or another program, is not written.
  if (int rc = autostart_path_problem(*program); rc != 0) return Err(autostart_write_error_text(rc));
  if (Status s = platform::write_autostart_entry(autostart_entry_text(*program)); !s)
    return Err(autostart_write_error_text(s.code()));
  // The status is reread rather than assumed, so a written entry whose program check fails still
  // reports disabled.
  return get_autostart_status();
}

namespace {
HookSlot<AutostartHooks> g_hooks;
}  // namespace

void set_autostart_hooks(AutostartHooks hooks) { g_hooks.set(std::move(hooks)); }

Result<AutostartStatus> set_autostart_enabled(App& app, bool enabled) {
  auto result = write_autostart(enabled);
  if (result) {
    // The hook runs before the broadcast, and neither runs on failure.
    if (auto h = g_hooks.get(); h.changed) h.changed(app);
    app.emit_to_all("autostart-changed", autostart_status_json(*result));
  }
  return result;
}

void toggle_autostart(App& app) { (void)set_autostart_enabled(app, !get_autostart_status().enabled); }

Status open_autostart_settings() {
  using platform::open_link_failed_text;
  if (Status s = platform::prepare_autostart_folder(); !s) return Err(open_link_failed_text(s.code()));
  Result<std::string> uri = platform::autostart_folder_uri();
  if (!uri) return Err(open_link_failed_text(uri.code()));
  if (Status s = platform::open_with_default_handler(*uri); !s) return Err(open_link_failed_text(s.code()));
  return {};
}

void add_autostart_commands(CommandTable& table) {
  table.add("get_autostart_status", CommandRuns::sync, [](CommandRequest&) {
    return CommandReply::of(autostart_status_json(get_autostart_status()));
  });
  table.add("set_autostart_enabled", CommandRuns::sync, [](CommandRequest& req) {
    bool enabled = arg_bool(req, "enabled");
    // Requests with no application handle fail before the entry is touched.
    if (!req.app) return CommandReply::fail("application handle missing");
    auto result = set_autostart_enabled(*req.app, enabled);
    if (!result) return CommandReply::fail(result.error());
    return CommandReply::of(autostart_status_json(*result));
  });
  table.add("open_autostart_settings", CommandRuns::sync, [](CommandRequest&) {
    return CommandReply::done(open_autostart_settings());
  });
}

}  // namespace tav
