import QtQuick

// The app's window.
AppWindow {
    objectName: "mainWindow"

    RootView {
        anchors.fill: parent
    }
}
