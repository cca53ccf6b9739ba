/*
 * Decides whether Qt Quick draws with OpenGL or its software renderer, and tells QQuickWindow. An
 * explicit setting wins, then Qt's own environment variables; otherwise facts about the system are
 * checked, then a remembered renderer name, and last a child process that runs this same program
 * to ask OpenGL for the name. The child is answered by answerRendererProbe, which makes its own
 * QGuiApplication and so must run before the application makes one. chooseSceneBackend needs an
 * existing QGuiApplication for the platform name, and must run before the first Qt Quick window is
 * made.
 */
#include "scenebackend.h"

#include "framelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>
#include <QtGui/qguiapplication_platform.h>
#include <cstdio>
#include <cstring>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace talvo {

namespace {

constexpr qsizetype maxRendererBytes = 256;
constexpr int probeTimeoutMs = 5000;
const char *const probeArgument = "--opengl-renderer";

// The renderer text as it is kept: one line of printable characters.
QByteArray cleanRenderer(QByteArray text)
{
    // Control bytes, line breaks among them, become spaces because both the memory file and the
    // probe's output are read line by line: "Mesa\tX\n" becomes "Mesa X". The cast keeps bytes
    // from 0x80 up, negative where char is signed, from being taken for control bytes.
    text = text.left(maxRendererBytes);
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text.trimmed();
}

QByteArray firstLineOf(const QString &path)
{
    QFile f(path);
    // An unreadable file gives the same empty result as a blank line.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readLine(256).trimmed();
}

// Whether the X server of this application offers direct rendering to
// OpenGL: Mesa's DRI3 or DRI2, or NVIDIA's GLX. Xvfb, Xvnc and most remote
// displays offer none, and OpenGL then runs on the CPU.
std::optional<bool> x11DirectRendering()
{
#if QT_CONFIG(xcb)
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // No X11 connection means unknown, which is kept apart from false: only a definite false rules
    // OpenGL out in resolveSceneBackend.
    if (!connection)
        return std::nullopt;
    bool any = false;
    for (const char *name : {"DRI3", "DRI2", "NV-GLX"}) {
        const auto cookie = xcb_query_extension(connection, uint16_t(std::strlen(name)), name);
        // The reply is null on an error and otherwise belongs to the caller, hence the free in
        // each round; freeing null does nothing.
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
        any = any || (reply && reply->present);
        std::free(reply);
    }
    return any;
#else
    return std::nullopt;
#endif
}

QString chosen(bool software)
{
    framelog::mark(software ? "renderer-software" : "renderer-opengl");
    return software ? QStringLiteral("software") : QStringLiteral("opengl");
}

} // namespace

SceneBackend sceneBackendSetting(const QString &value)
{
    // Case and outer spaces are ignored, so " GL " selects OpenGL. Empty or unknown text falls
    // through to Automatic.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("software"))
        return SceneBackend::Software;
    if (v == QLatin1String("opengl") || v == QLatin1String("gl"))
        return SceneBackend::OpenGL;
    return SceneBackend::Automatic;
}

bool isSoftwareRasterizer(const QByteArray &renderer)
{
    // Matches anywhere in the name, so "LLVMpipe (256 bits)" counts as software. An empty name
    // does not match, and callers have to test for it themselves.
    const QByteArray r = renderer.toLower();
    return r.contains("llvmpipe") || r.contains("softpipe") || r.contains("swrast") ||
           r.contains("software rasterizer") || r.contains("lavapipe");
}

SceneFacts SceneFacts::ofThisSystem(const QString &devices, const QString &drm)
{
    SceneFacts facts;
    facts.platform = QGuiApplication::platformName();
    // Both tests are needed: "1" passes the number test, while "true" reads as 0 and passes only
    // the text test. Unset or "0" gives false.
    facts.softwareOpenGL =
        qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0 ||
        qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (facts.platform == QLatin1String("xcb"))
        facts.directRendering = x11DirectRendering();

    // The key gathers what can change which renderer OpenGL picks. When a part differs, such as
    // the driver or the Qt version, recall finds no match and the probe runs again. The machine id
    // keeps a cache folder shared between machines from giving one the other's answer.
    QStringList key;
    QByteArray machine = firstLineOf(QStringLiteral("/etc/machine-id"));
    if (machine.isEmpty())
        machine = firstLineOf(QStringLiteral("/var/lib/dbus/machine-id"));
    key << QString::fromLatin1(machine) << facts.platform << QString::fromLatin1(qVersion());
    // Device nodes are not regular files, so QDir::System is needed to list them. Sorting by name
    // keeps the key the same from run to run.
    const QStringList nodes =
        QDir(devices).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files, QDir::Name);
    facts.renderNodes = int(nodes.size());
    for (const QString &node : nodes) {
        const QString device = drm + QLatin1Char('/') + node + QStringLiteral("/device");
        // The driver is the last part of the link's target, so a path ending in "/drivers/amdgpu"
        // adds "amdgpu". Missing links or files add empty parts.
        key << node << QFileInfo(device + QStringLiteral("/driver")).symLinkTarget().section(QLatin1Char('/'), -1)
            << QString::fromLatin1(firstLineOf(device + QStringLiteral("/vendor")))
            << QString::fromLatin1(firstLineOf(device + QStringLiteral("/device")));
    }
    for (const char *name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE", "__GLX_VENDOR_LIBRARY_NAME",
                             "__EGL_VENDOR_LIBRARY_FILENAMES", "DRI_PRIME", "__NV_PRIME_RENDER_OFFLOAD"})
        key << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    facts.key = key.join(QLatin1Char('|'));
    // The key is stored as one line, and a line break from an environment variable would split it
    // so that recall never matched.
    facts.key.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return facts;
}

