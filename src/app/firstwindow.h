#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace talvo {

class SessionStore;

// Makes the run's window. Its file is compiled on the type loader's thread
// while the session restores (and the shell's too once a token is known);
// the window is made hidden as soon as the file is ready and shown once the
// session has decided where it opens: its first frame is then the sign-in
// screen, or the shell with the chat's transcript (and the tasks' strip and
// asks dock below it). A decision still missing
// `decisionWait` after the window is made is not waited for: the window
// shows the restoring state.
class FirstWindow : public QObject {
    Q_OBJECT

public:
    FirstWindow(QQmlEngine *engine, SessionStore *session, QObject *parent = nullptr);
    ~FirstWindow() override;

    // A decision needs the keyring's answer and, with a stored session, the
    // service's replies (user, sign-up state, chat and task list, sent
    // together): on a nearby service they come a few milliseconds after the
    // window's file is ready, or before. Longer than that, a window with the restoring state
    // says more than none at all, and one that does not show for 120 ms is
    // not yet felt as slow.
    static constexpr std::chrono::milliseconds decisionWait{120};
    void setDecisionWait(std::chrono::milliseconds wait) { m_wait = wait; }

    // Starts compiling `file` (a window); it is made with `properties`, from
    // the event loop, never before open() returns.
    void open(const QUrl &file, const QVariantMap &properties);
    // The window once made (owned here), or null.
    QQuickWindow *window() const;

    // The shell's file, compiled ahead when a token is known.
    static QUrl shellFile();

signals:
    // The window's file is ready; the window is made now.
    void compiled();
    // The window exists, hidden; it shows once the session has decided.
    void made(QQuickWindow *window);
    // The file has errors or is not a window.
    void failed();

private:
    void compileShellAhead();
    // The session has decided, and what its screen needs first is here.
    bool decided() const;
    void make();
    void showWhenReady();
    void show();
    void fail();

    QQmlEngine *m_engine;
    SessionStore *m_session;
    std::chrono::milliseconds m_wait = decisionWait;
    QVariantMap m_properties;
    std::unique_ptr<QQmlComponent> m_file;
    std::unique_ptr<QQmlComponent> m_shell;
    QTimer m_waitOver;
    std::unique_ptr<QObject> m_root;
    bool m_shown = false;
    bool m_failed = false;
};

} // namespace talvo
