// Fake input connections for the unit tests, programmed through fake_input.h.
#include <condition_variable>
#include <mutex>

#include "platform/fake/fake_input.h"

namespace tav::platform {
namespace fake_input {
namespace {

// One shared program for every connection and device source handed out, guarded by mu; device_cv
// wakes waiting device sources when device_allowed or device_released changes.
struct Program {
  std::mutex mu;
  std::vector<RawInputRecord> raw_records;
  bool raw_open_fails = false;
  std::optional<CursorPoint> cursor;
  // By default a single 1920x1080 monitor at the origin.
  ScreenLayout layout{{MonitorArea{0, 0, 1920, 1080}}, 1920, 1080};
  int raw_opened = 0;
  int query_opened = 0;
  bool wayland = false;
  bool device_source_available = true;
  uint32_t device_initial = 0;
  std::vector<RawInputRecord> device_records;
  int device_opened = 0;
  std::size_t device_allowed = 0;
  std::size_t device_delivered = 0;
  bool device_released = false;
  std::condition_variable device_cv;
};

// A function-local static, built on first use and shared by every test in the process.
Program& program() {
  static Program p;
  return p;
}

// A connection that reads the cursor and layout from the shared program, so
// a test can move the cursor while a thread polls it.
class ProgrammedConnection : public InputConnection {
 public:
  // Owns its raw records, but reads the cursor and layout from the program on each call.
  explicit ProgrammedConnection(std::vector<RawInputRecord> records) : records_(std::move(records)) {}
  bool next_record(RawInputRecord& out) override {
    if (next_ >= records_.size()) return false;
    out = records_[next_++];
    return true;
  }
  Result<CursorPoint> cursor_position() override {
    std::lock_guard<std::mutex> lock(program().mu);
    if (!program().cursor) return Err("the pointer cannot be read");
    return *program().cursor;
  }
  const ScreenLayout& screen_layout() override {
    std::lock_guard<std::mutex> lock(program().mu);
    // Copied into a member under the lock so the returned reference stays valid after unlocking;
    // it holds until the next call.
    layout_ = program().layout;
    return layout_;
  }

 private:
  std::vector<RawInputRecord> records_;
  std::size_t next_ = 0;
  ScreenLayout layout_;
};

class ProgrammedDeviceSource : public InputDeviceSource {
 public:
  ProgrammedDeviceSource(uint32_t initial, std::vector<RawInputRecord> records)
      : count_(initial), records_(std::move(records)) {}
  // Blocks until the test releases the source or lets the next record through. After
  // allow_device_records(2) it delivers records 0 and 1 and then waits. Past the last record it
  // waits until release, and a release ends it even with records left.
  bool next_record(RawInputRecord& out) override {
    std::unique_lock<std::mutex> lock(program().mu);
    program().device_cv.wait(lock, [&] {
      return program().device_released || (next_ < records_.size() && next_ < program().device_allowed);
    });
    if (program().device_released) return false;
    out = records_[next_++];
    program().device_delivered = next_;
    // A devices record changes what open_devices reports from then on.
    if (out.type == RawRecordType::devices) count_ = out.open_devices;
    return true;
  }
  uint32_t open_devices() const override { return count_; }

 private:
  uint32_t count_;
  std::vector<RawInputRecord> records_;
  std::size_t next_ = 0;
};

}  // namespace

void set_wayland_session(bool wayland) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().wayland = wayland;
}
// Clears allowed, delivered and released, so the next source starts closed with nothing delivered.
void set_device_source(uint32_t initial, std::vector<RawInputRecord> records, bool available) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().device_initial = initial;
  program().device_records = std::move(records);
  program().device_source_available = available;
  program().device_released = false;
  program().device_allowed = 0;
  program().device_delivered = 0;
}
void allow_device_records(std::size_t count) {
  {
    std::lock_guard<std::mutex> lock(program().mu);
    // The count is a total rather than an increment; waiters are woken after the lock is dropped.
    program().device_allowed = count;
  }
  program().device_cv.notify_all();
}
std::size_t device_records_delivered() {
  std::lock_guard<std::mutex> lock(program().mu);
  return program().device_delivered;
}
void release_device_source() {
  {
    std::lock_guard<std::mutex> lock(program().mu);
    program().device_released = true;
  }
  program().device_cv.notify_all();
}
int device_sources_opened() {
  std::lock_guard<std::mutex> lock(program().mu);
  return program().device_opened;
}

void set_raw_records(std::vector<RawInputRecord> records) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().raw_records = std::move(records);
}
void set_raw_open_fails(bool fails) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().raw_open_fails = fails;
}
void set_cursor(std::optional<CursorPoint> cursor) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().cursor = cursor;
}
void set_layout(ScreenLayout layout) {
  std::lock_guard<std::mutex> lock(program().mu);
  program().layout = std::move(layout);
}
int raw_connections_opened() {
  std::lock_guard<std::mutex> lock(program().mu);
  return program().raw_opened;
}
int query_connections_opened() {
  std::lock_guard<std::mutex> lock(program().mu);
  return program().query_opened;
}

// Reads only its own fields, with no lock.
bool FakeInputConnection::next_record(RawInputRecord& out) {
  if (next >= records.size()) return false;
  out = records[next++];
  return true;
}

Result<CursorPoint> FakeInputConnection::cursor_position() {
  // Counts every read, failed ones included.
  ++cursor_reads;
  if (!cursor) return Err("the pointer cannot be read");
  return *cursor;
}

}  // namespace fake_input

void platform_init() {}

// Raw records are moved out, so only the first raw connection after set_raw_records gets them;
// later ones and every query connection start with none, and their next_record answers false at
// once.
Result<std::unique_ptr<InputConnection>> open_input_connection(bool raw_events) {
  auto& p = fake_input::program();
  std::vector<RawInputRecord> records;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (raw_events) {
      // The failure stays until the test sets it back to false, and a failed open is not counted.
      if (p.raw_open_fails) return Err("the display has no XInput 2.2");
      ++p.raw_opened;
      records = std::move(p.raw_records);
      p.raw_records.clear();
    } else {
      ++p.query_opened;
    }
  }
  return std::unique_ptr<InputConnection>(
      std::make_unique<fake_input::ProgrammedConnection>(std::move(records)));
}

bool wayland_session() {
  std::lock_guard<std::mutex> lock(fake_input::program().mu);
  return fake_input::program().wayland;
}

Result<std::unique_ptr<InputDeviceSource>> open_input_device_source() {
  auto& p = fake_input::program();
  std::lock_guard<std::mutex> lock(p.mu);
  if (!p.device_source_available) return Err("no input device can be read or watched");
  ++p.device_opened;
  // As with raw connections, the programmed records go to one source only; a later source gets an
  // empty list, and its next_record waits until release. The initial count is kept for each
  // source.
  auto source = std::make_unique<fake_input::ProgrammedDeviceSource>(p.device_initial, std::move(p.device_records));
  p.device_records.clear();
  return std::unique_ptr<InputDeviceSource>(std::move(source));
}

}  // namespace tav::platform
