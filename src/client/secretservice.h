#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace talvo::secretservice {

// The secret of the item that QtKeychain keeps for `service` and `account`
// when the Secret Service is its backend (libsecret, schema
// "org.qt.keychain", text stored as "plaintext"), read straight over D-Bus:
// a start with a stored token then loads neither libsecret nor the GLib, GIO
// and libgcrypt it brings.
//
// nullopt unless that read is sure to see what QtKeychain would: when
// QtKeychain would use another backend here (a KDE session's wallet, no
// libsecret beside Qt), when there is no session bus or Secret Service, when
// not exactly one such item is there unlocked, or on any other error. The
// caller then asks QtKeychain. Blocks: for the keyring thread.
std::optional<QByteArray> readQtKeychainItem(const QString &service, const QString &account);

// Where the Secret Service of the session bus keeps a new item: in the
// collection its "default" alias names, as libsecret (and so QtKeychain)
// does. `Unreachable`: no Secret Service answers; `Missing`: the alias names
// no collection (a gnome-keyring that was never unlocked with a password has
// none, and creating one asks the person for its password). Blocks.
enum class DefaultCollection { Unreachable, Missing, Present };
DefaultCollection defaultCollection();

// Whether QtKeychain's choice of backend in this environment is the Secret
// Service, as far as the variables of the session tell (`environment` reads
// one; empty when unset).
bool qtKeychainUsesSecretService(const std::function<QByteArray(const char *)> &environment);

} // namespace talvo::secretservice
