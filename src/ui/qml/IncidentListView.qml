import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// The incidents, newest first, and the detail of the one opened. Every row but the active incident's
// can be swiped away or deleted from its context menu (right click or press and hold). "Listo" emits
// dismiss(); the detail's full video emits openPlayer(id).
Rectangle {
    id: view
    objectName: "incidentListView"
    color: "black"

    signal dismiss()
    signal openPlayer(string incidentID)

    // The incident whose detail is shown; empty for the list.
    property string openedIncident: ""

    Item {
        id: header
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 52
        Label {
            objectName: "listTitle"
            anchors.centerIn: parent
            // Centred between the buttons on either side, never under them.
            width: parent.width - 2 * Math.max(view.openedIncident !== "" ? backButton.implicitWidth : 0,
                                               doneButton.implicitWidth) - 32
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: view.openedIncident === "" ? "Incidencias" : (detail.info.title || "")
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Button {
            id: backButton
            objectName: "backButton"
            visible: view.openedIncident !== ""
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Label { text: "‹ Incidencias"; color: Theme.tint; font.pixelSize: Theme.headline }
            onClicked: view.openedIncident = ""
        }
        Button {
            id: doneButton
            objectName: "doneButton"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Label { text: "Listo"; color: Theme.tint; font.pixelSize: Theme.headline; font.weight: Font.DemiBold }
            onClicked: view.dismiss()
        }
    }

    Column {
        objectName: "emptyIncidents"
        visible: view.openedIncident === "" && Incidents.rows.length === 0
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 8
        SymbolIcon { objectName: "emptySymbol"; anchors.horizontalCenter: parent.horizontalCenter; name: "film.stack"; size: 44; color: Theme.secondary }
        Label {
            objectName: "emptyTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sin incidencias"
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "emptyDescription"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Las grabaciones aparecerán aquí, divididas en bloques de 1 minuto."
            color: Theme.secondary
            font.pixelSize: Theme.subheadline
        }
    }

    ListView {
        id: list
        objectName: "incidentList"
        visible: view.openedIncident === "" && Incidents.rows.length > 0
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        clip: true
        model: Incidents.rows
        ScrollBar.vertical: ScrollBar {}

        delegate: SwipeDelegate {
            id: rowDelegate
            objectName: "incidentRow_" + modelData.id
            width: ListView.view.width
            readonly property bool deletable: !modelData.isActive
            swipe.enabled: deletable
            background: Rectangle { color: rowDelegate.down ? "#2c2c2e" : "#1c1c1e" }
            contentItem: IncidentRow { incident: modelData }
            onClicked: view.openedIncident = modelData.id

            swipe.right: Button {
                objectName: "swipeDeleteButton"
                height: rowDelegate.height
                anchors.right: parent.right
                background: Rectangle { color: Theme.tint }
                contentItem: Label { text: "Eliminar"; color: "white"; verticalAlignment: Text.AlignVCenter }
                onClicked: Incidents.deleteIncidents([modelData.id])
            }

            // The desktop's way to the same action.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: rowMenu.popup()
            }
            onPressAndHold: rowMenu.popup()
            Menu {
                id: rowMenu
                objectName: "incidentMenu"
                MenuItem {
                    objectName: "deleteMenuItem"
                    text: "Eliminar"
                    enabled: rowDelegate.deletable
                    onTriggered: Incidents.deleteIncidents([modelData.id])
                }
            }
        }
    }

    IncidentDetailView {
        id: detail
        visible: view.openedIncident !== ""
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        incidentID: view.openedIncident
        onPlayRequested: (incidentID) => view.openPlayer(incidentID)
    }
}
