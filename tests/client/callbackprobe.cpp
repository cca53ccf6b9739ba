// Starts the way the application does: hands a callback URL to a running
// instance and exits, or becomes the running instance. Usage:
//     callbackprobe --router=<name> [--crash | --stay] [url]
// Exit codes: 0 handed over; 1 could not hand over; 3 no other instance was
// running; 4 became the instance and ended without cleaning up (--crash).
// With --stay, the instance says "running" on its output once it is one and
// lives until its input closes (a running copy, as long as a test needs one).
#include "callbackrouter.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString name = QStringLiteral("talvo");
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--router=")))
            name = arg.mid(9);
    }
    talvo::CallbackRouter router(name);
    if (const auto code = router.handOverOrListen(app.arguments()))
        return *code;
    if (app.arguments().contains(QLatin1String("--crash")))
        std::_Exit(4);
    if (app.arguments().contains(QLatin1String("--stay"))) {
        std::fputs("running\n", stdout);
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {}
    }
    return 3;
}
