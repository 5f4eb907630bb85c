#pragma once
// The display's OpenGL renderer, as its driver names it ("llvmpipe (LLVM 15.0.6,
// 256 bits)", "Mesa Intel(R) UHD Graphics 620", ...).
#include <string>

#include "core/result.h"

namespace tav::platform {

// Asks the display's GL driver for its renderer string, in a short-lived child
// process so that the driver's state never stays in this one. Fails when there
// is no display, no GL, or the driver does not answer within `timeout_ms`.
// Call it before any thread starts (it forks).
Result<std::string> gl_renderer_name(int timeout_ms = 3000);

}  // namespace tav::platform
