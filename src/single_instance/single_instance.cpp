/*
 * Keeps the program to a single running instance. acquire_single_instance takes a platform lock,
 * retrying while waiting; if the lock stays held elsewhere, it asks the holder to activate and
 * returns null. Each guard owns the lock handle and a shared ActivationCell. The listener thread
 * opens an activation endpoint under the cell's mutex and serves it, firing the process-wide
 * callback. drop_single_instance_guard closes the cell, shuts any open endpoint and releases the
 * lock at most once. release and reclaim give up and retake the guard through the app-managed
 * SingleInstanceSlot.
 */
#include "single_instance/single_instance.h"

#include <optional>

#include "core/hooks.h"
#include "core/threads.h"
#include "platform/services.h"

namespace tav {
namespace {

HookSlot<SingleInstanceHooks> g_hooks;

// The process-wide activation callback.
struct ActivationCallbackSlot {
  // Held both while setting and while firing, so the callback is never replaced while it runs.
  std::mutex mu;
  std::optional<std::function<void()>> callback;
};

ActivationCallbackSlot& activation_callback_slot() {
  static ActivationCallbackSlot slot;
  return slot;
}

void fire_activation_callback() {
  auto& slot = activation_callback_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  // An unset or empty callback makes an activation do nothing.
  if (slot.callback && *slot.callback) (*slot.callback)();
}

// Starts "single-instance-wnd" for the guard's endpoint cell.
void spawn_listener(SingleInstanceGuard& guard) {
  // The thread holds its own shared_ptr, so the cell outlives a guard destroyed while the thread
  // runs.
  std::shared_ptr<ActivationCell> cell = guard.hwnd;
  (void)spawn_named_thread("single-instance-wnd", kDefaultThreadStack,
                           [cell] { run_single_instance_window(cell); });
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() { drop_single_instance_guard(*this); }

std::unique_ptr<SingleInstanceGuard> acquire_single_instance(bool wait) {
  // With wait false there is a single attempt: a lock held elsewhere leads straight to a
  // notification and a null return.
  const int attempts = wait ? kRelaunchLockAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    Result<platform::InstanceLock> lock = platform::try_instance_lock(kSingleInstanceName);
    // No lock can be made: run without single-instance protection.
    if (!lock) return std::make_unique<SingleInstanceGuard>(-1);
    if (!lock->held_elsewhere) return std::make_unique<SingleInstanceGuard>(lock->handle);
    if (attempt >= attempts) {
      notify_running_instance();
      return nullptr;
    }
    platform::sleep_ms(kLockRetryMs);
  }
}

void notify_running_instance() {
  // Posts up to kNotifyLookups times with a pause between tries, and gives up without error if
  // none succeeds.
  for (int i = 0; i < kNotifyLookups; ++i) {
    if (platform::post_activation(kSingleInstanceName)) return;
    platform::sleep_ms(kNotifyRetryMs);
  }
}

void start_single_instance_listener(SingleInstanceGuard& guard, std::function<void()> on_activate) {
  {
    auto& slot = activation_callback_slot();
    std::lock_guard<std::mutex> lock(slot.mu);
    // Stored before the thread starts, so the first activation already finds the callback.
    slot.callback = std::move(on_activate);
  }
  spawn_listener(guard);
}

void run_single_instance_window(std::shared_ptr<ActivationCell> cell) {
  intptr_t endpoint = 0;
  {
    // The endpoint is made only while the guard (and so the lock) is held:
    // the guard's end takes the same lock before it gives the lock up.
    std::lock_guard<std::mutex> lock(cell->mu);
    // closed is set by the guard's drop, so a listener starting after that opens no endpoint.
    if (cell->closed) return;
    Result<intptr_t> opened = platform::open_activation_endpoint(kSingleInstanceName);
    if (!opened) return;
    endpoint = *opened;
    cell->endpoint.store(endpoint);
  }
  platform::serve_activation_endpoint(endpoint, fire_activation_callback);
  {
    std::lock_guard<std::mutex> lock(cell->mu);
    // Fails when the drop already swapped the endpoint to 0 and shut it, so it is not shut twice.
    intptr_t expected = endpoint;
    // Still ours (the loop ended by itself): withdraw it here.
    if (cell->endpoint.compare_exchange_strong(expected, 0)) platform::shut_activation_endpoint(endpoint);
  }
  // Only this thread frees the endpoint, whichever side shut it.
  platform::free_activation_endpoint(endpoint);
}

void activate_existing_instance(App& app) {
  if (app.has_window(kPetWindow)) {
    app.unminimize_window(kPetWindow);
    app.show_window(kPetWindow);
  }
  if (auto h = g_hooks.get(); h.show_settings_window) h.show_settings_window(app);
}

void set_single_instance_hooks(SingleInstanceHooks hooks) { g_hooks.set(std::move(hooks)); }

void keep_single_instance_guard(App& app, std::unique_ptr<SingleInstanceGuard> guard) {
  auto slot = std::make_shared<SingleInstanceSlot>();
  slot->guard = std::move(guard);
  app.manage(std::move(slot));
}

void release_single_instance(App& app) {
  auto slot = app.try_get_state<SingleInstanceSlot>();
  if (!slot) return;
  std::lock_guard<std::mutex> lock(slot->mu);
  // The guard's destructor calls the drop again later; the released flag turns that call into a
  // no-op.
  std::unique_ptr<SingleInstanceGuard> guard = std::move(slot->guard);
  if (guard) drop_single_instance_guard(*guard);
}

bool reclaim_single_instance(App& app) {
  auto slot = app.try_get_state<SingleInstanceSlot>();
  if (!slot) return false;
  std::lock_guard<std::mutex> lock(slot->mu);
  // A guard is still held, so there is nothing to retake.
  if (slot->guard) return true;
  Result<platform::InstanceLock> attempt = platform::try_instance_lock(kSingleInstanceName);
  if (!attempt) {
    // No lock can be made: unguarded, as at start-up.
    slot->guard = std::make_unique<SingleInstanceGuard>(-1);
  } else if (attempt->held_elsewhere) {
    return false;
  } else {
    slot->guard = std::make_unique<SingleInstanceGuard>(attempt->handle);
  }
  // The stored activation callback is reused by the new listener.
  spawn_listener(*slot->guard);
  return true;
}

void drop_single_instance_guard(SingleInstanceGuard& guard) {
  // exchange lets only the first caller proceed, whether that is release or the destructor.
  if (guard.released.exchange(true)) return;
  if (guard.hwnd) {
    std::lock_guard<std::mutex> lock(guard.hwnd->mu);
    guard.hwnd->closed = true;
    // Zeroing the endpoint makes the listener's compare_exchange see that it is no longer its own.
    intptr_t endpoint = guard.hwnd->endpoint.exchange(0);
    if (endpoint != 0) platform::shut_activation_endpoint(endpoint);
  }
  int handle = guard.mutex.exchange(-1);
  if (handle >= 0) platform::close_instance_lock(handle);
}

}  // namespace tav
