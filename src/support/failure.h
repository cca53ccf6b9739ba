#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace talvo {

// Base of every error that asynchronous operations throw. `description()` is
// the text a screen shows for it; `detail()`, when there is one, says more
// (what the network stack or a decoder found), for the log only.
class Failure : public std::exception {
public:
    explicit Failure(QString description, QString detail = {})
        : m_description(std::move(description)),
          m_detail(std::move(detail)),
          m_utf8(m_description.toUtf8())
    {
    }
    const QString &description() const noexcept { return m_description; }
    const QString &detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QString m_detail;
    QByteArray m_utf8;
};

// A JSON document that does not have the shape a record needs. Screens show
// one sentence for every such document; the detail says what was wrong.
class DecodeError : public Failure {
public:
    explicit DecodeError(QString detail = {})
        : Failure(QStringLiteral("The data couldn't be read because it isn't in the correct format."),
                  std::move(detail))
    {
    }
};

// The operation was cancelled through its CancelToken.
class Cancelled : public Failure {
public:
    Cancelled() : Failure(QStringLiteral("The operation was cancelled.")) {}
};

// Text of any exception caught in a coroutine, for showing on screen.
QString describe(const std::exception &error);
// The same for the log: with the failure's detail.
QString describeForLog(const std::exception &error);

} // namespace talvo
