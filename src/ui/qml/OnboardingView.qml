import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quedra.Ui

// The first-run screen: five pages that explain the app and ask for the Drive connection and each
// permission. The permission pages hold no state: they follow the services' properties, so a
// page changes as soon as a question is answered, here or in the system settings.
Rectangle {
    id: root
    objectName: "onboardingView"
    color: "black"

    // welcome, drive, screenTime, location, camera; only moves forward.
    property int step: 0
    readonly property var stepNames: ["welcome", "drive", "screenTime", "location", "camera"]
    readonly property int lastStep: stepNames.length - 1
    // Set when the desktop has no settings app to open.
    property bool showSettingsHelp: false

    function advance() {
        if (step < lastStep)
            step += 1
    }

    function openSystemSettings(page) {
        showSettingsHelp = !System.openPrivacySettings(page)
    }

    onStepChanged: {
        showSettingsHelp = false
        pages.replace(pages.currentItem, pageComponents[step])
        scroller.contentY = 0
    }
    readonly property var pageComponents: [welcomePage, drivePage, screenTimePage, locationPage, cameraPage]

    Row {
        id: progress
        objectName: "progressBar"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        anchors { topMargin: 12; leftMargin: 24; rightMargin: 24 }
        spacing: 6
        Repeater {
            model: root.stepNames.length
            Rectangle {
                objectName: "capsule" + index
                readonly property bool reached: index <= root.step
                width: (progress.width - progress.spacing * (root.stepNames.length - 1)) / root.stepNames.length
                height: 4
                radius: 2
                color: reached ? Theme.tint : Qt.rgba(1, 1, 1, 0.2)
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "onboardingScroll"
        anchors { top: progress.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        clip: true
        contentWidth: width
        contentHeight: pages.height + 48
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        StackView {
            id: pages
            objectName: "onboardingPages"
            x: (scroller.width - width) / 2
            y: 24
            width: Math.min(scroller.width - 48, 520)
            // As tall as its page, so the page keeps its own spacing.
            height: currentItem ? currentItem.implicitHeight : 0
            initialItem: welcomePage

            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: pages.width; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
            }
        }
    }

    component SettingsHelp: Label {
        objectName: "settingsHelp"
        visible: root.showSettingsHelp
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 13
        text: System.manualHint
    }

    Component {
        id: welcomePage
        OnboardingStep {
            objectName: "page_welcome"
            symbol: "record.circle"
            title: "Quedra by Tolvane"
            message: "Graba una incidencia con las cámaras frontal y trasera a la vez. El video se guarda en el equipo en bloques de 1 minuto y cada bloque se sube a tu Google Drive en cuanto termina."

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                FeatureRow { symbol: "moon.fill"; text: "Mientras grabas la pantalla se ve negra, como apagada." }
                FeatureRow { symbol: "square.stack.3d.up.fill"; text: "Bloques de 1 minuto: se suben aunque no termines de grabar." }
                FeatureRow { symbol: "wifi.slash"; text: "Sin internet también graba; sube todo cuando vuelve la conexión." }
                FeatureRow { symbol: "clock.badge.checkmark"; text: "Fecha, hora y coordenadas impresas en el video." }
            }
            PrimaryButtonStyle {
                objectName: "beginButton"
                Layout.fillWidth: true
                text: "Comenzar"
                onClicked: root.advance()
            }
        }
    }

    Component {
        id: drivePage
        OnboardingStep {
            objectName: "page_drive"
            symbol: "externaldrive.badge.icloud"
            title: "Conecta Google Drive"
            message: "Cada bloque de 1 minuto se sube a la carpeta «" + Drive.rootFolderName
                     + "» de tu Drive en cuanto se guarda en el equipo. Si no hay internet se queda en el teléfono y se sube solo al volver la conexión, aunque la app no esté en pantalla o el teléfono esté bloqueado."

            FeatureRow { symbol: "lock.shield"; text: "La app solo puede ver y modificar los archivos que ella misma crea en tu Drive." }

            StatusLabel {
                maximumWidth: pages.width
                objectName: "driveNotConfigured"
                visible: Auth.status === AuthStatus.notConfigured
                Layout.fillWidth: true
                kind: StatusLabel.Warning
                text: "Este build no tiene configurado Google Drive (falta GOOGLE_IOS_CLIENT_ID, ver README). Puedes grabar igualmente: los videos se guardan en el equipo."
            }
            RowLayout {
                objectName: "driveConnecting"
                visible: Auth.status === AuthStatus.signingIn
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                BusyIndicator { running: parent.visible; palette.dark: "white"; Layout.preferredWidth: 28; Layout.preferredHeight: 28 }
                Label { text: "Conectando…"; color: "white"; font.pixelSize: 17 }
            }
            // The browser tab may be closed or forgotten: the wait ends here, not after minutes.
            PlainActionButton {
                objectName: "driveCancelButton"
                visible: Auth.status === AuthStatus.signingIn
                Layout.fillWidth: true
                secondary: true
                text: "Cancelar"
                onClicked: Drive.cancelSignIn()
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "driveConnected"
                visible: Auth.status === AuthStatus.signedIn
                Layout.fillWidth: true
                kind: StatusLabel.Ok
                text: Auth.email !== "" ? "Conectado como " + Auth.email : "Google Drive conectado"
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "driveError"
                readonly property bool offered: Auth.status === AuthStatus.signedOut || Auth.status === AuthStatus.needsReauthorization
                visible: offered && Auth.lastError !== ""
                Layout.fillWidth: true
                kind: StatusLabel.Error
                text: Auth.lastError
            }
            PrimaryButtonStyle {
                objectName: "connectDriveButton"
                visible: Auth.status === AuthStatus.signedOut || Auth.status === AuthStatus.needsReauthorization
                Layout.fillWidth: true
                text: "Conectar Google Drive"
                onClicked: Drive.connectGoogleDrive()
            }
            PlainActionButton {
                objectName: "driveNotNowButton"
                visible: Auth.status === AuthStatus.signedOut || Auth.status === AuthStatus.needsReauthorization
                Layout.fillWidth: true
                secondary: true
                text: "Ahora no"
                onClicked: root.advance()
            }
            PrimaryButtonStyle {
                objectName: "driveContinueButton"
                visible: Auth.status === AuthStatus.notConfigured || Auth.status === AuthStatus.signedIn
                Layout.fillWidth: true
                text: "Continuar"
                onClicked: root.advance()
            }
        }
    }

    Component {
        id: screenTimePage
        OnboardingStep {
            id: screenTimeStep
            objectName: "page_screenTime"
            readonly property bool askable: ScreenTime.status === ScreenTimeStatus.notDetermined
                                            || ScreenTime.status === ScreenTimeStatus.denied
            symbol: "hourglass"
            title: "Permiso de Tiempo en pantalla"
            message: "Se pide para bloquear las demás apps mientras grabas una incidencia: si alguien intenta abrir otra app solo verá una pantalla negra, como si el teléfono estuviera apagado. Se desbloquean con un gesto: tocar las 4 esquinas de la pantalla empezando abajo a la izquierda y en sentido horario."

            StatusLabel {
                maximumWidth: pages.width
                objectName: "screenTimeApproved"
                visible: ScreenTime.status === ScreenTimeStatus.approved
                Layout.fillWidth: true
                kind: StatusLabel.Ok
                text: "Permiso concedido."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "screenTimeUnavailable"
                visible: ScreenTime.status === ScreenTimeStatus.unavailableInBuild
                Layout.fillWidth: true
                kind: StatusLabel.Warning
                text: "Este build todavía no incluye Tiempo en pantalla: se incluye al compilar con QDFamilyControlsEnabled=YES (ver README). Mientras tanto la pantalla negra funciona dentro de la app."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "screenTimeError"
                visible: screenTimeStep.askable && ScreenTime.lastError !== ""
                Layout.fillWidth: true
                kind: StatusLabel.Error
                text: ScreenTime.lastError
            }
            PrimaryButtonStyle {
                objectName: "allowScreenTimeButton"
                visible: screenTimeStep.askable
                Layout.fillWidth: true
                text: "Permitir Tiempo en pantalla"
                onClicked: ScreenTime.requestAuthorization()
            }
            PlainActionButton {
                objectName: "screenTimeNotNowButton"
                visible: screenTimeStep.askable
                Layout.fillWidth: true
                secondary: true
                text: "Ahora no"
                onClicked: root.advance()
            }
            PrimaryButtonStyle {
                objectName: "screenTimeContinueButton"
                visible: !screenTimeStep.askable
                Layout.fillWidth: true
                text: "Continuar"
                onClicked: root.advance()
            }
        }
    }

    Component {
        id: locationPage
        OnboardingStep {
            id: locationStep
            objectName: "page_location"
            readonly property int status: Location.authorizationStatus
            readonly property bool notDetermined: status === LocationAuthorization.notDetermined
            readonly property bool whenInUse: status === LocationAuthorization.authorizedWhenInUse
            readonly property bool always: status === LocationAuthorization.authorizedAlways
            readonly property bool refused: status === LocationAuthorization.denied || status === LocationAuthorization.restricted
            // Refused in the app's own question, not by the system: the question can be asked again.
            readonly property bool refusedHere: refused && LocationConsent.status === LocationAuthorization.denied
            symbol: "location.fill"
            title: "Ubicación, también en segundo plano"
            message: "La ubicación se imprime como coordenadas en el video. Además, durante una incidencia la app sigue registrando tu recorrido aunque cambies de app o bloquees el teléfono, y eso la mantiene activa para terminar de subir los bloques a Google Drive en cuanto haya internet. Quedra te lo pregunta en un cuadro propio: elige «Permitir siempre»."

            StatusLabel {
                maximumWidth: pages.width
                objectName: "locationWhenInUse"
                visible: locationStep.whenInUse
                Layout.fillWidth: true
                kind: StatusLabel.Warning
                text: "Solo «al usar la app». Para que funcione con el teléfono bloqueado toca «Permitir siempre»."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "locationAlways"
                visible: locationStep.always
                Layout.fillWidth: true
                kind: StatusLabel.Ok
                text: "Ubicación permitida siempre."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "locationApproximate"
                visible: locationStep.always && Location.accuracyAuthorization !== LocationAccuracy.fullAccuracy
                Layout.fillWidth: true
                kind: StatusLabel.Warning
                text: "Activa «Ubicación exacta» en la configuración del sistema para que las coordenadas sean precisas."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "locationDenied"
                visible: locationStep.refused
                Layout.fillWidth: true
                kind: StatusLabel.Error
                text: "La ubicación está desactivada para esta app."
            }
            PrimaryButtonStyle {
                objectName: "allowLocationButton"
                visible: locationStep.notDetermined
                Layout.fillWidth: true
                text: "Permitir ubicación"
                onClicked: Location.requestLocationAuthorization()
            }
            PrimaryButtonStyle {
                objectName: "allowAlwaysButton"
                visible: locationStep.whenInUse
                Layout.fillWidth: true
                text: "Permitir siempre"
                onClicked: Location.requestLocationAuthorization()
            }
            PrimaryButtonStyle {
                objectName: "locationReconsiderButton"
                visible: locationStep.refusedHere
                Layout.fillWidth: true
                text: "Permitir ubicación"
                onClicked: LocationConsent.reconsider()
            }
            PrimaryButtonStyle {
                objectName: "locationOpenSettingsButton"
                visible: locationStep.refused && !locationStep.refusedHere
                Layout.fillWidth: true
                text: "Abrir configuración del sistema"
                onClicked: root.openSystemSettings("location")
            }
            PlainActionButton {
                objectName: "locationPlainOpenSettingsButton"
                visible: locationStep.whenInUse
                Layout.fillWidth: true
                text: "Abrir configuración del sistema"
                onClicked: root.openSystemSettings("location")
            }
            SettingsHelp {}
            PlainActionButton {
                objectName: "locationNotNowButton"
                visible: locationStep.notDetermined
                Layout.fillWidth: true
                secondary: true
                text: "Ahora no"
                onClicked: root.advance()
            }
            PlainActionButton {
                objectName: "locationKeepButton"
                visible: locationStep.whenInUse
                Layout.fillWidth: true
                secondary: true
                text: "Continuar así"
                onClicked: root.advance()
            }
            PrimaryButtonStyle {
                objectName: "locationContinueButton"
                visible: locationStep.always
                Layout.fillWidth: true
                text: "Continuar"
                onClicked: root.advance()
            }
            PlainActionButton {
                objectName: "locationSkipButton"
                visible: locationStep.refused
                Layout.fillWidth: true
                secondary: true
                text: "Continuar sin ubicación"
                onClicked: root.advance()
            }
        }
    }

    Component {
        id: cameraPage
        OnboardingStep {
            id: cameraStep
            objectName: "page_camera"
            readonly property int access: AppModel.cameraAccess
            symbol: "video.fill"
            title: "Cámara y micrófono"
            message: "Para grabar con la cámara trasera y la frontal al mismo tiempo, con audio."

            StatusLabel {
                maximumWidth: pages.width
                objectName: "cameraDenied"
                visible: cameraStep.access === CameraAccess.denied
                Layout.fillWidth: true
                kind: StatusLabel.Error
                text: "Sin acceso a la cámara no se puede grabar."
            }
            StatusLabel {
                maximumWidth: pages.width
                objectName: "cameraAuthorized"
                visible: cameraStep.access === CameraAccess.authorized
                Layout.fillWidth: true
                kind: AppModel.microphoneAuthorized ? StatusLabel.Ok : StatusLabel.Warning
                text: AppModel.microphoneAuthorized ? "Cámara y micrófono permitidos."
                                                    : "Cámara permitida; sin micrófono el video no tendrá audio."
            }
            PrimaryButtonStyle {
                objectName: "allowCameraButton"
                visible: cameraStep.access === CameraAccess.notDetermined
                Layout.fillWidth: true
                text: "Permitir cámara y micrófono"
                onClicked: CameraScreen.requestCaptureAccess()
            }
            PrimaryButtonStyle {
                objectName: "cameraOpenSettingsButton"
                visible: cameraStep.access === CameraAccess.denied
                Layout.fillWidth: true
                text: "Abrir configuración del sistema"
                onClicked: root.openSystemSettings("camera")
            }
            SettingsHelp {}
            PlainActionButton {
                objectName: "cameraContinueButton"
                visible: cameraStep.access === CameraAccess.denied
                Layout.fillWidth: true
                secondary: true
                text: "Continuar"
                onClicked: AppModel.completeOnboarding()
            }
            PrimaryButtonStyle {
                objectName: "startButton"
                visible: cameraStep.access === CameraAccess.authorized
                Layout.fillWidth: true
                text: "Empezar"
                onClicked: AppModel.completeOnboarding()
            }
        }
    }
}
