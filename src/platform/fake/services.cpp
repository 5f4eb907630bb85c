#include <algorithm>
#include <cerrno>

#include "platform/fake/fake_services.h"

namespace tav::platform {

void FakeServices::reset() {
  std::lock_guard<std::mutex> lock(mu);
  lock_answers.clear();
  next_lock_handle = 10;
  lock_attempts = 0;
  closed_locks.clear();
  post_answers.clear();
  post_lookups = 0;
  posted = 0;
  sleeps.clear();
  endpoint_fails = false;
  next_endpoint = 100;
  opened_endpoints.clear();
  shut_endpoints.clear();
  freed_endpoints.clear();
  pending_activations = 0;
  serving = false;
  trays.clear();
  tray_create_error.reset();
  tray_set_menu_error.reset();
  autostart_entry.reset();
  prepare_error = write_error = remove_error = 0;
  autostart_writes = autostart_removes = 0;
  exe = std::string("/opt/tavorine/tavorine");
  program_files = {"/opt/tavorine/tavorine"};
  admin = false;
  elevation_supported = false;
  elevation_succeeds = true;
  elevated_starts.clear();
  open_result = 0;
  opened_uris.clear();
  withheld_variables.clear();
}

void FakeServices::deliver_activations(int n) {
  {
    std::lock_guard<std::mutex> lock(mu);
    pending_activations += n;
  }
  cv.notify_all();
}

FakeServices& fake_services() {
  static FakeServices s;
  return s;
}

// ---- single instance ----

Result<InstanceLock> try_instance_lock(std::string_view) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  ++f.lock_attempts;
  if (f.lock_answers.empty()) return InstanceLock{f.next_lock_handle++, false};
  Result<InstanceLock> a = f.lock_answers.front();
  f.lock_answers.pop_front();
  if (a && !a->held_elsewhere && a->handle < 0) a->handle = f.next_lock_handle++;
  return a;
}

void close_instance_lock(int handle) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  f.closed_locks.push_back(handle);
}

Status post_activation(std::string_view) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  ++f.post_lookups;
  bool found = false;
  if (!f.post_answers.empty()) {
    found = f.post_answers.front();
    f.post_answers.pop_front();
  }
  if (!found) return Err::from_errno(ECONNREFUSED);
  ++f.posted;
  return {};
}

Result<intptr_t> open_activation_endpoint(std::string_view) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.endpoint_fails) return Err::from_errno(EADDRINUSE);
  intptr_t e = f.next_endpoint++;
  f.opened_endpoints.push_back(e);
  return e;
}

void serve_activation_endpoint(intptr_t endpoint, const std::function<void()>& on_activate) {
  auto& f = fake_services();
  std::unique_lock<std::mutex> lock(f.mu);
  f.serving = true;
  f.cv.notify_all();
  for (;;) {
    f.cv.wait(lock, [&] {
      return f.pending_activations > 0 ||
             std::find(f.shut_endpoints.begin(), f.shut_endpoints.end(), endpoint) !=
                 f.shut_endpoints.end();
    });
    if (std::find(f.shut_endpoints.begin(), f.shut_endpoints.end(), endpoint) != f.shut_endpoints.end())
      break;
    --f.pending_activations;
    lock.unlock();
    on_activate();
    lock.lock();
  }
  f.serving = false;
  f.cv.notify_all();
}

void shut_activation_endpoint(intptr_t endpoint) {
  auto& f = fake_services();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    f.shut_endpoints.push_back(endpoint);
  }
  f.cv.notify_all();
}

void free_activation_endpoint(intptr_t endpoint) {
  auto& f = fake_services();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    f.freed_endpoints.push_back(endpoint);
  }
  f.cv.notify_all();
}

void sleep_ms(unsigned ms) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  f.sleeps.push_back(ms);
}

// ---- tray ----

Status tray_create(const TrayIconSpec& spec, const TrayMenu& menu,
                   std::function<void(const std::string&)> on_item) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.tray_create_error) return Err(*f.tray_create_error);
  FakeTrayIcon icon;
  icon.spec = spec;
  icon.menu = menu;
  icon.on_item = std::move(on_item);
  f.trays[spec.id] = std::move(icon);
  return {};
}

bool tray_exists(std::string_view id) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.trays.find(id) != f.trays.end();
}

Status tray_set_menu(std::string_view id, const TrayMenu& menu) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  auto it = f.trays.find(id);
  if (it == f.trays.end()) return Err("no tray icon");
  if (f.tray_set_menu_error) return Err(*f.tray_set_menu_error);
  it->second.menu = menu;
  ++it->second.menu_sets;
  return {};
}

Status tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  auto it = f.trays.find(id);
  if (it == f.trays.end()) return Err("no tray icon");
  it->second.title = title;
  return {};
}

// ---- autostart ----

Result<std::optional<std::string>> read_autostart_entry() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.autostart_entry;
}

Status prepare_autostart_folder() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.prepare_error) return Err::from_errno(f.prepare_error);
  return {};
}

Status write_autostart_entry(const std::string& content) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  ++f.autostart_writes;
  if (f.write_error) return Err::from_errno(f.write_error);
  f.autostart_entry = content;
  return {};
}

Status remove_autostart_entry() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  ++f.autostart_removes;
  if (f.remove_error) return Err::from_errno(f.remove_error);
  if (!f.autostart_entry) return Err::from_errno(ENOENT);
  f.autostart_entry.reset();
  return {};
}

Result<std::string> autostart_folder_uri() {
  return std::string("file:///home/fake/.config/autostart");
}

Result<std::string> program_path() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.exe;
}

Status check_program_file(const std::string& path) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.program_files.count(path) == 0) return Err::from_errno(ENOENT);
  return {};
}

// ---- rights ----

bool process_has_admin_rights() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.admin;
}

bool can_start_elevated_copy() {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  return f.elevation_supported;
}

Status start_elevated_copy(const std::string& exe, const std::vector<std::string>& args) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  std::vector<std::string> call{exe};
  call.insert(call.end(), args.begin(), args.end());
  f.elevated_starts.push_back(call);
  if (!f.elevation_succeeds) return Err("refused");
  return {};
}

// ---- links ----

Status open_with_default_handler(const std::string& uri) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  f.opened_uris.push_back(uri);
  if (f.open_result != 0) return Err("no handler", f.open_result);
  return {};
}

void withhold_from_opened_apps(const std::string& name) {
  auto& f = fake_services();
  std::lock_guard<std::mutex> lock(f.mu);
  f.withheld_variables.push_back(name);
}

}  // namespace tav::platform
