import QtQuick
import QtQuick.Controls

// The player's place for one incident; the incident screens fill it. dismiss() closes it.
Rectangle {
    property string incidentID
    signal dismiss()

    color: "black"

    Button {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        text: "Listo"
        onClicked: parent.dismiss()
    }
}
