#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace talvo {

// Base of every error that asynchronous operations throw. `description()` is
// the text a screen shows for it.
class Failure : public std::exception {
public:
    explicit Failure(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// A JSON document that does not have the shape a record needs.
class DecodeError : public Failure {
public:
    using Failure::Failure;
};

// The operation was cancelled through its CancelToken.
class Cancelled : public Failure {
public:
    Cancelled() : Failure(QStringLiteral("The operation was cancelled.")) {}
};

// Text of any exception caught in a coroutine, for showing on screen.
QString describe(const std::exception &error);

} // namespace talvo
