#include "quitonsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace talvo {

namespace {

// The pipe's write end, for the handler (which may touch nothing else).
volatile sig_atomic_t writeFd = -1;

void onSignal(int signal)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit that has not been read yet.
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    writeFd = fds[1];
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal of the kind takes its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < caught.size(); ++i) {
        ::sigaction(caught[i], nullptr, &m_previous[i]);
        if (m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_handled[i] = ::sigaction(caught[i], &action, nullptr) == 0;
    }
}

QuitOnSignals::~QuitOnSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < caught.size(); ++i) {
        if (m_handled[i])
            ::sigaction(caught[i], &m_previous[i], nullptr);
    }
    ::close(writeFd);
    writeFd = -1;
    delete m_notifier;
    ::close(m_readFd);
}

void QuitOnSignals::readPipe()
{
    std::array<char, 16> bytes{};
    bool caughtOne = false;
    while (::read(m_readFd, bytes.data(), bytes.size()) > 0)
        caughtOne = true;
    if (caughtOne)
        QCoreApplication::quit();
}

} // namespace talvo
