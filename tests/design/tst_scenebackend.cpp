/*
 * Checks how the scene backend is chosen and how frame events are logged, using facts, memory and
 * probe answers that the tests make up. The table in choice_data() drives choice(), which loads a
 * row into a RendererMemory and a SceneFacts, resolves them, and then checks the backend, the
 * number of probes and what is remembered afterwards. The other tests give SceneFacts a made-up
 * device tree, run childRendererProbe() on ordinary system programs, and read back the log that
 * framelog wrote. Files are written under a QTemporaryDir of the test's own, so no test sees
 * another's.
 */
#include "framelog.h"
#include "scenebackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

using namespace talvo;

Q_DECLARE_METATYPE(talvo::SceneBackend)

class TestSceneBackend : public QObject {
    Q_OBJECT
private slots:
    // QTest finds the table by its name: choice_data() fills it, then choice() runs once for each
    // row. Renaming one means renaming the other.
    void choice_data();
    void choice();
    void factsOfTheDevices();
    void childProbe();
    void frameLogLines();
};

namespace {

const QString thisMachine = QStringLiteral("machine|xcb|renderD128|i915");

} // namespace

// The setting forces a backend. Without it, what the system shows decides
// where OpenGL could only run on the CPU (no render node, an X server
// without direct rendering, Mesa told to rasterise, a platform without a
// GPU); otherwise the renderer remembered for this machine decides, and only
// without one is the probe asked, its answer remembered unless it timed out.
void TestSceneBackend::choice_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("renderNodes");
    QTest::addColumn<bool>("softwareOpenGL");
    // Three states in an int: 1 and 0 enter the facts as yes and no, while -1 leaves
    // SceneFacts::directRendering at its default.
    QTest::addColumn<int>("direct"); // -1 unknown
    QTest::addColumn<QString>("rememberedKey");
    QTest::addColumn<QByteArray>("remembered");
    // An invalid QVariant differs from a valid one holding an empty QByteArray: the first is a
    // probe that ran out of time, the second a probe that found no OpenGL. Only the second is
    // remembered.
    QTest::addColumn<QVariant>("probeAnswer"); // invalid: no answer in time
    QTest::addColumn<SceneBackend>("expected");
    QTest::addColumn<bool>("probed");
    QTest::addColumn<QVariant>("rememberedAfter"); // invalid: nothing for this machine

    const auto sw = SceneBackend::Software;
    const auto gl = SceneBackend::OpenGL;
    const QString none;
    const QVariant noAnswer;
    const QVariant card(QByteArray("AMD Radeon RX 6600 (radeonsi, navy_flounder)"));
    const QString x = QStringLiteral("xcb");
    const QString w = QStringLiteral("wayland");

    // The remembered card and the probe's answer both point to OpenGL, so only the setting can
    // give Software. The memory must come through unchanged.
    QTest::newRow("forced software on a card")
        << "software" << x << 1 << false << 1 << thisMachine << QByteArray("NVIDIA GeForce RTX 3060") << card << sw
        << false << QVariant(QByteArray("NVIDIA GeForce RTX 3060"));
    // Spaces and capitals in the setting must not matter. Zero render nodes and no direct
    // rendering would otherwise give Software.
    QTest::newRow("forced OpenGL without a GPU")
        << " OpenGL " << x << 0 << false << 0 << none << QByteArray() << noAnswer << gl << false << QVariant();
    QTest::newRow("forced gl") << "gl" << w << 1 << false << -1 << none << QByteArray() << card << gl << false
                               << QVariant();
    QTest::newRow("offscreen") << ""
                               << "offscreen" << 1 << false << -1 << none << QByteArray() << card << sw << false
                               << QVariant();
    QTest::newRow("no render node") << "" << x << 0 << false << 1 << none << QByteArray() << card << sw << false
                                    << QVariant();
    QTest::newRow("X server without direct rendering (Xvfb)")
        << "auto" << x << 2 << false << 0 << none << QByteArray() << card << sw << false << QVariant();
    QTest::newRow("Mesa told to rasterise")
        << "" << w << 1 << true << -1 << none << QByteArray() << card << sw << false << QVariant();
    QTest::newRow("remembered card") << "" << x << 1 << false << 1 << thisMachine
                                     << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << noAnswer << gl
                                     << false << QVariant(QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
    QTest::newRow("remembered llvmpipe") << "" << w << 1 << false << -1 << thisMachine
                                         << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << card << sw << false
                                         << QVariant(QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)"));
    // Having found nothing is an answer too: the key is present with an empty renderer, so the
    // result is Software and the probe, which would report a card, must not run.
    QTest::newRow("remembered: no OpenGL")
        << "" << w << 1 << false << -1 << thisMachine << QByteArray() << card << sw << false << QVariant(QByteArray());
    QTest::newRow("probe finds a card") << "" << w << 1 << false << -1 << none << QByteArray() << card << gl << true
                                        << card;
    QTest::newRow("probe finds softpipe")
        << "" << x << 1 << false << 1 << none << QByteArray() << QVariant(QByteArray("softpipe")) << sw << true
        << QVariant(QByteArray("softpipe"));
    QTest::newRow("probe finds no OpenGL") << "" << x << 1 << false << -1 << none << QByteArray()
                                           << QVariant(QByteArray()) << sw << true << QVariant(QByteArray());
    QTest::newRow("probe does not answer")
        << "" << w << 1 << false << -1 << none << QByteArray() << noAnswer << sw << true << QVariant();
    // An answer stored under another key must not count: llvmpipe would give Software, but the
    // probe runs, finds the card and is remembered for this machine.
    QTest::newRow("another machine's answer") << "" << w << 1 << false << -1 << QStringLiteral("elsewhere")
                                              << QByteArray("llvmpipe") << card << gl << true << card;
}

