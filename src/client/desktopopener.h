#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

namespace talvo {

// Hands a web page or a local file to the desktop's own application (the
// browser, a document's viewer): xdg-open, whose exit says whether an
// application took it (Qt's own opener reports success as soon as xdg-open
// has started, even when it then finds none), or, where there is no
// xdg-open, Qt's opener. What the opener prints goes nowhere: it repeats the
// address or the path it was given. Ends true once an application has it,
// false when none could open it; it may not end at all while an application
// it started runs (xdg-open may wait for it).
QCoro::Task<bool> openOnDesktop(QUrl url);

} // namespace talvo
