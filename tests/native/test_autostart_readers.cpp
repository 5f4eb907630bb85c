// The autostart entry as the desktop reads it: for a table of awkward
// program paths, the entry the program writes is loaded by GLib's
// desktop-entry reader and launched, and run through systemd's autostart
// generator (when this system has it) and the unit's command run; each time
// the program at that path gets exactly ["<path>", "--autostart"]. Paths no
// entry can name so are refused, and an entry that these readers would not
// start reads as naming no program.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.h"

extern char** environ;

namespace tav {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// The arguments a recording program got, one per NUL-ended piece.
Argv split_nul(const std::string& text) {
  Argv out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

const char* systemd_generator() {
  for (const char* path : {"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                           "/lib/systemd/user-generators/systemd-xdg-autostart-generator"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// The words of a unit's command line as systemd reads them: an optional
// prefix of "-@:+!", blanks between words, double or single quotation marks,
// backslash escapes (C escapes), then "%%" for "%" (no other specifier is
// expected here). None when it cannot be read.
std::optional<Argv> unit_command_words(std::string line) {
  std::size_t i = 0;
  while (i < line.size() && std::string_view("-@:+!").find(line[i]) != std::string_view::npos) ++i;
  Argv words;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    char quote = 0;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (!quote && (c == ' ' || c == '\t')) break;
      if (!quote && (c == '"' || c == '\'')) {
        quote = c;
        continue;
      }
      if (quote && c == quote) {
        quote = 0;
        continue;
      }
      if (c == '\\' && quote != '\'') {
        if (++i == line.size()) return std::nullopt;
        char e = line[i];
        switch (e) {
          case 'n': word += '\n'; break;
          case 't': word += '\t'; break;
          case '\\': case '"': case '\'': case '$': case '`': case ' ': word += e; break;
          case 'x': {
            if (i + 2 >= line.size()) return std::nullopt;
            word += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
          }
          default: return std::nullopt;
        }
        continue;
      }
      word += c;
    }
    if (quote) return std::nullopt;
    std::string plain;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (word[k] != '%') {
        plain += word[k];
        continue;
      }
      if (k + 1 == word.size() || word[k + 1] != '%') return std::nullopt;
      plain += '%';
      ++k;
    }
    words.push_back(plain);
  }
  return words;
}

class AutostartReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "tav-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    argv_file_ = root_ + "/argv";
    g_setenv("TAV_ARGV_OUT", argv_file_.c_str(), TRUE);
  }
  void TearDown() override {
    g_unsetenv("TAV_ARGV_OUT");
    fs::remove_all(root_);
  }

  // A program at "<root>/<folder>/tavorine" that writes the arguments it
  // got, its own name first, to TAV_ARGV_OUT.
  std::string make_program(const std::string& folder) {
    std::string dir = root_ + "/" + folder;
    fs::create_directories(dir);
    std::string path = dir + "/tavorine";
    write_file(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$TAV_ARGV_OUT\"\n", 0755);
    return path;
  }

  // GLib's reader and launcher: the arguments the program got, or none when
  // GLib does not load the entry.
  std::optional<Argv> launch_with_glib(const std::string& entry_text) {
    std::string entry = root_ + "/glib.desktop";
    write_file(entry, entry_text);
    fs::remove(argv_file_);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return std::nullopt;
    GPid pid = 0;
    GError* error = nullptr;
    gboolean ok = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
        nullptr, [](GDesktopAppInfo*, GPid p, gpointer data) { *static_cast<GPid*>(data) = p; }, &pid, &error);
    g_object_unref(info);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (!ok || pid <= 0) return Argv{};
    int status = wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return split_nul(read_file(argv_file_));
  }

  // systemd's generator on the entry as the user's autostart entry, then the
  // unit's command run: the arguments the program got, or none when the
  // generator makes no unit of it.
  std::optional<Argv> launch_with_systemd(const char* generator, const std::string& entry_text) {
    std::string config = root_ + "/config";
    std::string out = root_ + "/units";
    fs::remove_all(config);
    fs::remove_all(out);
    fs::create_directories(config + "/autostart");
    fs::create_directories(out);
    write_file(config + "/autostart/tavorine.desktop", entry_text);
    std::string env_config = "XDG_CONFIG_HOME=" + config;
    std::string env_dirs = "XDG_CONFIG_DIRS=" + root_ + "/none";
    std::string env_path = "PATH=" + std::string(g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin");
    std::vector<char*> envp{env_config.data(), env_dirs.data(), env_path.data(), nullptr};
    std::vector<char*> argv{const_cast<char*>(generator), out.data(), out.data(), out.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, generator, nullptr, nullptr, argv.data(), envp.data()), 0);
    wait_for(pid);
    std::string unit = read_file(out + "/app-tavorine@autostart.service");
    if (unit.empty()) return std::nullopt;
    std::size_t at = unit.find("\nExecStart=");
    EXPECT_NE(at, std::string::npos) << unit;
    if (at == std::string::npos) return Argv{};
    std::size_t end = unit.find('\n', at + 1);
    std::string line = unit.substr(at + 11, end - at - 11);
    std::optional<Argv> words = unit_command_words(line);
    EXPECT_TRUE(words && !words->empty()) << line;
    if (!words || words->empty()) return Argv{};
    fs::remove(argv_file_);
    std::vector<char*> run;
    for (auto& w : *words) run.push_back(w.data());
    run.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, run[0], nullptr, nullptr, run.data(), environ), 0) << line;
    int status = wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    return split_nul(read_file(argv_file_));
  }

  std::string root_;
  std::string argv_file_;
};

