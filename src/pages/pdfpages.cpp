#include "pdfpages.h"

#include "bundledmodule.h"
#include "pdfkit.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace talvo {

namespace {
// After the last change of a page's size, the wait before its picture is
// drawn again at the new size (the old one is stretched meanwhile).
constexpr int settleMs = 150;

// The largest texture the scene graph said it takes (0: not said).
std::atomic<int> knownMaxTextureSide{0};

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

// A page's height over its width; 1 for a size that is no page's.
double pageRatio(QSizeF points)
{
    const double ratio = points.height() / points.width();
    return points.width() > 0 && points.height() > 0 && std::isfinite(ratio) ? ratio : 1.0;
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

QSizeF PdfPages::pageFrame(int page, qreal width) const
{
    const double ratio = std::clamp(pageRatio(pagePointSize(page)), 1 / maxPageRatio, maxPageRatio);
    return {width, width * ratio};
}

QSizeF PdfPages::pageShownSize(int page, qreal width) const
{
    const QSizeF frame = pageFrame(page, width);
    const double ratio = pageRatio(pagePointSize(page));
    if (ratio > maxPageRatio)
        return {frame.height() / ratio, frame.height()};
    if (ratio < 1 / maxPageRatio)
        return {width, width * ratio};
    return frame;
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

int PdfPage::maxTextureSide()
{
    const int known = knownMaxTextureSide.load();
    return known > 0 ? std::min(known, defaultMaxTextureSide) : defaultMaxTextureSide;
}

PdfPicture PdfPage::pictureFor(QSizeF shown, qreal top, qreal bottom, int maxSide)
{
    // However a size came, the sums below stay far inside an int.
    constexpr double largest = 1e8;
    const double width = std::clamp(std::ceil(shown.width()), 1.0, largest);
    const double height = std::clamp(std::ceil(shown.height()), 1.0, largest);
    const double side = std::max(1, maxSide);
    const auto budget = double(maxPicturePixels);
    // A page wider than a picture may be is drawn at fewer pixels.
    double scale = std::min(1.0, side / width);
    if (width * scale * height * scale <= budget && height * scale <= side) {
        const QSize page(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
        return {page, QRect(QPoint(0, 0), page)};
    }
    // Only the rows in sight, and as many around them as fit; at fewer
    // pixels when even the rows in sight do not.
    top = std::clamp(top, 0.0, height);
    bottom = std::clamp(bottom, top, height);
    if (bottom - top < 1)
        return {};
    // (A row more either way for the rounding.)
    const double rows = bottom - top + 2;
    scale = std::min({scale, side / rows, std::sqrt(budget / (width * rows))});
    const QSize page(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
    const int sliceHeight = int(std::min({side, std::floor(budget / page.width()), double(page.height())}));
    const int middle = int(std::lround((top + bottom) / 2 * scale));
    const int y = std::clamp(middle - sliceHeight / 2, 0, page.height() - sliceHeight);
    return {page, QRect(0, y, page.width(), sliceHeight)};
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
    m_requested = {};
}

void PdfPage::scheduleRequest()
{
    // Settings made together (at creation, document and page and size)
    // make one request.
    m_settle.start(m_image.isNull() ? 0 : settleMs);
}

std::pair<qreal, qreal> PdfPage::rowsInSight() const
{
    if (!window())
        return {0, 0};
    const QRectF inWindow =
        mapRectFromScene(QRectF(0, 0, window()->width(), window()->height())).intersected(boundingRect());
    const qreal ratio = window()->effectiveDevicePixelRatio();
    if (inWindow.isEmpty())
        return {0, 0};
    return {inWindow.top() * ratio, inWindow.bottom() * ratio};
}

void PdfPage::sendRequest()
{
    if (!m_document || !isVisible() || !window() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const auto [top, bottom] = rowsInSight();
    const PdfPicture picture =
        pictureFor(QSizeF(width() * ratio, height() * ratio), top, bottom, maxTextureSide());
    m_sliced = picture.area.size() != picture.page;
    if (m_sliced && !m_frames)
        m_frames = connect(window(), &QQuickWindow::afterAnimating, this, &PdfPage::followScroll);
    else if (!m_sliced && m_frames)
        disconnect(m_frames);
    if (picture.area.isEmpty() || picture == (m_request != 0 ? m_requested : m_shown))
        return;
    dropRequest();
    m_requested = picture;
    m_request = m_document->request(m_page, picture.page, picture.area);
}

void PdfPage::followScroll()
{
    if (!m_sliced || m_settle.isActive() || !window())
        return;
    // The slice there is (or the one coming).
    const PdfPicture &slice = m_request != 0 ? m_requested : m_shown;
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const auto [top, bottom] = rowsInSight();
    if (slice.area.isEmpty() || height() <= 0) {
        if (bottom > top)
            sendRequest();
        return;
    }
    const qreal scale = slice.page.height() / (height() * ratio);
    const qreal from = top * scale;
    const qreal to = bottom * scale;
    // A slice is asked for once the rows in sight come within a quarter of
    // what the slice has beyond them of its edge.
    const qreal margin = std::max(0.0, (slice.area.height() - (to - from)) / 4);
    const qreal wantedFrom = std::max(0.0, from - margin);
    const qreal wantedTo = std::min(qreal(slice.page.height()), to + margin);
    if (bottom > top && (wantedFrom < slice.area.top() || wantedTo > slice.area.top() + slice.area.height()))
        sendRequest();
}

void PdfPage::takeImage(quint64 request, const QImage &image)
{
    if (request == 0 || request != m_request)
        return;
    m_request = 0;
    if (image.isNull())
        return;
    const bool wasDrawn = drawn();
    m_image = image;
    m_shown = m_requested;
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
    if (change == ItemSceneChange) {
        disconnect(m_frames);
        m_sliced = false;
    }
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged)
        scheduleRequest();
}

QSGNode *PdfPage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // The scene graph's largest texture, where it says (OpenGL; the others
    // keep to the default).
    if (knownMaxTextureSide.load() == 0 && window() &&
        window()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL) {
        if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
            GLint side = 0;
            context->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
            if (side > 0) {
                knownMaxTextureSide = side;
                // Asked for again where that is smaller than was thought.
                if (side < defaultMaxTextureSide)
                    QMetaObject::invokeMethod(this, &PdfPage::sendRequest, Qt::QueuedConnection);
            }
        }
    }
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_image.isNull() || !window() || m_shown.page.isEmpty()) {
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
    // The picture's part of the page, where that part is in the item.
    const qreal x = width() / m_shown.page.width();
    const qreal y = height() / m_shown.page.height();
    node->setRect(QRectF(m_shown.area.x() * x, m_shown.area.y() * y, m_shown.area.width() * x,
                         m_shown.area.height() * y));
    node->setSourceRect(QRectF(QPointF(0, 0), node->texture()->textureSize()));
    return node;
}

} // namespace talvo
