#pragma once

#include <QObject>
#include <array>
#include <csignal>

class QSocketNotifier;

namespace talvo {

// Turns SIGTERM (logout, shutdown, kill), SIGINT (Ctrl+C) and SIGHUP (a
// closed terminal) into QCoreApplication::quit(), so that a quit by signal
// does the work of any quit: aboutToQuit's handlers (a ready update switched
// in, the keyring's last writes, the preview copies removed) and the
// destructors of main(). The handler only writes the signal's number into a
// pipe that the event loop watches; a second signal of the same kind ends the
// process at once, should the quit the first one asked for hang.
//
// A signal that was ignored when the app started stays ignored: `nohup
// talvo` keeps running when its terminal closes, and a background job of a
// shell keeps running on the terminal's Ctrl+C.
//
// One instance at a time, made on the main thread after the application
// object; it puts back the actions it replaced when it goes.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

    // Whether the signals are caught (false when the pipe could not be made).
    bool isActive() const { return m_notifier != nullptr; }

private:
    void readPipe();

    static constexpr std::array caught{SIGTERM, SIGINT, SIGHUP};
    QSocketNotifier *m_notifier = nullptr;
    int m_readFd = -1;
    std::array<struct sigaction, caught.size()> m_previous{};
    // Which of `caught` have our handler (the others were ignored).
    std::array<bool, caught.size()> m_handled{};
};

} // namespace talvo
