pragma Singleton
import QtQuick

// Colours and sizes every screen shares.
QtObject {
    readonly property color tint: "#ff3b30"
    readonly property color green: "#34c759"
    readonly property color orange: "#ff9500"
    readonly property color blue: "#0a84ff"
    readonly property color secondary: "#8e8e93"
    readonly property color material: Qt.rgba(0.17, 0.17, 0.18, 0.72)
    readonly property string monospace: "DejaVu Sans Mono"
    readonly property int headline: 17
    readonly property int subheadline: 15
    readonly property int callout: 16
    readonly property int caption: 12
    readonly property int caption2: 11
}
