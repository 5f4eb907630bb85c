// One kernel input device (an evdev node) read as a stream of plain records.
//
// The stream takes an open file descriptor and reads `struct input_event`
// records from it: keys (auto-repeat included: the keyboard path suppresses
// repeats), the left and right buttons, relative x/y motion summed per frame
// (SYN_REPORT), and the Num Lock LED. It never writes to the device and never
// grabs it. When the device goes away (read error or end of file) the keys and
// buttons it still held are reported released, so nothing stays pressed.
#pragma once

#include <linux/input.h>

#include <bitset>
#include <cstddef>
#include <vector>

#include "platform/input.h"

namespace tav::platform::evdev {

class EvdevStream {
 public:
  // Takes over `fd` (closed by the destructor) and makes it non-blocking.
  // `numlock` is the Num Lock state when the device was opened.
  EvdevStream(int fd, bool numlock);
  ~EvdevStream();
  EvdevStream(const EvdevStream&) = delete;
  EvdevStream& operator=(const EvdevStream&) = delete;

  int fd() const { return fd_; }

  enum class ReadStatus { open, ended };
  // Reads everything available now and appends the records it makes. `ended`
  // when the device is gone: its held keys and buttons were released into
  // `out`, and the stream reads nothing more.
  ReadStatus read_available(std::vector<RawInputRecord>& out);

  // Decodes one event (exposed for the reader above and for tests).
  void feed(const input_event& ev, std::vector<RawInputRecord>& out);

  // Releases of every key and button still held (the device is going away).
  void release_all(std::vector<RawInputRecord>& out);

 private:
  void resync_after_drop(std::vector<RawInputRecord>& out);
  // The release record of a held key or mirrored button.
  void push_release(unsigned code, std::vector<RawInputRecord>& out) const;

  int fd_;
  bool ended_ = false;
  bool numlock_;
  bool dropping_ = false;  // after SYN_DROPPED, until the next SYN_REPORT
  double rel_x_ = 0, rel_y_ = 0;
  std::bitset<KEY_CNT> held_;
  std::size_t partial_len_ = 0;
  unsigned char partial_[sizeof(input_event)] = {};
};

}  // namespace tav::platform::evdev
