/*
 * Sorts a local file into image, PDF, document, text or other, judging by its content, and helps
 * pass it on under a fitting name or as a saved copy. The classification runs through an ordered
 * chain of checks in which the first match wins, and the lists of type names above it decide most
 * of them. The file name is consulted only to narrow a generic container. Naming for the opener
 * and copying keep no state between calls, and a copy that fails is reported by throwing Failure.
 */
#include "previewtype.h"

#include "failure.h"
#include "imageloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace talvo::preview {

namespace {

// Never handed to the opener, even if a type below were to inherit one.
const char *const refused[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-desktop",
    "application/x-shellscript",
    "application/x-java-archive",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/x-ms-shortcut",
    "application/javascript",
    "image/svg+xml",
    "text/html",
};

// PostScript is a program, whether it draws a page or a picture (EPS): not
// handed to the opener, where an interpreter would run it, nor shown as text.
const char *const programs[] = {
    "application/postscript",
    "application/x-gzpostscript",
    "application/x-bzpostscript",
    "image/x-eps",
    "image/x-gzeps",
    "image/x-bzeps",
};

// Playlists: the media player would fetch every address they list. They
// show as the text they are.
const char *const playlists[] = {
    "audio/x-mpegurl",
    "application/vnd.apple.mpegurl",
    "video/vnd.mpegurl",
    "audio/x-scpls",
    "audio/x-ms-asx",
    "application/xspf+xml",
};

// Office documents and e-books, by exact name.
const char *const documents[] = {
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint",
    "application/rtf",
    "application/epub+zip",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

// Containers whose content cannot tell which document they hold: the name
// may narrow them to a document type that is one of them.
const char *const containers[] = {"application/zip", "application/x-ole-storage"};


// Matches a listed type and whatever inherits from it, so one entry also covers its subtypes. N is
// deduced from the table, which can grow without a count to update.
template <std::size_t N>
bool isOneOf(const QMimeType &type, const char *const (&names)[N])
{
    for (const char *name : names) {
        if (type.name() == QLatin1String(name) || type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

// An empty file has its own MIME type, application/x-zerosize, and is counted as text here.
bool isText(const QMimeType &type)
{
    return type.name() == QLatin1String("text/plain") || type.inherits(QStringLiteral("text/plain")) ||
           type.name() == QLatin1String("application/x-zerosize");
}

// Returns an empty array, not an error, when the file cannot be opened.
QByteArray head(const QString &localFile)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64);
}

// Free functions have no QObject to supply a translation context, so it is fixed here.
QString tr(const char *text)
{
    return QCoreApplication::translate("talvo::preview", text);
}

} // namespace

// The refusals must come first because the prefix tests below are broad: image/svg+xml and
// audio/x-mpegurl would both pass them.
bool isOpenableDocument(const QMimeType &type)
{
    if (!type.isValid() || isOneOf(type, refused) || isOneOf(type, programs) || isOneOf(type, playlists))
        return false;
    const QString name = type.name();
    if (name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/")) ||
        name.startsWith(QLatin1String("image/")) ||
        name.startsWith(QLatin1String("application/vnd.oasis.opendocument.")))
        return true;
    // Compared by exact name, unlike isOneOf, so a subtype of a listed document is not accepted
    // through inheritance.
    for (const char *document : documents) {
        if (name == QLatin1String(document))
            return true;
    }
    return false;
}

Type typeOf(const QString &localFile, const QString &fileName)
{
    const QMimeDatabase db;
    const QMimeType content = db.mimeTypeForFile(localFile, QMimeDatabase::MatchContent);
    // The leading bytes outrank the MIME database for these four formats; the type returned is
    // still the database's.
    switch (sniffImageFormat(head(localFile))) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::WebP:
        return {Kind::Image, content};
    case ImageFormat::Unknown:
        break;
    }
    if (content.name() == QLatin1String("application/pdf"))
        return {Kind::Pdf, content};
    // Has to precede the text check, or a program type that inherits text/plain would be shown as
    // text.
    if (isOneOf(content, programs))
        return {Kind::Other, content};
    if (isOneOf(content, playlists))
        return {Kind::Text, content};
    if (isOpenableDocument(content))
        return {Kind::Document, content};
    for (const char *container : containers) {
        if (content.name() != QLatin1String(container))
            continue;
        // The name is believed only if its type inherits the detected container: zip content
        // called report.docx becomes a document, while zip content called report.doc does not, as
        // that type belongs to the OLE container. The narrower type is returned in place of the
        // container's.
        const QMimeType named = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        if (named.inherits(content.name()) && isOpenableDocument(named))
            return {Kind::Document, named};
    }
    if (isText(content))
        return {Kind::Text, content};
    return {Kind::Other, content};
}

// Keeps a name that already ends in one of the type's suffixes, ignoring case, and otherwise
// appends the preferred one. For a PDF, "report.PDF" stays, "report" becomes "report.pdf" and
// "notes.txt" becomes "notes.txt.pdf". A type without suffixes leaves the name alone.
QString openerFileName(const QString &fileName, const QMimeType &type)
{
    const QString lower = fileName.toLower();
    for (const QString &suffix : type.suffixes()) {
        if (lower.endsWith(u'.' + suffix.toLower()))
            return fileName;
    }
    const QString suffix = type.preferredSuffix();
    return suffix.isEmpty() ? fileName : fileName + u'.' + suffix;
}

QString saveCopy(const QString &source, const QString &folder, const QString &fileName)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Failure(tr("The copy could not be saved: %1").arg(in.errorString()));
    const QFileInfo name(fileName);
    // A taken "archive.tar.gz" is retried as "archive.tar (2).gz". A name such as ".profile" has
    // an empty base, so it is used whole and gives ".profile (2)".
    const QString base = name.completeBaseName().isEmpty() ? fileName : name.completeBaseName();
    const QString suffix = name.completeBaseName().isEmpty() ? QString() : name.suffix();
    // A name that is taken (a file, a folder or a link) is never written over.
    int fd = -1;
    QString target;
    for (int n = 1; n < 1000 && fd < 0; ++n) {
        QString candidate = n == 1 ? fileName : QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (n > 1 && !suffix.isEmpty())
            candidate += u'.' + suffix;
        target = folder + u'/' + candidate;
        // O_EXCL makes the test for a taken name and the creation one step, so nothing can claim
        // the name in between.
        fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name is worth another number; other errors, such as a missing folder, would
        // repeat for each candidate.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw Failure(tr("The copy could not be saved: %1").arg(QString::fromLocal8Bit(::strerror(errno))));
    QFile out;
    // Once this succeeds, out owns the descriptor and closes it; until then it has to be closed by
    // hand.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(target);
        throw Failure(tr("The copy could not be saved: %1").arg(out.errorString()));
    }
    QString error;
    while (error.isEmpty() && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk counts as a failure only when the source reports an error.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            error = in.errorString();
        else if (out.write(chunk) != chunk.size())
            error = out.errorString();
    }
    // Writes are buffered, so a full disk may show up only here; the flush has to come before the
    // close for its error to be caught.
    if (error.isEmpty() && !out.flush())
        error = out.errorString();
    out.close();
    if (!error.isEmpty()) {
        // A partial copy is removed before throwing, so a returned path names a fully written
        // file.
        QFile::remove(target);
        throw Failure(tr("The copy could not be saved: %1").arg(error));
    }
    return target;
}

} // namespace talvo::preview
