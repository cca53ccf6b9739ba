#include "framelog.h"
#include "scenebackend.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

using namespace talvo;

Q_DECLARE_METATYPE(talvo::SceneBackend)

class TestSceneBackend : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void frameLogLines();
};

// The setting forces a backend; without it, a rasteriser that runs on the
// CPU (or no OpenGL at all) gets the software backend, a graphics card
// OpenGL. The renderer is asked only when the setting leaves the choice open.
void TestSceneBackend::choice_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<SceneBackend>("expected");
    QTest::addColumn<bool>("asked");
    const auto sw = SceneBackend::Software;
    const auto gl = SceneBackend::OpenGL;
    QTest::newRow("llvmpipe") << "" << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << sw << true;
    QTest::newRow("softpipe") << "auto" << QByteArray("softpipe") << sw << true;
    QTest::newRow("swrast") << "" << QByteArray("Mesa X11 swrast") << sw << true;
    QTest::newRow("Windows software") << "" << QByteArray("GDI Generic Software Rasterizer") << sw << true;
    QTest::newRow("no OpenGL") << "" << QByteArray() << sw << true;
    QTest::newRow("graphics card") << "" << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << gl << true;
    QTest::newRow("another card") << "something" << QByteArray("AMD Radeon RX 6600 (radeonsi, navy_flounder)") << gl
                                  << true;
    QTest::newRow("forced software on a card") << "software" << QByteArray("NVIDIA GeForce RTX 3060") << sw << false;
    QTest::newRow("forced OpenGL on llvmpipe") << " OpenGL " << QByteArray("llvmpipe") << gl << false;
    QTest::newRow("forced gl") << "gl" << QByteArray("llvmpipe") << gl << false;
}

void TestSceneBackend::choice()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, renderer);
    QFETCH(SceneBackend, expected);
    QFETCH(bool, asked);
    bool wasAsked = false;
    const SceneBackend got = resolveSceneBackend(sceneBackendSetting(setting), [&] {
        wasAsked = true;
        return renderer;
    });
    QCOMPARE(got, expected);
    QCOMPARE(wasAsked, asked);
}

// TALVO_FRAME_LOG names the file: one line per event, with the monotonic
// time and the peak and current RSS, appended in order.
void TestSceneBackend::frameLogLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.log"));
    qputenv("TALVO_FRAME_LOG", path.toLocal8Bit());
    QVERIFY(framelog::enabled());
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    framelog::mark("first");
    framelog::mark("second");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    qint64 previous = qint64(before.tv_sec) * 1000000000 + before.tv_nsec;
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(0), i == 0 ? QByteArray("first") : QByteArray("second"));
        QVERIFY(fields.at(1).toLongLong() >= previous);
        previous = fields.at(1).toLongLong();
        QVERIFY(fields.at(2).toLongLong() >= fields.at(3).toLongLong()); // peak >= current
        QVERIFY(fields.at(3).toLongLong() > 1000); // kB
    }
}

QTEST_GUILESS_MAIN(TestSceneBackend)
#include "tst_scenebackend.moc"
