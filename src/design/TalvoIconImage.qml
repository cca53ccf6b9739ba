import QtQuick
import Talvo.Design

// One icon of the set, drawn at the screen's pixel density in one colour:
//   TalvoIconImage { icon: "chevron-right"; color: Theme.inkSecondary; size: 16 }
// `icon` is the raw value; an unknown one draws nothing. `filled` asks for the
// filled image (a line-only icon keeps its line image).
Image {
    id: root

    property string icon
    property color color: Theme.ink
    property real size: 20
    property bool filled: false

    width: size
    height: size
    sourceSize.width: Math.ceil(size * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(size * Screen.devicePixelRatio)
    source: TalvoIcons.source(icon, color, filled)
    fillMode: Image.PreserveAspectFit
    smooth: true
}
