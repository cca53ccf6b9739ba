#pragma once

class QQmlEngine;

namespace talvo {

// Prepares an engine for views that import Talvo.Design (and the app's other
// static QML modules, whose files live under qrc:/<Uri path>): adds "qrc:/" to
// the import paths and the icon image providers, and installs the filter that
// keeps text edits from swallowing the window's shortcuts (textkeys.h). Call it
// before loading QML.
void setUpDesign(QQmlEngine *engine);

} // namespace talvo
