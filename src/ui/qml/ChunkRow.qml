import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// One block of an incident: its number, start, length and size, and its upload state as a symbol, with
// the reason while it waits or failed.
RowLayout {
    id: row

    // A block of Incidents.detail(...).chunks.
    property var chunk: ({})
    readonly property string state: chunk.state || "notQueued"

    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            objectName: "chunkTitle"
            text: row.chunk.title || ""
            color: "white"
            font.pixelSize: Theme.subheadline
        }
        Label {
            objectName: "chunkSubtitle"
            text: row.chunk.subtitle || ""
            color: Theme.secondary
            font.pixelSize: Theme.caption
        }
        Label {
            objectName: "chunkMessage"
            visible: (row.state === "waiting" || row.state === "failed") && text !== ""
            Layout.fillWidth: true
            text: row.chunk.message || ""
            color: Theme.orange
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption2
        }
    }
    SymbolIcon {
        objectName: "chunkSymbol"
        name: ({ "failed": "exclamationmark.icloud", "uploading": "icloud.and.arrow.up",
                 "uploaded": "checkmark.icloud.fill" })[row.state] || "clock"
        color: ({ "failed": Theme.orange, "uploading": Theme.blue, "uploaded": Theme.green })[row.state] || Theme.secondary
        size: 20
    }
}
