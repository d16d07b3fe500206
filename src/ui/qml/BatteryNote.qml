import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// The battery cost of a choice: the rating's symbol in its colour, its title and the note.
RowLayout {
    id: note
    // An entry of LocationOptionsModel: impactTitle, impactSymbol, impactColour, note.
    property var option: ({})
    readonly property color impactColor: ({ green: Theme.green, orange: Theme.orange, red: Theme.tint })[option.impactColour] || Theme.secondary

    Layout.fillWidth: true
    spacing: 10

    SymbolIcon {
        objectName: "batterySymbol"
        name: note.option.impactSymbol || ""
        color: note.impactColor
        size: 22
        Layout.alignment: Qt.AlignTop
    }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Label {
            objectName: "batteryTitle"
            text: note.option.impactTitle || ""
            color: "white"
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "batteryText"
            text: note.option.note || ""
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
