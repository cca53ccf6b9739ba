import QtQuick
import Talvo.Pages
import Talvo.App

// The settings section of the shell.
SettingsView {
    objectName: "settingsPage"

    required property ShellController controller

    model: controller.settings
}
