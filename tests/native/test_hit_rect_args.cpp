// Reading the `rects` argument: accepted forms, the order in which faults are
// found, and the texts the page receives.
#include <gtest/gtest.h>

#include "core/commands.h"
#include "window_ctl/hit_rect_args.h"
#include "platform/fake/fake_app.h"

namespace tav {
namespace {

std::vector<HitRect> read_ok(const char* text) {
  auto r = read_hit_rect_list(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << " -> " << r.error();
  return r.ok() ? *r : std::vector<HitRect>{};
}

TEST(HitRectList, AcceptedForms) {
  EXPECT_TRUE(read_ok("[]").empty());
  EXPECT_EQ(read_ok("[[0,1,0,1]]"), (std::vector<HitRect>{{0.0, 1.0, 0.0, 1.0}}));
  EXPECT_EQ(read_ok(R"([{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"label":"paw"}])"),
            (std::vector<HitRect>{{0.1, 0.2, 0.3, 0.4}}));
  // Mixed forms keep their order; values are not range-checked.
  EXPECT_EQ(read_ok(R"([{"h":4,"w":3,"y":2,"x":1}, [-0.5, 2, -1, 1.5]])"),
            (std::vector<HitRect>{{1, 2, 3, 4}, {-0.5, 2, -1, 1.5}}));
  // A repeated key keeps its last value (the JSON reader's rule).
  EXPECT_EQ(read_ok(R"([{"x":"bad","x":0.5,"y":0,"w":1,"h":1}])"),
            (std::vector<HitRect>{{0.5, 0, 1, 1}}));
}

TEST(HitRectList, FaultsAndTheirMessages) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {R"({"x":1})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"\"[]\"", "invalid type: string \"[]\", expected a sequence"},
      {"[3]", "invalid type: integer `3`, expected struct HitRect"},
      {"[\"r\"]", "invalid type: string \"r\", expected struct HitRect"},
      {"[null]", "invalid type: null, expected struct HitRect"},
      {"[true]", "invalid type: boolean `true`, expected struct HitRect"},
      {"[[]]", "invalid length 0, expected struct HitRect with 4 elements"},
      {"[[1]]", "invalid length 1, expected struct HitRect with 4 elements"},
      {"[[1,2,3]]", "invalid length 3, expected struct HitRect with 4 elements"},
      {"[[1,2,3,4,5]]", "invalid length 5, expected fewer elements in array"},
      // Entries after the fourth are not examined.
      {"[[1,2,3,4,\"x\"]]", "invalid length 5, expected fewer elements in array"},
      // An entry's type is tested before the length for the next one.
      {"[[1,\"2\"]]", "invalid type: string \"2\", expected f64"},
      {"[[null,1,2,3]]", "invalid type: null, expected f64"},
      {R"([{"x":0,"y":0,"w":1}])", "missing field `h`"},
      {R"([{"X":0,"y":0,"w":1,"h":1}])", "missing field `x`"},
      {R"([{}])", "missing field `x`"},
      // A wrong type wins over an absent key, and the smallest key is reported first.
      {R"([{"y":"0","w":1,"h":1}])", "invalid type: string \"0\", expected f64"},
      {R"([{"y":"a","h":[1],"x":0,"w":1}])", "invalid type: sequence, expected f64"},
      {R"([{"x":true,"y":0,"w":1,"h":1}])", "invalid type: boolean `true`, expected f64"},
  };
  for (const auto& c : cases) {
    auto r = read_hit_rect_list(json::parse(c.input));
    EXPECT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

TEST(HitRectList, AtMostTheLimitOfRectangles) {
  json at = json::array(), past = json::array();
  for (std::size_t i = 0; i < kMaxHitRects; ++i) at.push_back({0, 0, 1, 1});
  past = at;
  past.push_back({0, 0, 1, 1});
  auto ok = read_hit_rect_list(at);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), kMaxHitRects);
  auto r = read_hit_rect_list(past);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid length " + std::to_string(kMaxHitRects + 1) + ", expected at most " +
                           std::to_string(kMaxHitRects) + " rectangles");
  // A million of them are refused before any is read.
  json million = json::array();
  for (int i = 0; i < 1000000; ++i) million.push_back(nullptr);
  EXPECT_EQ(read_hit_rect_list(million).error(), "invalid length 1000000, expected at most " +
                                                     std::to_string(kMaxHitRects) + " rectangles");
}

TEST(HitRectList, FailureAtThirdElementYieldsNoList) {
  auto r = read_hit_rect_list(json::parse("[[0,0,1,1],{\"x\":0,\"y\":0,\"w\":1,\"h\":1},[0,0,1]]"));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid length 3, expected struct HitRect with 4 elements");
}

TEST(HitRectArgument, ErrorNamesRectsAndTheCommand) {
  auto app = std::make_shared<FakeApp>();
  CommandRequest req{"update_hit_rects", json{{"rects", json::parse("[[0,0,1]]")}}, app, nullptr};
  try {
    arg_rects(req, "rects");
    FAIL() << "accepted a three-number rectangle";
  } catch (const CommandArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `rects` for command `update_hit_rects`: invalid length 3, expected "
                 "struct HitRect with 4 elements");
  }
  CommandRequest missing{"update_hit_rects", json::object(), app, nullptr};
  EXPECT_THROW(arg_rects(missing, "rects"), CommandArgError);
  CommandRequest good{"update_hit_rects", json{{"rects", json::parse("[[0,0,1,1]]")}}, app, nullptr};
  EXPECT_EQ(arg_rects(good, "rects").size(), 1u);
}

}  // namespace
}  // namespace tav
