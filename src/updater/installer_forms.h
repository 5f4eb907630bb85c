// Update packages: what kind a package is (by its first bytes) and the
// command line each kind of installer is started with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

enum class PackageKind { unknown, zip, nsis, msi, shell_script };

PackageKind sniff_package(const std::vector<uint8_t>& bytes);

enum class InstallMode { passive, quiet, basic_ui };
InstallMode install_mode_from_text(std::string_view text);  // "passive" unless "quiet"/"basicUi"

// One Windows command-line argument, quoted when empty or holding a space,
// a tab or "/" (backslashes before a quote or the closing quote doubled).
std::string quote_windows_argument(std::string_view arg);

// Parameters of an NSIS installer: "/P /UPDATE /R /ARGS <args...> <extra...>".
std::string nsis_installer_parameters(InstallMode mode, const std::vector<std::string>& process_args,
                                      const std::vector<std::string>& extra);

// Program and parameters of an MSI install through msiexec.
struct WindowsCommand {
  std::string program;
  std::string parameters;
};
WindowsCommand msi_installer_command(InstallMode mode, std::string_view package_path,
                                     const std::vector<std::string>& process_args,
                                     const std::vector<std::string>& extra,
                                     const char* system_root);

// Arguments of the self-extracting installer script of the Linux build.
std::vector<std::string> linux_installer_arguments(std::string_view prefix);

}  // namespace tav
