// Single instance: the attempt and notify loops, the activation listener and
// what an activation does, and ending the guard at most once.
#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <future>

#include "services_test_util.h"
#include "app/wiring.h"
#include "single_instance/single_instance.h"

namespace tav {
namespace {

using platform::fake_services;
using platform::InstanceLock;
using testing_services::make_app;

const InstanceLock kTaken{-1, true};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_services().reset();
    wire_features();  // the program's hooks between the features
  }
  // Waits (bounded) until `pred` holds under the fake's lock.
  template <class Pred>
  bool wait_for(Pred pred) {
    auto& f = fake_services();
    std::unique_lock<std::mutex> lock(f.mu);
    return f.cv.wait_for(lock, std::chrono::seconds(5), [&] { return pred(f); });
  }
};

TEST_F(SingleInstance, AttemptLoops) {
  auto& f = fake_services();
  struct Case {
    const char* name;
    bool wait;
    int taken_before;   // attempts answered "taken" before the lock is free (-1: always)
    bool notify_found;  // the running instance's endpoint answers at the first lookup
    bool guard;
    int attempts;
    std::vector<unsigned> sleeps;
  };
  std::vector<unsigned> wait_sleeps(99, 50);
  std::vector<unsigned> wait_sleeps_then_notify = wait_sleeps;
  wait_sleeps_then_notify.insert(wait_sleeps_then_notify.end(), 10, 30);
  const Case cases[] = {
      {"free", false, 0, false, true, 1, {}},
      {"taken, notified at once", false, -1, true, false, 1, {}},
      {"taken, nobody answers", false, -1, false, false, 1, std::vector<unsigned>(10, 30)},
      {"relaunch, freed after 3", true, 3, false, true, 4, {50, 50, 50}},
      {"relaunch, never freed", true, -1, true, false, 100, wait_sleeps},
      {"relaunch, never freed, nobody answers", true, -1, false, false, 100, wait_sleeps_then_notify},
  };
  for (const auto& c : cases) {
    f.reset();
    int taken = c.taken_before < 0 ? 200 : c.taken_before;
    for (int i = 0; i < taken; ++i) f.lock_answers.push_back(kTaken);
    if (c.notify_found) f.post_answers.push_back(true);
    auto guard = acquire_single_instance(c.wait);
    EXPECT_EQ(guard != nullptr, c.guard) << c.name;
    EXPECT_EQ(f.lock_attempts, c.attempts) << c.name;
    EXPECT_EQ(f.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(f.posted, !c.guard && c.notify_found ? 1 : 0) << c.name;
    if (c.guard) {
      EXPECT_EQ(f.post_lookups, 0) << c.name;
      EXPECT_GE(guard->mutex.load(), 0) << c.name;
      EXPECT_FALSE(guard->released.load()) << c.name;
    }
  }
}

TEST_F(SingleInstance, UnavailableLockRunsUnguarded) {
  auto& f = fake_services();
  f.lock_answers.push_back(Err::from_errno(ENOLCK));
  auto guard = acquire_single_instance(true);
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->mutex.load(), -1);
  EXPECT_EQ(f.lock_attempts, 1);
  drop_single_instance_guard(*guard);
  EXPECT_TRUE(f.closed_locks.empty());
}

TEST_F(SingleInstance, NotifyLooksUpToTenTimes) {
  auto& f = fake_services();
  f.post_answers = {false, false, true};
  notify_running_instance();
  EXPECT_EQ(f.post_lookups, 3);
  EXPECT_EQ(f.posted, 1);
  EXPECT_EQ(f.sleeps, (std::vector<unsigned>{30, 30}));

  f.reset();
  notify_running_instance();
  EXPECT_EQ(f.post_lookups, 10);
  EXPECT_EQ(f.posted, 0);
  EXPECT_EQ(f.sleeps, std::vector<unsigned>(10, 30));
}

TEST_F(SingleInstance, ActivationShowsThePetAndTheSettingsWindow) {
  auto app = make_app();
  app->window(kPetWindow)->visible = false;
  app->window(kPetWindow)->minimized = true;
  auto guard = acquire_single_instance(false);
  ASSERT_TRUE(guard);
  std::promise<void> done;
  start_single_instance_listener(*guard, [&] {
    activate_existing_instance(*app);
    done.set_value();
  });
  ASSERT_TRUE(wait_for([](auto& f) { return f.serving; }));
  fake_services().deliver_activations(1);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(app->calls,
            (std::vector<std::string>{"unminimize_window pet", "show_window pet", "show_window settings",
                                      "unminimize_window settings", "focus_window settings"}));
  EXPECT_FALSE(app->window(kPetWindow)->focused);
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].event, "pet-action");
  EXPECT_EQ(app->emitted[0].payload.dump(), R"({"action":"request_state"})");

  // Ending the guard withdraws the endpoint, ends the listener, gives up the lock.
  int lock = guard->mutex.load();
  intptr_t endpoint = guard->hwnd->endpoint.load();
  ASSERT_NE(endpoint, 0);
  keep_single_instance_guard(*app, std::move(guard));
  release_single_instance(*app);
  ASSERT_TRUE(wait_for([&](auto& f) { return !f.freed_endpoints.empty(); }));
  auto& f = fake_services();
  std::lock_guard<std::mutex> l(f.mu);
  EXPECT_EQ(f.shut_endpoints, std::vector<intptr_t>{endpoint});
  EXPECT_EQ(f.freed_endpoints, std::vector<intptr_t>{endpoint});
  EXPECT_EQ(f.closed_locks, std::vector<int>{lock});
}

