#include "platform/fake/fake_gl_renderer.h"
#include "platform/gl_renderer.h"

namespace tav::platform {

FakeGlRenderer& fake_gl_renderer() {
  static FakeGlRenderer g;
  return g;
}

std::string gl_renderer_name(int) {
  ++fake_gl_renderer().asked;
  return fake_gl_renderer().name;
}

}  // namespace tav::platform
