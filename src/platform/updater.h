// OS services of the self-update subsystem: the running program's arguments
// (its path comes from platform/services.h, program_path), the private file the verified installer is written to, starting
// programs, and the end of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tav::platform {

// The command-line arguments of this process after the program path; fails
// with the OS text when they cannot be read.
Result<std::vector<std::string>> process_arguments();

// Creates a new private (0700) directory under the temporary folder and
// writes `bytes` into a new file `file_name` there (exclusive create, mode
// 0700). Answers the file's path; fails with the OS text.
Result<std::string> write_private_file(std::string_view file_name, const std::vector<uint8_t>& bytes);

// Removes a file written by write_private_file and its directory.
void remove_private_file(const std::string& path);

// Runs `program` with `args` (stdin from /dev/null) and waits for its end.
// Succeeds when it exited with status 0, else fails with a text naming the
// failure.
Status run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Where start_detached puts the new process.
enum class StartAs {
  // In a session of its own, standard input from /dev/null.
  own_session,
  // In this program's session, with its standard input, output and error;
  // every other descriptor is closed in the child.
  same_session,
};

// Starts `program` with `args` without waiting for it. Fails with the OS
// text.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      StartAs as = StartAs::own_session);

// Ends the process with `code` after a grace period in which the shell's own
// exit (already requested) normally gets there first. (The fake records the
// code and returns.)
void end_process(int code);

}  // namespace tav::platform
