import QtQuick
import QtQuick.Controls

// A symbol in a translucent circle with its label below.
AbstractButton {
    id: button

    property string systemName
    property string label

    text: label
    implicitWidth: Math.max(64, caption.implicitWidth)
    implicitHeight: 52 + 4 + caption.implicitHeight
    opacity: enabled ? (pressed ? 0.7 : 1) : 0.4

    background: Item {}
    contentItem: Item {
        Rectangle {
            id: circle
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: 26
            color: Theme.material
            SymbolIcon {
                anchors.centerIn: parent
                name: button.systemName
                size: 22
                font.weight: Font.DemiBold
            }
        }
        Text {
            id: caption
            anchors.top: circle.bottom
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.label
            color: "white"
            font.pixelSize: Theme.caption2
            font.weight: Font.DemiBold
        }
    }
}
