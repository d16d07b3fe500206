import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// A form row that acts: its symbol and text in the tint, or in red when it destroys something.
Button {
    id: button
    property string symbol
    property bool destructive: false

    flat: true
    padding: 0
    Layout.fillWidth: true
    background: Item {}
    contentItem: RowLayout {
        spacing: 10
        SymbolIcon {
            visible: button.symbol !== ""
            name: button.symbol
            size: 20
            color: button.destructive ? Theme.tint : Theme.blue
            Layout.preferredWidth: 24
        }
        Label {
            text: button.text
            color: button.destructive ? Theme.tint : Theme.blue
            font.pixelSize: Theme.headline
            opacity: button.down ? 0.6 : 1
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
