#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>

namespace talvo {

// The rows of a flat list model in reverse order, newest first. The chat's
// transcript is laid out from the bottom up (the list keeps its first row at
// the bottom edge exactly, where a top-down list only estimates where its end
// is), so the view reads the transcript through this. Every change of the
// source reaches the view as the same change, mirrored: rows are inserted,
// removed, moved and changed in place, never reset, so delegates live on.
class NewestFirstRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit NewestFirstRows(QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceChanged();

private:
    int mirrored(int row) const { return m_count - 1 - row; }

    QPointer<QAbstractItemModel> m_source;
    QList<QMetaObject::Connection> m_connections;
    // The source's row count as this model last reported it: the source has
    // already changed when its "about to" signals are mapped.
    int m_count = 0;
};

} // namespace talvo
