import QtQuick
import QtQuick.Controls

// A screen presented over the current one, sliding up from the bottom; closing it by the outside
// tap or Escape emits closed(). The screen exists only while the sheet is up.
Popup {
    id: sheet

    property bool shown: false
    property Component screen

    parent: Overlay.overlay
    width: parent ? parent.width : 0
    height: parent ? parent.height - 24 : 0
    y: 24
    padding: 0
    modal: true
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    background: Rectangle {
        color: "#1c1c1e"
        radius: 12
    }
    contentItem: Loader {
        objectName: "sheetContent"
        active: sheet.visible
        sourceComponent: sheet.screen
    }
    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 800; to: 24; duration: 250; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.parent ? sheet.parent.height : 800; duration: 200; easing.type: Easing.InCubic }
    }
}
