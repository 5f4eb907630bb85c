#include "shell/storage_check.h"

#include <cerrno>
#include <cstring>

namespace tav {
namespace {

std::string reason(int code) { return std::strerror(code); }

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder that holds the store, or will once WebKit creates it (with its
// missing parents): the nearest existing one must be a writable folder.
// That folder, or "<path>: <reason>".
Result<std::string> nearest_existing_folder(const std::string& folder, const LookAtPath& look) {
  std::string at = folder;
  for (;;) {
    PathState s = look(at);
    switch (s.kind) {
      case PathKind::folder:
        if (!s.writable) return Err(at + ": " + reason(s.error ? s.error : EACCES));
        return at;
      case PathKind::missing: {
        std::string up = parent_of(at);
        if (up == at) return Err(at + ": " + reason(ENOENT));
        at = up;
        continue;
      }
      case PathKind::link_to_nothing:
        return Err(at + ": " + reason(ENOENT));
      case PathKind::file:
        return Err(at + ": " + reason(ENOTDIR));
      case PathKind::other:
        return Err(at + ": " + reason(s.error ? s.error : ENOTDIR));
    }
  }
}

// A link to nothing in the store's place works when the file it names can be
// created: its folder exists and may be written (SQLite creates the file, not
// its folders). The folder the store's writes then land in, or the reason why
// it cannot be created.
constexpr int kMaxLinkHops = 8;
Result<std::string> folder_for_link_target(std::string target, const LookAtPath& look) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    PathState t = look(target);
    if (t.kind == PathKind::link_to_nothing) {
      target = t.target;
      continue;
    }
    if (t.kind != PathKind::missing) return Err(reason(EINVAL));  // changed under us
    PathState p = look(parent_of(target));
    switch (p.kind) {
      case PathKind::folder:
        if (!p.writable) return Err(reason(p.error ? p.error : EACCES));
        return parent_of(target);
      case PathKind::missing:
      case PathKind::link_to_nothing:
        return Err(reason(ENOENT));
      case PathKind::file:
        return Err(reason(ENOTDIR));
      case PathKind::other:
        return Err(reason(p.error ? p.error : ENOTDIR));
    }
  }
  return Err(reason(ELOOP));
}

}  // namespace

std::string local_storage_file_name(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "_" + std::string(host) + "_0.localstorage";
}

StoreCheck check_local_storage(const std::string& base_dir, const std::string& file_name, const LookAtPath& look,
                               const ProbeSpace& probe) {
  StoreCheck out;
  std::string folder = base_dir + "/localstorage";
  std::string file = folder + "/" + file_name;
  PathState s = look(file);
  if (s.kind == PathKind::file && s.readable) out.readable_store = file;

  Result<std::string> existing = nearest_existing_folder(folder, look);
  if (!existing) {
    out.problem = existing.error();
    return out;
  }
  // Where WebKit's writes land (the store and its journal beside it).
  std::string write_folder = *existing;
  switch (s.kind) {
    case PathKind::missing: break;
    case PathKind::folder: out.problem = file + ": " + reason(EISDIR); break;
    case PathKind::other: out.problem = file + ": " + reason(s.error ? s.error : EINVAL); break;
    case PathKind::file:
      if (!s.writable) out.problem = file + ": " + reason(s.error ? s.error : EACCES);
      else if (!s.target.empty()) write_folder = parent_of(s.target);
      break;
    case PathKind::link_to_nothing: {
      Result<std::string> target_folder = folder_for_link_target(s.target, look);
      if (!target_folder) out.problem = file + ": " + target_folder.error();
      else write_folder = *target_folder;
      break;
    }
  }
  if (!out.problem.empty()) return out;
  if (Result<void> room = probe(write_folder); !room) out.problem = write_folder + ": " + room.error();
  return out;
}

std::string storage_problem_line(const std::string& problem, bool stored_settings_used) {
  return "tavorine: settings cannot be saved (" + problem + "): the program " +
         (stored_settings_used ? "uses the stored settings" : "runs on its defaults") +
         ", and changes last only until it quits";
}

Result<std::string> make_session_store(const std::vector<std::string>& parents, const std::string& file_name,
                                       const std::string& stored_settings) {
  int last = ENOENT;
  for (const std::string& parent : parents) {
    if (parent.empty()) continue;
    Result<std::string> folder = platform::make_private_folder(parent, "tavorine-session-store-");
    if (!folder) {
      last = folder.code();
      continue;
    }
    std::string store_folder = *folder + "/localstorage";
    Result<void> made = platform::make_folder(store_folder);
    if (made && !stored_settings.empty()) {
      made = platform::copy_file(stored_settings, store_folder + "/" + file_name);
      // The store is what SQLite reads of it: the file and, beside the file
      // it names (a link followed), the journal of an interrupted write and
      // the write-ahead log, which holds the newest writes until a checkpoint
      // moves them into the file (a program stopped before its checkpoint
      // leaves them there). SQLite replays both when it opens the copy. The
      // log's index (-shm) is rebuilt from the log, so it is not copied; the
      // user's files are only read.
      std::string beside = platform::resolved_path(stored_settings).value_or(stored_settings);
      for (const char* suffix : {"-journal", "-wal"}) {
        if (made && platform::look_at_path(beside + suffix).kind == PathKind::file)
          made = platform::copy_file(beside + suffix, store_folder + "/" + file_name + suffix);
      }
    }
    if (made) return *folder;
    last = made.code();
    remove_session_store(*folder);
  }
  return Err(reason(last));
}

void remove_session_store(const std::string& folder) { platform::remove_tree(folder); }

}  // namespace tav
