/*
 * Checks how a module folder's qmldir leads to a plugin library path, and whether constructing a
 * ModulePreload maps such libraries into the process. The path rows write a qmldir into a
 * temporary folder, while the two loading tests read the process's own memory map before and
 * after. All tests share one process, so both loading tests first confirm that their library isn't
 * mapped yet.
 */
#include "modulepreload.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace talvo;

namespace {

// Linux lists the files mapped into the process here. A list that can't be opened also gives
// false.
bool mapped(const QByteArray &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// Opening Qt's QML module plugins ahead: which library a module names, and
// that it ends up loaded (or, with import folders of the user's, nothing is).
class TestModulePreload : public QObject {
    Q_OBJECT
private slots:
    void pluginPath_data();
    void pluginPath();
    void nothingOpenedWithTheUsersImportFolders();
    void modulesOpened();
};

void TestModulePreload::pluginPath_data()
{
    QTest::addColumn<QByteArray>("qmldir"); // "-": no qmldir at all
    QTest::addColumn<QString>("library");

    QTest::newRow("plugin") << QByteArray("module A.B\nplugin abplugin\nclassname ABPlugin\n") << "libabplugin.so";
    QTest::newRow("optional plugin") << QByteArray("module A.B\n  optional plugin  abplugin \ntypeinfo x.qmltypes\n")
                                     << "libabplugin.so";
    QTest::newRow("no plugin") << QByteArray("module A.B\ntypeinfo x.qmltypes\nB 1.0 B.qml\n") << "";
    // A version follows the word here, so this is a type entry; the first word alone doesn't make
    // a plugin line.
    QTest::newRow("a type named plugin") << QByteArray("module A.B\nplugin 1.0 Plugin.qml\n") << "";
    QTest::newRow("no qmldir") << QByteArray("-") << "";
}

void TestModulePreload::pluginPath()
{
    QFETCH(QByteArray, qmldir);
    QFETCH(QString, library);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (qmldir != "-") {
        // Leaving this block closes the file, which flushes the text before pluginPath reads the
        // folder.
        QFile file(folder.filePath("qmldir"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(qmldir);
    }
    // No library file is ever created, so the path has to come from the qmldir text alone.
    QCOMPARE(ModulePreload::pluginPath(folder.path()), library.isEmpty() ? QString() : folder.filePath(library));
}

void TestModulePreload::nothingOpenedWithTheUsersImportFolders()
{
    QVERIFY(!mapped("/libqquicklayoutsplugin.so"));
    qputenv("QML_IMPORT_PATH", "/somewhere/else");
    { const ModulePreload preload({QStringLiteral("QtQuick.Layouts")}); }
    // modulesOpened runs later in this process and expects a load, so the variable must not
    // linger.
    qunsetenv("QML_IMPORT_PATH");
    QVERIFY(!mapped("/libqquicklayoutsplugin.so"));
}

void TestModulePreload::modulesOpened()
{
    const QString templates = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + "/QtQuick/Templates";
    const QString library = ModulePreload::pluginPath(templates);
    QVERIFY2(!library.isEmpty(), qPrintable(templates));
    // Keeps the leading slash, so "/a/libx.so" gives "/libx.so" and can't match the tail of a
    // longer file name.
    const QByteArray name = QFile::encodeName(library.mid(library.lastIndexOf(u'/')));
    QVERIFY(!mapped(name));
    { const ModulePreload preload({QStringLiteral("QtQuick.Templates"), QStringLiteral("No.Such.Module")}); }
    // The preload object is already destroyed, so the library must outlive it; the unknown module
    // beside it must not prevent the load.
    QVERIFY2(mapped(name), name.constData());
}

QTEST_APPLESS_MAIN(TestModulePreload)
#include "tst_modulepreload.moc"
