#pragma once

#include <QString>

namespace talvo {

// Registers the bundled fonts (Inter and the monospace face for code) with the
// application, makes Inter the application's default font and the system's
// colour emoji face (Noto Color Emoji) the first fallback of Inter. Call once after
// the QGuiApplication exists and before any view is created; later calls do
// nothing. Returns the number of font files registered (0 when none could be).
int loadFonts();

// Family names of the bundled faces.
QString interFamily();
QString monoFamily();
// The system's colour emoji face (Debian's fonts-noto-color-emoji).
QString emojiFamily();

} // namespace talvo
