/*
 * Turns parsed JSON from the chat service into the typed records that the chat model works with.
 * Each decoder opens a named Reader over one JSON value, pulls fields out by key and hands nested
 * values to the decoder of their own type, so a message decodes its attachments and its reply
 * quote on the way. Stream lines arrive as bytes, are parsed and then sorted by their "type" field
 * into one alternative of ChatLine. The live entries of an opened snapshot take that same path, so
 * both sources yield the same kinds of line. The decoders share no state and can be called in any
 * order.
 */
#include "chatrecords.h"

#include "json.h"

#include <QJsonArray>
#include <QJsonObject>

namespace talvo {

using json::Reader;

ChatActivity ChatActivity::decode(const QJsonValue &value)
{
    Reader r(value, "ChatActivity");
    // The values fill the fields by position, so their order must follow the declaration order in
    // the struct. Swapping "label" and "reason" would still compile, as both are read the same
    // way.
    return {r.string("kind"), r.optString("label"), r.optInt64("count"), r.optString("reason")};
}

ChatInput::Option ChatInput::Option::decode(const QJsonValue &value)
{
    Reader r(value, "ChatInput.Option");
    return {r.string("id"), r.string("label"), r.optString("description"), r.optString("style")};
}

ChatInput::Request ChatInput::Request::decode(const QJsonValue &value)
{
    Reader r(value, "ChatInput.Request");
    Request out;
    out.requestId = r.string("requestId");
    out.kind = r.string("kind");
    out.prompt = r.string("prompt");
    out.display = r.optString("display");
    out.allowFreeform = r.optBoolean("allowFreeform");
    out.options = r.optList("options", &Option::decode);
    return out;
}

ChatInput ChatInput::decode(const QJsonValue &value)
{
    Reader r(value, "ChatInput");
    ChatInput out;
    out.request = Request::decode(r.any("request"));
    out.turnId = r.string("turnId");
    out.taskId = r.optString("taskId");
    out.workerSessionId = r.optString("workerSessionId");
    return out;
}

WireAttachment::Fallback WireAttachment::Fallback::decode(const QJsonValue &value)
{
    Reader r(value, "WireAttachment.Fallback");
    return {r.string("text"), r.optString("url")};
}

WireAttachment WireAttachment::decode(const QJsonValue &value)
{
    Reader r(value, "WireAttachment");
    WireAttachment out;
    out.type = r.string("type");
    out.id = r.string("id");
    const QJsonObject data = r.object("data");
    // Keys are copied as they come and none is checked against the attachment's type, so data with
    // unfamiliar keys is kept.
    for (auto it = data.begin(); it != data.end(); ++it)
        out.data.insert(it.key(), JSONValue::decode(it.value()));
    if (r.has("fallback"))
        out.fallback = Fallback::decode(r.any("fallback"));
    return out;
}

WireReplyQuote WireReplyQuote::decode(const QJsonValue &value)
{
    Reader r(value, "WireReplyQuote");
    return {r.string("id"), r.string("role"), r.string("text")};
}

WireMessage WireMessage::decode(const QJsonValue &value)
{
    Reader r(value, "WireMessage");
    WireMessage out;
    out.id = r.string("id");
    out.role = r.string("role");
    out.content = r.string("content");
    out.createdAt = r.optString("createdAt");
    out.attachments = r.list("attachments", &WireAttachment::decode);
    if (r.has("replyTo"))
        out.replyTo = WireReplyQuote::decode(r.any("replyTo"));
    out.replyRef = r.optString("replyRef");
    out.deliveryId = r.optString("deliveryId");
    // The element decoder takes only the value, so the lambda supplies the field name that
    // stringValue also needs.
    out.deliveryIds = r.optList("deliveryIds", [](const QJsonValue &v) { return json::stringValue(v, "deliveryIds"); });
    return out;
}

// ---------------------------------------------------------------- ChatLine

ChatLine ChatLine::decode(const QJsonValue &value)
{
    Reader r(value, "ChatLine");
    const QString type = r.string("type");
    ChatLine line;
    if (type == QLatin1String("message.delta")) {
        line.value = Delta{r.string("id"), r.int64("offset"), r.string("text")};
    } else if (type == QLatin1String("turn")) {
        line.value = Turn{r.string("turnId"), r.string("status"), r.optBoolean("replied")};
    } else if (type == QLatin1String("attachment")) {
        auto attachment = WireAttachment::decode(r.any("attachment"));
        // The turn id sits one level down: an "anchor" of {"turnId": "t1"} gives an Attachment
        // tied to turn "t1".
        Reader anchor(r.any("anchor"), "ChatLine.Anchor");
        line.value = Attachment{std::move(attachment), anchor.string("turnId")};
    } else if (type == QLatin1String("message")) {
        line.value = Message{WireMessage::decode(r.any("message"))};
    } else if (type == QLatin1String("activity")) {
        Activity a;
        // A line without an activity still decodes to Activity, with its field left at the
        // default, and does not fall through to Unknown.
        if (r.has("activity"))
            a.activity = ChatActivity::decode(r.any("activity"));
        line.value = std::move(a);
    } else if (type == QLatin1String("input")) {
        line.value = Input{ChatInput::decode(r.any("input"))};
    } else if (type == QLatin1String("input.resolved")) {
        line.value = InputResolved{r.string("requestId"), r.optString("answer")};
    } else if (type == QLatin1String("ready")) {
        line.value = Ready{};
    } else if (type == QLatin1String("moved")) {
        line.value = Moved{};
    } else if (type == QLatin1String("reconnect")) {
        line.value = Reconnect{};
    } else {
        // An unfamiliar type is kept by name: "typing" becomes Unknown{"typing"}.
        line.value = Unknown{type};
    }
    return line;
}

ChatLine ChatLine::decode(const QByteArray &bytes)
{
    return decode(json::parse(bytes));
}

// Reads the cursor apart from the rest of the line, without looking at its type, so a caller can
// store the position even when the line itself does not decode.
std::optional<QString> ChatLine::decodeCursor(const QJsonValue &value)
{
    Reader r(value, "ChatLineCursor");
    return r.optString("cursor");
}

ChatOpened ChatOpened::decode(const QJsonValue &value)
{
    Reader r(value, "ChatOpened");
    ChatOpened out;
    out.sessionId = r.optString("sessionId");
    out.messages = r.list("messages", &WireMessage::decode);
    out.olderThan = r.optInt64("olderThan");
    out.cursor = r.optString("cursor");
    // ChatLine::decode is overloaded for JSON values and bytes, so the lambda picks the overload
    // that a bare function pointer would leave ambiguous.
    out.live = r.optList("live", [](const QJsonValue &v) { return ChatLine::decode(v); });
    return out;
}

ChatSent ChatSent::decode(const QJsonValue &value)
{
    Reader r(value, "ChatSent");
    return {r.string("sessionId"), r.optString("deliveryId"), r.optString("cursor")};
}

} // namespace talvo