void TestSceneBackend::choice()
{
    QFETCH(QString, setting);
    QFETCH(QString, platform);
    QFETCH(int, renderNodes);
    QFETCH(bool, softwareOpenGL);
    QFETCH(int, direct);
    QFETCH(QString, rememberedKey);
    QFETCH(QByteArray, remembered);
    QFETCH(QVariant, probeAnswer);
    QFETCH(SceneBackend, expected);
    QFETCH(bool, probed);
    QFETCH(QVariant, rememberedAfter);

    QTemporaryDir dir;
    // The cache folder does not exist yet, so the rows that expect something remembered also need
    // RendererMemory to create it.
    const RendererMemory memory(dir.filePath(QStringLiteral("cache/scene-renderer")));
    // Goes by the key and not by the value, since an empty value is a real answer. An empty key
    // starts the row without memory.
    if (!rememberedKey.isEmpty())
        memory.remember(rememberedKey, remembered);
    SceneFacts facts;
    facts.platform = platform;
    facts.renderNodes = renderNodes;
    facts.softwareOpenGL = softwareOpenGL;
    if (direct >= 0)
        facts.directRendering = direct == 1;
    facts.key = thisMachine;

    int asked = 0;
    const SceneBackend got =
        resolveSceneBackend(sceneBackendSetting(setting), facts, memory, [&]() -> std::optional<QByteArray> {
            ++asked;
            if (!probeAnswer.isValid())
                return std::nullopt;
            return probeAnswer.toByteArray();
        });
    QCOMPARE(got, expected);
    QCOMPARE(asked, probed ? 1 : 0);
    const std::optional<QByteArray> after = memory.recall(thisMachine);
    QCOMPARE(after.has_value(), rememberedAfter.isValid());
    if (after)
        QCOMPARE(*after, rememberedAfter.toByteArray());
}

