#pragma once

// Files of the kinds a library may hold, made from a few bytes each: a
// document of every kind the preview knows, and the programs, scripts,
// installers and desktop entries it must never hand to the desktop. Shared by
// the tests and the development service.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace talvo::test::samples {

// A one-page PDF that shows `lines`.
QByteArray pdf(const QStringList &lines);
// A one-page PDF whose page box is `width` x `height` points and whose page
// is drawn by the content stream `content` (PDF operators, with the font
// Helvetica as /F1).
QByteArray pdfPage(double width, double height, const QByteArray &content);
// A ZIP archive holding `files` (stored, not compressed).
QByteArray zip(const QList<QPair<QString, QByteArray>> &files);
// An OpenDocument text (told by its content) and an Office Open XML document
// (a ZIP that only its name tells).
QByteArray odt(const QString &text);
QByteArray docx(const QString &text);
// An MP3 (an ID3 tag and one silent frame).
QByteArray mp3();
// Programs and installers: a Linux executable, an AppImage, a Windows
// program, a Debian package, a Java archive.
QByteArray elf();
QByteArray appImage();
QByteArray windowsExe();
QByteArray deb();
QByteArray jar();
// Text that runs: a shell script and a desktop entry.
QByteArray shellScript();
QByteArray desktopEntry();
// PostScript, which is a program too: an encapsulated drawing (EPS) and a
// page.
QByteArray eps();
QByteArray postScript();
// Playlists, whose addresses a media player would fetch: M3U, an HLS stream
// list (M3U8) and PLS.
QByteArray m3u();
QByteArray m3u8();
QByteArray pls();
// A hex dump of `bytes` bytes of made-up data on one line, without a space
// or a line break: the longest unbroken text a preview shows.
QByteArray hexDump(qint64 bytes);

} // namespace talvo::test::samples
