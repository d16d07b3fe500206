import QtQuick
import QtQuick.Controls
import Quedra.Ui

// A borderless text button: in the tint ("default") or in the dimmed secondary style.
Button {
    id: button
    property bool secondary: false

    flat: true
    contentItem: Label {
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 17
        color: button.secondary ? Qt.rgba(1, 1, 1, 0.6) : Theme.tint
        opacity: button.down ? 0.6 : 1
    }
    background: Item {}
}
