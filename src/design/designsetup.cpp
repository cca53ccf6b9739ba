/*
 * Readies a QML engine for the app's views; given null, it does nothing, key filter included.
 */
#include "designsetup.h"

#include "iconprovider.h"
#include "textkeys.h"

#include <QQmlEngine>

namespace talvo {

void setUpDesign(QQmlEngine *engine)
{
    if (!engine)
        return;
    // A path already listed keeps its place in the search order.
    if (!engine->importPathList().contains(QStringLiteral("qrc:/")))
        engine->addImportPath(QStringLiteral("qrc:/"));
    installIconProviders(engine);
    installTextKeyFilter();
}

} // namespace talvo