RendererMemory RendererMemory::inCache()
{
    return RendererMemory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                          QStringLiteral("/scene-renderer"));
}

std::optional<QByteArray> RendererMemory::recall(const QString &key) const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = f.read(4096).split('\n');
    // A usable file splits into at least the key and the renderer. An empty second line is a valid
    // answer, that OpenGL was found unusable, and differs from nullopt, which means nothing is
    // remembered for this key.
    if (lines.size() < 2 || QString::fromUtf8(lines.at(0)) != key)
        return std::nullopt;
    return cleanRenderer(lines.at(1));
}

void RendererMemory::remember(const QString &key, const QByteArray &renderer) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile replaces the old file only on commit, so a reader never sees half an entry. It
    // does not create folders, hence mkpath. The file holds a single entry, and a failed write
    // just means the next start probes again.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(key.toUtf8() + '\n' + cleanRenderer(renderer) + '\n');
    f.commit();
}

SceneBackend resolveSceneBackend(SceneBackend setting, const SceneFacts &facts, const RendererMemory &memory,
                                 const RendererProbe &probe)
{
    if (setting != SceneBackend::Automatic)
        return setting;
    // Platforms without a GPU, and systems where OpenGL can only rasterise
    // on the CPU.
    static const QStringList cpuOnly{QStringLiteral("offscreen"), QStringLiteral("minimal"), QStringLiteral("vnc"),
                                     QStringLiteral("linuxfb")};
    // These facts are cheap and come before the memory and the probe, which may start a process.
    // The comparison with false holds only for a known false, so an unknown directRendering goes
    // on to the next step.
    if (cpuOnly.contains(facts.platform) || facts.renderNodes == 0 || facts.softwareOpenGL ||
        facts.directRendering == false)
        return SceneBackend::Software;
    std::optional<QByteArray> renderer = memory.recall(facts.key);
    if (!renderer) {
        renderer = probe ? probe() : std::nullopt;
        // No answer means software for this run only. It is not remembered, so the next start asks
        // again, unlike an empty name, which is stored below.
        if (!renderer)
            return SceneBackend::Software;
        memory.remember(facts.key, *renderer);
    }
    return renderer->isEmpty() || isSoftwareRasterizer(*renderer) ? SceneBackend::Software : SceneBackend::OpenGL;
}

QByteArray openGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, as the two must be compatible for
    // makeCurrent.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    // glGetString needs a current context and may return null. The text is copied into the byte
    // array before the context is released.
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(text ? text : "");
    context.doneCurrent();
    return renderer;
}

RendererProbe childRendererProbe(const QString &program)
{
    // The program path is captured by value because the probe is called after this function has
    // returned. OpenGL is tried in a child process so that a driver that crashes or hangs does not
    // take the application with it.
    return [program]() -> std::optional<QByteArray> {
        QProcess child;
        // The child otherwise inherits this environment, so variables that select a driver act on
        // it as they do here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TALVO_FRAME_LOG"));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(program, {QString::fromLatin1(probeArgument)});
        // False covers both a failed start and a timeout, told apart by error() below. A hanging
        // child holds the caller for up to 5 seconds, plus up to 1 more after the kill.
        if (!child.waitForFinished(probeTimeoutMs)) {
            child.kill();
            child.waitForFinished(1000);
            // Never started: no OpenGL to speak of. Still running: no answer.
            return child.error() == QProcess::FailedToStart ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
        }
        // A probe that crashed or failed found no OpenGL this app can use.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QByteArray();
        // Only the first line counts; value(0) yields an empty name if there is none.
        return cleanRenderer(child.readAllStandardOutput().split('\n').value(0));
    };
}

std::optional<int> answerRendererProbe(int argc, char **argv)
{
    // Anything but exactly this one argument is a normal start, and nullopt tells the caller to go
    // on with it.
    if (argc != 2 || std::strcmp(argv[1], probeArgument) != 0)
        return std::nullopt;
    QGuiApplication app(argc, argv);
    const QByteArray renderer = cleanRenderer(openGLRenderer());
    std::printf("%s\n", renderer.constData());
    // Finding no OpenGL is also a success: the parent reads the empty line as an empty name, and a
    // crash or a failing exit code comes to the same.
    return 0;
}

QString chooseSceneBackend()
{
    const SceneBackend setting = sceneBackendSetting(qEnvironmentVariable("TALVO_RENDERER"));
    // With one of Qt's variables set, the graphics API is left as Qt chose it and only reported,
    // with no probe and no call to setGraphicsApi.
    if (setting == SceneBackend::Automatic &&
        (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))) {
        const bool software = QQuickWindow::graphicsApi() == QSGRendererInterface::Software ||
                              qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software");
        return chosen(software);
    }
    // The arguments of resolveSceneBackend would be evaluated even for a fixed setting, so testing
    // here saves gathering the system facts.
    const SceneBackend backend =
        setting != SceneBackend::Automatic
            ? setting
            : resolveSceneBackend(setting, SceneFacts::ofThisSystem(), RendererMemory::inCache(),
                                  childRendererProbe(QCoreApplication::applicationFilePath()));
    const bool software = backend == SceneBackend::Software;
    // Qt Quick takes this choice only before its first window is made.
    QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    return chosen(software);
}

} // namespace talvo
