// The autostart entry writer: for any executable path, the entry's Exec line
// is one line that a Desktop Entry reader turns back into exactly the cleaned
// path and "--autostart" (through "env" when the path holds a "%", since
// readers look the first argument up before expanding "%%"), with no field
// code left for a launcher to expand, and the entry counts as enabled. A path
// the program writes (autostart_path_problem answers 0) is the cleaned path
// itself, holds no backslash (which systemd's generator reads as an escape),
// and the program reads it back from the entry.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/autostart.h"
#include "fuzz_check.h"

namespace {

// A string value's escapes undone (\s \n \t \r \\); nothing on a bad escape.
std::optional<std::string> unescape_string_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The Exec value's arguments by the quoting rules: quoted arguments with
// '"', '`', '$' and '\' escaped, "%%" for '%'. Nothing when the value breaks
// a rule (a reserved character left bare, a lone '%', an open quote).
std::optional<std::vector<std::string>> exec_arguments(std::string_view v) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '`' || c == '$') return std::nullopt;
        if (c == '\\') {
          if (i == v.size()) return std::nullopt;
          char e = v[i++];
          if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
          arg += e;
        } else if (c == '%') {
          if (i == v.size() || v[i] != '%') return std::nullopt;
          ++i;
          arg += '%';
        } else {
          arg += c;
        }
      }
      if (!closed) return std::nullopt;
      if (i < v.size() && v[i] != ' ') return std::nullopt;
    } else {
      while (i < v.size() && v[i] != ' ') {
        char c = v[i++];
        if (c == '"' || c == '`' || c == '$' || c == '\\' || c == '%') return std::nullopt;
        arg += c;
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string clean = tav::autostart_clean_path(path);
  std::string entry = tav::autostart_entry_text(path);

  // Every line of the entry is a group header or a key, and Exec is one line.
  std::string exec_line;
  int exec_lines = 0;
  std::size_t pos = 0;
  while (pos < entry.size()) {
    std::size_t nl = entry.find('\n', pos);
    FUZZ_CHECK(nl != std::string::npos);  // the entry ends with a line break
    std::string_view line(entry.data() + pos, nl - pos);
    FUZZ_CHECK(line.find('\r') == std::string_view::npos);
    if (line.rfind("Exec=", 0) == 0) {
      ++exec_lines;
      exec_line = std::string(line.substr(5));
    } else {
      FUZZ_CHECK(line == "[Desktop Entry]" || line.find('=') != std::string_view::npos);
    }
    pos = nl + 1;
  }
  FUZZ_CHECK(exec_lines == 1);
  FUZZ_CHECK(exec_line == tav::autostart_exec_value(path));

  std::optional<std::string> value = unescape_string_value(exec_line);
  FUZZ_CHECK(value.has_value());
  std::optional<std::vector<std::string>> args = exec_arguments(*value);
  FUZZ_CHECK(args.has_value());
  std::vector<std::string> expected{clean, "--autostart"};
  if (clean.find('%') != std::string::npos) expected.insert(expected.begin(), "env");
  FUZZ_CHECK(*args == expected);
  FUZZ_CHECK(tav::autostart_entry_enabled(entry));

  // What is written: exactly the path, which the program reads back.
  int problem = tav::autostart_path_problem(path);
  if (problem != 0) {
    FUZZ_CHECK(problem == EILSEQ || problem == EINVAL);
    return 0;
  }
  FUZZ_CHECK(clean == path);
  FUZZ_CHECK(path.find('\\') == std::string_view::npos);
  FUZZ_CHECK(tav::autostart_entry_program(entry) == clean);
  return 0;
}
