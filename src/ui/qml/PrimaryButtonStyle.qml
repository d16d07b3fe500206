import QtQuick
import QtQuick.Controls

// The screens' main button: headline text in white on a rounded fill of `color`.
Button {
    id: button

    property color color: Theme.tint

    padding: 14
    opacity: enabled ? 1 : 0.4
    font.pixelSize: Theme.headline
    font.weight: Font.DemiBold

    background: Rectangle {
        radius: 12
        color: button.color
        opacity: button.pressed ? 0.7 : 1
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: button.pressed ? 0.7 : 1
    }
}
