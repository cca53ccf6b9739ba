#include "updatekitloader.h"

#include "updatefeed.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <dlfcn.h>
#include <memory>
#include <span>

namespace talvo::update {

namespace {

constexpr auto moduleName = "libtalvo_updatekit.so";

// The folders, in order, where the dynamic loader looks for the executable's
// libraries: its run path first (the build's lib/, or the install's lib/
// beside bin/), then the system's. Asked of the loader rather than left to
// dlopen, which takes the run path of its caller: in a sanitized build that
// is the sanitizer's library.
QStringList libraryFolders()
{
    void *program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (!program)
        return {};
    QStringList folders;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        const std::unique_ptr<void, decltype(&::free)> buffer(::malloc(size.dls_size), &::free);
        auto *info = static_cast<Dl_serinfo *>(buffer.get());
        if (info && ::dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 &&
            ::dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            const std::span<const Dl_serpath> paths(info->dls_serpath, info->dls_cnt);
            for (const Dl_serpath &path : paths)
                folders.append(QFile::decodeName(path.dls_name));
        }
    }
    ::dlclose(program);
    return folders;
}

const kit::Functions *load()
{
    void *module = nullptr;
    for (const QString &folder : libraryFolders()) {
        // Only absolute folders: an empty entry would mean the working folder.
        if (!folder.startsWith(u'/'))
            continue;
        const QString path = folder + u'/' + QLatin1String(moduleName);
        if (!QFileInfo(path).isFile())
            continue;
        module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            qWarning().noquote() << "The update module could not be loaded:" << ::dlerror();
        break;
    }
    if (!module) {
        qWarning().noquote() << "The update module" << moduleName << "is missing";
        return nullptr;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives an untyped address
    const auto entry = reinterpret_cast<TalvoUpdateKitEntry>(::dlsym(module, TALVO_UPDATE_KIT_ENTRY));
    const kit::Functions *functions = entry ? entry() : nullptr;
    if (!functions) {
        qWarning() << "The update module has no entry point";
        ::dlclose(module);
    }
    return functions;
}

} // namespace

const kit::Functions &loadedKit()
{
    // Loaded once; a module that could not be loaded is tried again at the
    // next use (a file put back meanwhile).
    static const kit::Functions *functions = nullptr;
    if (!functions)
        functions = load();
    if (!functions)
        throw UpdateFailure(MissingPart);
    return *functions;
}

} // namespace talvo::update
