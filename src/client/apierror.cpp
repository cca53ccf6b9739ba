/*
 * Turns a failed request into an error that carries a sentence for the user. fromBody() handles
 * replies that came with an HTTP status, taking code and message from a JSON body where it can and
 * a fixed sentence where it can't. TransportError::network() handles failures of the network stack
 * and keeps the stack's own text apart as detail.
 */
#include "apierror.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace talvo {

APIError::APIError(qint64 status, std::optional<QString> code, QString message)
    : Failure(std::move(message)),
      m_status(status),
      m_code(std::move(code))
{
}

QString TransportError::unreachableText()
{
    return QStringLiteral("The service can't be reached. Check your connection and try again.");
}

TransportError TransportError::network(QNetworkReply::NetworkError error, QString detail)
{
    if (error == QNetworkReply::TimeoutError)
        return TransportError(QStringLiteral("The request timed out."), error, std::move(detail));
    return TransportError(unreachableText(), error, std::move(detail));
}

QString APIError::fallbackMessage()
{
    return QStringLiteral("Something went wrong. Try again.");
}

APIError APIError::fromBody(qint64 status, const QByteArray &body)
{
    QJsonObject top;
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(body, &error);
    // An empty body, broken JSON or a top-level array leaves `top` empty, so the lookups below
    // find nothing: no code, and the fallback message.
    if (error.error == QJsonParseError::NoError && doc.isObject())
        top = doc.object();

    std::optional<QJsonObject> inner;
    if (top.value(QLatin1String("error")).isObject())
        inner = top.value(QLatin1String("error")).toObject();

    // Of the candidate keys, the first one present decides; its value counts
    // only when it is text.
    auto firstPresent = [](std::initializer_list<std::pair<const QJsonObject *, const char *>> candidates)
        -> std::optional<QJsonValue> {
        for (const auto &[object, key] : candidates) {
            if (object && object->contains(QLatin1String(key)))
                return object->value(QLatin1String(key));
        }
        return std::nullopt;
    };
    const QJsonObject *innerPtr = inner ? &*inner : nullptr;

    std::optional<QString> code;
    // The search stops at a key that is present even when its value is no text:
    // {"error":{"code":5},"code":"x"} gives no code, not "x".
    if (auto v = firstPresent({{innerPtr, "code"}, {&top, "code"}}); v && v->isString())
        code = v->toString();

    QString message = fallbackMessage();
    // {"error":"Denied"} gives "Denied" through the last candidate; when "error" is an object
    // without a message, that candidate is no text and the fallback stays.
    if (auto v = firstPresent({{innerPtr, "message"}, {&top, "message"}, {&top, "error"}}); v && v->isString())
        message = v->toString();

    return APIError(status, std::move(code), std::move(message));
}

} // namespace talvo
