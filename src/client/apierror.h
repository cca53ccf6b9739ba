#pragma once

#include "failure.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <optional>

namespace talvo {

// The error of a reply whose status is outside 200 to 299. Its description is
// `message`.
class APIError : public Failure {
public:
    APIError(qint64 status, std::optional<QString> code, QString message);
    // Reads the service's error body (any shape; the fallback message when
    // there is none).
    static APIError fromBody(qint64 status, const QByteArray &body);

    qint64 status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    const QString &message() const { return description(); }

    bool operator==(const APIError &other) const
    {
        return m_status == other.m_status && m_code == other.m_code && message() == other.message();
    }

    static QString fallbackMessage();

private:
    qint64 m_status;
    std::optional<QString> m_code;
};

// A failure below HTTP: no connection, a time-out, a reply that is not HTTP,
// a URL that cannot be formed.
class TransportError : public Failure {
public:
    TransportError(QString description, QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError,
                   QString detail = {})
        : Failure(std::move(description), std::move(detail)),
          m_error(error)
    {
    }
    // The network stack failed with `error`: the description is the app's
    // sentence for it, `detail` the stack's own text (for the log only).
    static TransportError network(QNetworkReply::NetworkError error, QString detail);
    // "The service can't be reached. Check your connection and try again."
    static QString unreachableText();

    QNetworkReply::NetworkError error() const { return m_error; }

private:
    QNetworkReply::NetworkError m_error;
};

} // namespace talvo
