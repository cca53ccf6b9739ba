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
    m_document.reset();
    m_pageCount = 0;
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
        if (kit)
            m_document = kit->open(source.toLocalFile(), [this](quint64 request, const QImage &image) {
                emit rendered(request, image);
            });
        if (m_document)
            m_pageCount = m_document->pageCount();
        else
            m_failed = true;
    } else if (!source.isEmpty()) {
        m_failed = true;
    }
    emit statusChanged();
}

QSizeF PdfPages::pagePointSize(int page) const
{
    if (!m_document || page < 0 || page >= m_pageCount)
        return {};
    return m_document->pagePointSize(page);
}

quint64 PdfPages::request(int page, QSize size)
{
    if (!m_document || page < 0 || page >= m_pageCount || size.isEmpty())
        return 0;
    return m_document->request(page, size);
}

PdfPage::PdfPage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &PdfPage::sendRequest);
}

void PdfPage::setDocument(PdfPages *document)
{
    if (m_document == document)
        return;
    disconnect(m_connection);
    m_document = document;
    if (document)
        m_connection = connect(document, &PdfPages::rendered, this, &PdfPage::takeImage);
    m_request = 0;
    m_requestedSize = {};
    emit documentChanged();
    scheduleRequest();
}

void PdfPage::setPage(int page)
{
    if (m_page == page)
        return;
    m_page = page;
    m_request = 0;
    m_requestedSize = {};
    emit pageChanged();
    scheduleRequest();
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
    if (size == m_requestedSize && m_request != 0)
        return;
    m_requestedSize = size;
    m_request = m_document->request(m_page, size);
}

void PdfPage::takeImage(quint64 request, const QImage &image)
{
    if (request == 0 || request != m_request || image.isNull())
        return;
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
