import QtQuick
import Talvo.Design
import Talvo.Client
import Talvo.App

// The window's content: a spinner while the session restores, then the
// sign-in screen, the finish-sign-up screen or the shell by session phase.
// It starts the restore when it is first shown, unless the application has
// started it already (or it has decided before the window was made).
Rectangle {
    id: root

    property SessionStore session
    property AppNavigation navigation
    property AppUpdater updater

    readonly property int phase: session ? session.phase : SessionStore.Restoring
    readonly property string screen: phase === SessionStore.SignedOut ? "signIn"
                                   : phase === SessionStore.NeedsSignup ? "finishSignup"
                                   : phase === SessionStore.SignedIn ? "shell" : "restoring"

    color: Theme.canvas

    // Each screen is read and compiled when it first shows, so the window's
    // first frame waits only for the spinner; the shell's files are read on
    // the type loader's thread while a stored session is checked.
    readonly property var screenFiles: ({
        signIn: "SignInView.qml",
        finishSignup: "FinishSignupView.qml",
        shell: "AppShell.qml"
    })
    property var shellAhead: null
    // The screen the loader holds: a window made once the phase is known
    // sees it both as its first value and as a change, and builds it once.
    property string shown: ""

    function show() {
        if (root.shown === root.screen)
            return
        root.shown = root.screen
        if (root.screen === "restoring") {
            content.sourceComponent = restoring
            return
        }
        const properties = root.screen === "shell"
                         ? { session: root.session, navigation: root.navigation, updater: root.updater }
                         : { session: root.session }
        content.setSource(Qt.resolvedUrl(root.screenFiles[root.screen]), properties)
    }

    function readShellAhead() {
        if (root.shellAhead === null && root.screen !== "shell")
            root.shellAhead = Qt.createComponent(Qt.resolvedUrl(root.screenFiles.shell), Component.Asynchronous)
    }

    onScreenChanged: show()

    Component.onCompleted: {
        show()
        if (session && session.api && session.api.hasToken)
            readShellAhead()
        if (session && root.phase === SessionStore.Restoring)
            session.startRestore()
    }

    // A token (read from the keyring or just handed over by a sign-in) means
    // the shell comes next.
    Connections {
        target: root.session ? root.session.api : null
        function onHasTokenChanged() {
            if (root.session.api.hasToken)
                root.readShellAhead()
        }
    }

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
    }

    Component {
        id: restoring
        Rectangle {
            objectName: "restoringView"
            color: Theme.canvas
            Spinner {
                objectName: "restoringSpinner"
                anchors.centerIn: parent
                size: 24
                color: Theme.inkSecondary
            }
        }
    }
}
