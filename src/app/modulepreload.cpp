/*
 * Turns module names into folders below Qt's QML import path, finds the plugin line in each
 * folder's qmldir and opens that library on a second thread. The constructor builds the folder
 * list first and hands it over, so the thread works on data it owns. A module without a readable
 * qmldir or a plugin line is passed over silently.
 */
#include "modulepreload.h"

#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <dlfcn.h>

namespace talvo {

QString ModulePreload::pluginPath(const QString &folder)
{
    QFile qmldir(folder + QStringLiteral("/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Matches "plugin foo" and "optional plugin foo": in folder /q both give /q/libfoo.so.
    static const QRegularExpression line(QStringLiteral("^(?:optional\\s+)?plugin\\s+(\\S+)\\s*$"));
    while (!qmldir.atEnd()) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(qmldir.readLine()).trimmed());
        if (match.hasMatch())
            return folder + QStringLiteral("/lib") + match.captured(1) + QStringLiteral(".so");
    }
    return {};
}

ModulePreload::ModulePreload(const QStringList &modules)
{
    if (!qEnvironmentVariableIsEmpty("QML_IMPORT_PATH") || !qEnvironmentVariableIsEmpty("QML2_IMPORT_PATH"))
        return;
    const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    std::vector<QByteArray> folders;
    for (const QString &module : modules)
        folders.push_back(QFile::encodeName(imports + QLatin1Char('/') + QString(module).replace(u'.', u'/')));
    m_thread = std::thread([folders = std::move(folders)] {
        for (const QByteArray &folder : folders) {
            const QString path = pluginPath(QFile::decodeName(folder));
            // Kept open for the run, as the type loader keeps it.
            if (!path.isEmpty())
                dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        }
    });
}

ModulePreload::~ModulePreload()
{
    // Not joinable when the constructor returned early. Destroying a thread that is still joinable
    // would terminate the process.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace talvo
