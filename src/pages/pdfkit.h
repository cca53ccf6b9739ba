#pragma once

#include <QImage>
#include <QList>
#include <QRect>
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

// What a document tells the one who opened it, always on the thread that
// opened it.
struct Events {
    // The document is read: its pages' sizes in points (none when it cannot
    // be read or has no pages).
    std::function<void(const QList<QSizeF> &pageSizes)> opened;
    // A picture asked for: the number request() gave, and the picture (null
    // when the page could not be drawn).
    std::function<void(quint64 request, const QImage &image)> rendered;
};

// One document, read and drawn on the module's own thread (the PDF engine
// draws one page at a time, of whichever document). Destroying it returns at
// once: a drawing in progress ends on that thread, the document is closed
// there after it, and nothing more is told.
class Document {
public:
    virtual ~Document() = default;
    // Asks for the part `area` of `page` drawn `pageSize` pixels large (the
    // picture is area.size()); Events::rendered brings it with the number
    // returned here.
    virtual quint64 request(int page, QSize pageSize, QRect area) = 0;
    // The request is no longer wanted: it is dropped if its drawing has not
    // begun, and never told.
    virtual void cancel(quint64 request) = 0;
};

struct Functions {
    // Opens the document at `path`; Events::opened says when it is read.
    std::unique_ptr<Document> (*open)(const QString &path, Events events);
};

} // namespace talvo::pdf

// The module's one entry point.
#define TALVO_PDF_KIT_ENTRY "talvo_pdf_kit_v2"
using TalvoPdfKitEntry = const talvo::pdf::Functions *(*)();
