import QtQuick
import Talvo.Design
import Talvo.Client

// Signed in with an unfinished sign-up: asks for the phone number on the
// service's website, checks again, or signs out. Its buttons are never
// disabled.
Rectangle {
    id: root
    objectName: "finishSignupView"

    property SessionStore session

    readonly property string host: session && session.api ? session.api.originHost : ""
    readonly property url onboardingUrl: session && session.api ? session.api.pageUrl("/onboarding") : ""

    color: Theme.canvas

    Column {
        objectName: "finishSignupStack"
        anchors.centerIn: parent
        spacing: 24

        TalvoLockup {
            objectName: "finishSignupLockup"
            height: 28
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            TalvoText {
                objectName: "finishSignupTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                style: Theme.largeTitle
                color: Theme.ink
                text: qsTr("Finish setting up")
            }
            TalvoText {
                objectName: "finishSignupMessage"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 480)
                style: Theme.callout
                color: Theme.inkSecondary
                wrapMode: Text.Wrap
                text: qsTr("Add your phone number on %1, then come back here.").arg(root.host)
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            spacing: 12
            TalvoButton {
                objectName: "openOnboardingButton"
                kind: "primary"
                fillsWidth: true
                text: qsTr("Open %1").arg(root.host)
                onClicked: {
                    if (String(root.onboardingUrl) !== "")
                        Qt.openUrlExternally(root.onboardingUrl)
                }
            }
            TalvoButton {
                objectName: "finishedButton"
                kind: "secondary"
                fillsWidth: true
                text: qsTr("I've finished")
                onClicked: root.session.startRefresh()
            }
            TalvoButton {
                objectName: "signOutButton"
                kind: "quiet"
                fillsWidth: true
                text: qsTr("Sign out")
                onClicked: root.session.startSignOut()
            }
        }
    }
}
