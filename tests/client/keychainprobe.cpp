// Uses the keyring the way the application does, in a process of its own:
//     keychainprobe read SERVICE         prints "token <token>", "none" or "unavailable"
//     keychainprobe read SERVICE --libsecret
//                                        the same, then "libsecret" when the read loaded it
//     keychainprobe save SERVICE TOKEN   saves, then ends at once, as a killed process would
#include "cotesting.h"
#include "tokenstore.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {

int probe(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    talvo::KeychainTokenStore store(args.at(2));
    if (args.at(1) == QLatin1String("save") && args.size() == 4) {
        store.save(args.at(3));
        std::fflush(nullptr);
        std::_Exit(0); // no event loop, no quitting, no flushing
    }
    if (args.at(1) == QLatin1String("read")) {
        QString line;
        try {
            const auto token = talvo::test::run(store.read());
            line = token ? QStringLiteral("token ") + *token : QStringLiteral("none");
        } catch (const talvo::KeyringUnavailable &) {
            line = QStringLiteral("unavailable");
        }
        std::printf("%s\n", line.toUtf8().constData());
        if (args.contains(QLatin1String("--libsecret"))) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libsecret-1.so"))
                std::printf("libsecret\n");
        }
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return probe(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "keychainprobe: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "keychainprobe: failed\n");
    }
    return 3;
}
