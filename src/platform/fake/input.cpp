// Fake input connections for the unit tests, programmed through fake_input.h.
#include <mutex>

#include "platform/fake/fake_input.h"

namespace tav::platform {
namespace fake_input {
namespace {

struct Program {
  std::mutex mu;
  std::vector<RawInputRecord> raw_records;
  bool raw_open_fails = false;
  std::optional<CursorPoint> cursor;
  ScreenLayout layout{{MonitorArea{0, 0, 1920, 1080}}, 1920, 1080};
  int raw_opened = 0;
  int query_opened = 0;
};

Program& program() {
  static Program p;
  return p;
}

// A connection that reads the cursor and layout from the shared program, so
// a test can move the cursor while a thread polls it.
class ProgrammedConnection : public InputConnection {
 public:
  explicit ProgrammedConnection(std::vector<RawInputRecord> records) : records_(std::move(records)) {}
  bool next_record(RawInputRecord& out) override {
    if (next_ >= records_.size()) return false;
    out = records_[next_++];
    return true;
  }
  std::optional<CursorPoint> cursor_position() override {
    std::lock_guard<std::mutex> lock(program().mu);
    return program().cursor;
  }
  const ScreenLayout& screen_layout() override {
    std::lock_guard<std::mutex> lock(program().mu);
    layout_ = program().layout;
    return layout_;
  }

 private:
  std::vector<RawInputRecord> records_;
  std::size_t next_ = 0;
  ScreenLayout layout_;
};

}  // namespace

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

bool FakeInputConnection::next_record(RawInputRecord& out) {
  if (next >= records.size()) return false;
  out = records[next++];
  return true;
}

std::optional<CursorPoint> FakeInputConnection::cursor_position() {
  ++cursor_reads;
  return cursor;
}

}  // namespace fake_input

void platform_init() {}

std::unique_ptr<InputConnection> open_input_connection(bool raw_events) {
  auto& p = fake_input::program();
  std::vector<RawInputRecord> records;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (raw_events) {
      if (p.raw_open_fails) return nullptr;
      ++p.raw_opened;
      records = std::move(p.raw_records);
      p.raw_records.clear();
    } else {
      ++p.query_opened;
    }
  }
  return std::make_unique<fake_input::ProgrammedConnection>(std::move(records));
}

}  // namespace tav::platform
