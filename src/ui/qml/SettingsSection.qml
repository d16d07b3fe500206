import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// A titled group of the settings form, with an optional explanation below it.
ColumnLayout {
    id: section
    property string title
    property string footer
    default property alias rows: body.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        text: section.title.toUpperCase()
        color: Theme.secondary
        font.pixelSize: Theme.caption + 1
        Layout.leftMargin: 16
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 24
        radius: 10
        color: "#1c1c1e"
        ColumnLayout {
            id: body
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 12
        }
    }
    Label {
        visible: section.footer !== ""
        text: section.footer
        color: Theme.secondary
        font.pixelSize: Theme.caption + 1
        wrapMode: Text.Wrap
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.fillWidth: true
    }
}
