#include "bundledmodule.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <span>

namespace talvo {

namespace {

// The folders, in order, where the dynamic loader looks for the executable's
// libraries. Asked of the loader rather than left to dlopen, which takes the
// run path of its caller: in a sanitized build that is the sanitizer's
// library.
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
            for (const Dl_serpath &path : std::span<const Dl_serpath>(info->dls_serpath, info->dls_cnt))
                folders.append(QFile::decodeName(path.dls_name));
        }
    }
    ::dlclose(program);
    return folders;
}

} // namespace

void *bundledModuleEntry(const char *fileName, const char *entry)
{
    void *module = nullptr;
    for (const QString &folder : libraryFolders()) {
        // Only absolute folders: an empty entry would mean the working folder.
        if (!folder.startsWith(u'/'))
            continue;
        const QString path = folder + u'/' + QString::fromLatin1(fileName);
        if (!QFileInfo(path).isFile())
            continue;
        module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            qWarning().noquote() << "The module" << path << "could not be loaded:" << ::dlerror();
        break;
    }
    if (!module) {
        qWarning().noquote() << "The module" << fileName << "is missing";
        return nullptr;
    }
    void *address = ::dlsym(module, entry);
    if (!address) {
        qWarning().noquote() << "The module" << fileName << "has no" << entry;
        ::dlclose(module);
    }
    return address;
}

} // namespace talvo
