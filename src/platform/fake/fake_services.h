// Programmable answers of the desktop services (platform/services.h) for unit
// tests. Tests set the fields (under `mu` when threads are involved); the
// platform functions read them and record what they were asked.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/services.h"

namespace tav::platform {

struct FakeTrayIcon {
  TrayIconSpec spec;
  TrayMenu menu;
  std::optional<std::string> title;
  std::function<void(const std::string&)> on_item;
  int menu_sets = 0;
};

struct FakeServices {
  std::mutex mu;
  std::condition_variable cv;

  // single instance
  std::deque<Result<InstanceLock>> lock_answers;  // one per attempt; empty = acquired (a handle < 0 gets the next)
  int next_lock_handle = 10;
  int lock_attempts = 0;
  std::vector<int> closed_locks;
  std::deque<bool> post_answers;  // one per lookup; empty = not found (ECONNREFUSED)
  int post_lookups = 0;
  int posted = 0;
  std::vector<unsigned> sleeps;
  bool endpoint_fails = false;  // EADDRINUSE
  intptr_t next_endpoint = 100;
  std::vector<intptr_t> opened_endpoints;
  std::vector<intptr_t> shut_endpoints;
  std::vector<intptr_t> freed_endpoints;
  int pending_activations = 0;  // delivered by the fake endpoint's serve loop
  bool serving = false;

  // tray
  std::map<std::string, FakeTrayIcon, std::less<>> trays;
  std::optional<std::string> tray_create_error;
  std::optional<std::string> tray_set_menu_error;

  // autostart
  std::optional<std::string> autostart_entry;
  int prepare_error = 0;  // errnos; 0: succeeds
  int write_error = 0;
  int remove_error = 0;
  int autostart_writes = 0;
  int autostart_removes = 0;
  Result<std::string> exe = std::string("/opt/tavorine/tavorine");
  std::set<std::string, std::less<>> program_files{"/opt/tavorine/tavorine"};  // check_program_file (others: ENOENT)

  // rights
  bool admin = false;
  bool elevation_supported = false;
  bool elevation_succeeds = true;  // false: Err("refused")
  std::vector<std::vector<std::string>> elevated_starts;

  // links
  int open_result = 0;  // non-zero: Err("no handler", open_result)
  std::vector<std::string> opened_uris;
  std::vector<std::string> withheld_variables;  // withhold_from_opened_apps

  void reset();
  // Lets the fake endpoint's serve loop deliver `n` activation messages.
  void deliver_activations(int n);
};

FakeServices& fake_services();

}  // namespace tav::platform
