// The setup step's own parts: the settings window's close only hides it, the
// pet window is made non-activating, and a missing window is skipped.
#include <gtest/gtest.h>

#include "app/run.h"
#include "platform/fake/fake_app.h"

namespace tav {
namespace {

TEST(SettingsWindow, CloseIsPreventedAndHides) {
  auto app = std::make_shared<FakeApp>();
  install_settings_window_event_handler(app);
  app->window("settings")->visible = true;
  // A close request must be blocked and the window hidden, while the window itself stays
  // registered.
  WindowEvent closed = app->fire_window_event("settings", {WindowEventKind::close_requested});
  EXPECT_TRUE(closed.prevent_close);
  EXPECT_FALSE(app->window("settings")->visible);
  EXPECT_TRUE(app->has_window("settings"));

  // Other events of the settings window do nothing.
  app->window("settings")->visible = true;
  // The call log is cleared so that only calls made by the events below are counted.
  app->calls.clear();
  for (auto kind : {WindowEventKind::moved, WindowEventKind::resized, WindowEventKind::focused,
                    WindowEventKind::unfocused, WindowEventKind::scale_factor_changed,
                    WindowEventKind::destroyed}) {
    WindowEvent e = app->fire_window_event("settings", {kind});
    EXPECT_FALSE(e.prevent_close);
  }
  // None of these events may call into the app or change the window's visibility.
  EXPECT_TRUE(app->calls.empty());
  EXPECT_TRUE(app->window("settings")->visible);
}

TEST(SettingsWindow, WithoutTheWindowNothingIsRegistered) {
  auto app = std::make_shared<FakeApp>();
  // With no settings window, installing registers no handler and does not fail.
  app->windows.erase("settings");
  install_settings_window_event_handler(app);
  EXPECT_TRUE(app->window_handlers.empty());
}

TEST(StartUp, RelaunchFlagMatchesOnlyTheExactWord) {
  // The flag is found at any position, even after other arguments.
  EXPECT_TRUE(was_relaunched_elevated({"/usr/bin/tavorine", "--relaunch-elevated"}));
  EXPECT_TRUE(was_relaunched_elevated({"/usr/bin/tavorine", "--autostart", "--relaunch-elevated", "x"}));
  EXPECT_FALSE(was_relaunched_elevated({"/usr/bin/tavorine"}));
  // Only an exact, case-sensitive match counts: no other case, no =value, no missing letter and no
  // leading space.
  EXPECT_FALSE(was_relaunched_elevated({"/usr/bin/tavorine", "--Relaunch-Elevated"}));
  EXPECT_FALSE(was_relaunched_elevated({"/usr/bin/tavorine", "--relaunch-elevated=1"}));
  EXPECT_FALSE(was_relaunched_elevated({"/usr/bin/tavorine", "--relaunch-elevate"}));
  EXPECT_FALSE(was_relaunched_elevated({"/usr/bin/tavorine", " --relaunch-elevated"}));
}

}  // namespace
}  // namespace tav
