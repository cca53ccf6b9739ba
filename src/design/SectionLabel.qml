import QtQuick
import Talvo.Design

// A small grey heading above a section, with 16 of space above it only.
TalvoText {
    objectName: "sectionLabel"
    topPadding: 16
    style: Theme.caption
    color: Theme.inkSecondary
}
