#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace talvo {

// Which scene graph backend the windows draw with. On a software OpenGL
// rasteriser (llvmpipe, softpipe, swrast: virtual machines, remote desktops,
// Xvfb) every frame redraws the whole window on the CPU, while Qt Quick's
// software backend redraws only the parts that changed; there the app starts
// with the software backend. The setting TALVO_RENDERER ("software",
// "opengl" or "auto") forces either.
enum class SceneBackend { Automatic, Software, OpenGL };

// The setting's value; anything else counts as automatic.
SceneBackend sceneBackendSetting(const QString &value);
// True for the GL_RENDERER text of a rasteriser that runs on the CPU.
bool isSoftwareRasterizer(const QByteArray &renderer);
// What GL_RENDERER an OpenGL context of this platform reports (an offscreen
// context made and dropped); empty when there is no OpenGL.
QByteArray openGLRenderer();

// The backend for a setting: a forced one as it is; automatic asks
// `renderer` for the GL_RENDERER text and takes the software backend for a
// CPU rasteriser or when there is no OpenGL at all.
SceneBackend resolveSceneBackend(SceneBackend setting, const std::function<QByteArray()> &renderer);

// Picks the backend for the windows to come (call it once, after the
// application object exists and before the first window) and returns
// "software" or "opengl". Without the setting, a backend chosen through Qt's
// own variables (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left as it is.
QString chooseSceneBackend();

} // namespace talvo
