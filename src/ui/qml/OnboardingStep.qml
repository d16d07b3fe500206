import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// The layout of one onboarding page: symbol, title, message, then the page's controls.
ColumnLayout {
    id: step
    property string symbol
    property alias title: titleLabel.text
    property alias message: messageLabel.text
    default property alias actions: actionColumn.data

    spacing: 22

    SymbolIcon {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 24
        Layout.preferredHeight: 80
        name: step.symbol
        size: 54
        color: Theme.tint
    }
    Label {
        id: titleLabel
        objectName: "stepTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: "white"
        font.pixelSize: 28
        font.bold: true
    }
    Label {
        id: messageLabel
        objectName: "stepMessage"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.85)
        font.pixelSize: 17
    }
    ColumnLayout {
        id: actionColumn
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 14
    }
}
