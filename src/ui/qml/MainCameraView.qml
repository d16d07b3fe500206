import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import Quedra.Ui

// The main screen: the live picture of both cameras, the text the video will carry, the recorder
// controls by phase, the upload status, and the way to the incidents and the settings.
Item {
    id: view
    objectName: "mainCameraView"

    property bool showSettings: false
    property bool showIncidents: false
    property string playerIncident: ""
    property bool confirmFinish: false

    // Refreshed every second while an incident is open, for the running time.
    property date now: new Date()
    readonly property int phase: AppModel.phase
    readonly property bool authorized: AppModel.cameraAccess === CameraAccess.authorized

    Component.onCompleted: CameraScreen.startSessionIfReady()

    // 1. The back camera, full screen.
    VideoOutput {
        id: backPreview
        objectName: "backPreview"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        Component.onCompleted: CameraScreen.setPreviewSink(false, videoSink)
        Component.onDestruction: CameraScreen.setPreviewSink(false, null)
    }

    // 2. Why there is no picture, and what to do about it.
    Rectangle {
        id: accessCard
        objectName: "accessCard"

        // "request", "denied", "failed", or "" for no card.
        readonly property string kind: AppModel.cameraAccess === CameraAccess.notDetermined ? "request"
                                     : AppModel.cameraAccess === CameraAccess.denied ? "denied"
                                     : CameraScreen.failureMessage !== "" ? "failed" : ""
        property bool settingsUnavailable: false

        visible: kind !== ""
        anchors.centerIn: parent
        width: parent.width - 64
        height: cardColumn.implicitHeight + 48
        radius: 16
        color: Theme.material

        Column {
            id: cardColumn
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: accessCard.kind === "request" ? "video"
                    : accessCard.kind === "denied" ? "video.slash" : "exclamationmark.triangle"
                size: 36
            }
            Text {
                objectName: "accessCardText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: "white"
                font.pixelSize: Theme.callout
                text: accessCard.kind === "request" ? "Permite el acceso a la cámara y al micrófono para grabar."
                    : accessCard.kind === "denied" ? "La app no tiene acceso a la cámara."
                    : CameraScreen.failureMessage
            }
            Text {
                objectName: "accessCardHint"
                visible: accessCard.kind === "denied" && accessCard.settingsUnavailable
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.secondary
                font.pixelSize: Theme.subheadline
                text: System.manualHint
            }
            PrimaryButtonStyle {
                objectName: "accessCardButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: accessCard.kind === "request" ? "Permitir"
                    : accessCard.kind === "denied" ? "Abrir configuración del sistema" : "Reintentar"
                onClicked: {
                    if (accessCard.kind === "request")
                        CameraScreen.requestCaptureAccess()
                    else if (accessCard.kind === "denied")
                        accessCard.settingsUnavailable = !System.openPrivacySettings("camera")
                    else
                        CameraScreen.startSessionIfReady()
                }
            }
        }
    }

    // 3. The control column.
    Item {
        id: controls
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 8

        // a. What the video will print, and the front camera.
        OverlayPreview {
            id: overlayPreview
            objectName: "overlayPreview"
            anchors.top: parent.top
            anchors.topMargin: 8
            anchors.left: parent.left
        }

        Item {
            id: frontInset
            objectName: "frontInset"
            visible: AppModel.hasFrontCamera
            anchors.top: parent.top
            anchors.topMargin: 8
            anchors.right: parent.right
            width: 104
            height: 185

            Rectangle {
                // The shadow.
                x: 0
                y: 3
                width: parent.width
                height: parent.height
                radius: 14
                color: Qt.rgba(0, 0, 0, 0.4)
            }
            Item {
                anchors.fill: parent
                clip: true
                VideoOutput {
                    id: frontPreview
                    objectName: "frontPreview"
                    anchors.fill: parent
                    fillMode: VideoOutput.PreserveAspectCrop
                    Component.onCompleted: CameraScreen.setPreviewSink(true, videoSink)
                    Component.onDestruction: CameraScreen.setPreviewSink(true, null)
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 14
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.85)
            }
        }

        Timer {
            interval: 1000
            repeat: true
            running: view.phase !== RecorderPhase.idle
            triggeredOnStart: true
            onTriggered: view.now = new Date()
        }

        // c. The status pill.
        Item {
            id: pill
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: controlsRow.top
            anchors.bottomMargin: 14
            height: Math.max(badge.height, runningPill.height)

            UploadBadge {
                id: badge
                objectName: "uploadBadge"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                visible: view.phase === RecorderPhase.idle
            }
            Rectangle {
                id: runningPill
                objectName: "runningPill"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                visible: view.phase !== RecorderPhase.idle
                width: runningRow.implicitWidth + 24
                height: runningRow.implicitHeight + 12
                radius: height / 2
                color: view.phase === RecorderPhase.recording ? Theme.tint : Theme.orange
                Row {
                    id: runningRow
                    anchors.centerIn: parent
                    spacing: 6
                    SymbolIcon {
                        objectName: "runningPillSymbol"
                        name: view.phase === RecorderPhase.recording ? "record.circle.fill" : "pause.circle.fill"
                        size: 18
                    }
                    Text {
                        objectName: "runningPillText"
                        readonly property string duration:
                            Texts.durationText(AppModel.elapsedRecordingTime(view.now))
                        // While the open block streams, what Drive does not hold yet.
                        readonly property string risk: Uploads.isStreaming
                            ? " · " + Math.round(Uploads.secondsAtRisk) + " s sin respaldo" : ""
                        text: view.phase === RecorderPhase.recording ? "REC " + duration + risk : "En pausa · " + duration
                        color: "white"
                        font.family: Theme.monospace
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        // d. The controls row, by phase.
        Item {
            id: controlsRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: recordButton.height

            CircleIconButton {
                id: leftButton
                objectName: "leftButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                systemName: view.phase === RecorderPhase.idle ? "film.stack"
                          : view.phase === RecorderPhase.recording ? "lock.fill" : "play.rectangle.fill"
                label: view.phase === RecorderPhase.idle ? "Incidencias"
                     : view.phase === RecorderPhase.recording ? "Pantalla negra" : "Ver video"
                enabled: view.phase !== RecorderPhase.paused
                         || (AppModel.activeIncidentID !== "" && CameraScreen.activeIncidentBlockCount > 0)
                onClicked: {
                    if (view.phase === RecorderPhase.idle) {
                        view.showIncidents = true
                    } else if (view.phase === RecorderPhase.paused) {
                        view.playerIncident = AppModel.activeIncidentID
                    } else if (AppModel.phase === RecorderPhase.recording) {
                        AppModel.lockScreen(false)
                    }
                }
            }

            RecordButton {
                id: recordButton
                objectName: "recordButton"
                anchors.centerIn: parent
                mode: view.phase === RecorderPhase.recording ? RecordButton.Pause : RecordButton.Record
                enabled: view.phase !== RecorderPhase.idle || view.authorized
                onClicked: {
                    if (view.phase === RecorderPhase.recording)
                        AppModel.pauseRecording()
                    else
                        AppModel.startRecording(true)
                }
            }

            CircleIconButton {
                objectName: "rightButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                systemName: view.phase === RecorderPhase.paused ? "stop.fill" : "gearshape.fill"
                label: view.phase === RecorderPhase.paused ? "Finalizar" : "Ajustes"
                onClicked: {
                    if (view.phase === RecorderPhase.paused)
                        view.confirmFinish = true
                    else
                        view.showSettings = true
                }
            }
        }
    }

    // 5. The help before a recording started from the lock-screen link, just below the lock screen
    // and, like it, above every sheet, the player and the dialogs: the link may arrive while one
    // of them is open.
    Popup {
        id: startTutorialLayer
        objectName: "startTutorialLayer"
        parent: Overlay.overlay
        z: view.lockLayerZ - 1
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.NoAutoClose
        readonly property bool shown: AppModel.showStartTutorial
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        background: null
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad } }
        contentItem: Loader {
            objectName: "startTutorialLoader"
            active: startTutorialLayer.visible
            sourceComponent: GestureTutorialView {
                use: GestureTutorialView.StartRecording
                onCancel: AppModel.showStartTutorial = false
                onDismiss: {
                    AppModel.showStartTutorial = false
                    AppModel.startRecording(false)
                }
            }
        }
    }

    // 4. The lock screen over everything the window shows: a popup above every other one (sheets,
    // the player, dialogs, the consent questions) that takes all input while locked. What is open
    // beneath stays as it was, so after the gesture the user is back where they were; only the
    // desktop's file chooser, a window of its own that no popup covers, is closed.
    readonly property real lockLayerZ: 1000
    Popup {
        id: lockLayer
        objectName: "lockLayer"
        parent: Overlay.overlay
        z: view.lockLayerZ
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.NoAutoClose
        readonly property bool shown: AppModel.isLocked
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        background: null
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad } }
        contentItem: Loader {
            objectName: "lockScreenLoader"
            active: lockLayer.visible
            sourceComponent: LockScreenView {}
        }
        onAboutToShow: if (playerLoader.item) playerLoader.item.closeFileChooser()
    }
    // A dialog that opens while locked (an alert, a question) takes the keyboard as it opens: the
    // keys stay with the lock screen, so neither Escape nor a focused button reaches what is beneath.
    Connections {
        target: view.Window.window
        enabled: lockLayer.visible
        function onActiveFocusItemChanged() {
            const focused = view.Window.window.activeFocusItem
            if (focused && !lockLayer.contentItem.activeFocus && !view.insideLockLayer(focused))
                lockLayer.contentItem.forceActiveFocus()
        }
    }
    function insideLockLayer(item) {
        for (let up = item; up; up = up.parent) {
            if (up === lockLayer.contentItem)
                return true
        }
        return false
    }

    // Presentations.
    Sheet {
        objectName: "settingsSheet"
        shown: view.showSettings
        onClosed: view.showSettings = false
        screen: SettingsView {
            onDismiss: view.showSettings = false
        }
    }

    Sheet {
        objectName: "incidentsSheet"
        shown: view.showIncidents
        onClosed: view.showIncidents = false
        // The incident screens fill this place.
        screen: IncidentListView {
            onDismiss: view.showIncidents = false
            onOpenPlayer: (incidentID) => view.playerIncident = incidentID
        }
    }

    Popup {
        objectName: "playerPresentation"
        parent: Overlay.overlay
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: true
        readonly property bool shown: view.playerIncident !== ""
        onShownChanged: shown ? open() : close()
        onClosed: view.playerIncident = ""
        background: Rectangle { color: "black" }
        contentItem: Loader {
            id: playerLoader
            active: view.playerIncident !== ""
            sourceComponent: IncidentPlayerView {
                incidentID: view.playerIncident
                onDismiss: view.playerIncident = ""
            }
        }
    }

    Dialog {
        id: finishDialog
        objectName: "finishDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 360)
        modal: true
        readonly property bool shown: view.confirmFinish
        onShownChanged: shown ? open() : close()
        onClosed: view.confirmFinish = false
        title: "¿Finalizar la incidencia?"
        contentItem: Column {
            spacing: 16
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                color: "white"
                font.pixelSize: Theme.subheadline
                text: "Lo próximo que grabes será una incidencia nueva. Los bloques ya guardados se siguen subiendo a Google Drive."
            }
            PrimaryButtonStyle {
                objectName: "finishConfirmButton"
                width: parent.width
                text: "Finalizar incidencia"
                onClicked: {
                    view.confirmFinish = false
                    AppModel.endIncident()
                }
            }
            PrimaryButtonStyle {
                objectName: "finishCancelButton"
                width: parent.width
                color: Theme.material
                text: "Cancelar"
                onClicked: view.confirmFinish = false
            }
        }
    }

    Dialog {
        objectName: "alertDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 360)
        modal: true
        readonly property bool shown: AppModel.alertMessage !== ""
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        onClosed: AppModel.alertMessage = ""
        title: "Aviso"
        contentItem: Column {
            spacing: 16
            Text {
                objectName: "alertText"
                width: parent.width
                wrapMode: Text.WordWrap
                color: "white"
                font.pixelSize: Theme.subheadline
                text: AppModel.alertMessage
            }
            PrimaryButtonStyle {
                objectName: "alertOkButton"
                width: parent.width
                text: "OK"
                onClicked: AppModel.alertMessage = ""
            }
        }
    }
}
