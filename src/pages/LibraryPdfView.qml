import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Pages

// The pages of a PDF one under the other, each fitted to the width (a page
// of a shape beyond 20 times as tall as wide, or as wide as tall, fitted
// into a frame of that shape), drawn as they scroll into view (off the
// window's thread). Read-only: nothing in
// the document is followed or run (its links included). `failed` when the
// document cannot be read. The list takes the keyboard's focus (again when
// clicked); the preview's window moves it with the keys.
Item {
    id: root

    property url source
    readonly property bool failed: pdfDocument.failed
    readonly property int pageCount: pdfDocument.pageCount
    readonly property alias pageList: pages

    PdfPages {
        id: pdfDocument
        source: root.source
    }

    // The pages stand on a tinted ground, as paper on a desk.
    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ListView {
        id: pages
        objectName: "pdfPages"
        anchors.fill: parent
        model: root.pageCount
        spacing: 12
        topMargin: 16
        bottomMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        focus: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        TapHandler {
            onTapped: pages.forceActiveFocus()
        }

        delegate: Item {
            id: cell
            required property int index
            readonly property real pageWidth: Math.max(0, pages.width - 48)
            readonly property size frame: pdfDocument.pageFrame(index, pageWidth)
            readonly property size shown: pdfDocument.pageShownSize(index, pageWidth)

            width: pages.width
            height: Math.round(frame.height)

            Rectangle {
                objectName: "pdfPage"
                width: Math.max(1, Math.round(cell.shown.width))
                height: Math.max(1, Math.round(cell.shown.height))
                x: 24 + Math.round((cell.pageWidth - width) / 2)
                y: Math.round((cell.height - height) / 2)
                color: "white"
                border.width: 1
                border.color: Theme.hairline

                PdfPage {
                    objectName: "pdfPageImage"
                    anchors.fill: parent
                    anchors.margins: 1
                    document: pdfDocument
                    page: cell.index
                }
            }
        }
    }
}
