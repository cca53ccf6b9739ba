#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace talvo {

namespace pdf {
class Document;
}

// A PDF file opened for the preview: its pages, their sizes, and pictures of
// them, read and drawn off the window's thread (by the PDF module,
// pdfkit.h). Nothing in the document is followed or run. Closing it (a new
// source, or its end) never waits for a drawing in progress.
class PdfPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A local file.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY statusChanged)
    // The file is not a PDF this can read.
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY statusChanged)

public:
    // A page is laid out at most this many times as tall as it is wide, or
    // as wide as tall, as a chat picture is; a page of a shape beyond that
    // shows whole inside a frame of that shape.
    static constexpr double maxPageRatio = 20;

    explicit PdfPages(QObject *parent = nullptr);
    ~PdfPages() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_pageSizes.isEmpty(); }
    bool failed() const { return m_failed; }
    int pageCount() const { return int(m_pageSizes.size()); }

    // A page's size in points; empty for a page that is not there.
    Q_INVOKABLE QSizeF pagePointSize(int page) const;
    // The frame a page takes in a column `width` wide: as wide as the
    // column, as tall as the page's shape within maxPageRatio makes it.
    Q_INVOKABLE QSizeF pageFrame(int page, qreal width) const;
    // The page itself in that frame: the frame, or for a shape beyond
    // maxPageRatio the page fitted into it.
    Q_INVOKABLE QSizeF pageShownSize(int page, qreal width) const;

    // Asks for the part `area` of a page drawn `pageSize` pixels large;
    // `rendered` brings it with the number returned here. 0: nothing is
    // asked (no such page, nothing to draw).
    quint64 request(int page, QSize pageSize, QRect area);
    // A request no longer wanted is dropped (and never brought).
    void cancel(quint64 request);

signals:
    void sourceChanged();
    void statusChanged();
    void rendered(quint64 request, const QImage &image);

private:
    void close();

    QUrl m_source;
    bool m_failed = false;
    QList<QSizeF> m_pageSizes;
    std::unique_ptr<pdf::Document> m_document; // in the PDF module (pdfkit.h)
};

// What of a page to draw, and at what size.
struct PdfPicture {
    // The whole page drawn this many pixels large...
    QSize page;
    // ...of which this part (empty: nothing).
    QRect area;
    friend bool operator==(const PdfPicture &, const PdfPicture &) = default;
};

// One page of a PdfPages, drawn to fill the item. The picture is asked for
// at the item's size in device pixels, again a moment after that changes;
// a page larger than a picture may be is drawn in the slice of it that is
// in sight (and around it), asked for again as it scrolls.
class PdfPage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::PdfPages *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    // A picture of the page is shown.
    Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

public:
    // The most pixels one picture has (64 MiB at four bytes a pixel).
    static constexpr qint64 maxPicturePixels = qint64{4096} * 4096;
    // The longest side of a picture where the scene graph does not say
    // what its largest texture is (OpenGL does: the smaller one counts).
    static constexpr int defaultMaxTextureSide = 8192;

    explicit PdfPage(QQuickItem *parent = nullptr);
    ~PdfPage() override;

    PdfPages *document() const { return m_document; }
    void setDocument(PdfPages *document);
    int page() const { return m_page; }
    void setPage(int page);
    bool drawn() const { return !m_image.isNull(); }

    // What to draw of a page shown `shown` device pixels large, of which
    // the rows from `top` to `bottom` (device pixels from its top) are in
    // sight: the whole page when it fits in maxPicturePixels and in
    // `maxSide` each way, else the rows in sight and as many around them as
    // fit (a page wider than `maxSide`, or whose rows in sight do not fit,
    // drawn at fewer pixels and stretched). Nothing when no row is in sight.
    static PdfPicture pictureFor(QSizeF shown, qreal top, qreal bottom, int maxSide);
    // The longest side a picture has here.
    static int maxTextureSide();

signals:
    void documentChanged();
    void pageChanged();
    void drawnChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // Asks at once when nothing shows yet, else after a pause.
    void scheduleRequest();
    void sendRequest();
    void dropRequest();
    void takeImage(quint64 request, const QImage &image);
    // The rows of the page in the window, in device pixels from its top.
    std::pair<qreal, qreal> rowsInSight() const;
    // Each frame while the page is drawn in slices: a slice again once the
    // rows in sight near the edge of the one there is.
    void followScroll();

    QPointer<PdfPages> m_document;
    int m_page = 0;
    quint64 m_request = 0;
    PdfPicture m_requested;
    QImage m_image;
    // What m_image is of.
    PdfPicture m_shown;
    bool m_imageChanged = false;
    bool m_sliced = false;
    QTimer m_settle;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_frames;
};

} // namespace talvo
