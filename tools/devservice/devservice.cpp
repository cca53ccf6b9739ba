/*
 * Builds a local demo service: one fake HTTP server plus a set of areas that each receive a
 * reference to this object. Handlers passed to the four registration methods are wrapped by
 * guarded(), which logs the request, checks the session if the route needs one, and only then runs
 * the handler. The free functions at the end turn times, replies and request data into the forms
 * handlers use.
 */
#include "devservice.h"

#include "areas.h"

#include <QJsonDocument>
#include <QTextStream>

namespace talvo::dev {

DevService::DevService(Options options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_server(new test::FakeService(options.port, this))
{
    // A program that runs for hours keeps no log of requests (uploads are big).
    m_server->setRecording(false);
    // If listening fails, the area pointers stay null, so callers must check isListening() before
    // using accessors such as account() or chat(), which dereference them.
    if (!m_server->isListening())
        return;
    m_account = new AccountArea(*this);
    m_pictures = new Pictures(*this);
    m_tasks = new TasksArea(*this);
    m_chat = new ChatArea(*this);
    m_library = new LibraryArea(*this);
    m_plugins = new PluginsArea(*this);
    m_settings = new SettingsArea(*this);
}

DevService::~DevService() = default;

bool DevService::authorized(const test::RecordedRequest &request) const
{
    // The right token is not enough: it is a constant, so signing out is what makes it stop
    // working.
    return m_account && m_account->isSignedIn() && request.header("authorization") == "Bearer " + sessionToken();
}

test::FakeService::Handler DevService::guarded(test::FakeService::Handler handler, bool needsSession)
{
    return [this, handler = std::move(handler), needsSession](const test::RecordedRequest &request) {
        if (m_options.logRequests) {
            // Method and path only: never a header, a query or a body; and
            // nothing a terminal would act on.
            QByteArray line = request.method + ' ' + request.path;
            // Where char is signed, bytes from 0x80 up are negative and meet the first test; where
            // it is unsigned, they meet the second.
            for (char &c : line) {
                if (c < 0x20 || c > 0x7e)
                    c = '?';
            }
            QTextStream(stdout) << line << Qt::endl;
        }
        // Checked on each request, not at registration, so a sign-in or sign-out affects routes
        // that already exist.
        if (needsSession && !authorized(request))
            return failure(401, QStringLiteral("Sign in to continue."), QStringLiteral("unauthorized"));
        return handler(request);
    };
}

void DevService::route(const QByteArray &method, const QByteArray &path, test::FakeService::Handler handler)
{
    m_server->handle(method, path, guarded(std::move(handler), true));
}

void DevService::routePrefix(const QByteArray &method, const QByteArray &prefix, test::FakeService::Handler handler)
{
    m_server->handlePrefix(method, prefix, guarded(std::move(handler), true));
}

void DevService::publicRoute(const QByteArray &method, const QByteArray &path, test::FakeService::Handler handler)
{
    m_server->handle(method, path, guarded(std::move(handler), false));
}

void DevService::publicPrefix(const QByteArray &method, const QByteArray &prefix, test::FakeService::Handler handler)
{
    m_server->handlePrefix(method, prefix, guarded(std::move(handler), false));
}

QString isoTime(const QDateTime &time)
{
    // Converting first makes the text end in "Z"; ISODate drops milliseconds.
    return time.toUTC().toString(Qt::ISODate);
}

QString isoAgo(qint64 seconds)
{
    return isoTime(QDateTime::currentDateTimeUtc().addSecs(-seconds));
}

test::Reply ok(const QJsonObject &body)
{
    return test::Reply::json(QJsonValue(body));
}

test::Reply failure(int status, const QString &message, const QString &code)
{
    return test::Reply::error(status, message, code);
}

std::optional<QJsonObject> bodyObject(const test::RecordedRequest &request)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(request.body, &error);
    // An empty body or "[1]" gives nullopt, while "{}" gives an empty object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString pathAfter(const test::RecordedRequest &request, const QByteArray &prefix)
{
    if (!request.path.startsWith(prefix))
        return {};
    // Takes everything after the prefix, later slashes included: with "/x/", "/x/a%20b/c" gives "a
    // b/c".
    return QUrl::fromPercentEncoding(request.path.mid(prefix.size()));
}

} // namespace talvo::dev
