// The programmable self-update OS services of the fake platform.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace tav::platform {

struct FakeUpdaterPlatform {
  std::vector<std::string> args;
  std::optional<std::string> write_error;
  std::optional<std::string> run_error;
  std::optional<std::string> start_error;

  std::map<std::string, std::vector<uint8_t>> written;
  std::vector<std::string> calls;  // "write P", "run P a b", "start P a" (+ " same-session"), "remove P", "exit 0"
  std::optional<int> exit_code;

  void reset();
};

FakeUpdaterPlatform& fake_updater();

}  // namespace tav::platform
