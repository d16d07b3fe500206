import QtQuick
import QtQuick.Controls
import Quedra.Ui

// A question the app asks itself, over whatever the window shows. Its title is the question, so it
// wraps onto more lines rather than being cut short.
Dialog {
    id: dialog

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 320, 360)
    modal: true

    header: Label {
        objectName: "questionTitle"
        text: dialog.title
        wrapMode: Text.WordWrap
        color: "white"
        font.pixelSize: Theme.headline
        font.bold: true
        padding: 16
        bottomPadding: 4
    }
}
