import QtQuick
import Talvo.Design

// The product's lockup: the face glyph beside the word "Talvo", in ink, drawn
// at the item's height (width follows):  TalvoLockup { height: 20 }
Item {
    id: root

    property color color: Theme.ink

    implicitHeight: 24
    implicitWidth: word.x + word.implicitWidth
    width: implicitWidth
    Accessible.role: Accessible.Graphic
    Accessible.name: "Talvo"

    Image {
        id: glyph
        objectName: "lockupGlyph"
        width: root.height
        height: root.height
        sourceSize.width: Math.ceil(root.height * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(root.height * Screen.devicePixelRatio)
        source: TalvoIcons.assetSource("Face", root.color)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    Text {
        id: word
        objectName: "lockupWord"
        x: glyph.width + Math.round(root.height * 0.12)
        anchors.verticalCenter: parent.verticalCenter
        text: "Talvo"
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.weight: Font.Medium
        font.pixelSize: Math.max(1, Math.round(root.height * 0.78))
        font.letterSpacing: -0.02 * Math.round(root.height * 0.78)
        color: root.color
    }
}
