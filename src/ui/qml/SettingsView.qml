import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// The settings screen: the four user settings, the Google Drive connection with its uploads, every
// permission the app depends on, the gesture help and the build. It keeps nothing of its own: each
// row reads a service and writes through it. "Listo" emits dismiss().
Rectangle {
    id: view
    objectName: "settingsView"
    color: "black"

    signal dismiss()

    property bool showTutorial: false
    property bool choosingInterval: false
    // Set when the desktop has no settings page to open.
    property bool showSettingsHelp: false

    readonly property var accuracy: options.accuracy(Settings.locationAccuracy)
    readonly property var interval: options.interval(Settings.locationInterval)
    readonly property bool signedIn: Auth.status === AuthStatus.signedIn
    readonly property bool signedOut: Auth.status === AuthStatus.signedOut || Auth.status === AuthStatus.needsReauthorization
    readonly property int locationStatus: Location.authorizationStatus
    readonly property bool locationRefusedHere: locationStatus === LocationAuthorization.denied
                                                && LocationConsent.status === LocationAuthorization.denied
    readonly property bool screenTimeAskable: ScreenTime.status === ScreenTimeStatus.notDetermined
                                              || ScreenTime.status === ScreenTimeStatus.denied

    function openSystemSettings(page) {
        showSettingsHelp = !System.openPrivacySettings(page)
    }

    LocationOptionsModel { id: options }
    BuildInfo { id: build }

    Item {
        id: header
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 52
        Label {
            anchors.centerIn: parent
            text: view.choosingInterval ? "Frecuencia" : "Ajustes"
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Button {
            objectName: "intervalBackButton"
            visible: view.choosingInterval
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Label { text: "‹ Ajustes"; color: Theme.tint; font.pixelSize: Theme.headline }
            onClicked: view.choosingInterval = false
        }
        Button {
            objectName: "doneButton"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Label { text: "Listo"; color: Theme.tint; font.pixelSize: Theme.headline; font.weight: Font.DemiBold }
            onClicked: view.dismiss()
        }
    }

    Flickable {
        id: form
        objectName: "settingsForm"
        visible: !view.choosingInterval
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 32
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: sections
            x: 16
            y: 8
            width: form.width - 32
            spacing: 24

            SettingsSection {
                title: "Video"
                footer: "Se imprimen en cada cuadro del video, así que quedan también en Google Drive."
                ToggleRow {
                    switchName: "timestampSwitch"
                    title: "Fecha y hora en el video"
                    sample: "2026-10-16T12:00:00-06:00 · arriba a la izquierda"
                    checked: Settings.showTimestamp
                    onToggled: (on) => Settings.showTimestamp = on
                }
                ToggleRow {
                    switchName: "coordinatesSwitch"
                    title: "Coordenadas en el video"
                    sample: "19.432608 N, -99.133209 W"
                    checked: Settings.showCoordinates
                    onToggled: (on) => Settings.showCoordinates = on
                }
            }

            SettingsSection {
                title: "Precisión de la ubicación"
                Repeater {
                    model: options.accuracies
                    delegate: ChoiceRow {
                        objectName: "accuracy_" + modelData.value
                        label: modelData.label
                        selected: Settings.locationAccuracy === modelData.value
                        onClicked: Settings.locationAccuracy = modelData.value
                    }
                }
                BatteryNote {
                    objectName: "accuracyBatteryNote"
                    option: view.accuracy
                }
            }

            SettingsSection {
                title: "Frecuencia de actualización de coordenadas"
                footer: "Lo que más batería gasta es actualizar muy seguido (1 s, 5 s o 10 s): el GPS no se apaga nunca. Desde 15 s el GPS se enciende solo para cada lectura y descansa entre una y otra; con 1 min o más el consumo es bajo. «La máxima que permita el equipo» gasta más que «a unos 10 metros»."
                ItemDelegate {
                    objectName: "intervalPickerRow"
                    Layout.fillWidth: true
                    padding: 0
                    background: Item {}
                    onClicked: view.choosingInterval = true
                    contentItem: RowLayout {
                        Label { text: "Frecuencia"; color: "white"; font.pixelSize: Theme.headline; Layout.fillWidth: true }
                        Label { objectName: "intervalPickerValue"; text: view.interval.label; color: Theme.secondary; font.pixelSize: Theme.headline }
                        Label { text: "›"; color: Theme.secondary; font.pixelSize: Theme.headline }
                    }
                }
                BatteryNote {
                    objectName: "intervalBatteryNote"
                    option: view.interval
                }
            }

            SettingsSection {
                title: "Google Drive"
                footer: "Cada bloque de 1 minuto se sube a la carpeta «" + Drive.rootFolderName
                        + "» en cuanto termina. Sin internet se guarda en el equipo y se sube solo cuando vuelve la conexión."

                StatusLabel {
                    objectName: "driveNotConfigured"
                    visible: Auth.status === AuthStatus.notConfigured
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Este build no tiene el client ID de Google (GOOGLE_IOS_CLIENT_ID). Los videos se guardan solo en el equipo."
                }
                RowLayout {
                    objectName: "driveConnecting"
                    visible: Auth.status === AuthStatus.signingIn
                    spacing: 10
                    BusyIndicator { running: parent.visible; Layout.preferredWidth: 24; Layout.preferredHeight: 24 }
                    Label { text: "Conectando…"; color: "white"; font.pixelSize: Theme.headline; Layout.fillWidth: true }
                    // The browser tab may be closed or forgotten: the wait ends here, not after minutes.
                    PlainActionButton {
                        objectName: "driveCancelButton"
                        secondary: true
                        text: "Cancelar"
                        onClicked: Drive.cancelSignIn()
                    }
                }
                StatusLabel {
                    objectName: "driveConnected"
                    visible: view.signedIn
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Ok
                    text: Auth.email !== "" ? "Conectado como " + Auth.email : "Conectado"
                }
                SettingsRowButton {
                    objectName: "driveFolderLink"
                    visible: view.signedIn && Uploads.rootFolderURL.toString() !== ""
                    symbol: "folder"
                    text: "Abrir carpeta en Google Drive"
                    // Through the app's opener, which starts the browser with the session's umask, not the app's.
                    onClicked: System.openUrl(Uploads.rootFolderURL)
                }
                RowLayout {
                    objectName: "pendingBlocksRow"
                    visible: view.signedIn
                    Label { text: "Bloques pendientes"; color: "white"; font.pixelSize: Theme.headline; Layout.fillWidth: true }
                    Label { objectName: "pendingBlocksValue"; text: Uploads.pendingChunkCount; color: Theme.secondary; font.pixelSize: Theme.headline }
                }
                ToggleRow {
                    switchName: "uploadWhileRecordingSwitch"
                    visible: view.signedIn
                    title: "Subir mientras se graba"
                    sample: "Cada pocos segundos, sin esperar a que termine el bloque"
                    checked: Settings.uploadWhileRecording
                    onToggled: (on) => Settings.uploadWhileRecording = on
                }
                StatusLabel {
                    objectName: "driveBlockedReason"
                    visible: view.signedIn && Uploads.blockedReason !== ""
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Info
                    text: Uploads.blockedReason
                }
                SettingsRowButton {
                    objectName: "retryUploadsButton"
                    visible: view.signedIn
                    symbol: "arrow.clockwise.icloud"
                    text: "Reintentar subidas ahora"
                    onClicked: Drive.retryUploads()
                }
                SettingsRowButton {
                    objectName: "disconnectDriveButton"
                    visible: view.signedIn
                    destructive: true
                    symbol: "xmark.icloud"
                    text: "Desconectar Google Drive"
                    onClicked: Drive.disconnectGoogleDrive()
                }
                StatusLabel {
                    objectName: "driveReauthorization"
                    visible: Auth.status === AuthStatus.needsReauthorization
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Google pidió volver a iniciar sesión."
                }
                SettingsRowButton {
                    objectName: "connectDriveButton"
                    visible: view.signedOut
                    symbol: "icloud.and.arrow.up"
                    text: "Conectar Google Drive"
                    onClicked: Drive.connectGoogleDrive()
                }
                StatusLabel {
                    objectName: "driveError"
                    visible: view.signedOut && Auth.lastError !== ""
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Error
                    text: Auth.lastError
                }
            }

            SettingsSection {
                title: "Permisos"

                StatusLabel {
                    objectName: "screenTimeApproved"
                    visible: ScreenTime.status === ScreenTimeStatus.approved
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Ok
                    text: "Tiempo en pantalla: las demás apps se bloquean al grabar."
                }
                StatusLabel {
                    objectName: "screenTimeUnavailable"
                    visible: ScreenTime.status === ScreenTimeStatus.unavailableInBuild
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Tiempo en pantalla no está incluido en este build (se incluye al compilar con QDFamilyControlsEnabled=YES, ver README)."
                }
                SettingsRowButton {
                    objectName: "allowScreenTimeButton"
                    visible: view.screenTimeAskable
                    symbol: "hourglass"
                    text: "Permitir Tiempo en pantalla"
                    onClicked: ScreenTime.requestAuthorization()
                }
                StatusLabel {
                    objectName: "screenTimeError"
                    visible: view.screenTimeAskable && ScreenTime.lastError !== ""
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Error
                    text: ScreenTime.lastError
                }

                SettingsRowButton {
                    objectName: "allowLocationButton"
                    visible: view.locationStatus === LocationAuthorization.notDetermined
                    symbol: "location"
                    text: "Permitir ubicación"
                    onClicked: Location.requestLocationAuthorization()
                }
                StatusLabel {
                    objectName: "locationWhenInUse"
                    visible: view.locationStatus === LocationAuthorization.authorizedWhenInUse
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Ubicación: solo al usar la app. Toca «Permitir siempre» para registrar el recorrido y subir en segundo plano."
                }
                StatusLabel {
                    objectName: "locationAlways"
                    visible: view.locationStatus === LocationAuthorization.authorizedAlways
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Ok
                    text: "Ubicación: siempre."
                }
                StatusLabel {
                    objectName: "locationDenied"
                    visible: view.locationStatus === LocationAuthorization.denied
                             || view.locationStatus === LocationAuthorization.restricted
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Error
                    text: "Ubicación denegada."
                }
                SettingsRowButton {
                    objectName: "allowAlwaysButton"
                    visible: view.locationStatus === LocationAuthorization.authorizedWhenInUse
                    symbol: "location"
                    text: "Permitir siempre"
                    onClicked: Location.requestLocationAuthorization()
                }
                // A refusal given in the app's own question can be taken back here; one by the
                // system only in the system's settings.
                SettingsRowButton {
                    objectName: "locationReconsiderButton"
                    visible: view.locationRefusedHere
                    symbol: "location"
                    text: "Permitir ubicación"
                    onClicked: LocationConsent.reconsider()
                }
                SettingsRowButton {
                    objectName: "locationOpenSettingsButton"
                    visible: view.locationStatus === LocationAuthorization.authorizedWhenInUse
                             || ((view.locationStatus === LocationAuthorization.denied
                                  || view.locationStatus === LocationAuthorization.restricted)
                                 && !view.locationRefusedHere)
                    text: "Abrir configuración del sistema"
                    onClicked: view.openSystemSettings("location")
                }
                StatusLabel {
                    objectName: "locationApproximate"
                    visible: (view.locationStatus === LocationAuthorization.authorizedAlways
                              || view.locationStatus === LocationAuthorization.authorizedWhenInUse)
                             && Location.accuracyAuthorization !== LocationAccuracy.fullAccuracy
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Activa «Ubicación exacta» en la configuración del sistema para obtener coordenadas precisas."
                }

                StatusLabel {
                    objectName: "captureAllowed"
                    visible: AppModel.cameraAccess === CameraAccess.authorized && AppModel.microphoneAuthorized
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Ok
                    text: "Cámara y micrófono."
                }
                StatusLabel {
                    objectName: "captureMissing"
                    visible: !(AppModel.cameraAccess === CameraAccess.authorized && AppModel.microphoneAuthorized)
                    maximumWidth: sections.width - 32
                    kind: StatusLabel.Warning
                    text: "Falta acceso a la cámara o al micrófono."
                }
                SettingsRowButton {
                    objectName: "captureOpenSettingsButton"
                    visible: !(AppModel.cameraAccess === CameraAccess.authorized && AppModel.microphoneAuthorized)
                    text: "Abrir configuración del sistema"
                    onClicked: view.openSystemSettings("camera")
                }
                Label {
                    objectName: "settingsHelp"
                    visible: view.showSettingsHelp
                    text: System.manualHint
                    color: Theme.secondary
                    font.pixelSize: Theme.caption + 1
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            SettingsSection {
                title: "Desbloqueo"
                footer: "Mientras grabas, la pantalla queda negra. Para volver a la app toca las 4 esquinas empezando abajo a la izquierda y en sentido horario: abajo-izquierda, arriba-izquierda, arriba-derecha y abajo-derecha."
                SettingsRowButton {
                    objectName: "gesturePreviewButton"
                    symbol: "hand.tap"
                    text: "Ver animación del gesto"
                    onClicked: view.showTutorial = true
                }
            }

            SettingsSection {
                title: "Acerca de"
                ValueRow { objectName: "versionRow"; label: "Versión"; value: build.appVersion + " (" + build.buildNumber + ")" }
                ValueRow { objectName: "buildRow"; label: "Build"; value: build.buildTag }
                ValueRow {
                    objectName: "screenTimeBuildRow"
                    label: "Tiempo en pantalla"
                    value: build.isFamilyControlsEnabled ? "Incluido" : "No incluido en este build"
                }
            }
        }
    }

    // The list behind the "Frecuencia" row.
    ListView {
        id: intervalList
        objectName: "intervalList"
        visible: view.choosingInterval
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
        clip: true
        spacing: 4
        model: options.intervals
        delegate: ItemDelegate {
            objectName: "interval_" + modelData.value
            width: intervalList.width
            background: Rectangle { color: "#1c1c1e"; radius: 8 }
            onClicked: {
                Settings.locationInterval = modelData.value
                view.choosingInterval = false
            }
            contentItem: RowLayout {
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label { text: modelData.label; color: "white"; font.pixelSize: Theme.headline }
                    Label {
                        text: modelData.impactTitle
                        font.pixelSize: Theme.caption
                        color: ({ green: Theme.green, orange: Theme.orange, red: Theme.tint })[modelData.impactColour]
                    }
                }
                Label {
                    visible: Settings.locationInterval === modelData.value
                    text: "✓"
                    color: Theme.tint
                    font.pixelSize: Theme.headline
                }
            }
        }
    }

    Loader {
        id: tutorial
        objectName: "gestureTutorial"
        anchors.fill: parent
        active: view.showTutorial
        sourceComponent: GestureTutorialView {
            headline: "Grabando"
            intro: "La pantalla se verá apagada. Para volver a la app toca las 4 esquinas en este orden:"
            hasCancel: false
            onDismiss: view.showTutorial = false
        }
    }

    // A setting printed on the video: its title over a sample of what is printed, then the switch.
    component ToggleRow: RowLayout {
        id: toggleRow
        property string switchName
        property string title
        property string sample
        property bool checked
        signal toggled(bool on)
        Layout.fillWidth: true
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label { text: toggleRow.title; color: "white"; font.pixelSize: Theme.headline; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Label {
                text: toggleRow.sample
                color: Theme.secondary
                font.pixelSize: Theme.caption
                font.family: Theme.monospace
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Switch {
            id: toggle
            objectName: toggleRow.switchName
            checked: toggleRow.checked
            onToggled: toggleRow.toggled(checked)
            // The style's own track takes the window's dark palette and vanishes on the section.
            indicator: Rectangle {
                implicitWidth: 51
                implicitHeight: 31
                x: toggle.leftPadding
                y: (toggle.height - height) / 2
                radius: height / 2
                color: toggle.checked ? Theme.green : "#39393d"
                Behavior on color { ColorAnimation { duration: 150 } }
                Rectangle {
                    width: 27
                    height: 27
                    radius: height / 2
                    y: 2
                    x: toggle.checked ? parent.width - width - 2 : 2
                    color: "white"
                    Behavior on x { NumberAnimation { duration: 150 } }
                }
            }
        }
    }

    component ChoiceRow: ItemDelegate {
        id: choice
        property string label
        property bool selected: false
        Layout.fillWidth: true
        padding: 0
        background: Item {}
        contentItem: RowLayout {
            Label { text: choice.label; color: "white"; font.pixelSize: Theme.headline; Layout.fillWidth: true; wrapMode: Text.Wrap }
            Label { visible: choice.selected; text: "✓"; color: Theme.tint; font.pixelSize: Theme.headline }
        }
    }

    component ValueRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Label { text: parent.label; color: "white"; font.pixelSize: Theme.headline }
        Label {
            objectName: "value"
            text: parent.value
            color: Theme.secondary
            font.pixelSize: Theme.headline
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
