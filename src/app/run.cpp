/*
 * Stores the process arguments for later reads and tests whether a flag appears among them by
 * exact comparison.
 */
#include "app/run.h"

#include <exception>


namespace tav {
namespace {

std::vector<std::string> g_args;

}  // namespace

void set_command_line(int argc, char** argv) {
  g_args.clear();
  // Clearing first lets a second call replace the list; a null entry becomes an empty string.
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& command_line() { return g_args; }

bool was_relaunched_elevated(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--relaunch-elevated") return true;
  return false;
}

bool was_relaunched_elevated() { return was_relaunched_elevated(g_args); }

bool automation_requested(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--automation") return true;
  return false;
}

}  // namespace tav
