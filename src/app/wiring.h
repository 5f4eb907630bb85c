// How the features meet: each feature calls the others only through hooks,
// and this is where the program sets them.
#pragma once

#include <memory>

#include "input_hook/input_hook.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {

// Sets every feature's hooks for the running program (idempotent).
void wire_features();

// Where the input capture finds the pet window: window control's stored
// geometry, read without waiting.
PetOriginSource pet_origin_source(std::shared_ptr<WindowCtlState> state);

}  // namespace tav
