// How the features meet: each feature calls the others only through hooks,
// and this is where the program sets them.
#pragma once

namespace tav {

// Sets every feature's hooks for the running program (idempotent).
void wire_features();

}  // namespace tav
