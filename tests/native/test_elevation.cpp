// Administrator status and the relaunch command.
#include <gtest/gtest.h>

#include <cerrno>

#include "elevation/elevation.h"
#include "app/wiring.h"
#include "services_test_util.h"
#include "single_instance/single_instance.h"

namespace tav {
namespace {

using platform::fake_services;
using testing_services::make_app;
using testing_services::run_command;

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_services().reset();
    wire_features();  // the program's hooks between the features
  }
};

TEST_F(Elevation, PrivilegeStatusRecord) {
  struct Case {
    bool admin, detected, can_relaunch;
    const char* json;
  };
  const Case cases[] = {
      {false, false, false,
       R"({"platform":"linux","isElevated":false,"detectedElevatedWindow":false,"canRelaunchAsAdmin":false})"},
      {false, true, false,
       R"({"platform":"linux","isElevated":false,"detectedElevatedWindow":true,"canRelaunchAsAdmin":false})"},
      {false, false, true,
       R"({"platform":"linux","isElevated":false,"detectedElevatedWindow":false,"canRelaunchAsAdmin":true})"},
      {true, true, true,
       R"({"platform":"linux","isElevated":true,"detectedElevatedWindow":false,"canRelaunchAsAdmin":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(input_privilege_status(c.admin, c.detected, c.can_relaunch).dump(), c.json);

  // The command: no window is ever reported as running with raised rights here.
  auto app = make_app();
  for (const auto& c : cases) {
    fake_services().admin = c.admin;
    fake_services().elevation_supported = c.can_relaunch;
    auto out = run_command(app, "get_input_privilege_status", json::object());
    ASSERT_TRUE(out.reply && out.reply->ok);
    EXPECT_EQ(out.reply->value.dump(), input_privilege_status(c.admin, false, c.can_relaunch).dump());
  }
}

TEST_F(Elevation, RelaunchCommand) {
  struct Case {
    const char* name;
    bool supported, succeeds, exe_ok;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"not offered here", false, true, true, "Linux 版不支持以管理员身份重启，当前继续以普通模式运行"},
      {"declined", true, false, true, "已取消管理员权限授权，当前继续以普通模式运行"},
      {"no path", true, true, false, "无法获取当前程序路径：Permission denied (os error 13)"},
      {"accepted", true, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    fake_services().reset();
    auto& f = fake_services();
    f.elevation_supported = c.supported;
    f.elevation_succeeds = c.succeeds;
    if (!c.exe_ok) f.exe = Err::from_errno(EACCES);
    auto app = make_app();
    keep_single_instance_guard(*app, std::make_unique<SingleInstanceGuard>(31));
    auto out = run_command(app, "relaunch_as_admin", json::object());
    ASSERT_TRUE(out.reply) << c.name;
    if (c.error) {
      EXPECT_FALSE(out.reply->ok) << c.name;
      EXPECT_EQ(out.reply->error, *c.error) << c.name;
      EXPECT_FALSE(app->exit_code.has_value()) << c.name;
      EXPECT_TRUE(f.closed_locks.empty()) << c.name;  // still guarded
    } else {
      EXPECT_TRUE(out.reply->ok) << c.name;
      EXPECT_TRUE(out.reply->value.is_null()) << c.name;
      EXPECT_EQ(f.elevated_starts.size(), 1u) << c.name;
      EXPECT_EQ(f.closed_locks, std::vector<int>{31}) << c.name;
      EXPECT_EQ(app->exit_code, std::optional<int>(0)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tav
