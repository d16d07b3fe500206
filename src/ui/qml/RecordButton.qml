import QtQuick
import QtQuick.Controls

// The round record / pause control: a white ring around a red disc, with two bars when it pauses.
AbstractButton {
    id: button

    enum Mode { Record, Pause }
    property int mode: RecordButton.Record

    implicitWidth: 84
    implicitHeight: 84
    opacity: enabled ? (pressed ? 0.7 : 1) : 0.4
    Accessible.name: mode === RecordButton.Pause ? "Pausar" : "Grabar"

    background: Item {}
    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: "white"
            border.width: 5
        }
        Rectangle {
            anchors.centerIn: parent
            width: 66
            height: 66
            radius: 33
            color: Theme.tint
        }
        Row {
            objectName: "pauseBars"
            anchors.centerIn: parent
            spacing: 10
            visible: button.mode === RecordButton.Pause
            Repeater {
                model: 2
                Rectangle { width: 12; height: 32; radius: 3; color: "white" }
            }
        }
    }
}
