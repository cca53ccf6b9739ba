/*
 * Value types for the JSON records of the chat, each built by its static decode, apart from the
 * payloads of ChatLine, which are filled as part of the line. A snapshot decodes into ChatOpened,
 * whose live list holds the same ChatLine values that single stream lines give, so one set of
 * handlers can serve both. Fields that may be missing are std::optional, which keeps "absent"
 * apart from an empty string, zero or false. Where == is defaulted it compares member by member,
 * so a new field takes part in equality as soon as it is added.
 */
#pragma once

#include "jsonvalue.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>
#include <variant>

namespace talvo {

struct ChatActivity {
    QString kind;
    std::optional<QString> label;
    std::optional<qint64> count;
    std::optional<QString> reason;

    static ChatActivity decode(const QJsonValue &value);
    bool operator==(const ChatActivity &) const = default;
};

struct ChatInput {
    struct Option {
        QString id;
        QString label;
        std::optional<QString> description;
        std::optional<QString> style;

        static Option decode(const QJsonValue &value);
        bool operator==(const Option &) const = default;
    };
    struct Request {
        QString requestId;
        QString kind;
        QString prompt;
        std::optional<QString> display;
        std::optional<bool> allowFreeform;
        // An absent list and an empty one are different values here and compare unequal.
        std::optional<QList<Option>> options;

        static Request decode(const QJsonValue &value);
        bool operator==(const Request &) const = default;
    };

    Request request;
    QString turnId;
    std::optional<QString> taskId;
    std::optional<QString> workerSessionId;

    // Refers into this object, so the reference must not outlive it. ChatRow::input builds its row
    // id from this value, so two entries with the same request id get the same row id.
    const QString &id() const { return request.requestId; }
    static ChatInput decode(const QJsonValue &value);
    bool operator==(const ChatInput &) const = default;
};

// The type is an open string rather than an enum, so an attachment of a kind the app cannot draw
// can still be held and shown by its fallback.
struct WireAttachment {
    struct Fallback {
        QString text;
        std::optional<QString> url;

        static Fallback decode(const QJsonValue &value);
        bool operator==(const Fallback &) const = default;
    };

    QString type;
    QString id;
    // Kept as generic JSON values by key; what a given type needs is checked where it is used.
    // QMap iterates in key order, not in the order of the JSON text.
    QMap<QString, JSONValue> data;
    std::optional<Fallback> fallback;

    static WireAttachment decode(const QJsonValue &value);
    bool operator==(const WireAttachment &) const = default;
};

struct WireReplyQuote {
    QString id;
    QString role;
    QString text;

    static WireReplyQuote decode(const QJsonValue &value);
    bool operator==(const WireReplyQuote &) const = default;
};

struct WireMessage {
    QString id;
    QString role;
    QString content;
    std::optional<QString> createdAt;
    QList<WireAttachment> attachments;
    std::optional<WireReplyQuote> replyTo;
    std::optional<QString> replyRef;
    std::optional<QString> deliveryId;
    std::optional<QList<QString>> deliveryIds;

    // An exact, case-sensitive match: an empty or unfamiliar role counts as not the user's.
    bool isUser() const { return role == QLatin1String("user"); }
    static WireMessage decode(const QJsonValue &value);
    bool operator==(const WireMessage &) const = default;
};

// One decoded line of the chat stream (and of a snapshot's "live" list).
struct ChatLine {
    struct Turn {
        QString id;
        QString status;
        std::optional<bool> replied;
        bool operator==(const Turn &) const = default;
    };
    struct Attachment {
        WireAttachment attachment;
        QString turnId;
        bool operator==(const Attachment &) const = default;
    };
    struct Message {
        WireMessage message;
        bool operator==(const Message &) const = default;
    };
    struct Delta {
        QString id;
        // Initialised because a plain integer member would otherwise start with an indeterminate
        // value; the strings beside it start empty on their own.
        qint64 offset = 0;
        QString text;
        bool operator==(const Delta &) const = default;
    };
    struct Activity {
        // None is a state of its own, distinct from an activity whose kind is empty.
        std::optional<ChatActivity> activity;
        bool operator==(const Activity &) const = default;
    };
    struct Input {
        ChatInput input;
        bool operator==(const Input &) const = default;
    };
    struct InputResolved {
        QString requestId;
        std::optional<QString> answer;
        bool operator==(const InputResolved &) const = default;
    };
    // Has no fields: being the held alternative is the whole message, so two of them are always
    // equal.
    struct Ready {
        bool operator==(const Ready &) const = default;
    };
    struct Moved {
        bool operator==(const Moved &) const = default;
    };
    struct Reconnect {
        bool operator==(const Reconnect &) const = default;
    };
    struct Unknown {
        QString type;
        bool operator==(const Unknown &) const = default;
    };

    using Value = std::variant<Turn, Attachment, Message, Delta, Activity, Input, InputResolved, Ready, Moved,
                               Reconnect, Unknown>;
    // A default-constructed line holds a Turn with empty strings, because Turn is the first
    // alternative; putting another type first would change that.
    Value value;

    // Null when the line holds another kind. The pointer leads into this line and is good until
    // the line is destroyed or its value is replaced.
    template<typename T>
    const T *as() const
    {
        return std::get_if<T>(&value);
    }
    template<typename T>
    bool is() const
    {
        return std::holds_alternative<T>(value);
    }

    // Throws DecodeError.
    static ChatLine decode(const QJsonValue &value);
    static ChatLine decode(const QByteArray &bytes);
    // The line's "cursor": absent when missing or null. Throws DecodeError
    // when the line is not an object or "cursor" is of another type.
    static std::optional<QString> decodeCursor(const QJsonValue &value);

    bool operator==(const ChatLine &) const = default;
};

// The chat snapshot (also one page of older messages).
struct ChatOpened {
    std::optional<QString> sessionId;
    QList<WireMessage> messages;
    std::optional<qint64> olderThan;
    std::optional<QString> cursor;
    std::optional<QList<ChatLine>> live;

    static ChatOpened decode(const QJsonValue &value);
};

// The reply to a sent message.
struct ChatSent {
    QString sessionId;
    std::optional<QString> deliveryId;
    std::optional<QString> cursor;

    static ChatSent decode(const QJsonValue &value);
};

} // namespace talvo
