import QtQuick
import Talvo.Pages
import Talvo.App

// The plugins section of the shell.
PluginsView {
    objectName: "pluginsPage"

    required property ShellController controller

    model: controller.plugins
}
