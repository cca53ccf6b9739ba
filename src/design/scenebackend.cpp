#include "scenebackend.h"

#include "framelog.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace talvo {

SceneBackend sceneBackendSetting(const QString &value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("software"))
        return SceneBackend::Software;
    if (v == QLatin1String("opengl") || v == QLatin1String("gl"))
        return SceneBackend::OpenGL;
    return SceneBackend::Automatic;
}

bool isSoftwareRasterizer(const QByteArray &renderer)
{
    const QByteArray r = renderer.toLower();
    return r.contains("llvmpipe") || r.contains("softpipe") || r.contains("swrast") ||
           r.contains("software rasterizer") || r.contains("lavapipe");
}

QByteArray openGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(text ? text : "");
    context.doneCurrent();
    return renderer;
}

SceneBackend resolveSceneBackend(SceneBackend setting, const std::function<QByteArray()> &renderer)
{
    if (setting != SceneBackend::Automatic)
        return setting;
    const QByteArray name = renderer ? renderer() : QByteArray();
    return name.isEmpty() || isSoftwareRasterizer(name) ? SceneBackend::Software : SceneBackend::OpenGL;
}

namespace {

QString chosen(bool software)
{
    framelog::mark(software ? "renderer-software" : "renderer-opengl");
    return software ? QStringLiteral("software") : QStringLiteral("opengl");
}

} // namespace

QString chooseSceneBackend()
{
    const SceneBackend setting = sceneBackendSetting(qEnvironmentVariable("TALVO_RENDERER"));
    if (setting == SceneBackend::Automatic &&
        (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))) {
        const bool software = QQuickWindow::graphicsApi() == QSGRendererInterface::Software ||
                              qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software");
        return chosen(software);
    }
    const bool software = resolveSceneBackend(setting, openGLRenderer) == SceneBackend::Software;
    QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    return chosen(software);
}

} // namespace talvo
