// Where the program's own web-process extension lives. WebKit loads every
// module of one folder into the web process it starts; the program names
// that folder from where its own executable is, never from the working
// folder or the environment:
//   <prefix>/bin/tavorine -> <prefix>/lib/tavorine/web-extensions   (installed)
//   <build>/tavorine      -> <build>/web-extensions                 (build tree)
// A program without the folder runs as before, without the extension.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tav {

inline constexpr const char* kWebExtensionFile = "libtavorine-web-extension.so";

// The first of the two folders that holds the extension's module (`has_file`
// answers whether a regular file exists at a path), or none.
std::optional<std::string> find_web_extensions_dir(const std::string& exe_path,
                                                   const std::function<bool(const std::string&)>& has_file);

}  // namespace tav