// Folder names the program may be installed under.
const char* const kAwkwardFolders[] = {
    "plain",
    "with blanks/My Apps",
    "100%/%f %u %%",
    "say \"hi\"",
    "$HOME and ${PATH}",
    "`id` and $(id)",
    "it's; a & b | c > d",
    "a=b",
    "#not a comment",
    "~tilde",
    "塔沃 Tavorine",
};

TEST_F(AutostartReaders, GLibStartsExactlyTheProgram) {
  for (const char* folder : kAwkwardFolders) {
    std::string path = make_program(folder);
    ASSERT_EQ(autostart_path_problem(path), 0) << path;
    std::string entry = autostart_entry_text(path);
    EXPECT_EQ(autostart_entry_program(entry), path) << entry;
    std::optional<Argv> got = launch_with_glib(entry);
    ASSERT_TRUE(got) << "GLib refuses\n" << entry;
    EXPECT_EQ(*got, (Argv{path, "--autostart"})) << entry;
  }
}

TEST_F(AutostartReaders, SystemdStartsExactlyTheProgram) {
  const char* generator = systemd_generator();
  if (!generator) GTEST_SKIP() << "no systemd autostart generator on this system";
  for (const char* folder : kAwkwardFolders) {
    std::string path = make_program(folder);
    std::string entry = autostart_entry_text(path);
    std::optional<Argv> got = launch_with_systemd(generator, entry);
    ASSERT_TRUE(got) << "systemd makes no unit of\n" << entry;
    EXPECT_EQ(*got, (Argv{path, "--autostart"})) << entry;
  }
}

TEST_F(AutostartReaders, PathsNoEntryCanNameAreRefused) {
  struct Case {
    std::string folder;
    int refused;
  };
  const Case cases[] = {
      {"\xff\xfe latin-1 \xe9", EILSEQ},
      {"back\\slash", EINVAL},
      {"new\nline", EINVAL},
      {"100%=full", EINVAL},
  };
  for (const auto& c : cases) {
    std::string path = make_program(c.folder);
    EXPECT_EQ(autostart_path_problem(path), c.refused) << path;
  }
}

// Entries in the form the program wrote before: a "%" in the program's path
// written straight into the first argument, a backslash in it. The desktop
// starts nothing from them, and the program reads no program from them (so
// autostart reads as off).
TEST_F(AutostartReaders, EntriesTheDesktopWouldNotStartNameNoProgram) {
  std::string percent = make_program("100%");
  std::string backslash = make_program("back\\slash");
  const std::string percent_entry =
      "[Desktop Entry]\nType=Application\nName=Tavorine\nExec=\"" + root_ + "/100%%/tavorine\" --autostart\n";
  const std::string backslash_entry =
      "[Desktop Entry]\nType=Application\nName=Tavorine\nExec=\"" + root_ + "/back\\\\\\\\slash/tavorine\" --autostart\n";
  EXPECT_FALSE(launch_with_glib(percent_entry));
  EXPECT_EQ(autostart_entry_program(percent_entry), std::nullopt);
  EXPECT_EQ(autostart_entry_program(backslash_entry), std::nullopt);
  if (const char* generator = systemd_generator()) {
    EXPECT_FALSE(launch_with_systemd(generator, percent_entry));
    EXPECT_FALSE(launch_with_systemd(generator, backslash_entry));
  }
  (void)percent;
  (void)backslash;
}

}  // namespace
}  // namespace tav
