#pragma once

#include "chatrecords.h"

#include <QUuid>
#include <memory>
#include <variant>

namespace talvo {

// A message the user sent that the service has not echoed back yet.
struct ChatPending {
    QUuid id;
    QString text;
    std::optional<QString> deliveryId;
    bool failed = false;

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
    QString idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }
    bool operator==(const ChatPending &) const = default;
};

// An assistant message that is still streaming in. Equal by id and text; the
// grapheme bookkeeping is a cache of the text.
struct ChatDraft {
    QString id;
    QString text;
    // Number of grapheme clusters in `text` and the UTF-16 index where the
    // last one starts; -1 while unknown.
    qsizetype graphemes = -1;
    qsizetype lastClusterStart = -1;

    bool operator==(const ChatDraft &other) const { return id == other.id && text == other.text; }
};

struct ChatLiveAttachments {
    QString turnId;
    QList<WireAttachment> items;
    bool operator==(const ChatLiveAttachments &) const = default;
};

// A question and a notice show after the message that was the newest when
// they came (the one still streaming in, if any), so that what comes later
// shows after them: `after` is that message's id in NFC form, none when the
// chat had no message yet. Where a row shows is not part of its value.
struct ChatInputEntry {
    ChatInput input;
    std::optional<QString> answer;
    std::optional<QString> after = std::nullopt;
    bool operator==(const ChatInputEntry &other) const { return input == other.input && answer == other.answer; }
};

struct ChatNotice {
    QString id;
    QString text;
    std::optional<QString> after = std::nullopt;
    bool operator==(const ChatNotice &other) const { return id == other.id && text == other.text; }
};

// One row of the transcript. A draft and the message that replaces it share
// one row id ("m:" and the message id). The payload is shared and never
// changed, so a row is cheap to copy and to move around in a long list.
struct ChatRow {
    enum class Kind { Message, Draft, Attachments, Pending, Input, Notice };
    using Payload = std::variant<WireMessage, ChatDraft, ChatLiveAttachments, ChatPending, ChatInputEntry, ChatNotice>;

    ChatRow() = default;
    ChatRow(Payload payload, QString rowId)
        : m_payload(std::make_shared<const Payload>(std::move(payload))),
          id(std::move(rowId))
    {
    }

    static ChatRow message(const WireMessage &m) { return {m, QStringLiteral("m:") + m.id}; }
    static ChatRow draft(const ChatDraft &d) { return {d, QStringLiteral("m:") + d.id}; }
    static ChatRow attachments(const ChatLiveAttachments &a) { return {a, QStringLiteral("a:") + a.turnId}; }
    static ChatRow pending(const ChatPending &p) { return {p, QStringLiteral("p:") + p.idText()}; }
    static ChatRow input(const ChatInputEntry &i) { return {i, QStringLiteral("i:") + i.input.id()}; }
    static ChatRow notice(const ChatNotice &n) { return {n, QStringLiteral("n:") + n.id}; }

    Kind kind() const { return m_payload ? static_cast<Kind>(m_payload->index()) : Kind::Message; }
    template<typename T>
    const T *as() const
    {
        return m_payload ? std::get_if<T>(m_payload.get()) : nullptr;
    }

    // Same case and equal payloads.
    bool operator==(const ChatRow &other) const
    {
        return m_payload == other.m_payload || (m_payload && other.m_payload && *m_payload == *other.m_payload);
    }

private:
    std::shared_ptr<const Payload> m_payload;

public:
    QString id;
};

} // namespace talvo

// Strings and a shared pointer: moved in memory as bytes.
Q_DECLARE_TYPEINFO(talvo::ChatRow, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(talvo::ChatDraft, Q_RELOCATABLE_TYPE);
