#pragma once

#include <QMimeType>
#include <QString>

namespace talvo::preview {

// What a preview does with a fetched file, decided from its content:
//   Image, Text, Pdf: shown read-only in the app's own window;
//   Document: handed to the desktop's opener (office documents, audio, video,
//             pictures the app does not show itself);
//   Other: nothing opens it; the user may save a copy.
// Executables, scripts, installers, archives and desktop entries are never
// handed to the opener, whatever their names say; nor PostScript (EPS
// included), which is not shown at all, nor playlists, which show as text.
enum class Kind { Image, Text, Pdf, Document, Other };

struct Type {
    Kind kind = Kind::Other;
    // The type the decision rests on (for a document, the one the opener gets).
    QMimeType mime;
};

// `fileName` is the name the file had on the service: it only ever narrows a
// generic container (a ZIP or OLE file) to the document type it names.
Type typeOf(const QString &localFile, const QString &fileName);

// Whether the desktop's opener may be given a file of this type.
bool isOpenableDocument(const QMimeType &type);

// The name a document is handed to the opener under: `fileName`, with the
// type's own suffix added when its name does not end in one, so the opener
// reads it as the type it was checked as.
QString openerFileName(const QString &fileName, const QMimeType &type);

// Writes a copy of `source` into `folder` under `fileName` (or "name (2).ext"
// and so on when that is taken) and returns its path. The copy is never
// executable, and nothing of a failed copy stays. Throws Failure.
QString saveCopy(const QString &source, const QString &folder, const QString &fileName);

} // namespace talvo::preview
