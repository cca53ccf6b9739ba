#pragma once

#include <QStringList>
#include <thread>
#include <vector>

namespace talvo {

// Opens the plugin libraries of QML modules on a thread of its own, so that
// the type loader, importing them later, finds them mapped and relocated.
// Made at the top of main: the work then overlaps the application's
// connection to the display, which mostly waits for the display's replies.
// Only Qt's own modules are opened, and none when the environment adds
// import folders (a module could then come from elsewhere). The destructor
// waits for the thread.
class ModulePreload {
public:
    explicit ModulePreload(const QStringList &modules);
    ~ModulePreload();
    ModulePreload(const ModulePreload &) = delete;
    ModulePreload &operator=(const ModulePreload &) = delete;

    // The plugin library a module's qmldir names in `folder` ("" if none).
    static QString pluginPath(const QString &folder);

private:
    std::thread m_thread;
};

} // namespace talvo
