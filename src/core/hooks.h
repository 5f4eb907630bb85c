// A feature's hooks: the calls into other features that the app layer wires
// (features never include each other). Set once at start-up, read from any
// thread; an unset hook does nothing.
#pragma once

#include <mutex>
#include <utility>

namespace tav {

template <class Hooks>
class HookSlot {
 public:
  void set(Hooks hooks) {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_ = std::move(hooks);
  }
  // A copy: a hook runs without the slot's lock held.
  Hooks get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hooks_;
  }

 private:
  mutable std::mutex mu_;
  Hooks hooks_;
};

}  // namespace tav
