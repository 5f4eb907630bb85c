/*
 * Answers gl_renderer_name from a process-wide FakeGlRenderer that tests set, counting every call.
 */
#include "platform/fake/fake_gl_renderer.h"
#include "platform/gl_renderer.h"

namespace tav::platform {

FakeGlRenderer& fake_gl_renderer() {
  static FakeGlRenderer g;
  return g;
}

Result<std::string> gl_renderer_name(int) {
  ++fake_gl_renderer().asked;
  if (fake_gl_renderer().name.empty()) return Err("no display");
  return fake_gl_renderer().name;
}

}  // namespace tav::platform
