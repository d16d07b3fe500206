import QtQuick
import QtQuick.Controls
import Quedra.Ui

// One incident in the list: when it started (with "EN CURSO" while it is being recorded), its length,
// blocks and size, and how many of its blocks are in Google Drive.
Column {
    id: row

    // A row of Incidents.rows.
    property var incident: ({})
    readonly property bool isActive: incident.isActive === true

    spacing: 4
    topPadding: 4
    bottomPadding: 4

    Row {
        spacing: 8
        Label {
            objectName: "incidentTitle"
            text: row.incident.title || ""
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "activeBadge"
            visible: row.isActive
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 12
            height: badgeText.implicitHeight + 4
            radius: height / 2
            color: Theme.tint
            Label {
                id: badgeText
                anchors.centerIn: parent
                text: "EN CURSO"
                color: "white"
                font.pixelSize: Theme.caption2
                font.weight: Font.Bold
            }
        }
    }
    Label {
        objectName: "incidentSummary"
        text: row.incident.summary || ""
        color: Theme.secondary
        font.pixelSize: Theme.subheadline
    }
    Row {
        spacing: 6
        SymbolIcon {
            objectName: "driveSymbol"
            name: row.incident.allInDrive ? "checkmark.icloud" : "icloud.and.arrow.up"
            color: row.incident.allInDrive ? Theme.green : Theme.orange
            size: Theme.caption + 4
        }
        Label {
            objectName: "driveText"
            text: row.incident.driveText || ""
            color: "white"
            font.pixelSize: Theme.caption
        }
    }
}
