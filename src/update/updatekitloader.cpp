#include "updatekitloader.h"

#include "bundledmodule.h"
#include "updatefeed.h"

namespace talvo::update {

const kit::Functions &loadedKit()
{
    // Loaded once; a module that could not be loaded is tried again at the
    // next use (a file put back meanwhile).
    static const kit::Functions *functions = nullptr;
    if (!functions) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives an untyped address
        const auto entry = reinterpret_cast<TalvoUpdateKitEntry>(
            bundledModuleEntry("libtalvo_updatekit.so", TALVO_UPDATE_KIT_ENTRY));
        functions = entry ? entry() : nullptr;
    }
    if (!functions)
        throw UpdateFailure(MissingPart);
    return *functions;
}

} // namespace talvo::update
