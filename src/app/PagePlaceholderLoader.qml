import QtQuick
import Talvo.Design

// A section's page built from `source` with its model (and `extra`
// properties); a placeholder while the build has no such page or model.
Item {
    id: root

    property string source
    property QtObject model: null
    property var extra: ({})
    property string icon
    property string title
    readonly property alias page: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: {
            if (root.model === null)
                return
            const properties = Object.assign({ "model": root.model }, root.extra)
            setSource(root.source, properties)
        }
    }

    Placeholder {
        objectName: "placeholder"
        anchors.fill: parent
        visible: loader.status !== Loader.Ready
        icon: root.icon
        title: root.title
    }
}
