// The kernel's keyboards and mice, found in a device folder (/dev/input) and
// followed as they come and go.
//
// A device is read only when the user may read it: its node is opened
// read-only with the process's own rights (membership of the `input` group
// or an ACL on the node), and a node that cannot be opened is skipped, and
// tried again when its permissions change. Nothing is grabbed and nothing is
// written. Only devices the classifier calls a keyboard or a pointer are kept
// open. The folder is watched with inotify (also when it does not exist yet),
// so plugged-in, removed and newly permitted devices are followed.
#pragma once

#include <poll.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/linux/evdev/evdev_stream.h"

namespace tav::platform::evdev {

struct DeviceKind {
  bool keyboard = false;
  bool pointer = false;
  bool numlock = false;  // Num Lock LED state at open
  bool wanted() const { return keyboard || pointer; }
};

// Tells what an open device node is. The program's classifier asks the
// device through libevdev; tests pass their own.
using DeviceClassifier = std::function<DeviceKind(int fd)>;
DeviceKind classify_with_libevdev(int fd);

class EvdevDeviceSet : public InputDeviceSource {
 public:
  // Scans `folder` at once. `folder` is a path such as "/dev/input"; its
  // parent must exist for its later creation to be noticed.
  EvdevDeviceSet(std::string folder, DeviceClassifier classify);
  ~EvdevDeviceSet() override;

  bool next_record(RawInputRecord& out) override;
  uint32_t open_devices() const override { return static_cast<uint32_t>(devices_.size()); }

  // Names of the open device nodes (e.g. "event3"), sorted.
  std::vector<std::string> open_names() const;
  // Makes a waiting or later next_record answer false (from any thread).
  void stop();
  // Whether the folder is being watched (inotify available).
  bool watching() const { return inotify_fd_ >= 0; }

 private:
  void scan();
  void watch_folder();
  void try_open(const std::string& name);
  void close_device(const std::string& name);
  void handle_inotify();
  void note_count_change(uint32_t before);

  std::string folder_;
  std::string parent_;
  std::string leaf_;
  DeviceClassifier classify_;
  int inotify_fd_ = -1;
  int folder_watch_ = -1;
  int parent_watch_ = -1;
  int wake_[2] = {-1, -1};
  std::map<std::string, std::unique_ptr<EvdevStream>> devices_;
  std::vector<RawInputRecord> pending_;
  std::size_t pending_next_ = 0;
  // What next_record polls, rebuilt when the devices change.
  uint64_t generation_ = 0;
  uint64_t poll_generation_ = ~uint64_t{0};
  std::vector<pollfd> poll_fds_;
  std::vector<std::string> poll_names_;
};

// Whether a folder entry names an event device node ("event" + digits).
bool is_event_node_name(const std::string& name);

}  // namespace tav::platform::evdev
