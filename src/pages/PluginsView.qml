import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Talvo.Design
import Talvo.Pages

// The Plugins section: a search field over the catalogue, grouped into
// "Connected", "Popular" and "All", two columns each, in one list that makes
// its rows as they come into view. A click opens the
// plugin's page on the service's website. Loads when shown and each time the
// window becomes active; "Try again" while no list has ever loaded.
Item {
    id: root

    property PluginsModel model

    // One plugin: its logo, title, summary and a connect-or-manage mark.
    component PluginRow: T.AbstractButton {
        id: row

        // The plugin, as PluginGridModel hands it out.
        property var cell: ({})
        readonly property string pluginId: cell.pluginId || ""
        readonly property string slug: cell.slug || ""
        readonly property string title: cell.title || ""
        readonly property string summary: cell.summary || ""
        readonly property url iconUrl: cell.iconUrl || ""
        readonly property string bundledIcon: cell.bundledIcon || ""
        readonly property bool isConnected: cell.isConnected === true
        property PluginsPage page
        readonly property string helpText: page ? page.helpText(title, isConnected) : ""

        objectName: "pluginRow_" + pluginId
        hoverEnabled: true
        padding: 8
        implicitHeight: content.implicitHeight + 16
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: helpText

        ToolTip.visible: hovered
        ToolTip.text: helpText
        ToolTip.delay: 500

        onClicked: if (page) page.openPluginPage(slug)

        background: Rectangle {
            objectName: "pluginRowHighlight"
            radius: 12
            color: row.hovered ? Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.6) : "transparent"
        }

        contentItem: Item {
            id: content
            implicitHeight: Math.max(logo.height, texts.implicitHeight)

            LogoTile {
                id: logo
                objectName: "pluginLogo"
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 44
                size: 44
                url: row.iconUrl
                bundled: row.bundledIcon
            }

            Column {
                id: texts
                anchors.left: logo.right
                anchors.leftMargin: 12
                anchors.right: mark.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                TalvoText {
                    objectName: "pluginTitle"
                    width: parent.width
                    text: row.title
                    style: Theme.calloutStrong
                    color: Theme.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TalvoText {
                    objectName: "pluginSummary"
                    width: parent.width
                    text: row.summary
                    style: Theme.caption
                    color: Theme.inkSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            TalvoIconImage {
                id: mark
                objectName: "pluginMark"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: row.isConnected ? "check" : "add"
                size: 18
                color: row.isConnected ? Theme.inkSecondary : Theme.ink
            }
        }
    }

    PluginsPage {
        id: helper
        objectName: "pluginsPage"
        model: root.model
        api: Environment.api
        window: root.Window.window
    }

    Component.onCompleted: helper.appear()
    onVisibleChanged: visible ? helper.appear() : helper.disappear()

    // The page is one list: the header, the search and the page's state
    // above, then the sections, two plugins a row; rows are made as they
    // scroll into view.
    ListView {
        id: list
        objectName: "pluginsColumn"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Empty unless the page shows its sections.
        model: helper.gridRows
        spacing: 8
        cacheBuffer: 400
        // No row is current: a current row would take the focus from the
        // search field.
        currentIndex: -1
        // A page at its top stays there when the texts above the rows come
        // or go: the list would keep its position and cut the header off.
        property bool atTop: true
        onContentYChanged: atTop = contentY - originY < 1
        onOriginYChanged: if (atTop) contentY = originY
        // The page's column: at most 880 wide, centred, 32 from the sides.
        readonly property real columnWidth: Math.max(0, Math.min(880, width - 64))
        readonly property real columnX: Math.round((width - columnWidth) / 2)
        readonly property real cellWidth: (columnWidth - 32) / 2

        ScrollBar.vertical: ScrollBar {
            objectName: "pageScrollBar"
            visible: list.contentHeight > list.height
            policy: ScrollBar.AlwaysOn
        }

        header: Column {
            objectName: "pageColumn"
            x: list.columnX
            width: list.columnWidth
            spacing: 16
            bottomPadding: 16

            PageHeader {
                width: parent.width
                title: qsTr("Plugins")
            }

            SearchField {
                objectName: "pluginsSearch"
                width: parent.width
                prompt: qsTr("Search plugins")
                onEdited: (text) => helper.search = text
            }

            SkeletonRows {
                objectName: "pluginsSkeleton"
                visible: helper.state === "skeleton"
                count: 4
            }

            EmptyState {
                objectName: "pluginsError"
                width: parent.width
                visible: helper.state === "error"
                icon: "warning"
                title: qsTr("Plugins didn't load")
                message: helper.errorText
                actionTitle: qsTr("Try again")
                action: () => helper.retry()
            }

            EmptyState {
                objectName: "pluginsNoMatch"
                width: parent.width
                visible: helper.state === "noMatch"
                icon: "search"
                title: helper.noMatchTitle
            }
        }

        section.property: "section"
        section.delegate: Item {
            id: sectionHead
            required property string section
            readonly property bool first: section === list.firstSection
            objectName: "pluginSection_" + section
            x: list.columnX
            width: list.columnWidth
            // 16 between a grid and the next label (the list's spacing gives 8).
            height: (first ? 0 : 8) + label.implicitHeight + 16

            SectionLabel {
                id: label
                objectName: "sectionLabel_" + sectionHead.section
                y: sectionHead.first ? 0 : 8
                text: sectionHead.section === "connected" ? qsTr("Connected")
                    : sectionHead.section === "popular" ? qsTr("Popular") : qsTr("All")
            }
        }
        // The section of the first row: its label follows the page's header.
        readonly property string firstSection: helper.gridRows.revision >= 0 && helper.gridRows.count > 0
                                               ? helper.gridRows.sectionAt(0) : ""

        delegate: Item {
            id: gridRow
            required property string section
            required property var first
            required property var second
            objectName: "pluginGridRow"
            x: list.columnX
            width: list.columnWidth
            height: Math.max(left.implicitHeight, right.visible ? right.implicitHeight : 0)

            PluginRow {
                id: left
                width: list.cellWidth
                page: helper
                cell: gridRow.first
            }
            PluginRow {
                id: right
                x: list.cellWidth + 32
                width: list.cellWidth
                visible: gridRow.second !== undefined && gridRow.second !== null
                page: helper
                cell: visible ? gridRow.second : ({})
            }
        }

        footer: Item {
            width: list.width
            height: 48
        }
    }
}
