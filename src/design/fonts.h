#pragma once

#include <QString>

namespace talvo {

// Registers the bundled fonts (Inter and the monospace face for code) with the
// application and makes Inter the application's default font. Call once after
// the QGuiApplication exists and before any view is created; later calls do
// nothing. Returns the number of font files registered (0 when none could be).
int loadFonts();

// Family names of the bundled faces.
QString interFamily();
QString monoFamily();

} // namespace talvo
