#include "app/software_gl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/gl_renderer.h"

namespace tav {
namespace {

// Measured with bench/run.sh and bench/memory_probe.mjs on llvmpipe:
// WebKit paints the page's own content (key chips, clock, Zzz) with Skia on
// the GPU by default; on a software renderer that "GPU" is llvmpipe again, and
// it costs a second GL context, Skia's shader compiler and its caches in the
// web process (30-45 MB once the first keys are shown) for no speed. Skia's
// CPU painting draws the same page with neither.
const EnvSetting kSoftwareGlSettings[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
};

bool g_software_gl = false;

}  // namespace

bool is_software_gl(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos;
}

std::vector<EnvSetting> software_gl_settings(std::string_view renderer,
                                             const std::function<const char*(const char*)>& lookup) {
  std::vector<EnvSetting> out;
  if (!is_software_gl(renderer)) return out;
  for (const auto& s : kSoftwareGlSettings) {
    const char* present = lookup ? lookup(s.name.c_str()) : nullptr;
    if (present) continue;
    out.push_back(s);
  }
  return out;
}

void apply_software_gl_settings() {
  // No display, no GL or no answer: WebKit's defaults, as for a hardware renderer.
  const std::string renderer = platform::gl_renderer_name().value_or(std::string());
  g_software_gl = is_software_gl(renderer);
  for (const auto& s : software_gl_settings(renderer, [](const char* n) { return std::getenv(n); }))
    setenv(s.name.c_str(), s.value.c_str(), 0);
}

bool software_gl_in_use() { return g_software_gl; }

}  // namespace tav
