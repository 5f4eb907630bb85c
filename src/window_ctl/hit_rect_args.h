// Reading the `rects` argument of update_hit_rects: a list whose elements are
// either [x, y, w, h] or {"x":..,"y":..,"w":..,"h":..}, forms mixed freely.
// Values are taken as they are (no range test); the first bad element ends
// the reading with the JSON reader's message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "core/result.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {

inline constexpr const char* kHitRectExpectation = "struct HitRect";
inline constexpr const char* kHitRectLengthExpectation = "struct HitRect with 4 elements";

// The whole list; the value under `rects`. A list longer than kMaxHitRects
// (core/page_limits.h) is refused before its elements are read.
Result<std::vector<HitRect>> read_hit_rect_list(const nlohmann::json& value);
// One array element (its entries).
Result<HitRect> read_hit_rect_array(const nlohmann::json& entries);
// One object element (its members).
Result<HitRect> read_hit_rect_object(const nlohmann::json& members);
// The expectation for an element of the wrong kind.
std::string describe_hit_rect();

// The command argument reader for such a list: the list under `key`, or the
// invalid-argument error naming the command and the key.
std::vector<HitRect> arg_rects(const CommandRequest& req, std::string_view key);

}  // namespace tav
