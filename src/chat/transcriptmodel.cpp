/*
 * Holds the transcript as entries of a row and a unique key, and serves them to views by role.
 * Changes take one of two routes: the single-row methods edit the list between Qt's begin and end
 * calls, while whole lists pass through diff(), which edits by way of a Store. Both routes keep
 * m_keySet in step with the entries' keys, since takeFreshKey() relies on it to find a key that is
 * free. Reads go through data(), which asks rowData() for the value that the row's kind has and
 * otherwise picks an empty one.
 */
#include "transcriptmodel.h"

#include <QHash>
#include <QSet>

namespace talvo {

namespace {

QString kindName(ChatRow::Kind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a name here.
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

// Absent text becomes an invalid QVariant, not "", which leaves the choice of an empty value to
// data(), as for a question with no answer yet.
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

// The transcript's chunks, with the set of keys in use kept in step.
struct TranscriptModel::Store {
    // A Store owns no rows. It edits the model's own entries and is made anew for each diff or
    // replacement; it sends no model signals itself.
    TranscriptModel &model;
    qsizetype size() const { return model.m_entries.size(); }
    const QString &keyAt(qsizetype i) const { return model.m_entries.at(i).key; }
    const ChatRow &rowAt(qsizetype i) const { return model.m_entries.at(i).row; }
    // The key stays as it was, so the new value has to carry the same row id.
    void setRowAt(qsizetype i, const ChatRow &row) { model.m_entries[i].row = row; }
    void remove(qsizetype at, qsizetype n)
    {
        // The keys leave the set first, as they can only be read while their entries are still in
        // the list.
        for (qsizetype r = at; r < at + n; ++r)
            model.m_keySet.remove(model.m_entries.at(r).key);
        model.m_entries.remove(at, n);
    }
    void move(qsizetype from, qsizetype to) { model.m_entries.move(from, to); }
    // Inserts the half-open range [t, u) of `next`, in order, starting at `at`. With at = 4, t = 2
    // and u = 5, items 2, 3 and 4 become rows 4, 5 and 6.
    void insert(qsizetype at, const QList<ChatRow> &next, const QList<QString> &nextKeys, qsizetype t, qsizetype u)
    {
        for (qsizetype v = t; v < u; ++v) {
            model.m_entries.insert(at + (v - t), {next.at(v), nextKeys.at(v)});
            model.m_keySet.insert(nextKeys.at(v));
        }
    }
};

TranscriptModel::TranscriptModel(QObject *parent) : KeyedListModel(parent) {}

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

// QML delegates reach roles by these names, so a new Role value needs an entry here, and a renamed
// entry breaks the delegates that use the old name.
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
        {HasReplyToRole, "hasReplyTo"},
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
    // The fallback keys are present only when there is something to hold, so a reader has to allow
    // for both missing, or for a text without a URL.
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
    QVariant value = rowData(m_entries.at(index.row()), role);
    // A present but empty string is still a valid QVariant and is returned here; only a value that
    // is really missing goes on to the defaults.
    if (value.isValid())
        return value;
    // What the row's kind does not have reads as the empty value of the
    // role's type, so a delegate can take it into a typed property.
    switch (role) {
    case TextRole:
    case RoleRole:
    case ReplyToTextRole:
    case PendingIdRole:
    case RequestIdRole:
    case PromptRole:
    case AnswerRole:
        return QString();
    case IsUserRole:
    case HasReplyToRole:
    case FailedRole:
    case HasAnswerRole:
        return false;
    case AttachmentsRole:
    case OptionsRole:
        return QVariantList();
    default:
        return {};
    }
}

// Answers the roles common to all rows first, then those of the row's kind. A role that the kind
// does not handle breaks out of its switch and reaches the invalid value at the end.
QVariant TranscriptModel::rowData(const Entry &entry, int role) const
{
    const ChatRow &row = entry.row;
    switch (role) {
    case RowIdRole:
        return row.id;
    case KeyRole:
        return entry.key;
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
        // Tells a reply to an empty text from no reply at all, as both read as "" through the
        // reply text role. HasAnswerRole does the same for answers.
        case HasReplyToRole:
            return m->replyTo.has_value();
        case AttachmentsRole:
            return attachmentList(m->attachments);
        default:
            break;
        }
    } else if (auto d = row.as<ChatDraft>()) {
        switch (role) {
        case TextRole:
            return d->text;
        case IsUserRole:
            return false;
        case AttachmentsRole:
            return QVariantList();
        default:
            break;
        }
    } else if (auto a = row.as<ChatLiveAttachments>()) {
        switch (role) {
        case TurnIdRole:
            return a->turnId;
        case AttachmentsRole:
            return attachmentList(a->items);
        case IsUserRole:
            return false;
        default:
            break;
        }
    } else if (auto p = row.as<ChatPending>()) {
        switch (role) {
        case TextRole:
            return p->text;
        case IsUserRole:
            // Has to be stated here: without it data() would fall back to false, and a pending row
            // would read as not the user's.
            return true;
        case PendingIdRole:
            return p->idText();
        case FailedRole:
            return p->failed;
        default:
            break;
        }
    } else if (auto i = row.as<ChatInputEntry>()) {
        const auto &r = i->input.request;
        switch (role) {
        case RequestIdRole:
            return r.requestId;
        case InputKindRole:
            return r.kind;
        // The prompt also serves as the row's text, so a reader that knows only the text role
        // still gets the question.
        case PromptRole:
        case TextRole:
            return r.prompt;
        case OptionsRole: {
            QVariantList options;
            // A request without options gives an empty list. Description and style are added to an
            // option's map only when they are set.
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
        default:
            break;
        }
    } else if (auto n = row.as<ChatNotice>()) {
        switch (role) {
        case TextRole:
            return n->text;
        case IsUserRole:
            return false;
        default:
            break;
        }
    }
    return {};
}

// Searches from the front by id, not by key, so of several rows with the same id it finds the
// first. The cost grows with the length of the transcript; -1 means that no row has the id.
int TranscriptModel::indexOfRow(const QString &rowId) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).row.id == rowId)
            return int(i);
    return -1;
}

