#pragma once

#include "chatrecords.h"

#include <QUuid>
#include <memory>
#include <type_traits>
#include <utility>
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
// changed, so a row is cheap to copy and to move around in a long list; it
// takes the room of its own kind only (a notice is far smaller than a
// message).
struct ChatRow {
    enum class Kind { Message, Draft, Attachments, Pending, Input, Notice };
    // The payload types, in the order of Kind.
    using Payload = std::variant<WireMessage, ChatDraft, ChatLiveAttachments, ChatPending, ChatInputEntry, ChatNotice>;

    ChatRow() = default;
    template<typename T>
    ChatRow(T payload, QString rowId)
        : m_payload(std::make_shared<const Content<T>>(std::move(payload))),
          id(std::move(rowId))
    {
    }

    static ChatRow message(const WireMessage &m) { return {m, QStringLiteral("m:") + m.id}; }
    static ChatRow draft(const ChatDraft &d) { return {d, QStringLiteral("m:") + d.id}; }
    static ChatRow attachments(const ChatLiveAttachments &a) { return {a, QStringLiteral("a:") + a.turnId}; }
    static ChatRow pending(const ChatPending &p) { return {p, QStringLiteral("p:") + p.idText()}; }
    static ChatRow input(const ChatInputEntry &i) { return {i, QStringLiteral("i:") + i.input.id()}; }
    static ChatRow notice(const ChatNotice &n) { return {n, QStringLiteral("n:") + n.id}; }

    Kind kind() const { return m_payload ? m_payload->kind : Kind::Message; }
    template<typename T>
    const T *as() const
    {
        return m_payload && m_payload->kind == kindOf<T>() ? &static_cast<const Content<T> &>(*m_payload).value
                                                           : nullptr;
    }

    // Same case and equal payloads.
    bool operator==(const ChatRow &other) const
    {
        if (m_payload == other.m_payload)
            return true;
        if (!m_payload || !other.m_payload || m_payload->kind != other.m_payload->kind)
            return false;
        return samePayload(other, std::make_index_sequence<std::variant_size_v<Payload>>());
    }

private:
    struct Node {
        Kind kind;
    };
    template<typename T>
    struct Content : Node {
        explicit Content(T v)
            : Node{kindOf<T>()},
              value(std::move(v))
        {
        }
        T value;
    };

    template<typename T, std::size_t I = 0>
    static constexpr Kind kindOf()
    {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, Payload>, T>)
            return static_cast<Kind>(I);
        else
            return kindOf<T, I + 1>();
    }

    // Both payloads are of one kind.
    template<std::size_t... I>
    bool samePayload(const ChatRow &other, std::index_sequence<I...>) const
    {
        return ((m_payload->kind == static_cast<Kind>(I) &&
                 *as<std::variant_alternative_t<I, Payload>>() == *other.as<std::variant_alternative_t<I, Payload>>()) ||
                ...);
    }

    std::shared_ptr<const Node> m_payload;

public:
    QString id;
};

} // namespace talvo

// Strings and a shared pointer: moved in memory as bytes.
Q_DECLARE_TYPEINFO(talvo::ChatRow, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(talvo::ChatDraft, Q_RELOCATABLE_TYPE);
