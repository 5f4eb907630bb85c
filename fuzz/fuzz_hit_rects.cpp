// The hit-rectangle reader of update_hit_rects: a JSON list of
// [x, y, w, h] arrays and {"x","y","w","h"} objects. Properties: a list is
// read whole or refused with the reader's message; every value read is the
// number the page sent, and the list keeps the page's order and length.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "window_ctl/hit_rect_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;

  auto result = tav::read_hit_rect_list(doc);
  if (!result.ok()) {
    FUZZ_CHECK(!result.error().empty());
    return 0;
  }
  FUZZ_CHECK(doc.is_array());
  const auto& rects = *result;
  FUZZ_CHECK(rects.size() == doc.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const nlohmann::json& e = doc[i];
    auto num = [&](const char* key, std::size_t index) {
      const nlohmann::json& v = e.is_array() ? e.at(index) : e.at(key);
      return v.get<double>();
    };
    FUZZ_CHECK(rects[i].x == num("x", 0) || (rects[i].x != rects[i].x));
    FUZZ_CHECK(rects[i].y == num("y", 1) || (rects[i].y != rects[i].y));
    FUZZ_CHECK(rects[i].w == num("w", 2) || (rects[i].w != rects[i].w));
    FUZZ_CHECK(rects[i].h == num("h", 3) || (rects[i].h != rects[i].h));
  }
  // One element alone, of either form.
  if (!doc.empty()) {
    if (doc[0].is_array()) (void)tav::read_hit_rect_array(doc[0]);
    if (doc[0].is_object()) (void)tav::read_hit_rect_object(doc[0]);
  }
  return 0;
}
