#include "scenebackend.h"

#include <QTest>

using namespace talvo;

Q_DECLARE_METATYPE(talvo::SceneBackend)

class TestSceneBackend : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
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

QTEST_GUILESS_MAIN(TestSceneBackend)
#include "tst_scenebackend.moc"
