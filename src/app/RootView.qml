import QtQuick
import Talvo.Design
import Talvo.Client
import Talvo.App

// The window's content: a spinner while the session restores, then the
// sign-in screen, the finish-sign-up screen or the shell by session phase.
// It starts the restore when it is first shown.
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

    Component.onCompleted: {
        if (session)
            session.startRestore()
    }

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        sourceComponent: root.screen === "signIn" ? signIn
                       : root.screen === "finishSignup" ? finishSignup
                       : root.screen === "shell" ? shell : restoring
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

    Component {
        id: signIn
        SignInView {
            session: root.session
        }
    }

    Component {
        id: finishSignup
        FinishSignupView {
            session: root.session
        }
    }

    Component {
        id: shell
        AppShell {
            session: root.session
            navigation: root.navigation
            updater: root.updater
        }
    }
}
