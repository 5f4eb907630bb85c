// One running instance per user: the lock, the activation channel that a
// later start uses to bring the running instance forward, and the guard that
// holds both until the process ends or hands over to a successor.
//
// Linux: the lock is an exclusive flock on a file named after the lock in the
// user's runtime folder; the activation channel is a Unix socket beside it
// (only processes of the same user are heard).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/app.h"

namespace tav {

inline constexpr std::string_view kSingleInstanceName = "com.tavorine.desktop.single_instance.v1";
inline constexpr int kRelaunchLockAttempts = 100;
inline constexpr unsigned kLockRetryMs = 50;
inline constexpr int kNotifyLookups = 10;
inline constexpr unsigned kNotifyRetryMs = 30;

// The activation endpoint's cell, shared by the guard and the listener
// thread. `endpoint` is 0 while there is none. `closed` is set when the guard
// ends; the listener creates no endpoint after that.
struct ActivationCell {
  std::mutex mu;
  bool closed = false;
  std::atomic<intptr_t> endpoint{0};
};

struct SingleInstanceGuard {
  std::shared_ptr<ActivationCell> hwnd = std::make_shared<ActivationCell>();
  std::atomic<int> mutex{-1};  // the lock's handle; -1 when running unguarded
  std::atomic<bool> released{false};

  explicit SingleInstanceGuard(int lock_handle) : mutex(lock_handle) {}
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();
};

// The guard slot of the state registry (registered by setup_app).
struct SingleInstanceSlot {
  std::mutex mu;
  std::unique_ptr<SingleInstanceGuard> guard;
};

// The guard, or nullptr when another instance holds the lock (it has then
// been notified). `wait` (a relaunch with raised rights): up to 100 attempts
// 50 ms apart, else one.
std::unique_ptr<SingleInstanceGuard> acquire_single_instance(bool wait);

// Up to 10 lookups 30 ms apart for the running instance's activation
// endpoint; the first one found gets the activation message.
void notify_running_instance();

// Stores the callback (replacing an earlier one) and starts the thread
// "single-instance-wnd" that owns the activation endpoint. Returns at once;
// a thread that cannot be started is ignored.
void start_single_instance_listener(SingleInstanceGuard& guard, std::function<void()> on_activate);

// Body of "single-instance-wnd".
void run_single_instance_window(std::shared_ptr<ActivationCell> cell);

// What a later start causes: the pet window restored and shown, the settings
// window brought forward (through the hook). Callable from any thread;
// nothing waits.
void activate_existing_instance(App& app);

// What the single instance asks of the others; the app layer sets it.
struct SingleInstanceHooks {
  std::function<void(App&)> show_settings_window;
};
void set_single_instance_hooks(SingleInstanceHooks hooks);

// Puts the guard into the state registry's slot.
void keep_single_instance_guard(App& app, std::unique_ptr<SingleInstanceGuard> guard);

// Takes the guard out of its slot and ends it; a later call finds the slot
// empty and does nothing (unless reclaim_single_instance put a guard back).
void release_single_instance(App& app);

// Takes the single instance back after a release that was not followed by
// the end of this process (the update's new program could not be started):
// one attempt at the lock, and a new activation endpoint that calls the
// callback stored by start_single_instance_listener. Does nothing while the
// slot holds a guard or before it exists. When another instance took the
// lock in the meantime, this one goes on without a guard. Answers whether
// the slot holds a guard afterwards.
bool reclaim_single_instance(App& app);

// Ends a guard (endpoint withdrawn, lock given up); acts only the first time.
void drop_single_instance_guard(SingleInstanceGuard& guard);

}  // namespace tav