// Keys are made distinct within `rows` alone; entries that the model holds outside that list are
// not consulted.
QList<QString> TranscriptModel::rowKeys(const QList<ChatRow> &rows)
{
    QList<QString> keys;
    keys.reserve(rows.size());
    for (const auto &row : rows)
        keys.append(row.id);
    return uniqueKeys(std::move(keys));
}

std::optional<QList<int>> TranscriptModel::changedRoles(const ChatRow &before, const ChatRow &after)
{
    // A draft keeps its id; only its text grows.
    const auto *was = before.as<ChatDraft>();
    const auto *now = after.as<ChatDraft>();
    // An empty list means that nothing changed, which is different from nullopt. A draft going
    // from "Hel" to "Hello" gives {TextRole}. Ids are not compared here, so callers must pass two
    // values of the same row.
    if (was && now)
        return was->text == now->text ? QList<int>{} : QList<int>{TextRole};
    return std::nullopt;
}

void TranscriptModel::setRows(const QList<ChatRow> &rows)
{
    diff(0, rows);
}

void TranscriptModel::setTail(qsizetype from, const QList<ChatRow> &tail)
{
    diff(from, tail);
}

void TranscriptModel::setRow(qsizetype i, const ChatRow &row)
{
    if (i < 0 || i >= m_entries.size())
        return;
    const Entry &entry = m_entries.at(i);
    // A new id needs a new key, hence the removal and insertion. Removing first still leaves `i` a
    // valid place, even for the last row: of 5 rows, row 4 goes and the new one is appended at 4.
    // `entry` refers into the list and must not be used after the removal.
    if (entry.row.id != row.id) {
        removeRow(i);
        insertRow(i, row);
        return;
    }
    Store store{*this};
    replaceRow(store, i, row, &TranscriptModel::changedRoles);
}

QString TranscriptModel::takeFreshKey(const QString &rowId)
{
    // One look-up when the id is new, as it mostly is.
    const qsizetype before = m_keySet.size();
    // Inserting tests and claims the id in one step: if the set grew, the id was free and is now
    // taken.
    m_keySet.insert(rowId);
    if (m_keySet.size() != before)
        return rowId;
    int &next = m_nextSuffix[rowId];
    // A first look-up creates the counter as 0, and this lifts it to 2, so that the second row
    // with id "a" gets suffix 2 and the third gets 3. Removing a row does not turn the counter
    // back.
    next = std::max(next, 2);
    QString key;
    do
        key = rowId + QChar(0x1f) + QString::number(next++);
    while (m_keySet.contains(key));
    // The loop is needed because keys that came in through diff() do not advance the counter. If
    // "a" with suffix 2 is already there from a diff, 2 is tried, found taken, and 3 is used.
    m_keySet.insert(key);
    return key;
}

void TranscriptModel::insertRow(qsizetype i, const ChatRow &row)
{
    // A place out of range becomes the nearest end: with 5 rows, 9 appends and -1 puts the row
    // first. This has to happen before the views are told the position.
    i = std::clamp<qsizetype>(i, 0, m_entries.size());
    beginInsertRows({}, int(i), int(i));
    m_entries.insert(i, {row, takeFreshKey(row.id)});
    endInsertRows();
}

void TranscriptModel::moveRow(qsizetype from, qsizetype to)
{
    // Qt refuses a move onto the same place, and endMoveRows() must not follow a refused begin, so
    // such calls stop here along with those out of range.
    if (from == to || from < 0 || to < 0 || from >= m_entries.size() || to >= m_entries.size())
        return;
    // Qt names the place before which the row goes, counted before the move.
    beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
    // The list gets the final position, unlike Qt: for a move from 1 to 3, Qt is told 4 and the
    // list 3; from 3 to 1, both get 1.
    m_entries.move(from, to);
    endMoveRows();
}

void TranscriptModel::removeRow(qsizetype i)
{
    if (i < 0 || i >= m_entries.size())
        return;
    beginRemoveRows({}, int(i), int(i));
    // Frees the key while the entry can still be read. If it stayed in the set, a row coming back
    // with this id would be given a suffix for no reason.
    m_keySet.remove(m_entries.at(i).key);
    m_entries.removeAt(i);
    endRemoveRows();
}

void TranscriptModel::diff(qsizetype from, const QList<ChatRow> &rows)
{
    Store store{*this};
    // Keys are worked out for the wanted rows before any entry changes; the Store then keeps the
    // entries and the key set together through each edit.
    applyKeyedDiff(store, from, rows, rowKeys(rows), &TranscriptModel::changedRoles);
}

} // namespace talvo
