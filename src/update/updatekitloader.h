#pragma once

#include "updatekit.h"

namespace talvo::update {

// The update module's functions, loaded on first use from the application's
// library folder (lib/ beside bin/ in an install, the build's lib/ in a build
// tree) and kept for the rest of the run. Throws UpdateFailure MissingPart
// when the module cannot be loaded.
const kit::Functions &loadedKit();

} // namespace talvo::update
