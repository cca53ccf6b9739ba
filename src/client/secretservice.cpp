/*
 * Reads a stored secret, and the state of the default collection, from the Secret Service with
 * blocking D-Bus calls. readQtKeychainItem() first settles whether QtKeychain would look in the
 * same place, then searches for the item, opens a session, fetches the secret and closes the
 * session. Each reply is checked with isReply() before it is unpacked, and a doubt on the way
 * gives nullopt rather than an exception. defaultCollection() stands apart from that path and
 * shares only the call helpers.
 */
#include "secretservice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <dlfcn.h>

namespace talvo::secretservice {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString root = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// Nothing is thrown on failure: an error or a time-out comes back as a message of another type,
// which isReply() turns down.
QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// The count makes the at() calls that follow stay in range. Types are not checked here: a path of
// the wrong type casts to an empty one.
bool isReply(const QDBusMessage &message, qsizetype arguments)
{
    return message.type() == QDBusMessage::ReplyMessage && message.arguments().size() == arguments;
}

// QtKeychain loads libsecret by its name, so the dynamic loader's folders
// decide; the one Qt itself came from stands for them (elsewhere: not sure,
// so no).
bool libsecretBesideQt()
{
    Dl_info info{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dladdr takes the address of any code
    const void *inQtCore = reinterpret_cast<const void *>(&qVersion);
    // dladdr() returns 0 on failure, unlike many C calls.
    if (::dladdr(inQtCore, &info) == 0 || !info.dli_fname)
        return false;
    // With Qt Core loaded from /usr/lib/a/libQt6Core.so.6, the file looked for is
    // /usr/lib/a/libsecret-1.so.0.
    return QFileInfo::exists(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() +
                             QStringLiteral("/libsecret-1.so.0"));
}

} // namespace

bool qtKeychainUsesSecretService(const std::function<QByteArray(const char *)> &environment)
{
    // Unset and "libsecret" both go on to the desktop checks, so naming libsecret does not
    // overrule a KDE session.
    const QByteArray backend = environment("QTKEYCHAIN_BACKEND");
    if (!backend.isEmpty() && backend != "libsecret")
        return false;
    // KDE sessions keep QtKeychain's items in KWallet.
    for (const QByteArray &desktop : environment("XDG_CURRENT_DESKTOP").split(':')) {
        // The variable is a list: "ubuntu:GNOME" passes, while "KDE" as one whole entry, in any
        // case, does not.
        if (desktop.compare("KDE", Qt::CaseInsensitive) == 0)
            return false;
    }
    // Here a part of the name is enough, so "plasmawayland" counts as KDE.
    const QByteArray session = environment("DESKTOP_SESSION").toLower();
    if (session.contains("kde") || session.contains("plasma"))
        return false;
    // Any non-empty value counts as KDE, whatever it says.
    return environment("KDE_FULL_SESSION").isEmpty() && environment("KDE_SESSION_VERSION").isEmpty();
}

DefaultCollection defaultCollection()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return DefaultCollection::Unreachable;
    const QDBusMessage alias = call(root, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (!isReply(alias, 1))
        return DefaultCollection::Unreachable;
    // The service answers "/" when the alias names nothing. The empty path covers an argument that
    // was not an object path.
    const QString collection = qdbus_cast<QDBusObjectPath>(alias.arguments().at(0)).path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return DefaultCollection::Missing;
    // The alias may name a collection that is not there.
    const QDBusMessage label =
        call(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Label")});
    // The label's text is not used; reading it only shows that the collection exists. An error or
    // a time-out at this step counts as Missing, not Unreachable.
    return isReply(label, 1) ? DefaultCollection::Present : DefaultCollection::Missing;
}

std::optional<QByteArray> readQtKeychainItem(const QString &service, const QString &account)
{
    // The environment and the file system are asked first, so a session with another backend
    // causes no D-Bus traffic.
    if (!qtKeychainUsesSecretService([](const char *name) { return qgetenv(name); }) || !libsecretBesideQt())
        return std::nullopt;
    if (!QDBusConnection::sessionBus().isConnected())
        return std::nullopt;
    // Qt must know how to marshal this map before it is sent as an argument. The static makes the
    // registration run once.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);

    const QMap<QString, QString> attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                            {QStringLiteral("server"), service},
                                            {QStringLiteral("user"), account},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")}};
    const QDBusMessage found =
        call(root, serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    // The reply holds two lists, the unlocked matches and then the locked ones. One of each is
    // already ambiguous and gives nullopt, as do two unlocked ones.
    if (!isReply(found, 2))
        return std::nullopt;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
    // A locked item needs the user to unlock it: QtKeychain asks.
    if (unlocked.size() != 1 || !locked.isEmpty())
        return std::nullopt;

    // The "plain" algorithm: the secret is not encrypted on its way over this
    // user's own session bus, where any process of the user could ask the
    // Secret Service for it anyway.
    const QDBusMessage opened = call(root, serviceInterface, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // The first value is the algorithm's output, which "plain" has no use for; the second is the
    // session's path.
    if (!isReply(opened, 2))
        return std::nullopt;
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
    const QDBusMessage secret = call(unlocked.constFirst().path(), QStringLiteral("org.freedesktop.Secret.Item"),
                                     QStringLiteral("GetSecret"), {QVariant::fromValue(session)});
    // Closed before the secret is checked, so that the early returns below leave no session open.
    // The result is ignored because the secret has already been fetched.
    call(session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"), {});
    if (!isReply(secret, 1) || !secret.arguments().at(0).canConvert<QDBusArgument>())
        return std::nullopt;
    const auto structure = secret.arguments().at(0).value<QDBusArgument>();
    // The signature stands for an object path, two byte arrays and a string. It is checked first
    // because the extraction below relies on exactly this layout.
    if (structure.currentSignature() != QLatin1String("(oayays)"))
        return std::nullopt;
    QDBusObjectPath secretSession;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
    structure.beginStructure();
    // The fields can only be read in sequence, so all four are taken although only the value is
    // wanted.
    structure >> secretSession >> parameters >> value >> contentType;
    structure.endStructure();
    // An empty secret is returned as an empty array, which the caller can tell from nullopt.
    return value;
}

} // namespace talvo::secretservice
