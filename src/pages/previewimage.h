#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

namespace talvo {

// A picture from a local preview copy, fitted into the item keeping its
// proportions. Only PNG, JPEG, WebP and GIF are read, a header that declares
// too many pixels is refused, and the file is read and decoded on a worker
// thread; `failed` says when there is no picture to show.
class PreviewImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY stateChanged)
public:
    explicit PreviewImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_image.isNull(); }
    bool failed() const { return m_failed; }
    QSize imageSize() const { return m_image.size(); }
    void paint(QPainter *painter) override;

    // The largest file read, and the box a picture is scaled down to cover.
    static constexpr qint64 maxFileBytes = qint64(64) * 1024 * 1024;
    static constexpr int maxSide = 2560;

signals:
    void sourceChanged();
    void stateChanged();

private:
    QCoro::Task<> load(QString path, quint64 generation);

    QUrl m_source;
    QImage m_image;
    bool m_failed = false;
    quint64 m_generation = 0;
};

} // namespace talvo
