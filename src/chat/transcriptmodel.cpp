#include "transcriptmodel.h"

#include <QHash>
#include <QSet>

namespace talvo {

namespace {

QString kindName(ChatRow::Kind kind)
{
    switch (kind) {
    case ChatRow::Kind::Message:
        return QStringLiteral("message");
    case ChatRow::Kind::Draft:
        return QStringLiteral("draft");
    case ChatRow::Kind::Attachments:
        return QStringLiteral("attachments");
    case ChatRow::Kind::Pending:
        return QStringLiteral("pending");
    case ChatRow::Kind::Input:
        return QStringLiteral("input");
    case ChatRow::Kind::Notice:
        return QStringLiteral("notice");
    }
    return {};
}

QVariant optionalText(const std::optional<QString> &s)
{
    return s ? QVariant(*s) : QVariant();
}

QVariantList attachmentList(const QList<WireAttachment> &items)
{
    QVariantList out;
    out.reserve(items.size());
    for (const auto &a : items)
        out.append(TranscriptModel::attachmentToMap(a));
    return out;
}

} // namespace

TranscriptModel::TranscriptModel(QObject *parent) : QAbstractListModel(parent) {}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QList<ChatRow> TranscriptModel::rows() const
{
    QList<ChatRow> out;
    out.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        out.append(m_entries.at(i).row);
    return out;
}

QList<QString> TranscriptModel::keys() const
{
    QList<QString> out;
    out.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        out.append(m_entries.at(i).key);
    return out;
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {
        {RowIdRole, "rowId"},
        {KeyRole, "key"},
        {KindRole, "kind"},
        {TextRole, "text"},
        {IsUserRole, "isUser"},
        {RoleRole, "role"},
        {CreatedAtRole, "createdAt"},
        {ReplyToTextRole, "replyToText"},
        {AttachmentsRole, "attachments"},
        {PendingIdRole, "pendingId"},
        {FailedRole, "failed"},
        {RequestIdRole, "requestId"},
        {InputKindRole, "inputKind"},
        {PromptRole, "prompt"},
        {OptionsRole, "options"},
        {AnswerRole, "answer"},
        {HasAnswerRole, "hasAnswer"},
        {AllowFreeformRole, "allowFreeform"},
        {DisplayRole, "display"},
        {TurnIdRole, "turnId"},
        {TaskIdRole, "taskId"},
    };
}

QVariantMap TranscriptModel::attachmentToMap(const WireAttachment &a)
{
    QVariantMap data;
    for (auto it = a.data.begin(); it != a.data.end(); ++it)
        data.insert(it.key(), it.value().toVariant());
    QVariantMap out{{QStringLiteral("type"), a.type}, {QStringLiteral("id"), a.id}, {QStringLiteral("data"), data}};
    if (a.fallback) {
        out.insert(QStringLiteral("fallbackText"), a.fallback->text);
        if (a.fallback->url)
            out.insert(QStringLiteral("fallbackUrl"), *a.fallback->url);
    }
    return out;
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const ChatRow &row = m_entries.at(index.row()).row;
    switch (role) {
    case RowIdRole:
        return row.id;
    case KeyRole:
        return m_entries.at(index.row()).key;
    case KindRole:
        return kindName(row.kind());
    default:
        break;
    }
    if (auto m = row.as<WireMessage>()) {
        switch (role) {
        case TextRole:
            return m->content;
        case IsUserRole:
            return m->isUser();
        case RoleRole:
            return m->role;
        case CreatedAtRole:
            return optionalText(m->createdAt);
        case ReplyToTextRole:
            return m->replyTo ? QVariant(m->replyTo->text) : QVariant();
        case AttachmentsRole:
            return attachmentList(m->attachments);
        }
    } else if (auto d = row.as<ChatDraft>()) {
        switch (role) {
        case TextRole:
            return d->text;
        case IsUserRole:
            return false;
        case AttachmentsRole:
            return QVariantList();
        }
    } else if (auto a = row.as<ChatLiveAttachments>()) {
        switch (role) {
        case TurnIdRole:
            return a->turnId;
        case AttachmentsRole:
            return attachmentList(a->items);
        case IsUserRole:
            return false;
        }
    } else if (auto p = row.as<ChatPending>()) {
        switch (role) {
        case TextRole:
            return p->text;
        case IsUserRole:
            return true;
        case PendingIdRole:
            return p->idText();
        case FailedRole:
            return p->failed;
        }
    } else if (auto i = row.as<ChatInputEntry>()) {
        const auto &r = i->input.request;
        switch (role) {
        case RequestIdRole:
            return r.requestId;
        case InputKindRole:
            return r.kind;
        case PromptRole:
        case TextRole:
            return r.prompt;
        case OptionsRole: {
            QVariantList options;
            for (const auto &o : r.options.value_or(QList<ChatInput::Option>{})) {
                QVariantMap m{{QStringLiteral("id"), o.id}, {QStringLiteral("label"), o.label}};
                if (o.description)
                    m.insert(QStringLiteral("description"), *o.description);
                if (o.style)
                    m.insert(QStringLiteral("style"), *o.style);
                options.append(m);
            }
            return options;
        }
        case AnswerRole:
            return optionalText(i->answer);
        case HasAnswerRole:
            return i->answer.has_value();
        case AllowFreeformRole:
            return r.allowFreeform.value_or(false);
        case DisplayRole:
            return optionalText(r.display);
        case TurnIdRole:
            return i->input.turnId;
        case TaskIdRole:
            return optionalText(i->input.taskId);
        case IsUserRole:
            return false;
        }
    } else if (auto n = row.as<ChatNotice>()) {
        switch (role) {
        case TextRole:
            return n->text;
        case IsUserRole:
            return false;
        }
    }
    return {};
}

int TranscriptModel::indexOfRow(const QString &rowId) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).row.id == rowId)
            return int(i);
    return -1;
}

