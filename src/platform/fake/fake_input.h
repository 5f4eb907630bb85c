// Programs the fake input connections that open_input_connection hands out in
// the unit tests (src/platform/fake/input.cpp).
#pragma once

#include <optional>
#include <vector>

#include "platform/input.h"

namespace tav::platform::fake_input {

// Raw records that the next raw-event connection delivers, in order; after the
// last one its next_record answers false.
void set_raw_records(std::vector<RawInputRecord> records);
// The next raw-event connection cannot be opened (no raw input at all).
void set_raw_open_fails(bool fails);
// What every fake connection answers for the cursor (unset: Err) and the
// monitors.
void set_cursor(std::optional<CursorPoint> cursor);
void set_layout(ScreenLayout layout);
// Number of connections opened so far, with and without raw events.
int raw_connections_opened();
int query_connections_opened();

// Whether the fake session is a Wayland session (false at start).
void set_wayland_session(bool wayland);
// The device source that open_input_device_source hands out next: `initial`
// devices open at start, then `records` in order, each only once the test
// has allowed it (allow_device_records). After the last one its next_record
// waits until release_device_source. With `available` false there is no
// device source at all.
void set_device_source(uint32_t initial, std::vector<RawInputRecord> records, bool available = true);
// Lets the source deliver its first `count` records.
void allow_device_records(std::size_t count);
// Number of records the source has delivered.
std::size_t device_records_delivered();
// Ends the waits of the device sources handed out.
void release_device_source();
// Number of device sources opened so far.
int device_sources_opened();

// A fake connection for direct use in a test.
class FakeInputConnection : public InputConnection {
 public:
  std::vector<RawInputRecord> records;
  std::size_t next = 0;
  std::optional<CursorPoint> cursor;  // unset: cursor_position answers Err
  ScreenLayout layout;
  int cursor_reads = 0;

  bool next_record(RawInputRecord& out) override;
  Result<CursorPoint> cursor_position() override;
  const ScreenLayout& screen_layout() override { return layout; }
};

}  // namespace tav::platform::fake_input
