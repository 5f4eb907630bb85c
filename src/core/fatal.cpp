/*
 * Prints the message to standard error and ends the process with code 101.
 */
#include "core/fatal.h"

#include <unistd.h>

#include <cstdio>

namespace tav {

void fatal_error(const std::string& message) {
  std::fprintf(stderr, "tavorine: %s\n", message.c_str());
  // _exit skips stdio cleanup, so the message is flushed explicitly first.
  std::fflush(stderr);
  _exit(101);
}

}  // namespace tav
