/*
 * Checks how FileChooser::preferPortalTheme() sets QT_QPA_PLATFORMTHEME, with the process
 * environment as both its input and its output. init() clears the variables and empties two
 * temporary data folders; a table row then writes a portal service file or none, sets its
 * variables, makes the call and compares. Environment and folders outlive a row, so rows stay
 * independent only because init() runs before each.
 */
#include "filechooser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace talvo;

// Which platform theme the app asks Qt for before the application starts:
// the portal's, only where a portal can answer and the user chose none.
class TestFileChooser : public QObject {
    Q_OBJECT
private slots:
    void init();
    void portalThemeAskedFor_data();
    void portalThemeAskedFor();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_shared;
};

void TestFileChooser::init()
{
    // The call under test writes the first of these itself, so a value left by one row would pass
    // for the user's choice in the next.
    for (const char *name : {"QT_QPA_PLATFORMTHEME", "QT_QPA_PLATFORM", "FLATPAK_ID"})
        qunsetenv(name);
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    // A lookup has to get past the missing first entry to reach the shared folder.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QStringLiteral("/nonexistent:") + m_shared.path()));
    QDir(m_home.path()).removeRecursively();
    QDir(m_shared.path()).removeRecursively();
}

void TestFileChooser::portalThemeAskedFor_data()
{
    QTest::addColumn<QString>("serviceIn"); // "home", "shared" or "" (none)
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("userTheme");
    QTest::addColumn<bool>("flatpak");
    QTest::addColumn<QByteArray>("theme");

    QTest::newRow("portal installed for the system") << "shared" << QByteArray() << QByteArray() << false
                                                     << QByteArray("xdgdesktopportal");
    QTest::newRow("portal installed for the user") << "home" << QByteArray("xcb") << QByteArray() << false
                                                   << QByteArray("xdgdesktopportal");
    // An empty expected theme covers unset and empty alike, as qgetenv() returns an empty array
    // for both.
    QTest::newRow("no portal") << "" << QByteArray("xcb") << QByteArray() << false << QByteArray();
    QTest::newRow("in a flatpak") << "" << QByteArray() << QByteArray() << true << QByteArray("xdgdesktopportal");
    QTest::newRow("the user's theme") << "shared" << QByteArray() << QByteArray("gtk3") << false
                                      << QByteArray("gtk3");
    QTest::newRow("offscreen") << "shared" << QByteArray("offscreen") << QByteArray() << false << QByteArray();
    QTest::newRow("minimal") << "shared" << QByteArray("minimal") << QByteArray() << false << QByteArray();
}

void TestFileChooser::portalThemeAskedFor()
{
    QFETCH(QString, serviceIn);
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, userTheme);
    QFETCH(bool, flatpak);
    QFETCH(QByteArray, theme);

    if (!serviceIn.isEmpty()) {
        const QString folder = (serviceIn == "home" ? m_home.path() : m_shared.path()) + "/dbus-1/services";
        QVERIFY(QDir().mkpath(folder));
        // Closed at the end of this block, so the content is on disk before preferPortalTheme()
        // runs.
        QFile service(folder + "/org.freedesktop.portal.Desktop.service");
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n");
    }
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    if (!userTheme.isEmpty())
        qputenv("QT_QPA_PLATFORMTHEME", userTheme);
    if (flatpak)
        qputenv("FLATPAK_ID", "app.talvo.Desktop");

    FileChooser::preferPortalTheme();
    QCOMPARE(qgetenv("QT_QPA_PLATFORMTHEME"), theme);
}

// No application object is created, since the theme has to be chosen before one exists.
QTEST_APPLESS_MAIN(TestFileChooser)
#include "tst_filechooser.moc"
