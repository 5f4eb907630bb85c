// The input channel: a bounded first-in-first-out queue of GlobalInputEvent
// values with any number of senders and one receiver. A send never waits: a
// full queue, or one whose receiver is gone, drops the event. The receiver
// waits for each event and learns when no sender is left.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "input_hook/global_input_event.h"

namespace tav {

inline constexpr std::size_t kInputChannelCapacity = 256;

namespace detail {
struct InputChannelCore {
  std::mutex mu;
  std::condition_variable ready;
  std::array<GlobalInputEvent, kInputChannelCapacity> ring{};
  std::size_t capacity = kInputChannelCapacity;
  std::size_t head = 0;   // index of the oldest queued event
  std::size_t count = 0;  // events queued
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class InputSender {
 public:
  InputSender() = default;
  explicit InputSender(std::shared_ptr<detail::InputChannelCore> core);
  InputSender(const InputSender& other);
  InputSender& operator=(const InputSender& other);
  InputSender(InputSender&& other) noexcept;
  InputSender& operator=(InputSender&& other) noexcept;
  ~InputSender();

  // Queues `ev` unless the queue is full or has no receiver; never waits on
  // the receiver. Returns whether the event was queued.
  bool try_send(const GlobalInputEvent& ev) const;

 private:
  void release();
  std::shared_ptr<detail::InputChannelCore> core_;
};

class InputReceiver {
 public:
  InputReceiver() = default;
  explicit InputReceiver(std::shared_ptr<detail::InputChannelCore> core) : core_(std::move(core)) {}
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  InputReceiver(InputReceiver&&) noexcept = default;
  InputReceiver& operator=(InputReceiver&&) noexcept;
  ~InputReceiver();

  // Waits for the next event; nothing once the queue is empty and no sender
  // is left.
  std::optional<GlobalInputEvent> recv();
  // The next queued event, without waiting.
  std::optional<GlobalInputEvent> try_recv();

 private:
  void release();
  std::shared_ptr<detail::InputChannelCore> core_;
};

// A new channel with room for `capacity` events (at most 256).
std::pair<InputSender, InputReceiver> channel_bounded(std::size_t capacity = kInputChannelCapacity);

}  // namespace tav
