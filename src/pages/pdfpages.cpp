#include "pdfpages.h"

#include "bundledmodule.h"
#include "pdfkit.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <cmath>

namespace talvo {

namespace {
// After the last change of a page's size, the wait before its picture is
// drawn again at the new size (the old one is stretched meanwhile).
constexpr int settleMs = 150;

// The PDF module's functions, loaded on first use; nullptr when it cannot be
// (tried again at the next document).
const pdf::Functions *pdfKit()
{
    static const pdf::Functions *functions = nullptr;
    if (!functions) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives an untyped address
        const auto entry = reinterpret_cast<TalvoPdfKitEntry>(bundledModuleEntry("libtalvo_pdfkit.so", TALVO_PDF_KIT_ENTRY));
        functions = entry ? entry() : nullptr;
    }
    return functions;
}
} // namespace

PdfPages::PdfPages(QObject *parent) : QObject(parent) {}

PdfPages::~PdfPages()
{
    close();
}

void PdfPages::close()
{
    // Returns at once: a drawing in progress ends on the module's thread.
    m_document.reset();
    m_pageSizes.clear();
    m_failed = false;
}

void PdfPages::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
    close();
    if (source.isLocalFile()) {
        const pdf::Functions *kit = pdfKit();
        if (kit) {
            pdf::Events events;
            events.opened = [this](const QList<QSizeF> &pageSizes) {
                m_pageSizes = pageSizes;
                m_failed = pageSizes.isEmpty();
                emit statusChanged();
            };
            events.rendered = [this](quint64 request, const QImage &image) { emit rendered(request, image); };
            m_document = kit->open(source.toLocalFile(), std::move(events));
        }
        m_failed = !m_document;
    } else if (!source.isEmpty()) {
        m_failed = true;
    }
    emit statusChanged();
}

QSizeF PdfPages::pagePointSize(int page) const
{
    if (page < 0 || page >= m_pageSizes.size())
        return {};
    return m_pageSizes.at(page);
}

quint64 PdfPages::request(int page, QSize pageSize, QRect area)
{
    if (!m_document || page < 0 || page >= m_pageSizes.size() || pageSize.isEmpty() || area.isEmpty())
        return 0;
    return m_document->request(page, pageSize, area);
}

void PdfPages::cancel(quint64 request)
{
    if (m_document && request != 0)
        m_document->cancel(request);
}

PdfPage::PdfPage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &PdfPage::sendRequest);
}

PdfPage::~PdfPage()
{
    dropRequest();
}

void PdfPage::setDocument(PdfPages *document)
{
    if (m_document == document)
        return;
    dropRequest();
    disconnect(m_connection);
    m_document = document;
    if (document)
        m_connection = connect(document, &PdfPages::rendered, this, &PdfPage::takeImage);
    emit documentChanged();
    scheduleRequest();
}

void PdfPage::setPage(int page)
{
    if (m_page == page)
        return;
    dropRequest();
    m_page = page;
    emit pageChanged();
    scheduleRequest();
}

void PdfPage::dropRequest()
{
    if (m_document && m_request != 0)
        m_document->cancel(m_request);
    m_request = 0;
    m_requestedSize = {};
}

void PdfPage::scheduleRequest()
{
    // Settings made together (at creation, document and page and size)
    // make one request.
    m_settle.start(m_image.isNull() ? 0 : settleMs);
}

void PdfPage::sendRequest()
{
    if (!m_document || !isVisible() || !window() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const QSize size(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (size == m_requestedSize)
        return;
    dropRequest();
    m_requestedSize = size;
    m_request = m_document->request(m_page, size, QRect(QPoint(0, 0), size));
}

void PdfPage::takeImage(quint64 request, const QImage &image)
{
    if (request == 0 || request != m_request || image.isNull())
        return;
    m_request = 0;
    const bool wasDrawn = drawn();
    m_image = image;
    m_imageChanged = true;
    update();
    if (!wasDrawn)
        emit drawnChanged();
}

void PdfPage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        scheduleRequest();
}

void PdfPage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged)
        scheduleRequest();
}

QSGNode *PdfPage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_image.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        // The node owns its texture: it drops the old one for the new.
        node->setTexture(window()->createTextureFromImage(m_image));
        m_imageChanged = false;
    }
    node->setRect(boundingRect());
    node->setSourceRect(QRectF(QPointF(0, 0), node->texture()->textureSize()));
    return node;
}

} // namespace talvo
