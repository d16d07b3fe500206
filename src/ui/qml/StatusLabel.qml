import QtQuick

// A status line: a coloured symbol by kind, then the text.
Row {
    id: label

    enum Kind { Ok, Warning, Error, Info }
    property int kind: StatusLabel.Info
    property string text
    // Wraps the text to keep the whole label within this width (0: one line).
    property real maximumWidth: 0

    readonly property string symbolName: ["checkmark.circle.fill", "exclamationmark.triangle.fill",
                                          "xmark.octagon.fill", "info.circle.fill"][kind]
    readonly property color symbolColor: [Theme.green, Theme.orange, Theme.tint, Theme.secondary][kind]

    spacing: 8

    SymbolIcon {
        name: label.symbolName
        color: label.symbolColor
        size: Theme.subheadline + 3
    }
    Text {
        objectName: "statusLabelText"
        width: label.maximumWidth > 0 ? Math.min(implicitWidth, label.maximumWidth - label.spacing - 24) : implicitWidth
        text: label.text
        color: "white"
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.subheadline
    }
}
