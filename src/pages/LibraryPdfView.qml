import QtQuick
import QtQuick.Controls.Basic
import Talvo.Design
import Talvo.Pages

// The pages of a PDF one under the other, each fitted to the width, drawn
// as they scroll into view (off the window's thread). Read-only: nothing in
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
            readonly property size points: pdfDocument.pagePointSize(index)
            readonly property real pageWidth: Math.max(0, pages.width - 48)

            width: pages.width
            height: points.width > 0 ? Math.round(pageWidth * points.height / points.width) : pageWidth

            Rectangle {
                objectName: "pdfPage"
                x: 24
                width: cell.pageWidth
                height: cell.height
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
