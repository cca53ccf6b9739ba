#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace talvo {

// Which scene graph backend the windows draw with. On a software OpenGL
// rasteriser (llvmpipe, softpipe, swrast: virtual machines, remote desktops,
// Xvfb) every frame redraws the whole window on the CPU, while Qt Quick's
// software backend redraws only the parts that changed; there the app starts
// with the software backend. The setting TALVO_RENDERER ("software",
// "opengl" or "auto") forces either.
//
// The choice never makes an OpenGL context in this process: loading the
// OpenGL driver (and, for Mesa's rasterisers, LLVM) only to read its name
// would keep tens of MiB mapped for a run that then draws in software.
// What the system shows decides where it can (no GPU render node, an X
// server that offers no direct rendering); otherwise a child process asks
// OpenGL for its renderer once, and the answer is remembered for this
// machine and its GPU drivers in the user's cache folder.
enum class SceneBackend { Automatic, Software, OpenGL };

// The setting's value; anything else counts as automatic.
SceneBackend sceneBackendSetting(const QString &value);
// True for the GL_RENDERER text of a rasteriser that runs on the CPU.
bool isSoftwareRasterizer(const QByteArray &renderer);

// What the automatic choice is made from, all read without OpenGL.
struct SceneFacts {
    // The Qt platform plugin: "xcb", "wayland", "offscreen", ...
    QString platform;
    // GPU render nodes (/dev/dri/renderD*).
    int renderNodes = 0;
    // Mesa is told to rasterise on the CPU (LIBGL_ALWAYS_SOFTWARE).
    bool softwareOpenGL = false;
    // An X server that offers direct rendering (DRI3, DRI2 or NVIDIA's
    // GLX); unknown off X11.
    std::optional<bool> directRendering;
    // What a remembered answer belongs to: the machine, the platform, the
    // render nodes' drivers and devices, the settings that steer OpenGL.
    QString key;

    // The facts of this process's platform (after the application object
    // exists), read from `devices` (/dev/dri) and `drm` (/sys/class/drm).
    static SceneFacts ofThisSystem(const QString &devices = QStringLiteral("/dev/dri"),
                                   const QString &drm = QStringLiteral("/sys/class/drm"));
};

// The renderer a probe found, kept in one small file: the key it belongs
// to, then the GL_RENDERER text (empty: no OpenGL).
class RendererMemory {
public:
    explicit RendererMemory(QString path) : m_path(std::move(path)) {}
    // In the user's cache folder.
    static RendererMemory inCache();
    // The renderer remembered for `key`; nullopt when none is.
    std::optional<QByteArray> recall(const QString &key) const;
    void remember(const QString &key, const QByteArray &renderer) const;

private:
    QString m_path;
};

// Asks OpenGL for its renderer; nullopt when it did not answer in time,
// empty when there is no OpenGL.
using RendererProbe = std::function<std::optional<QByteArray>()>;

// The backend for a setting and the system's facts. A forced setting is
// taken as it is; automatic takes software where the facts show that OpenGL
// could only run on the CPU, else the remembered renderer, else asks
// `probe` and remembers its answer (one that timed out is not remembered
// and counts as no OpenGL).
SceneBackend resolveSceneBackend(SceneBackend setting, const SceneFacts &facts, const RendererMemory &memory,
                                 const RendererProbe &probe);

// What GL_RENDERER an OpenGL context of this platform reports (an offscreen
// context made and dropped); empty when there is no OpenGL. It loads the
// OpenGL driver into this process.
QByteArray openGLRenderer();
// The probe of a child process: `program` started with the argument
// "--opengl-renderer" prints its renderer (see answerRendererProbe).
RendererProbe childRendererProbe(const QString &program);
// The child's side: when the arguments are exactly "--opengl-renderer",
// prints openGLRenderer() on a line and returns the exit code; nullopt for
// any other arguments. Called first thing in main().
std::optional<int> answerRendererProbe(int argc, char **argv);

// Picks the backend for the windows to come (call it once, after the
// application object exists and before the first window) and returns
// "software" or "opengl"; a probe runs this very program in a child process
// (its main() answers with answerRendererProbe). Without the setting, a
// backend chosen through Qt's own variables (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) is left as it is.
QString chooseSceneBackend();

} // namespace talvo
