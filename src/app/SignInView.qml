import QtQuick
import Talvo.Design
import Talvo.Client
import Talvo.App

// The signed-out screen: Apple and Google sign-in, the session's error text,
// and the links to the service's terms and privacy pages.
Rectangle {
    id: root
    objectName: "signInView"

    property SessionStore session

    readonly property string host: session && session.api ? session.api.originHost : ""
    readonly property url termsUrl: session && session.api ? session.api.pageUrl("/terms") : ""
    readonly property url privacyUrl: session && session.api ? session.api.pageUrl("/privacy") : ""
    // A browser sign-in waits for the page to call back.
    readonly property bool waitingInBrowser: session !== null && session.webAuthSession !== null
                                             && session.webAuthSession.isWaiting

    color: Theme.canvas

    Column {
        id: main
        objectName: "signInMain"
        anchors.horizontalCenter: parent.horizontalCenter
        // The header and the buttons centred, with equal room above and
        // below (the footer takes its height and the margin under it from
        // the bottom); a line that comes under the buttons (the browser wait,
        // an error) grows the column downwards and never moves them.
        y: Math.round((parent.height - footer.height - footer.anchors.bottomMargin
                       - header.height - spacing - buttons.height) / 2)
        spacing: 32

        Column {
            id: header
            objectName: "signInHeader"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16

            TalvoLockup {
                objectName: "signInLockup"
                height: 32
                anchors.horizontalCenter: parent.horizontalCenter
            }
            TalvoText {
                objectName: "signInTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                style: Theme.largeTitle
                color: Theme.ink
                text: qsTr("Save money and time.")
            }
            TalvoText {
                objectName: "signInSubtitle"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 480)
                style: Theme.callout
                color: Theme.inkSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Sign in with the account you use on %1 or in the app.").arg(root.host)
            }
        }

        Column {
            id: buttons
            objectName: "signInButtons"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            spacing: 12
            enabled: !(root.session && root.session.isWorking)

            TalvoButton {
                id: apple
                objectName: "appleButton"
                kind: "primary"
                fillsWidth: true
                text: qsTr("Continue with Apple")
                contentItem: Item {
                    implicitWidth: appleRow.implicitWidth
                    implicitHeight: appleRow.implicitHeight
                    Row {
                        id: appleRow
                        anchors.centerIn: parent
                        spacing: 8
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 17
                            height: 17
                            sourceSize.width: 34
                            sourceSize.height: 34
                            fillMode: Image.PreserveAspectFit
                            source: TalvoIcons.assetSource("AppleLogo", apple.labelColor)
                        }
                        TalvoText {
                            anchors.verticalCenter: parent.verticalCenter
                            style: Theme.label
                            color: apple.labelColor
                            text: apple.text
                        }
                    }
                }
                onClicked: root.session.startAppleSignIn()
            }

            TalvoButton {
                id: google
                objectName: "googleButton"
                kind: "secondary"
                fillsWidth: true
                text: qsTr("Continue with Google")
                contentItem: Item {
                    implicitWidth: googleRow.implicitWidth
                    implicitHeight: googleRow.implicitHeight
                    Row {
                        id: googleRow
                        anchors.centerIn: parent
                        spacing: 8
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            sourceSize.width: 40
                            sourceSize.height: 40
                            fillMode: Image.PreserveAspectFit
                            source: "qrc:/Talvo/Design/icons/logos/GoogleG.svg"
                        }
                        TalvoText {
                            anchors.verticalCenter: parent.verticalCenter
                            style: Theme.label
                            color: google.labelColor
                            text: google.text
                        }
                    }
                }
                onClicked: root.session.startGoogleSignIn()
            }
        }

        Column {
            objectName: "signInWaiting"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.waitingInBrowser
            spacing: 12

            TalvoText {
                objectName: "signInWaitingText"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 320)
                style: Theme.callout
                color: Theme.inkSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Continue in your browser to finish signing in.")
            }
            TalvoButton {
                objectName: "cancelSignInButton"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "quiet"
                compact: true
                text: qsTr("Cancel")
                onClicked: root.session.cancelSignIn()
            }
        }

        TalvoText {
            objectName: "signInError"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.session !== null && root.session.hasError
            width: Math.min(implicitWidth, 320)
            style: Theme.callout
            color: Theme.danger
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.session ? root.session.errorMessage : ""
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.waitingInBrowser
        onActivated: root.session.cancelSignIn()
    }

    Row {
        id: footer
        objectName: "signInFooter"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        spacing: 16

        LinkText {
            objectName: "termsLink"
            text: qsTr("Terms")
            url: root.termsUrl
        }
        LinkText {
            objectName: "privacyLink"
            text: qsTr("Privacy")
            url: root.privacyUrl
        }
    }
}
