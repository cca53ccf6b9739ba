import QtQuick
import Talvo.Pages
import Talvo.App

// The library section of the shell.
LibraryView {
    objectName: "libraryPage"

    required property ShellController controller

    model: controller.library
}
