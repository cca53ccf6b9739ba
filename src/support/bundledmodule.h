#pragma once

namespace talvo {

// The entry point `entry` of `fileName`, one of the program's own modules
// (libtalvo_*.so: what only a few uses need, loaded when first needed rather
// than at start). The module is looked for where the dynamic loader looks
// for the executable's libraries: its run path first (the build's lib/, or
// the install's lib/ beside bin/), then the system's. nullptr, with a
// warning, when it is missing or has no such entry; loaded modules stay.
void *bundledModuleEntry(const char *fileName, const char *entry);

} // namespace talvo
