#pragma once
// Settings for WebKit when the display draws OpenGL in software (Mesa's
// llvmpipe or softpipe): the environment of the web process, chosen before
// WebKit starts it, and the web views' settings that follow from it
// (software_gl_in_use). Machines with a GPU keep WebKit's defaults.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct EnvSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvSetting&) const = default;
};

// True for a renderer string of Mesa's software rasterizers.
bool is_software_gl(std::string_view renderer);

// The variables to set for this renderer: none on a GPU, and none that the
// user has set already (`lookup` answers the present value, or null).
std::vector<EnvSetting> software_gl_settings(std::string_view renderer,
                                             const std::function<const char*(const char*)>& lookup);

// Reads the display's renderer and sets what software_gl_settings chooses.
// Runs once at start-up, before any thread and before WebKit.
void apply_software_gl_settings();

// What the last apply_software_gl_settings found: the display's GL renderer
// is a software one (false before it ran, and with no display or no GL).
bool software_gl_in_use();

}  // namespace tav
