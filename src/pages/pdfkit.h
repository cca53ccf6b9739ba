#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>

// The PDF module: Qt PDF (and the PDF engine in it) in a library of its own,
// libtalvo_pdfkit.so, loaded when the first PDF is previewed (PdfPages), so
// a start maps and relocates none of it. Built with the program and shipped
// beside it: the types below are the whole contract.

namespace talvo::pdf {

// Gets a page's picture: the number `request` gave, and the image.
using Rendered = std::function<void(quint64 request, const QImage &image)>;

// One open document and the renderer of its pages (on a thread of its own).
class Document {
public:
    virtual ~Document() = default;
    virtual int pageCount() const = 0;
    virtual QSizeF pagePointSize(int page) const = 0;
    // Asks for `page` drawn `size` large; the answer comes to the document's
    // Rendered on this thread. Returns the request's number.
    virtual quint64 request(int page, QSize size) = 0;
};

struct Functions {
    // The document at `path`, or nullptr when it cannot be read or has no
    // pages.
    std::unique_ptr<Document> (*open)(const QString &path, Rendered rendered);
};

} // namespace talvo::pdf

// The module's one entry point.
#define TALVO_PDF_KIT_ENTRY "talvo_pdf_kit_v1"
using TalvoPdfKitEntry = const talvo::pdf::Functions *(*)();
