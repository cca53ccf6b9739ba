import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Talvo.Design
import Talvo.Pages

// The Plugins section: a search field over the catalogue, grouped into
// "Connected", "Popular" and "All", two columns each. A click opens the
// plugin's page on the service's website. Loads when shown and each time the
// window becomes active; "Try again" while no list has ever loaded.
Item {
    id: root

    property PluginsModel model

    // One plugin: its logo, title, summary and a connect-or-manage mark.
    component PluginRow: T.AbstractButton {
        id: row

        required property string pluginId
        required property string slug
        required property string title
        required property string summary
        required property url iconUrl
        required property string bundledIcon
        required property bool isConnected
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

    // One section: its label, then its plugins in two columns.
    component PluginSection: Column {
        id: section

        property string key
        property string title
        property PluginRowsModel rows
        property PluginsPage page

        objectName: "pluginSection_" + key
        visible: rows !== null && rows.count > 0
        spacing: 16

        SectionLabel {
            objectName: "sectionLabel_" + section.key
            text: section.title
        }

        Grid {
            id: grid
            objectName: "pluginGrid_" + section.key
            width: section.width
            columns: 2
            columnSpacing: 32
            rowSpacing: 8

            Repeater {
                model: section.rows

                PluginRow {
                    width: (grid.width - grid.columnSpacing) / 2
                    page: section.page
                }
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

    PageColumn {
        objectName: "pluginsColumn"
        anchors.fill: parent
        maxWidth: 880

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

        PluginSection {
            key: "connected"
            width: parent.width
            title: qsTr("Connected")
            page: helper
            rows: helper.connectedRows
            visible: helper.state === "sections" && rows.count > 0
        }

        PluginSection {
            key: "popular"
            width: parent.width
            title: qsTr("Popular")
            page: helper
            rows: helper.popularRows
            visible: helper.state === "sections" && rows.count > 0
        }

        PluginSection {
            key: "all"
            width: parent.width
            title: qsTr("All")
            page: helper
            rows: helper.allRows
            visible: helper.state === "sections" && rows.count > 0
        }
    }
}
