// The circle with "QD". The whole circle is one button that asks the system to open the app's
// link; the app answers it with the unlock gesture help and then records.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.kde.plasma.core 2.0 as PlasmaCore

Item {
    id: view

    readonly property string link: "quedra://qd"
    // The letters keep the proportion of the phone's circular lock-screen slot: 26 points on a
    // circle of 76.
    readonly property real letterScale: 26 / 76

    Layout.minimumWidth: PlasmaCore.Units.iconSizes.small
    Layout.minimumHeight: PlasmaCore.Units.iconSizes.small
    Layout.preferredWidth: PlasmaCore.Units.iconSizes.huge
    Layout.preferredHeight: PlasmaCore.Units.iconSizes.huge

    function open() {
        Qt.openUrlExternally(link)
    }

    // No system font is both heavy and rounded; the packaged one is.
    FontLoader {
        id: rounded
        source: "../fonts/Quicksand-Bold.ttf"
    }

    Rectangle {
        id: circle

        anchors.centerIn: parent
        width: Math.min(view.width, view.height)
        height: width
        radius: width / 2
        // Translucent over whatever is behind it, in the text colour of the surrounding scheme,
        // like the lock screen's own accessory circles.
        color: Qt.rgba(PlasmaCore.ColorScope.textColor.r, PlasmaCore.ColorScope.textColor.g,
                       PlasmaCore.ColorScope.textColor.b, pressArea.pressed ? 0.32 : 0.18)
        border.width: activeFocus ? 2 : 0
        border.color: PlasmaCore.ColorScope.highlightColor

        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "Iniciar grabación de incidencia"
        Accessible.focusable: true
        Accessible.onPressAction: view.open()
        Keys.onReturnPressed: view.open()
        Keys.onEnterPressed: view.open()
        Keys.onSpacePressed: view.open()

        Text {
            anchors.centerIn: parent
            text: "QD"
            font.family: rounded.name
            font.weight: Font.Bold
            font.pixelSize: Math.max(1, circle.width * view.letterScale)
            color: PlasmaCore.ColorScope.textColor
            Accessible.ignored: true
        }

        MouseArea {
            id: pressArea
            anchors.fill: parent
            onClicked: view.open()
        }
    }
}
