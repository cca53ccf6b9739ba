#pragma once

#include "apiclient.h"
#include "canceltoken.h"
#include "imageloader.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

namespace talvo {

// The picture of an image attachment: fetched from the service (an
// "imageId", or a "url" that is a path) with the session's authentication, or
// from an absolute http/https address without it; drawn to fill the item,
// clipped to its rounded corners. Loads once it is completed and has a size,
// again when the attachment's id or the client changes, and stops its load
// when it goes. Pictures are scaled to the frame and kept in the loader's
// media cache, so a row made again shows its picture without a fetch.
class ChatImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(talvo::APIClient *api READ api WRITE setApi NOTIFY apiChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    // Number of loads started (for tests).
    Q_PROPERTY(int loads READ loads NOTIFY stateChanged)

public:
    explicit ChatImage(QQuickItem *parent = nullptr);
    ~ChatImage() override;

    QVariantMap attachment() const { return m_attachment; }
    void setAttachment(const QVariantMap &attachment);
    APIClient *api() const { return m_api; }
    void setApi(APIClient *api);
    qreal cornerRadius() const { return m_radius; }
    void setCornerRadius(qreal radius);
    bool hasImage() const { return !m_image.isNull(); }
    bool failed() const { return m_failed; }
    int loads() const { return m_loads; }
    const QImage &image() const { return m_image; }
    // Tests may give a loader of their own; the shared one by default.
    void setLoader(ImageLoader *loader) { m_loader = loader; }

    void paint(QPainter *painter) override;

    static constexpr const char *imagePath = "/api/v1/agent/media/images/";

signals:
    void attachmentChanged();
    void apiChanged();
    void cornerRadiusChanged();
    void stateChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void restart();
    qreal devicePixelRatio() const;
    static QCoro::Task<> load(QPointer<ChatImage> self, quint64 generation, QVariantMap data, QPointer<APIClient> api,
                              ImageOptions options, CancelToken token);
    void finish(quint64 generation, const ImageLoader::Result &result);

    QVariantMap m_attachment;
    QPointer<APIClient> m_api;
    qreal m_radius = 16;
    QImage m_image;
    bool m_failed = false;
    int m_loads = 0;
    quint64 m_generation = 0;
    bool m_waitingForSize = false;
    qreal m_loadedAtRatio = 0;
    CancelToken m_cancel;
    QPointer<ImageLoader> m_loader;
};

} // namespace talvo
