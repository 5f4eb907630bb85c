// Unrecoverable errors: a message on the standard error stream, exit code 101.
#pragma once

#include <string>

namespace tav {

[[noreturn]] void fatal_error(const std::string& message);

}  // namespace tav
