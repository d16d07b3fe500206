import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// One line of an illustrated list: a red symbol, then the text.
RowLayout {
    id: row
    property string symbol
    property alias text: label.text

    spacing: 12
    Layout.fillWidth: true

    SymbolIcon {
        Layout.preferredWidth: 26
        Layout.alignment: Qt.AlignTop
        name: row.symbol
        color: Theme.tint
        size: 18
    }
    Label {
        id: label
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: "white"
        font.pixelSize: 15
    }
}
