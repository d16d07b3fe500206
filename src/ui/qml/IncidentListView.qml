import QtQuick
import QtQuick.Controls

// The incident list's place in its sheet; the incident screens fill it. openPlayer(id) shows the
// player of an incident, dismiss() closes the sheet.
Item {
    signal dismiss()
    signal openPlayer(string incidentID)

    Button {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        text: "Listo"
        onClicked: parent.dismiss()
    }
}
