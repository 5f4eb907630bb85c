/*
 * Implements the test application handle as a map of named FakeWindow records that the window
 * calls read and change, a text log of those calls and a list of emitted events. Construction
 * makes two windows, the pet and the settings window, on one fake 1920x1080 monitor. The
 * window-changing calls append to `calls` even for an unknown label, while the queries log
 * nothing. Work passed to run_on_main runs at once unless queue_main is set, in which case it
 * waits in a mutex-guarded queue until run_queued; spawn_task always runs inline.
 * fire_window_event lets a test act as the platform toward handlers registered with
 * on_window_event.
 */
#include "platform/fake/fake_app.h"

#include <cmath>

namespace tav {

// The work area is 40 pixels shorter than the screen (1080 against 1040). The pet keeps
// FakeWindow's visible 420x330 default, and settings starts hidden at 368x540.
FakeApp::FakeApp() {
  MonitorInfo m;
  m.name = "FAKE-1";
  m.size = {1920, 1080};
  m.position = {0, 0};
  m.work_area_position = {0, 0};
  m.work_area_size = {1920, 1040};
  m.scale_factor = 1.0;
  FakeWindow pet;
  pet.monitor = m;
  FakeWindow settings;
  settings.visible = false;
  settings.size = {368, 540};
  settings.monitor = m;
  windows.emplace(std::string(kPetWindow), pet);
  windows.emplace(std::string(kSettingsWindow), settings);
}

// The map's transparent comparator lets a string_view label be looked up without building a
// string; an unknown label gives nullptr.
FakeWindow* FakeApp::window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

std::vector<ordered_json> FakeApp::events_named(std::string_view event) const {
  std::vector<ordered_json> out;
  for (const auto& e : emitted)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

// Takes one function at a time under the lock and runs it unlocked, so a function that queues more
// work through run_on_main neither deadlocks on mu_ nor escapes this drain.
void FakeApp::run_queued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queued_.empty()) return;
      fn = std::move(queued_.front());
      queued_.pop_front();
    }
    fn();
  }
}

bool FakeApp::has_window(std::string_view label) { return window(label) != nullptr; }

void FakeApp::show_window(std::string_view label) {
  calls.push_back("show_window " + std::string(label));
  if (auto* w = window(label)) w->visible = true;
}
void FakeApp::hide_window(std::string_view label) {
  calls.push_back("hide_window " + std::string(label));
  if (auto* w = window(label)) w->visible = false;
}
void FakeApp::unminimize_window(std::string_view label) {
  calls.push_back("unminimize_window " + std::string(label));
  if (auto* w = window(label)) w->minimized = false;
}
void FakeApp::focus_window(std::string_view label) {
  calls.push_back("focus_window " + std::string(label));
  if (auto* w = window(label)) w->focused = true;
}
namespace {
Err no_window(std::string_view label) { return Err("no window \"" + std::string(label) + "\""); }
}  // namespace

// A refusing window logs the call and fails, leaving ignore_cursor as it was.
Status FakeApp::set_ignore_cursor_events(std::string_view label, bool ignore) {
  calls.push_back("set_ignore_cursor_events " + std::string(label) + (ignore ? " 1" : " 0"));
  auto* w = window(label);
  if (!w) return no_window(label);
  if (w->refuse_ignore_cursor) return Err("refused");
  w->ignore_cursor = ignore;
  return {};
}
Status FakeApp::set_window_position(std::string_view label, PhysicalPosition pos) {
  calls.push_back("set_window_position " + std::string(label) + " " + std::to_string(pos.x) + " " +
                  std::to_string(pos.y));
  auto* w = window(label);
  if (!w) return no_window(label);
  w->position = pos;
  return {};
}
// The size is taken as logical and stored as physical: 200x100 at scale 1.5 is stored as 300x150,
// and lround rounds halves away from zero.
Status FakeApp::set_window_size(std::string_view label, double width, double height) {
  auto* w = window(label);
  calls.push_back("set_window_size " + std::string(label) + " " + std::to_string(width) + " " +
                  std::to_string(height));
  if (!w) return no_window(label);
  w->size = {static_cast<uint32_t>(std::lround(width * w->scale_factor)),
             static_cast<uint32_t>(std::lround(height * w->scale_factor))};
  return {};
}
// An unknown label answers no_window before fail_queries is looked at.
Result<double> FakeApp::window_scale_factor(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  if (w->fail_queries) return Err("query failed");
  return w->scale_factor;
}
Result<PhysicalPosition> FakeApp::window_outer_position(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  if (w->fail_queries) return Err("query failed");
  return w->position;
}
Result<PhysicalSize> FakeApp::window_outer_size(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  if (w->fail_queries) return Err("query failed");
  return w->size;
}
Result<MonitorInfo> FakeApp::window_current_monitor(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  // A window with no monitor fails the same way as a failing query, with "no monitor".
  if (w->fail_queries || !w->monitor) return Err("no monitor");
  return *w->monitor;
}
Result<CursorPosition> FakeApp::cursor_position() {
  if (!cursor) return Err("no pointer");
  return *cursor;
}

// Takes the same lock as the main-thread queue.
void FakeApp::emit_to_all(std::string_view event, const ordered_json& payload) {
  std::lock_guard<std::mutex> lock(mu_);
  emitted.push_back({std::string(event), payload});
}
// Only records the code; nothing stops.
void FakeApp::exit_app(int code) { exit_code = code; }

void FakeApp::run_on_main(std::function<void()> fn) {
  if (queue_main) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(fn));
    return;
  }
  fn();
}
// The task runs on the caller's thread before this returns, so an async command's reply has
// already been sent when dispatch returns.
void FakeApp::spawn_task(std::function<void()> fn) { fn(); }

void FakeApp::on_window_event(std::string_view label, WindowEventHandler handler) {
  calls.push_back("on_window_event " + std::string(label));
  window_handlers[std::string(label)].push_back(std::move(handler));
}
void FakeApp::set_window_non_activating(std::string_view label) {
  calls.push_back("set_window_non_activating " + std::string(label));
  if (auto* w = window(label)) w->non_activating = true;
}
void FakeApp::set_external_link_handler(std::function<void(const std::string&)> handler) {
  external_link_handler = std::move(handler);
}
// Handlers run in the order they were registered; a label with none returns the event unchanged.
WindowEvent FakeApp::fire_window_event(std::string_view label, WindowEvent event) {
  auto it = window_handlers.find(label);
  if (it != window_handlers.end())
    for (auto& h : it->second) h(event);
  return event;
}

}  // namespace tav