// The render nodes are counted from the device folder; the key names each
// node's driver and device, so another GPU or driver is another machine.
void TestSceneBackend::factsOfTheDevices()
{
    QTemporaryDir dir;
    const QString devices = dir.filePath(QStringLiteral("dri"));
    const QString drm = dir.filePath(QStringLiteral("drm"));
    QVERIFY(QDir().mkpath(devices));
    const SceneFacts none = SceneFacts::ofThisSystem(devices, drm);
    QCOMPARE(none.renderNodes, 0);

    // Builds what ofThisSystem() reads for one node: an entry in the device folder, and under drm
    // a device folder with a driver link and a vendor file. The driver's name appears only in the
    // target of the link.
    const auto addNode = [&](const QString &node, const QString &driver, const QByteArray &vendor) {
        QFile(devices + QLatin1Char('/') + node).open(QIODevice::WriteOnly);
        const QString device = drm + QLatin1Char('/') + node + QStringLiteral("/device");
        QDir().mkpath(device);
        QDir().mkpath(dir.filePath(QStringLiteral("drivers/") + driver));
        QFile::link(dir.filePath(QStringLiteral("drivers/") + driver), device + QStringLiteral("/driver"));
        QFile f(device + QStringLiteral("/vendor"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vendor + '\n');
    };
    // A card node is not a render node, so the count must be 1 and not 2 once renderD128 is there.
    QFile(devices + QStringLiteral("/card0")).open(QIODevice::WriteOnly);
    addNode(QStringLiteral("renderD128"), QStringLiteral("i915"), "0x8086");
    const SceneFacts intel = SceneFacts::ofThisSystem(devices, drm);
    QCOMPARE(intel.renderNodes, 1);
    QVERIFY(intel.key.contains(QLatin1String("i915")));
    QVERIFY(intel.key.contains(QLatin1String("0x8086")));
    QVERIFY(!intel.key.contains(QLatin1Char('\n')));

    addNode(QStringLiteral("renderD129"), QStringLiteral("amdgpu"), "0x1002");
    const SceneFacts two = SceneFacts::ofThisSystem(devices, drm);
    QCOMPARE(two.renderNodes, 2);
    QVERIFY(two.key != intel.key);
}

// The probe runs a program with "--opengl-renderer" and reads the first line
// it prints; a program that fails or cannot start found no OpenGL.
void TestSceneBackend::childProbe()
{
    // echo prints its arguments, so the answer is the very option that the probe passed to the
    // program.
    QCOMPARE(childRendererProbe(QStringLiteral("/bin/echo"))(), std::optional<QByteArray>("--opengl-renderer"));
    // A failing program and one that cannot start both give an answer that is present but empty.
    // The choice treats that as no OpenGL and remembers it, unlike a missing answer.
    QCOMPARE(childRendererProbe(QStringLiteral("/bin/false"))(), std::optional<QByteArray>(QByteArray()));
    QCOMPARE(childRendererProbe(QStringLiteral("/nonexistent/talvo"))(), std::optional<QByteArray>(QByteArray()));

    char program[] = "talvo";
    char other[] = "--quit-after-ms";
    char *argv[] = {program, other, nullptr};
    QVERIFY(!answerRendererProbe(2, argv).has_value());
    QVERIFY(!answerRendererProbe(1, argv).has_value());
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
    // Nanoseconds need 64 bits: 12 s and 5 ns become 12000000005. The loop raises this bound to
    // each time it reads, so the second event cannot be earlier than the first.
    qint64 previous = qint64(before.tv_sec) * 1000000000 + before.tv_nsec;
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(0), i == 0 ? QByteArray("first") : QByteArray("second"));
        QVERIFY(fields.at(1).toLongLong() >= previous);
        previous = fields.at(1).toLongLong();
        QVERIFY(fields.at(2).toLongLong() >= fields.at(3).toLongLong()); // peak >= current
        // A running Qt program takes more than 1000 kB, so a smaller figure would point to a
        // larger unit, such as megabytes.
        QVERIFY(fields.at(3).toLongLong() > 1000); // kB
    }
}

QTEST_GUILESS_MAIN(TestSceneBackend)
#include "tst_scenebackend.moc"
