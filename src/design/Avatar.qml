import QtQuick
import Talvo.Design

// The user's round portrait: the capital initial of `name` ("T" when empty) on
// a canvas disc with a hairline ring, covered by the photo at `imageUrl` once
// it has loaded (http and https only).
Item {
    id: root

    property string name
    property url imageUrl
    property real size: 40

    readonly property string initial: Theme.initialLetter(name) || "T"
    readonly property bool photoShown: photo.ready

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.canvas
        border.width: 1
        border.color: Theme.hairline
    }

    Text {
        objectName: "avatarInitial"
        anchors.centerIn: parent
        text: root.initial
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Math.max(1, Math.round(root.size * 0.42))
        font.weight: Font.Medium
        color: Theme.ink
    }

    RemoteImage {
        id: photo
        objectName: "avatarPhoto"
        anchors.fill: parent
        radius: -1
        source: Theme.imageUrl(root.imageUrl)
    }
}
