#pragma once

#include "chatrow.h"
#include "chunkedlist.h"
#include "keyedlistmodel.h"

#include <QHash>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The chat transcript as a list for views. Changes arrive either row by row
// (insert, remove or replace one row at a known place) or as whole lists of
// rows applied as the keyed diff on the row id: rows that keep their id are
// updated in place, new ones inserted, gone ones removed, reordered ones
// moved. Duplicate row ids get unique keys (the second "n:x" becomes
// "n:x\u001f2"), so the list's keys are always distinct. A change names the
// roles it touched: a streaming delta changes its draft's text only. A text,
// flag or list role that a row's kind lacks reads as "", false or an empty
// list, so a delegate can take the roles as typed required properties.
class TranscriptModel : public talvo::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat model owns the transcript")

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        KeyRole,
        KindRole,
        TextRole,
        IsUserRole,
        RoleRole,
        CreatedAtRole,
        ReplyToTextRole,
        HasReplyToRole,
        AttachmentsRole,
        PendingIdRole,
        FailedRole,
        RequestIdRole,
        InputKindRole,
        PromptRole,
        OptionsRole,
        AnswerRole,
        HasAnswerRole,
        AllowFreeformRole,
        DisplayRole,
        TurnIdRole,
        TaskIdRole,
    };
    Q_ENUM(Role)

    // A row and its key (its id, made unique).
    struct Entry {
        ChatRow row;
        QString key;
    };

    explicit TranscriptModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows and their keys, copied out (for tests); views read rowAt().
    QList<ChatRow> rows() const;
    QList<QString> keys() const;
    const ChatRow &rowAt(qsizetype i) const { return m_entries.at(i).row; }
    Q_INVOKABLE int indexOfRow(const QString &rowId) const;

    // Makes the list equal to `rows`.
    void setRows(const QList<ChatRow> &rows);
    // Replaces row `i`: in place when the id stays, else as a removal and an
    // insertion at the same place.
    void setRow(qsizetype i, const ChatRow &row);
    void insertRow(qsizetype i, const ChatRow &row);
    void removeRow(qsizetype i);
    // Moves row `from` so that it ends up at `to`.
    void moveRow(qsizetype from, qsizetype to);
    // Makes the rows from `from` on equal to `tail`; the rows before `from`
    // stay as they are. Keys of `tail` must not repeat keys before `from`.
    void setTail(qsizetype from, const QList<ChatRow> &tail);

    static QVariantMap attachmentToMap(const WireAttachment &attachment);

    // The roles in which two values of one row differ when the row says so
    // cheaply (a draft that grew); nullopt leaves it to the row's data.
    static std::optional<QList<int>> changedRoles(const ChatRow &before, const ChatRow &after);

private:
    // The rows and keys as the keyed diff changes them.
    struct Store;
    void diff(qsizetype from, const QList<ChatRow> &rows);
    // The row's own value of `role`; invalid for what its kind lacks.
    QVariant rowData(const Entry &entry, int role) const;
    static QList<QString> rowKeys(const QList<ChatRow> &rows);
    // A key for a new row with this id that no row has now, counted as
    // taken.
    QString takeFreshKey(const QString &rowId);

    // A transcript can hold tens of thousands of rows, and rows come and go
    // in the middle of it (a new draft goes before the questions).
    ChunkedList<Entry> m_entries;
    QSet<QString> m_keySet;
    QHash<QString, int> m_nextSuffix; // per row id, the next suffix to try
};

} // namespace talvo

Q_DECLARE_TYPEINFO(talvo::TranscriptModel::Entry, Q_RELOCATABLE_TYPE);