QList<QString> TranscriptModel::uniqueKeys(const QList<ChatRow> &rows)
{
    QList<QString> keys;
    keys.reserve(rows.size());
    QHash<QString, int> seen;
    for (const auto &row : rows) {
        int &n = seen[row.id];
        ++n;
        keys.append(n == 1 ? row.id : row.id + QChar(0x1f) + QString::number(n));
    }
    return keys;
}

void TranscriptModel::setRows(const QList<ChatRow> &rows)
{
    diff(0, rows, uniqueKeys(rows));
}

void TranscriptModel::setTail(qsizetype from, const QList<ChatRow> &tail)
{
    from = std::clamp<qsizetype>(from, 0, m_entries.size());
    diff(from, tail, uniqueKeys(tail));
}

void TranscriptModel::setRow(qsizetype i, const ChatRow &row)
{
    if (i < 0 || i >= m_entries.size())
        return;
    Entry &entry = m_entries[i];
    if (entry.row.id != row.id) {
        removeRow(i);
        insertRow(i, row);
        return;
    }
    if (entry.row == row)
        return;
    entry.row = row;
    changed(i);
}

QString TranscriptModel::freshKey(const QString &rowId)
{
    if (!m_keySet.contains(rowId))
        return rowId;
    int &next = m_nextSuffix[rowId];
    next = std::max(next, 2);
    QString key;
    do
        key = rowId + QChar(0x1f) + QString::number(next++);
    while (m_keySet.contains(key));
    return key;
}

void TranscriptModel::insertRow(qsizetype i, const ChatRow &row)
{
    i = std::clamp<qsizetype>(i, 0, m_entries.size());
    const QString key = freshKey(row.id);
    beginInsertRows({}, int(i), int(i));
    m_entries.insert(i, {row, key});
    m_keySet.insert(key);
    endInsertRows();
}

void TranscriptModel::moveRow(qsizetype from, qsizetype to)
{
    if (from == to || from < 0 || to < 0 || from >= m_entries.size() || to >= m_entries.size())
        return;
    // Qt names the place before which the row goes, counted before the move.
    beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
    m_entries.move(from, to);
    endMoveRows();
}

void TranscriptModel::removeRow(qsizetype i)
{
    if (i < 0 || i >= m_entries.size())
        return;
    beginRemoveRows({}, int(i), int(i));
    m_keySet.remove(m_entries.at(i).key);
    m_entries.removeAt(i);
    endRemoveRows();
}

void TranscriptModel::changed(qsizetype row)
{
    const auto i = index(int(row));
    emit dataChanged(i, i);
}

void TranscriptModel::diff(qsizetype from, const QList<ChatRow> &rows, const QList<QString> &keys)
{
    // Rows that keep their place at either end.
    qsizetype i = from, j = 0;
    qsizetype e = m_entries.size(), k = rows.size();
    const auto update = [&](qsizetype at, const ChatRow &row) {
        Entry &entry = m_entries[at];
        if (!(entry.row == row)) {
            entry.row = row;
            changed(at);
        }
    };
    while (i < e && j < k && m_entries.at(i).key == keys.at(j)) {
        update(i, rows.at(j));
        ++i, ++j;
    }
    while (e > i && k > j && m_entries.at(e - 1).key == keys.at(k - 1)) {
        update(e - 1, rows.at(k - 1));
        --e, --k;
    }
    if (i == e && j == k)
        return;

    // The middle: remove what is gone, then walk the new order inserting and
    // moving.
    QSet<QString> wanted;
    wanted.reserve(k - j);
    for (qsizetype t = j; t < k; ++t)
        wanted.insert(keys.at(t));
    for (qsizetype p = e - 1; p >= i;) {
        if (wanted.contains(m_entries.at(p).key)) {
            --p;
            continue;
        }
        qsizetype q = p;
        while (q - 1 >= i && !wanted.contains(m_entries.at(q - 1).key))
            --q;
        beginRemoveRows({}, int(q), int(p));
        for (qsizetype r = q; r <= p; ++r)
            m_keySet.remove(m_entries.at(r).key);
        m_entries.remove(q, p - q + 1);
        endRemoveRows();
        e -= p - q + 1;
        p = q - 1;
    }

    QSet<QString> present;
    present.reserve(e - i);
    for (qsizetype p = i; p < e; ++p)
        present.insert(m_entries.at(p).key);

    qsizetype pos = i;
    for (qsizetype t = j; t < k;) {
        const QString &key = keys.at(t);
        if (pos < e && m_entries.at(pos).key == key) {
            update(pos, rows.at(t));
            ++pos, ++t;
            continue;
        }
        if (present.contains(key)) {
            qsizetype from = pos + 1;
            while (from < e && m_entries.at(from).key != key)
                ++from;
            Q_ASSERT(from < e);
            beginMoveRows({}, int(from), int(from), {}, int(pos));
            m_entries.move(from, pos);
            endMoveRows();
            update(pos, rows.at(t));
            ++pos, ++t;
            continue;
        }
        qsizetype u = t;
        while (u < k && !present.contains(keys.at(u)))
            ++u;
        beginInsertRows({}, int(pos), int(pos + (u - t) - 1));
        for (qsizetype v = t; v < u; ++v) {
            m_entries.insert(pos + (v - t), {rows.at(v), keys.at(v)});
            m_keySet.insert(keys.at(v));
        }
        endInsertRows();
        pos += u - t;
        e += u - t;
        t = u;
    }
}

} // namespace talvo
