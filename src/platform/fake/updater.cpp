// Programmable stand-in for the self-update OS services (unit tests).
#include "platform/fake/fake_updater.h"

namespace tav::platform {

FakeUpdaterPlatform& fake_updater() {
  static FakeUpdaterPlatform f;
  return f;
}

void FakeUpdaterPlatform::reset() { *this = FakeUpdaterPlatform(); }

Result<std::vector<std::string>> process_arguments() { return fake_updater().args; }

Result<std::string> write_private_file(std::string_view file_name, const std::vector<uint8_t>& bytes) {
  auto& f = fake_updater();
  if (f.write_error) return Err(*f.write_error);
  std::string path = "/private/" + std::string(file_name);
  f.written[path] = bytes;
  f.calls.push_back("write " + path);
  return path;
}

void remove_private_file(const std::string& path) {
  fake_updater().calls.push_back("remove " + path);
}

Status run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  auto& f = fake_updater();
  std::string call = "run " + program;
  for (const auto& a : args) call += " " + a;
  f.calls.push_back(call);
  if (f.run_error) return Err(*f.run_error);
  return {};
}

Status start_detached(const std::string& program, const std::vector<std::string>& args, StartAs as) {
  auto& f = fake_updater();
  std::string call = "start " + program;
  for (const auto& a : args) call += " " + a;
  if (as == StartAs::same_session) call += " same-session";
  f.calls.push_back(call);
  if (f.start_error) return Err(*f.start_error);
  return {};
}

void end_process(int code) {
  auto& f = fake_updater();
  f.calls.push_back("exit " + std::to_string(code));
  f.exit_code = code;
}

}  // namespace tav::platform
