/*
 * Turns the `rects` command argument into a vector of HitRect. read_hit_rect_list checks that the
 * value is an array and within kMaxHitRects, then sends each element to the array reader or the
 * object reader by its JSON kind. The first element that fails ends the whole read with that
 * reader's message. arg_rects pulls the value under a key from a request and passes any error to
 * throw_invalid_arg together with the request and the key.
 */
#include "window_ctl/hit_rect_args.h"

#include <algorithm>

#include "core/json_read.h"
#include "core/page_limits.h"

namespace tav {

std::string describe_hit_rect() { return kHitRectExpectation; }

Result<HitRect> read_hit_rect_array(const nlohmann::json& entries) {
  const std::size_t n = entries.size();
  double fields[4] = {0, 0, 0, 0};
  // Each entry present is tested before the length is tested for the next.
  for (std::size_t i = 0; i < 4; ++i) {
    if (n == i) return Err(invalid_length_message(n, kHitRectLengthExpectation));
    const auto& e = entries[i];
    if (!e.is_number()) return Err(invalid_type_message(e, kExpectF64));
    fields[i] = e.get<double>();
  }
  // A fifth entry is never type-checked: [1,2,3,4,"x"] fails here for its length, not for its
  // type.
  if (n > 4) return Err(invalid_length_message(n, kExpectFewerElements));
  return HitRect{fields[0], fields[1], fields[2], fields[3]};
}

Result<HitRect> read_hit_rect_object(const nlohmann::json& members) {
  std::optional<double> x, y, w, h;
  // nlohmann::json keeps object members sorted by key bytes, so a wrongly
  // typed value under the smallest key is the one reported.
  for (const auto& [key, value] : members.items()) {
    std::optional<double>* slot = nullptr;
    if (key == "x") slot = &x;
    else if (key == "y") slot = &y;
    else if (key == "w") slot = &w;
    else if (key == "h") slot = &h;
    // Keys other than x, y, w and h are skipped, whatever their values hold.
    if (!slot) continue;
    if (!value.is_number()) return Err(invalid_type_message(value, kExpectF64));
    *slot = value.get<double>();
  }
  // Missing fields are reported only after every member's type passes, in x, y, w, h order:
  // {"y":"a"} gives a type error, while {"y":1} reports x as missing.
  if (!x) return Err(missing_field_message("x"));
  if (!y) return Err(missing_field_message("y"));
  if (!w) return Err(missing_field_message("w"));
  if (!h) return Err(missing_field_message("h"));
  return HitRect{*x, *y, *w, *h};
}

Result<std::vector<HitRect>> read_hit_rect_list(const nlohmann::json& value) {
  if (!value.is_array()) return Err(invalid_type_message(value, kExpectSequence));
  std::vector<HitRect> out;
  // An empty list is accepted and yields no rectangles, before the size limit is checked.
  if (value.empty()) return out;
  if (value.size() > kMaxHitRects)
    return Err(invalid_length_message(value.size(), "at most " + std::to_string(kMaxHitRects) + " rectangles"));
  out.reserve(value.size());
  for (const auto& element : value) {
    // A scalar element such as 5 is refused with the "struct HitRect" expectation, not a length or
    // field error.
    if (!element.is_array() && !element.is_object())
      return Err(invalid_type_message(element, describe_hit_rect()));
    Result<HitRect> one = element.is_array() ? read_hit_rect_array(element) : read_hit_rect_object(element);
    if (!one) return Err(one.error());
    out.push_back(*one);
  }
  return out;
}

std::vector<HitRect> arg_rects(const CommandRequest& req, std::string_view key) {
  auto read = read_hit_rect_list(arg_value(req, key));
  if (!read) throw_invalid_arg(req, key, read.error());
  return std::move(read).value();
}

}  // namespace tav
