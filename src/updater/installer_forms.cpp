/*
 * Small pure helpers for installing an update package. One recognizes the package kind from its
 * leading bytes and another maps the install-mode text. Others build Windows command lines for
 * NSIS and MSI installers, quoting each argument for the Windows command-line parser, and the
 * argument list for a Linux installer. None of them touches the file system or starts a process.
 */
#include "updater/installer_forms.h"

#include <algorithm>

namespace tav {

PackageKind sniff_package(const std::vector<uint8_t>& b) {
  // The checks run in order, and each tests the length before reading bytes; "PK\3\4" is the zip
  // local-file signature, followed by the compound file signature, "MZ" and "#!".
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) return PackageKind::zip;
  static const uint8_t kCfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (b.size() >= 8 && std::equal(kCfb, kCfb + 8, b.begin())) return PackageKind::msi;
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return PackageKind::nsis;
  if (b.size() >= 2 && b[0] == '#' && b[1] == '!') return PackageKind::shell_script;
  return PackageKind::unknown;
}

// Any other text, including an empty one, gives passive.
InstallMode install_mode_from_text(std::string_view text) {
  if (text == "quiet") return InstallMode::quiet;
  if (text == "basicUi") return InstallMode::basic_ui;
  return InstallMode::passive;
}

std::string quote_windows_argument(std::string_view arg) {
  // An argument without spaces, tabs or slashes is returned as is; an empty one becomes "".
  if (!arg.empty() && arg.find_first_of(" \t/") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  // Backslashes are doubled only before a quote or the closing quote, e.g. `C:\Program Files\x\`
  // becomes `"C:\Program Files\x\\"`, and `say "hi"` becomes `"say \"hi\""`.
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// For example, passive gives "/P /UPDATE /R /ARGS …", quiet gives "/S /UPDATE /R /ARGS …", and
// basicUi gives "/UPDATE /ARGS …", followed by the quoted process and extra arguments.
std::string nsis_installer_parameters(InstallMode mode, const std::vector<std::string>& process_args,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> parts;
  if (mode == InstallMode::passive) parts.push_back("/P");
  if (mode == InstallMode::quiet) parts.push_back("/S");
  parts.push_back("/UPDATE");
  if (mode != InstallMode::basic_ui) parts.push_back("/R");
  parts.push_back("/ARGS");
  for (const auto& a : process_args) parts.push_back(quote_windows_argument(a));
  for (const auto& a : extra) parts.push_back(quote_windows_argument(a));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

WindowsCommand msi_installer_command(InstallMode mode, std::string_view package_path,
                                     const std::vector<std::string>& process_args,
                                     const std::vector<std::string>& extra,
                                     const char* system_root) {
  WindowsCommand cmd;
  // With a null system_root the bare program name is used.
  cmd.program = system_root ? std::string(system_root) + "\\System32\\msiexec.exe" : "msiexec.exe";
  std::vector<std::string> parts = {"/i", quote_windows_argument(package_path)};
  parts.push_back(mode == InstallMode::quiet ? "/quiet" : mode == InstallMode::basic_ui ? "/qb+" : "/passive");
  parts.push_back("/promptrestart");
  for (const auto& a : extra) parts.push_back(quote_windows_argument(a));
  parts.push_back("AUTOLAUNCHAPP=True");
  std::string launch;
  // The process arguments are joined with spaces without quoting; only their double quotes are
  // escaped, e.g. {"--a", "b"} gives LAUNCHAPPARGS="--a b".
  for (size_t i = 0; i < process_args.size(); ++i) launch += (i ? " " : "") + process_args[i];
  std::string escaped;
  for (char c : launch) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  parts.push_back("LAUNCHAPPARGS=\"" + escaped + "\"");
  for (size_t i = 0; i < parts.size(); ++i) cmd.parameters += (i ? " " : "") + parts[i];
  return cmd;
}

std::vector<std::string> linux_installer_arguments(std::string_view prefix) {
  // For example, a prefix of "/opt/x" gives "--prefix=/opt/x".
  return {"--skip-license", "--exclude-subdir", "--prefix=" + std::string(prefix)};
}

}  // namespace tav
