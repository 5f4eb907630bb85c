// Which environment the program sets for WebKit from the display's GL renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "app/software_gl.h"
#include "platform/fake/fake_gl_renderer.h"

namespace tav {
namespace {

// Reduces settings to their variable names, so a test can count how often one name is still in the
// result.
std::vector<std::string> names(const std::vector<EnvSetting>& s) {
  std::vector<std::string> out;
  for (const auto& e : s) out.push_back(e.name);
  return out;
}

// The table fixes the detection: llvmpipe in any letter case and softpipe count as software, while
// hardware drivers, virtualised renderers that mention LLVM, and an empty answer do not; each
// software renderer must also yield at least one setting.
TEST(SoftwareGl, OnlyMesaSoftwareRenderersGetSettings) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"llvmpipe (LLVM 11.0.1, 128 bits)", true},
      {"softpipe", true},
      {"LLVMPIPE (LLVM 15.0.6, 256 bits)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-9-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"virgl (Intel(R) UHD Graphics 620)", false},
      {"", false},  // no display, no GL, or the driver did not answer
  };
  // Every variable reads as unset here, so the result depends on the renderer alone.
  auto nothing_set = [](const char*) -> const char* { return nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(is_software_gl(c.renderer), c.software);
    EXPECT_EQ(software_gl_settings(c.renderer, nothing_set).empty(), !c.software);
  }
}

TEST(SoftwareGl, WhatTheUserSetIsKept) {
  const std::string renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const auto all = software_gl_settings(renderer, [](const char*) -> const char* { return nullptr; });
  ASSERT_FALSE(all.empty());
  // For each setting in turn, the user sets only that variable, to an empty or a non-empty value.
  for (const auto& chosen : all) {
    SCOPED_TRACE(chosen.name);
    for (const char* value : {"", "something else"}) {
      std::map<std::string, std::string> env{{chosen.name, value}};
      auto lookup = [&](const char* n) -> const char* {
        auto it = env.find(n);
        return it == env.end() ? nullptr : it->second.c_str();
      };
      auto left = names(software_gl_settings(renderer, lookup));
      // An empty value counts as set by the user, not as absent, so that variable is dropped just
      // as a real value would drop it.
      EXPECT_EQ(std::count(left.begin(), left.end(), chosen.name), 0);
      // Only that one is dropped. Example: with three settings and one set by the user, two
      // remain.
      EXPECT_EQ(left.size(), all.size() - 1);
    }
  }
}

// Assigning a new value to the fake resets its counter to 0, so each check that it equals 1 shows
// the renderer is asked once per call of apply_software_gl_settings.
TEST(SoftwareGl, StartUpAsksTheDisplayOnceAndSetsTheEnvironment) {
  auto& fake = platform::fake_gl_renderer();
  const auto chosen = software_gl_settings("llvmpipe", [](const char*) -> const char* { return nullptr; });
  ASSERT_FALSE(chosen.empty());
  // Clears every variable the program might set, so a value left by the shell or an earlier test
  // cannot make a getenv check pass.
  for (const auto& s : chosen) unsetenv(s.name.c_str());

  fake = {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0};
  apply_software_gl_settings();
  EXPECT_EQ(fake.asked, 1);
  EXPECT_FALSE(software_gl_in_use());
  for (const auto& s : chosen) EXPECT_EQ(std::getenv(s.name.c_str()), nullptr) << s.name;

  fake = {"llvmpipe (LLVM 15.0.6, 256 bits)", 0};
  // A value the user set before start-up must survive the call, while the other variables still
  // get the program's values.
  setenv(chosen.front().name.c_str(), "the user's", 1);
  apply_software_gl_settings();
  EXPECT_EQ(fake.asked, 1);
  // The web views' own settings follow the renderer, whatever the user set.
  EXPECT_TRUE(software_gl_in_use());
  EXPECT_STREQ(std::getenv(chosen.front().name.c_str()), "the user's");
  for (size_t i = 1; i < chosen.size(); ++i) EXPECT_STREQ(std::getenv(chosen[i].name.c_str()), chosen[i].value.c_str());

  // With the user's value gone, the next call fills that variable in, so each call reads the
  // environment afresh rather than remembering the earlier one.
  unsetenv(chosen.front().name.c_str());
  apply_software_gl_settings();
  EXPECT_STREQ(std::getenv(chosen.front().name.c_str()), chosen.front().value.c_str());
  for (const auto& s : chosen) unsetenv(s.name.c_str());

  // No display or no GL answer: WebKit's defaults.
  fake = {"", 0};
  // An empty answer turns software_gl_in_use back to false after a software renderer was seen, and
  // sets nothing.
  apply_software_gl_settings();
  EXPECT_FALSE(software_gl_in_use());
}

}  // namespace
}  // namespace tav
