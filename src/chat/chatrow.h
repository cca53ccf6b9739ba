#pragma once

#include "chatrecords.h"

#include <QUuid>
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

struct ChatInputEntry {
    ChatInput input;
    std::optional<QString> answer;
    bool operator==(const ChatInputEntry &) const = default;
};

struct ChatNotice {
    QString id;
    QString text;
    bool operator==(const ChatNotice &) const = default;
};

// One row of the transcript. A draft and the message that replaces it share
// one row id ("m:" and the message id).
struct ChatRow {
    enum class Kind { Message, Draft, Attachments, Pending, Input, Notice };
    using Payload = std::variant<WireMessage, ChatDraft, ChatLiveAttachments, ChatPending, ChatInputEntry, ChatNotice>;

    Payload payload;
    QString id;

    static ChatRow message(const WireMessage &m) { return {m, QStringLiteral("m:") + m.id}; }
    static ChatRow draft(const ChatDraft &d) { return {d, QStringLiteral("m:") + d.id}; }
    static ChatRow attachments(const ChatLiveAttachments &a) { return {a, QStringLiteral("a:") + a.turnId}; }
    static ChatRow pending(const ChatPending &p) { return {p, QStringLiteral("p:") + p.idText()}; }
    static ChatRow input(const ChatInputEntry &i) { return {i, QStringLiteral("i:") + i.input.id()}; }
    static ChatRow notice(const ChatNotice &n) { return {n, QStringLiteral("n:") + n.id}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    template<typename T>
    const T *as() const
    {
        return std::get_if<T>(&payload);
    }

    // Same case and equal payloads.
    bool operator==(const ChatRow &other) const { return payload == other.payload; }
};

} // namespace talvo
