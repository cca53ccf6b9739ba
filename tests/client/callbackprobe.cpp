// Starts the way the application does: hands a callback URL to a running
// instance and exits, or becomes the running instance. Usage:
//     callbackprobe --router=<name> [url]
// Exit codes: 0 handed over; 3 no other instance was running.
#include "callbackrouter.h"

#include <QCoreApplication>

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
    return 3;
}
