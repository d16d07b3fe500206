import QtQuick
import QtQuick.Controls
import Quedra.Ui

// The help card that explains the four-corner gesture with an animated drawing and the corners in
// order. It covers whatever lies below it and takes every tap, so none reaches the view underneath.
// `use` picks the texts of the place it is shown in; hasCancel shows the close button, which emits
// cancel(); "Entendido" emits dismiss().
Rectangle {
    id: card

    enum Use { LockScreen, StartRecording, SettingsPreview }

    property int use: GestureTutorialView.LockScreen
    property string headline: use === GestureTutorialView.StartRecording ? "Iniciar grabación" : "Grabando"
    property string intro: use === GestureTutorialView.StartRecording
        ? "Al tocar Entendido empieza la grabación y la pantalla se verá apagada. Para volver a la app toca las 4 esquinas en este orden:"
        : "La pantalla se verá apagada. Para volver a la app toca las 4 esquinas en este orden:"
    property bool hasCancel: use === GestureTutorialView.StartRecording
    // The animation clock (ms since the epoch); a card that appears again starts over at the first tap.
    property double startDate: Date.now()

    signal cancel()
    signal dismiss()

    color: Qt.rgba(0, 0, 0, 0.94)

    Accessible.role: Accessible.Grouping
    Accessible.name: "Para desbloquear toca las esquinas: abajo a la izquierda, arriba a la izquierda, arriba a la derecha y abajo a la derecha."

    onVisibleChanged: if (visible) startDate = Date.now()

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    // Scrolls only in a window too short for the card.
    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 2 * 24)
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: parent.width
            y: (parent.height - implicitHeight) / 2
            spacing: 22

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6

                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "record.circle"
                    size: Theme.headline + 3
                    color: Theme.tint
                }
                Text {
                    objectName: "headline"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.headline
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    color: Theme.tint
                }
            }

            Text {
                objectName: "intro"
                width: parent.width
                leftPadding: 24
                rightPadding: 24
                text: card.intro
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.callout
                color: "white"
            }

            PhoneGestureDiagram {
                id: diagram
                objectName: "diagram"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 170
                height: 320
                accentColor: Theme.tint
            }

            Column {
                objectName: "cornerList"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6

                Repeater {
                    model: diagram.cornerLabels

                    Row {
                        required property int index
                        required property string modelData
                        spacing: 10

                        Rectangle {
                            width: 22
                            height: 22
                            radius: 11
                            color: Theme.tint

                            Text {
                                anchors.centerIn: parent
                                text: index + 1
                                font.pixelSize: Theme.caption
                                font.bold: true
                                color: "white"
                            }
                        }
                        Text {
                            objectName: "cornerLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            font.pixelSize: Theme.subheadline
                            color: "white"
                        }
                    }
                }
            }

            PrimaryButtonStyle {
                objectName: "understood"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(220, parent.width - 48)
                text: "Entendido"
                onClicked: card.dismiss()
            }
        }
    }

    AbstractButton {
        id: close
        objectName: "cancel"
        visible: card.hasCancel
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.rightMargin: 8
        width: 44
        height: 44
        Accessible.name: "Cancelar"
        onClicked: card.cancel()

        contentItem: SymbolIcon {
            name: "xmark"
            size: Theme.headline + 5
            color: "white"
            opacity: close.down ? 0.6 : 1
        }
    }

    // Redraws the drawing on every frame while the card is on screen.
    FrameAnimation {
        running: card.visible
        onTriggered: diagram.time = (Date.now() - card.startDate) / 1000
    }
}
