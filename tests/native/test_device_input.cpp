// Input capture in a Wayland session: the device source next to the X11
// source, one of them at a time, the permission answer and its event.
// (Its own test program: the input capture's record is process-wide.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "input_hook/input_hook.h"
#include "input_hook/input_permission.h"
#include "app/command_table.h"
#include "core/commands.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_input.h"

namespace tav {
namespace {

using namespace std::chrono_literals;
using platform::RawInputRecord;
using platform::RawRecordType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fi = platform::fake_input;

constexpr uint32_t kQ = 16, kA = 30, kS = 31, kD = 32;

RawInputRecord key(uint32_t evdev, bool release = false) {
  RawInputRecord r;
  r.type = RawRecordType::key;
  r.evdev_code = evdev;
  r.release = release;
  r.foreground = 7;
  return r;
}
RawInputRecord devices(uint32_t open) {
  RawInputRecord r;
  r.type = RawRecordType::devices;
  r.open_devices = open;
  return r;
}

// Records what the pages are sent; a test waits for a number of events.
class WaitingApp : public FakeApp {
 public:
  void emit_to_all(std::string_view event, const ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    if (event == "global-input" && payload["kind"] == "mouse_move") return;  // the gaze fallback's
    got.push_back(std::string(event) + " " + payload.dump());
    cv.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 5s, [&] { return got.size() >= n; });
    return got;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(got, {});
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
};

bool permission(const std::shared_ptr<App>& app) {
  std::optional<CommandReply> reply;
  CommandRequest req{"check_input_permission", json::object(), app,
                     [&](const CommandReply& r) { reply = r; }};
  EXPECT_TRUE(dispatch_command(std::move(req)));
  EXPECT_TRUE(reply && reply->ok);
  return reply && reply->value == json(true);
}

const std::string kDownA = R"(global-input {"kind":"key_down","code":"KeyA"})";
const std::string kUpA = R"(global-input {"kind":"key_up","code":"KeyA"})";
const std::string kDownS = R"(global-input {"kind":"key_down","code":"KeyS"})";
const std::string kUpS = R"(global-input {"kind":"key_up","code":"KeyS"})";
const std::string kDownD = R"(global-input {"kind":"key_down","code":"KeyD"})";
const std::string kUpD = R"(global-input {"kind":"key_up","code":"KeyD"})";
const std::string kPermissionTrue = "input-permission-changed true";

TEST(DeviceInput, OneSourceAtATimeAndThePermissionFollowsTheReadableDevices) {
  auto app = std::make_shared<WaitingApp>();
  // Outside a Wayland session global input needs no permission.
  fi::set_wayland_session(false);
  EXPECT_TRUE(permission(app));

  // A Wayland session on a machine where no input device can be read yet.
  fi::set_wayland_session(true);
  EXPECT_FALSE(permission(app));  // no capture started: nothing can be heard
  fi::set_device_source(0, {devices(1), key(kA), key(kA, true), key(kQ), key(kQ, true), devices(0)});
  fi::set_raw_records({key(kS), key(kS, true)});
  fi::set_cursor(platform::CursorPoint{10, 10});
  start_input_hook(app, std::make_shared<InputHookState>(), nullptr);
  EXPECT_EQ(fi::device_sources_opened(), 1);
  EXPECT_FALSE(permission(app));

  // Meanwhile the X11 source is the one that hears (X11 windows only).
  EXPECT_THAT(app->wait_for(2), ElementsAre(kDownS, kUpS));
  app->take();

  // A device becomes readable: the page is told, the answer turns true.
  fi::allow_device_records(1);
  EXPECT_THAT(app->wait_for(1), ElementsAre(kPermissionTrue));
  EXPECT_TRUE(permission(app));
  app->take();

  // Its keys go through the same paths...
  fi::allow_device_records(3);
  EXPECT_THAT(app->wait_for(2), ElementsAre(kDownA, kUpA));
  app->take();
  // ...and the X11 source's records are dropped now (run here, on this
  // thread, so everything it handles is queued when it returns; the device's
  // next keys queue behind it, so D would show before them). Its layout
  // still counts: the window system knows it, the kernel does not, and the
  // device's keys are named by it (the key left of W types "a" on AZERTY).
  auto azerty = std::make_shared<platform::KeyboardLayout>();
  for (uint32_t code = 16; code <= 25; ++code) azerty->chars[code][0] = U"azertyuiop"[code - 16];
  for (uint32_t code = 30; code <= 39; ++code) azerty->chars[code][0] = U"qsdfghjklm"[code - 30];
  for (uint32_t code = 44; code <= 50; ++code) azerty->chars[code][0] = U"wxcvbn,"[code - 44];
  RawInputRecord layout;
  layout.type = RawRecordType::layout;
  layout.layout = azerty;
  fi::set_raw_records({layout, key(kD), key(kD, true)});
  run_raw_input_window();
  fi::allow_device_records(5);
  EXPECT_THAT(app->wait_for(2), ElementsAre(kDownA, kUpA));
  app->take();

  // The last device goes: the answer turns false, and X11 is heard again.
  fi::allow_device_records(6);
  for (int i = 0; i < 500 && fi::device_records_delivered() < 6; ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 500 && permission(app); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(permission(app));
  EXPECT_THAT(app->take(), IsEmpty());  // no "false" event
  fi::set_raw_records({key(kD), key(kD, true)});
  run_raw_input_window();
  EXPECT_THAT(app->wait_for(2), ElementsAre(kDownD, kUpD));

  fi::release_device_source();
}

TEST(DeviceInput, PermissionChangedIsSentOnlyWhenTheSourceBecomesActive) {
  auto g = std::make_unique<InputHookGlobal>(channel_bounded(4).first, std::make_shared<InputHookState>(),
                                             nullptr);
  FakeApp app;
  struct Step {
    uint32_t open;
    bool active;
    std::size_t events;
  } steps[] = {{0, false, 0}, {2, true, 1}, {3, true, 1}, {1, true, 1}, {0, false, 1}, {1, true, 2}};
  for (const auto& s : steps) {
    update_device_source(*g, s.open, &app);
    EXPECT_EQ(g->device_source_active.load(), s.active) << s.open;
    EXPECT_EQ(app.events_named(kEventInputPermissionChanged).size(), s.events) << s.open;
  }
  for (const auto& payload : app.events_named(kEventInputPermissionChanged)) EXPECT_EQ(payload, ordered_json(true));
}

}  // namespace
}  // namespace tav
