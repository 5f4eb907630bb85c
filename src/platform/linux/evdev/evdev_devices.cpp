#include "platform/linux/evdev/evdev_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tav::platform::evdev {

bool is_event_node_name(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "event") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DeviceKind classify_with_libevdev(int fd) {
  DeviceKind kind;
  libevdev* dev = nullptr;
  if (libevdev_new_from_fd(fd, &dev) < 0) return kind;
  // A keyboard has letters, a space bar or a keypad; a power button or a lid
  // switch has none of them.
  kind.keyboard = libevdev_has_event_code(dev, EV_KEY, KEY_A) || libevdev_has_event_code(dev, EV_KEY, KEY_SPACE) ||
                  libevdev_has_event_code(dev, EV_KEY, KEY_KP0);
  bool rel = libevdev_has_event_code(dev, EV_REL, REL_X) && libevdev_has_event_code(dev, EV_REL, REL_Y);
  kind.pointer = rel || libevdev_has_event_code(dev, EV_KEY, BTN_LEFT);
  if (libevdev_has_event_code(dev, EV_LED, LED_NUML))
    kind.numlock = libevdev_get_event_value(dev, EV_LED, LED_NUML) != 0;
  libevdev_free(dev);  // closes nothing: the fd stays ours
  return kind;
}

EvdevDeviceSet::EvdevDeviceSet(std::string folder, DeviceClassifier classify)
    : folder_(std::move(folder)), classify_(std::move(classify)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  auto slash = folder_.rfind('/');
  parent_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder_.substr(0, slash));
  leaf_ = slash == std::string::npos ? folder_ : folder_.substr(slash + 1);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ >= 0)
    parent_watch_ = inotify_add_watch(inotify_fd_, parent_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  watch_folder();
  scan();
}

EvdevDeviceSet::~EvdevDeviceSet() {
  devices_.clear();
  if (inotify_fd_ >= 0) close(inotify_fd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void EvdevDeviceSet::stop() {
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

std::vector<std::string> EvdevDeviceSet::open_names() const {
  std::vector<std::string> names;
  for (const auto& [name, dev] : devices_) names.push_back(name);
  return names;
}

void EvdevDeviceSet::watch_folder() {
  if (inotify_fd_ < 0 || folder_watch_ >= 0) return;
  folder_watch_ = inotify_add_watch(inotify_fd_, folder_.c_str(),
                                    IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void EvdevDeviceSet::scan() {
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (is_event_node_name(name)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) try_open(name);
}

void EvdevDeviceSet::try_open(const std::string& name) {
  if (devices_.count(name)) return;
  std::string path = folder_ + "/" + name;
  // The process's own rights decide: no helper, no privilege, read-only.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  DeviceKind kind = classify_ ? classify_(fd) : DeviceKind{};
  if (!kind.wanted()) {
    close(fd);
    return;
  }
  devices_[name] = std::make_unique<EvdevStream>(fd, kind.numlock);
  ++generation_;
}

void EvdevDeviceSet::close_device(const std::string& name) {
  auto it = devices_.find(name);
  if (it == devices_.end()) return;
  it->second->release_all(pending_);
  devices_.erase(it);
  ++generation_;
}

void EvdevDeviceSet::handle_inotify() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      std::string name = ev->len ? std::string(ev->name) : std::string();
      if (ev->mask & IN_Q_OVERFLOW) {
        // Notifications were lost: look at the folder again (a lost removal
        // shows as the device's read error).
        watch_folder();
        scan();
      } else if (ev->wd == parent_watch_) {
        if (name == leaf_ && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          watch_folder();
          scan();
        }
      } else if (ev->wd == folder_watch_) {
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // The folder itself went away: every device with it.
          if (ev->mask & IN_IGNORED) folder_watch_ = -1;
          std::vector<std::string> names = open_names();
          for (const auto& n2 : names) close_device(n2);
        } else if (is_event_node_name(name)) {
          if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) close_device(name);
          // A new node, or new rights on one (udev sets them after creating it).
          if (ev->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO)) try_open(name);
        }
      }
      p += sizeof(inotify_event) + ev->len;
    }
  }
}

void EvdevDeviceSet::note_count_change(uint32_t before) {
  if (open_devices() == before) return;
  RawInputRecord r;
  r.type = RawRecordType::devices;
  r.open_devices = open_devices();
  pending_.push_back(r);
}

bool EvdevDeviceSet::next_record(RawInputRecord& out) {
  for (;;) {
    if (pending_next_ < pending_.size()) {
      out = pending_[pending_next_++];
      if (pending_next_ == pending_.size()) {
        pending_.clear();
        pending_next_ = 0;
      }
      return true;
    }

    if (wake_[0] < 0 && inotify_fd_ < 0 && devices_.empty()) return false;  // nothing can ever come
    // The poll set changes only with the devices, not with every event.
    if (poll_generation_ != generation_) {
      poll_fds_.assign({{wake_[0], POLLIN, 0}, {inotify_fd_, POLLIN, 0}});
      poll_names_.clear();
      for (const auto& [name, dev] : devices_) {
        poll_fds_.push_back({dev->fd(), POLLIN, 0});
        poll_names_.push_back(name);
      }
      poll_generation_ = generation_;
    }
    int r = poll(poll_fds_.data(), poll_fds_.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (poll_fds_[0].revents) return false;  // stopped

    uint32_t before = open_devices();
    for (std::size_t i = 2; i < poll_fds_.size(); ++i) {
      if (!poll_fds_[i].revents) continue;
      auto it = devices_.find(poll_names_[i - 2]);
      if (it == devices_.end()) continue;
      if (it->second->read_available(pending_) == EvdevStream::ReadStatus::ended) {
        devices_.erase(it);
        ++generation_;
      }
    }
    if (poll_fds_[1].revents) handle_inotify();
    note_count_change(before);
  }
}

}  // namespace tav::platform::evdev
