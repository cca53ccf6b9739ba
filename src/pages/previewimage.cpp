/*
 * Loads a local picture on a pool thread and paints it centred in the item. Setting a source
 * clears the old picture and starts a coroutine, which waits for the worker's result and stores it
 * in the members that painting and the properties read. A generation counter, raised with each new
 * source, ties a result to the request it belongs to.
 */
#include "previewimage.h"

#include "imageloader.h"

#include <QFile>
#include <QFuture>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QQuickWindow>
#include <QThreadPool>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace talvo {

PreviewImage::PreviewImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PreviewImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    ++m_generation;
    m_image = QImage();
    m_failed = false;
    emit sourceChanged();
    emit stateChanged();
    update();
    if (source.isLocalFile())
        load(source.toLocalFile(), m_generation);
    else if (!source.isEmpty()) {
        // A non-empty source that is not a local file fails at once; an empty one is neither ready
        // nor failed.
        m_failed = true;
        emit stateChanged();
    }
}

QCoro::Task<> PreviewImage::load(QString path, quint64 generation)
{
    // The item may be destroyed while the coroutine is suspended, so after the wait its members
    // are reached only through this guarded pointer.
    QPointer<PreviewImage> self(this);
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    QFuture<std::optional<QImage>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        std::optional<QImage> image;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= maxFileBytes) {
            ImageOptions options;
            options.box = QSize(maxSide, maxSide);
            if (auto decoded = decodeImage(file.readAll(), options))
                image = decoded->image;
        }
        promise->addResult(image);
        promise->finish();
    });
    const std::optional<QImage> image = co_await future;
    // If a second source is set during the first load, the generation goes from 1 to 2 and the
    // late first result is dropped.
    if (!self || self->m_generation != generation)
        co_return;
    if (image)
        self->m_image = *image;
    else
        self->m_failed = true;
    emit self->stateChanged();
    self->update();
}

void PreviewImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QSizeF shown = m_image.size();
    // Fitted, never enlarged past the picture's own size in points.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    shown /= ratio;
    // With an 800x600 picture, ratio 2 and a 200x300 item, shown is 400x300, the bound 200x300 and
    // the result 200x150, drawn at (0, 75).
    shown = shown.scaled(QSizeF(width(), height()).boundedTo(shown), Qt::KeepAspectRatio);
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

} // namespace talvo
