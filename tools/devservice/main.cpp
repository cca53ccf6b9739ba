// talvo-devservice: the service played on 127.0.0.1 with demo data, for
// running the app locally.

#include "devservice.h"
#include "secretservice.h"
#include "talvo_build.h"
#include "tokenstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <chrono>
#include <qt6keychain/keychain.h>

namespace {

// Why the keyring did not keep (or remove) the session token, and what to
// do, in a sentence.
QString whyTheKeyringDidNot(bool keep, int error)
{
    // Each answer is this opening joined to a reason, so the opening ends in a colon and a space
    // and the reasons start in lower case.
    const QString what = keep ? QStringLiteral("cannot keep the session token: ")
                              : QStringLiteral("cannot remove the session token: ");
    const QString instead = QStringLiteral("start the service under scripts/with-keyring (see README.md).");
    // QKeychain's own codes start at zero, so a negative one cannot come from it; it marks a wait
    // that ran out. It is tested first because the keyring's state would not explain it.
    if (error < 0)
        return what + QStringLiteral("the keyring did not answer within two minutes.");
    // The error code does not say what the person can do about it, so the keyring is asked for its
    // state now, after the failure, and the advice follows from that.
    switch (talvo::secretservice::defaultCollection()) {
    case talvo::secretservice::DefaultCollection::Unreachable:
        return what + QStringLiteral("no keyring (Secret Service) answers on this D-Bus session. Start one, or ") +
               instead;
    case talvo::secretservice::DefaultCollection::Missing:
        return what + QStringLiteral("the keyring has no default collection (a login keyring) and could not make "
                                     "one. Unlock or create your login keyring, or ") +
               instead;
    // The collection is there, so the keyring was reached and turned the request down; the
    // sentence after the switch says so.
    case talvo::secretservice::DefaultCollection::Present:
        break;
    }
    return what + QStringLiteral("the keyring refused (its prompt cancelled, or the keyring locked).");
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the parser processes its arguments and before anything below that needs
    // Qt's event handling.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvo-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays the Talvo service on 127.0.0.1 with demo data."));
    parser.addHelpOption();
    // Defaults are strings and pass through the same parsing and range checks as a value that was
    // typed.
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8787)."),
                                  QStringLiteral("N"), QStringLiteral("8787"));
    const QCommandLineOption delta(QStringLiteral("delta-interval"),
                                   QStringLiteral("Milliseconds between pieces of a streamed reply (default 40)."),
                                   QStringLiteral("MS"), QStringLiteral("40"));
    const QCommandLineOption needsSignup(QStringLiteral("needs-signup"),
                                         QStringLiteral("Sign-up reads unfinished once after each sign-in."));
    const QCommandLineOption noTasks(QStringLiteral("no-tasks"),
                                     QStringLiteral("Tasks are not offered (the task list answers 404)."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Do not print each request."));
    const QCommandLineOption hostile(
        QStringLiteral("hostile"),
        QStringLiteral("Adds the data a careless or hostile service sends: repeated and odd ids, "
                       "huge texts, images and links that must not load."));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("Older messages before the short history, for a long chat (default 0)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption flood(
        QStringLiteral("flood"),
        QStringLiteral("The first stream connection gets activity lines as fast as it reads them, for S seconds."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption signedIn(
        QStringLiteral("signed-in"),
        QStringLiteral("Keeps the session token in the app's keyring item first, so the app starts signed in."));
    const QCommandLineOption signedOut(QStringLiteral("signed-out"),
                                       QStringLiteral("Removes a session token kept in the app's keyring item first."));
    // An option has to be in this list to be recognised; one that is merely declared above is
    // refused as unknown.
    parser.addOptions({port, delta, needsSignup, noTasks, quiet, hostile, history, flood, signedIn, signedOut});
    // Does not return for --help or an unknown option: it prints its text and ends the process.
    parser.process(app);

    QTextStream err(stderr);
    bool okPort = false, okDelta = false;
    const uint portNumber = parser.value(port).toUInt(&okPort);
    const int deltaMs = parser.value(delta).toInt(&okDelta);
    // 70000 parses as a uint and is caught here; the cast to quint16 further down would quietly
    // turn it into 4464. Port 0 is refused because it would let the system pick one. A bad option
    // ends with status 2, a failure of the keyring or the socket with 1.
    if (!okPort || portNumber == 0 || portNumber > 65535) {
        err << "talvo-devservice: --port needs a number from 1 to 65535" << Qt::endl;
        return 2;
    }
    bool okHistory = false;
    const int historyCount = parser.value(history).toInt(&okHistory);
    if (!okHistory || historyCount < 0 || historyCount > 100000) {
        err << "talvo-devservice: --history needs a number of messages from 0 to 100000" << Qt::endl;
        return 2;
    }
    if (!okDelta || deltaMs < 0 || deltaMs > 10000) {
        err << "talvo-devservice: --delta-interval needs a number of milliseconds from 0 to 10000" << Qt::endl;
        return 2;
    }

    bool okFlood = false;
    const int floodSeconds = parser.value(flood).toInt(&okFlood);
    // The bound also keeps the later conversion to milliseconds within an int: 3600 * 1000 is
    // 3600000.
    if (!okFlood || floodSeconds < 0 || floodSeconds > 3600) {
        err << "talvo-devservice: --flood needs a number of seconds from 0 to 3600" << Qt::endl;
        return 2;
    }
    if (parser.isSet(signedIn) && parser.isSet(signedOut)) {
        err << "talvo-devservice: --signed-in and --signed-out exclude each other" << Qt::endl;
        return 2;
    }

    // The keyring item the app reads at start, written before the service
    // listens: a client that finds the port open finds the item as well. A
    // keyring without a default collection may first ask for the password
    // of a new one: the person has time to answer.
    if (parser.isSet(signedIn) || parser.isSet(signedOut)) {
        // The name comes from the build and has to be the one the app looks under, or the app
        // would not find the token.
        talvo::KeychainTokenStore tokens(QStringLiteral(TALVO_KEYCHAIN_SERVICE));
        // whyTheKeyringDidNot() spells out "two minutes", so the two change together.
        constexpr std::chrono::minutes answerWait{2};
        // One of the two options is set and not both, so false means --signed-out here.
        const bool keep = parser.isSet(signedIn);
        const int error = keep ? tokens.saveAndWait(QString::fromLatin1(talvo::dev::DevService::sessionToken()),
                                                    answerWait)
                               : tokens.clearAndWait(answerWait);
        // Removing a token that is not there leaves what was asked for, so EntryNotFound counts as
        // success for --signed-out. For --signed-in it remains an error.
        if (error != QKeychain::NoError && !(!keep && error == QKeychain::EntryNotFound)) {
            err << "talvo-devservice: " << whyTheKeyringDidNot(keep, error) << Qt::endl;
            return 1;
        }
    }

    talvo::dev::Options options;
    options.port = quint16(portNumber);
    options.deltaIntervalMs = deltaMs;
    options.needsSignup = parser.isSet(needsSignup);
    options.tasksOff = parser.isSet(noTasks);
    // The option is worded the other way round: requests are logged unless --quiet is given.
    options.logRequests = !parser.isSet(quiet);
    options.hostile = parser.isSet(hostile);
    options.extraHistory = historyCount;
    options.floodMs = floodSeconds * 1000;

    // The constructor already tries to listen, so the outcome can be read at once, before the
    // event loop runs. A port in use shows up here.
    talvo::dev::DevService service(options);
    if (!service.isListening()) {
        err << "talvo-devservice: cannot listen on 127.0.0.1:" << portNumber << ": " << service.errorString()
            << Qt::endl;
        return 1;
    }
    // The address goes to stdout and errors to stderr. Qt::endl flushes, so a script that waits
    // for this text through a pipe gets it while the service runs.
    QTextStream(stdout) << "Talvo development service on " << service.origin().toString() << '\n'
                        << "Build the app with -DTALVO_API_ORIGIN=" << service.origin().toString()
                        << " and sign in with Apple: the page hands back a one-time token at once." << Qt::endl;
    // service is declared after app and so is destroyed before it, as QObjects should be.
    return app.exec();
}
