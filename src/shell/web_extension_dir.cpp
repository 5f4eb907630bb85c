/*
 * Finds the extension folder from an absolute executable path: it tries the installed layout
 * first, then the build-tree one, and returns the first whose module file has_file reports. An
 * empty, relative or slashless path yields nothing.
 */
#include "shell/web_extension_dir.h"

namespace tav {

std::optional<std::string> find_web_extensions_dir(const std::string& exe_path,
                                                   const std::function<bool(const std::string&)>& has_file) {
  const auto slash = exe_path.rfind('/');
  if (exe_path.empty() || exe_path.front() != '/' || slash == std::string::npos) return std::nullopt;
  const std::string exe_dir = exe_path.substr(0, slash);  // "" for a program at the root
  for (const std::string& dir : {exe_dir + "/../lib/tavorine/web-extensions", exe_dir + "/web-extensions"}) {
    if (has_file(dir + "/" + kWebExtensionFile)) return dir;
  }
  return std::nullopt;
}

}  // namespace tav
