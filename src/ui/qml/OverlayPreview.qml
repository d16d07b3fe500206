import QtQuick
import Quedra.Ui

// The text the recording prints on the video, as it would read now.
Rectangle {
    id: preview

    property date now: new Date()
    readonly property var latest: Location.latest

    visible: Settings.showTimestamp || Settings.showCoordinates
    implicitWidth: lines.implicitWidth + 16
    implicitHeight: lines.implicitHeight + 16
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.5)

    Timer {
        interval: 1000
        repeat: true
        running: preview.visible
        onTriggered: preview.now = new Date()
    }

    Column {
        id: lines
        anchors.centerIn: parent
        Text {
            objectName: "overlayTimestamp"
            visible: Settings.showTimestamp
            text: Texts.isoTimestampString(preview.now)
            color: "white"
            font.family: Theme.monospace
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "overlayCoordinates"
            visible: Settings.showCoordinates
            text: preview.latest ? Texts.coordinateText(preview.latest.latitude, preview.latest.longitude)
                                 : "Ubicación no disponible"
            color: "white"
            font.family: Theme.monospace
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
