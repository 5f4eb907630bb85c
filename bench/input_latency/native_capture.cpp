// The native share of the input latency: the capture threads of the program
// (real X11 platform layer, real input channel and emitter) in a process of
// their own, with an application handle that only stamps each "global-input"
// it is asked to emit. XTest presses are sent from a second connection of
// the same process, so both stamps come from one monotonic clock.
//
// usage: native_capture COUNT KEYS_PER_SECOND      (on a running X display)
// prints: "native: N keys, median X ms, p90 X ms, p99 X ms, max X ms"
// The program's headers first: Xlib defines `Status` as a macro.
#include "input_hook/input_hook.h"
#include "platform/fake/fake_app.h"
#include "platform/input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class StampingApp : public tav::FakeApp {
 public:
  void emit_to_all(std::string_view, const tav::ordered_json& payload) override {
    auto now = Clock::now();
    if (payload.value("kind", "") != "key_down") return;
    std::lock_guard<std::mutex> lock(mu);
    stamps.push_back(now);
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> stamps;
};

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::max(0.0, q * v.size() - 1e-9));
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 500;
  double rate = argc > 2 ? std::atof(argv[2]) : 50;
  tav::platform::platform_init();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  auto app = std::make_shared<StampingApp>();
  auto hook = std::make_shared<tav::InputHookState>();
  tav::start_input_hook(app, hook, nullptr);  // no pet window: no pet-relative position
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connections up

  const KeyCode codes[] = {XKeysymToKeycode(dpy, XK_a), XKeysymToKeycode(dpy, XK_s), XKeysymToKeycode(dpy, XK_d)};
  std::vector<Clock::time_point> sent;
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    KeyCode code = codes[i % 3];
    sent.push_back(Clock::now());
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_until(next + std::chrono::milliseconds(8));
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    next += period;
  }
  {
    std::unique_lock<std::mutex> lock(app->mu);
    app->cv.wait_for(lock, std::chrono::seconds(5), [&] { return app->stamps.size() >= sent.size(); });
  }
  std::vector<double> ms;
  {
    std::lock_guard<std::mutex> lock(app->mu);
    for (std::size_t i = 0; i < std::min(sent.size(), app->stamps.size()); ++i)
      ms.push_back(std::chrono::duration<double, std::milli>(app->stamps[i] - sent[i]).count());
  }
  if (ms.empty()) {
    std::printf("native: no key_down received\n");
    return 1;
  }
  std::printf("native: %zu keys, median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", ms.size(),
              quantile(ms, 0.5), quantile(ms, 0.9), quantile(ms, 0.99), quantile(ms, 1.0));
  std::fflush(stdout);
  std::_Exit(0);  // the capture threads never end
}
