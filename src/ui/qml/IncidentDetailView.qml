import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// One incident: when it started and ended, its length and size, the full video, its Drive folder and
// every block with its upload state. Read again whenever the incidents or the uploads change.
Item {
    id: view
    objectName: "incidentDetailView"

    property string incidentID
    // "Ver video completo" asks for the player over the whole screen.
    signal playRequested(string incidentID)

    readonly property var info: { Incidents.revision; return Incidents.detail(view.incidentID) }

    Column {
        objectName: "incidentGone"
        visible: !view.info.exists
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "trash"; size: 44; color: Theme.secondary }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Incidencia eliminada"
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
    }

    Flickable {
        id: form
        visible: view.info.exists === true
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 24
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 8
            width: form.width - 32
            spacing: 10

            component InfoRow: RowLayout {
                property alias label: name.text
                property alias value: value.text
                Layout.fillWidth: true
                Label { id: name; color: "white"; font.pixelSize: Theme.callout }
                Item { Layout.fillWidth: true }
                Label { id: value; objectName: "value"; color: Theme.secondary; font.pixelSize: Theme.callout }
            }

            InfoRow { objectName: "startRow"; label: "Inicio"; value: view.info.startText || "" }
            InfoRow {
                objectName: "endRow"
                visible: (view.info.endText || "") !== ""
                label: "Fin"
                value: view.info.endText || ""
            }
            InfoRow { objectName: "durationRow"; label: "Duración"; value: view.info.durationText || "" }
            InfoRow { objectName: "sizeRow"; label: "Tamaño"; value: view.info.sizeText || "" }

            Button {
                objectName: "playButton"
                flat: true
                background: Item {}
                contentItem: Row {
                    spacing: 8
                    SymbolIcon { name: "play.rectangle.fill"; color: Theme.tint }
                    Label { text: "Ver video completo"; color: Theme.tint; font.pixelSize: Theme.callout }
                }
                onClicked: view.playRequested(view.incidentID)
            }
            Button {
                objectName: "driveFolderLink"
                visible: (view.info.folderUrl || "") !== ""
                flat: true
                background: Item {}
                contentItem: Row {
                    spacing: 8
                    SymbolIcon { name: "folder"; color: Theme.tint }
                    Label { text: "Abrir carpeta en Google Drive"; color: Theme.tint; font.pixelSize: Theme.callout }
                }
                onClicked: Incidents.openDriveFolder(view.incidentID)
            }

            Label {
                Layout.topMargin: 12
                objectName: "chunksHeader"
                text: "Bloques de 1 minuto"
                font.capitalization: Font.AllUppercase
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
            Repeater {
                objectName: "chunkRows"
                model: view.info.chunks || []
                delegate: ChunkRow {
                    objectName: "chunkRow_" + modelData.index
                    Layout.preferredWidth: content.width
                    chunk: modelData
                }
            }
        }
    }
}
