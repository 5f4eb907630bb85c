/*
 * Checks the `snapshot` argument of the page commands and keeps one snapshot text per window
 * label, along with a mark for windows that are recovering. read_page_snapshot_arg turns a valid
 * object into its compact JSON text or returns an invalid-argument error. PageSnapshots holds the
 * texts and the marks in two separate label-keyed containers. take returns the text only while the
 * label is marked, and it clears the mark but leaves the text.
 */
#include "shell/page_snapshot.h"

#include "core/commands.h"
#include "core/json_read.h"
#include "core/page_limits.h"

namespace tav {

Result<std::string> read_page_snapshot_arg(std::string_view cmd, const json& args) {
  const json* value = nullptr;
  if (args.is_object()) {
    // When args is not an object, value stays null and the call reports the key as missing.
    if (auto it = args.find(kPageSnapshotKey); it != args.end()) value = &*it;
  }
  if (!value)
    return Err(invalid_args_text(cmd, kPageSnapshotKey,
                                 "command " + std::string(cmd) + " missing required key " +
                                     std::string(kPageSnapshotKey)));
  if (!value->is_object())
    return Err(invalid_args_text(cmd, kPageSnapshotKey, invalid_type_message(*value, kExpectMap)));
  // No longer than the bridge message it came in, which was bounded before it was parsed.
  std::string text = value->dump(-1, ' ', false, json::error_handler_t::replace);
  // The limit counts the bytes of the dumped text, so text exactly kMaxPageSnapshotBytes long
  // passes.
  if (text.size() > kMaxPageSnapshotBytes)
    return Err(invalid_args_text(cmd, kPageSnapshotKey,
                                 "a snapshot of " + std::to_string(text.size()) +
                                     " bytes, larger than the limit of " +
                                     std::to_string(kMaxPageSnapshotBytes) + " bytes"));
  return text;
}

void PageSnapshots::set(const std::string& label, std::string text) { texts_[label] = std::move(text); }

void PageSnapshots::mark_recovering(const std::string& label) { recovering_.insert(label); }

bool PageSnapshots::recovering(const std::string& label) const { return recovering_.count(label) > 0; }

std::optional<std::string> PageSnapshots::take(const std::string& label) {
  // erase returns 0 for an unmarked label, so nothing is returned. A marked label loses its mark
  // here even if it has no text.
  if (recovering_.erase(label) == 0) return std::nullopt;
  auto it = texts_.find(label);
  if (it == texts_.end()) return std::nullopt;
  // Returns a copy, so a later take after another mark gets the same text.
  return it->second;
}

// Clears both containers, so a new window reusing the label starts unmarked and empty.
void PageSnapshots::forget(const std::string& label) {
  texts_.erase(label);
  recovering_.erase(label);
}

}  // namespace tav
