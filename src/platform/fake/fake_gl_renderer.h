// The display's GL renderer as unit tests choose it (platform/gl_renderer.h).
#pragma once

#include <string>

namespace tav::platform {

// What gl_renderer_name() answers (empty: fails, as with no display); counts the questions.
struct FakeGlRenderer {
  std::string name;
  int asked = 0;
};
FakeGlRenderer& fake_gl_renderer();

}  // namespace tav::platform