TEST_F(SingleInstance, ActivationWithoutPetWindowOpensSettingsOnly) {
  auto app = make_app();
  app->windows.erase(std::string(kPetWindow));
  activate_existing_instance(*app);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"show_window settings", "unminimize_window settings",
                                                  "focus_window settings"}));
}

TEST_F(SingleInstance, ReleaseActsAtMostOnce) {
  auto app = make_app();
  release_single_instance(*app);  // no slot yet: nothing
  auto guard = acquire_single_instance(false);
  int lock = guard->mutex.load();
  guard->hwnd->endpoint.store(555);  // as if the listener had made its endpoint
  keep_single_instance_guard(*app, std::move(guard));
  release_single_instance(*app);
  release_single_instance(*app);
  auto& f = fake_services();
  EXPECT_EQ(f.closed_locks, std::vector<int>{lock});
  EXPECT_EQ(f.shut_endpoints, std::vector<intptr_t>{555});
  EXPECT_EQ(app->try_get_state<SingleInstanceSlot>()->guard, nullptr);
}

// After a release that did not end the process (an update whose new program
// could not start), the instance takes the lock back and listens again, so a
// later start still finds it.
TEST_F(SingleInstance, ReclaimAfterReleaseTakesTheLockAndListensAgain) {
  auto app = make_app();
  auto guard = acquire_single_instance(false);
  ASSERT_TRUE(guard);
  const int first_lock = guard->mutex.load();
  auto activations = std::make_shared<std::atomic<int>>(0);
  start_single_instance_listener(*guard, [activations] {
    ++*activations;
    fake_services().cv.notify_all();
  });
  ASSERT_TRUE(wait_for([](auto& f) { return f.serving; }));
  keep_single_instance_guard(*app, std::move(guard));
  auto slot = app->try_get_state<SingleInstanceSlot>();
  EXPECT_TRUE(reclaim_single_instance(*app)) << "held: nothing to take back";
  EXPECT_EQ(fake_services().lock_attempts, 1);

  release_single_instance(*app);
  ASSERT_TRUE(wait_for([](auto& f) { return f.freed_endpoints.size() == 1 && !f.serving; }));

  EXPECT_TRUE(reclaim_single_instance(*app));
  ASSERT_TRUE(slot->guard);
  const int second_lock = slot->guard->mutex.load();
  EXPECT_GE(second_lock, 0);
  EXPECT_NE(second_lock, first_lock);
  ASSERT_TRUE(wait_for([](auto& f) { return f.serving && f.opened_endpoints.size() == 2; }));
  // The new endpoint runs the callback stored at start-up.
  fake_services().deliver_activations(1);
  ASSERT_TRUE(wait_for([&](auto&) { return activations->load() == 1; }));

  // A second reclaim finds the guard held; a later release ends the new guard.
  EXPECT_TRUE(reclaim_single_instance(*app));
  EXPECT_EQ(fake_services().lock_attempts, 2);
  release_single_instance(*app);
  ASSERT_TRUE(wait_for([](auto& f) { return f.freed_endpoints.size() == 2; }));
  std::lock_guard<std::mutex> l(fake_services().mu);
  EXPECT_EQ(fake_services().closed_locks, (std::vector<int>{first_lock, second_lock}));
}

TEST_F(SingleInstance, ReclaimWithoutTheLock) {
  auto& f = fake_services();
  {
    auto app = make_app();  // no slot registered yet
    EXPECT_FALSE(reclaim_single_instance(*app));
    EXPECT_EQ(f.lock_attempts, 0);
  }
  struct Case {
    const char* name;
    Result<InstanceLock> answer;
    bool guarded;
    int handle;
  } cases[] = {
      // Another instance started in the moment the lock was free: this one
      // goes on without a guard and makes no endpoint.
      {"taken by another start", kTaken, false, 0},
      {"no lock can be made", Err::from_errno(ENOLCK), true, -1},
  };
  for (const auto& c : cases) {
    f.reset();
    f.endpoint_fails = true;  // no listener loop outlives the case
    auto app = make_app();
    keep_single_instance_guard(*app, acquire_single_instance(false));
    release_single_instance(*app);
    f.lock_answers.push_back(c.answer);
    EXPECT_EQ(reclaim_single_instance(*app), c.guarded) << c.name;
    EXPECT_EQ(f.lock_attempts, 2) << c.name;
    EXPECT_EQ(f.posted, 0) << c.name;
    auto& guard = app->try_get_state<SingleInstanceSlot>()->guard;
    EXPECT_EQ(guard != nullptr, c.guarded) << c.name;
    if (guard) {
      EXPECT_EQ(guard->mutex.load(), c.handle) << c.name;
    }
    release_single_instance(*app);  // its listener, if any, makes no endpoint now
  }
}

TEST_F(SingleInstance, GuardEndedBeforeTheListenerMakesNoEndpoint) {
  auto guard = acquire_single_instance(false);
  drop_single_instance_guard(*guard);
  drop_single_instance_guard(*guard);  // a second end does nothing
  EXPECT_EQ(fake_services().closed_locks.size(), 1u);
  // The listener started afterwards finds the guard ended.
  run_single_instance_window(guard->hwnd);
  EXPECT_TRUE(fake_services().opened_endpoints.empty());
}

TEST_F(SingleInstance, ListenerWithoutEndpointEndsQuietly) {
  fake_services().endpoint_fails = true;
  auto guard = acquire_single_instance(false);
  run_single_instance_window(guard->hwnd);
  EXPECT_EQ(guard->hwnd->endpoint.load(), 0);
  drop_single_instance_guard(*guard);
  EXPECT_TRUE(fake_services().shut_endpoints.empty());
  EXPECT_EQ(fake_services().closed_locks.size(), 1u);
}

}  // namespace
}  // namespace tav
