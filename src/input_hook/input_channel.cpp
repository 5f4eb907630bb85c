#include "input_hook/input_channel.h"

#include <algorithm>

namespace tav {

InputSender::InputSender(std::shared_ptr<detail::InputChannelCore> core) : core_(std::move(core)) {
  if (core_) {
    std::lock_guard<std::mutex> lock(core_->mu);
    ++core_->senders;
  }
}

InputSender::InputSender(const InputSender& other) : InputSender(other.core_) {}

InputSender& InputSender::operator=(const InputSender& other) {
  if (this != &other) {
    release();
    InputSender copy(other);
    core_ = std::move(copy.core_);
  }
  return *this;
}

InputSender::InputSender(InputSender&& other) noexcept : core_(std::move(other.core_)) {}

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

InputSender::~InputSender() { release(); }

void InputSender::release() {
  if (!core_) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    last = --core_->senders == 0;
  }
  if (last) core_->ready.notify_all();
  core_.reset();
}

bool InputSender::try_send(const GlobalInputEvent& ev) const {
  if (!core_) return false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->receiver_alive || core_->count >= core_->capacity) return false;
    core_->ring[(core_->head + core_->count) % core_->ring.size()] = ev;
    ++core_->count;
  }
  core_->ready.notify_one();
  return true;
}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

InputReceiver::~InputReceiver() { release(); }

void InputReceiver::release() {
  if (!core_) return;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->receiver_alive = false;
    core_->count = 0;
  }
  core_.reset();
}

std::optional<GlobalInputEvent> InputReceiver::recv() {
  if (!core_) return std::nullopt;
  std::unique_lock<std::mutex> lock(core_->mu);
  core_->ready.wait(lock, [&] { return core_->count > 0 || core_->senders == 0; });
  if (core_->count == 0) return std::nullopt;
  GlobalInputEvent ev = core_->ring[core_->head];
  core_->head = (core_->head + 1) % core_->ring.size();
  --core_->count;
  return ev;
}

std::optional<GlobalInputEvent> InputReceiver::try_recv() {
  if (!core_) return std::nullopt;
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->count == 0) return std::nullopt;
  GlobalInputEvent ev = core_->ring[core_->head];
  core_->head = (core_->head + 1) % core_->ring.size();
  --core_->count;
  return ev;
}

std::pair<InputSender, InputReceiver> channel_bounded(std::size_t capacity) {
  auto core = std::make_shared<detail::InputChannelCore>();
  core->capacity = std::clamp<std::size_t>(capacity, 1, kInputChannelCapacity);
  InputSender sender(core);
  return {std::move(sender), InputReceiver(core)};
}

}  // namespace tav
