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
    explicit PdfPages(QObject *parent = nullptr);
    ~PdfPages() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_pageSizes.isEmpty(); }
    bool failed() const { return m_failed; }
    int pageCount() const { return int(m_pageSizes.size()); }

    // A page's size in points; empty for a page that is not there.
    Q_INVOKABLE QSizeF pagePointSize(int page) const;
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

// One page of a PdfPages, drawn to fill the item. The picture is asked for
// at the item's size in device pixels, again a moment after that changes.
class PdfPage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::PdfPages *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    // A picture of the page is shown.
    Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

public:
    explicit PdfPage(QQuickItem *parent = nullptr);
    ~PdfPage() override;

    PdfPages *document() const { return m_document; }
    void setDocument(PdfPages *document);
    int page() const { return m_page; }
    void setPage(int page);
    bool drawn() const { return !m_image.isNull(); }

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

    QPointer<PdfPages> m_document;
    int m_page = 0;
    quint64 m_request = 0;
    QSize m_requestedSize;
    QImage m_image;
    bool m_imageChanged = false;
    QTimer m_settle;
    QMetaObject::Connection m_connection;
};

} // namespace talvo
