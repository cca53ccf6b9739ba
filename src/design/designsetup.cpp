#include "designsetup.h"

#include "iconprovider.h"

#include <QQmlEngine>

namespace talvo {

void setUpDesign(QQmlEngine *engine)
{
    if (!engine)
        return;
    if (!engine->importPathList().contains(QStringLiteral("qrc:/")))
        engine->addImportPath(QStringLiteral("qrc:/"));
    installIconProviders(engine);
}

} // namespace talvo
