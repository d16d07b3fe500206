import QtQuick
import QtQuick.Controls
import Quedra.Ui

// The app's own question for the position, where no system dialog asks it: shown while the
// consent has a question pending, answered with the buttons, and the answer handed back. Asked
// for "always" by someone who already allows it while in use, the other answer keeps that.
QuestionDialog {
    id: dialog
    objectName: "locationConsentDialog"

    readonly property int request: LocationConsent.pendingRequest
    readonly property bool upgrade: request === LocationRequest.always
                                    && LocationConsent.status === LocationAuthorization.authorizedWhenInUse
    readonly property bool shown: request !== LocationRequest.none

    // Only a button answers: a question closed unanswered would leave its asker waiting.
    closePolicy: Popup.NoAutoClose
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    title: request === LocationRequest.always ? "¿Permitir que Quedra use tu ubicación también en segundo plano?"
                                              : "¿Permitir que Quedra use tu ubicación?"

    contentItem: Column {
        spacing: 12
        Text {
            objectName: "locationConsentMessage"
            width: parent.width
            wrapMode: Text.WordWrap
            color: "white"
            font.pixelSize: Theme.subheadline
            text: dialog.request === LocationRequest.always
                  ? "Así Quedra registra tu recorrido durante una incidencia y sigue subiendo los bloques a Google Drive aunque cambies de app o bloquees la pantalla."
                  : "Las coordenadas se imprimen en el video y, durante una incidencia, Quedra registra tu recorrido."
        }
        PrimaryButtonStyle {
            objectName: "locationConsentAlways"
            width: parent.width
            text: "Permitir siempre"
            onClicked: LocationConsent.answerWith(LocationRequest.always)
        }
        PrimaryButtonStyle {
            objectName: "locationConsentWhenInUse"
            visible: !dialog.upgrade
            width: parent.width
            color: Theme.material
            text: "Permitir al usar la app"
            onClicked: LocationConsent.answerWith(LocationRequest.whenInUse)
        }
        PrimaryButtonStyle {
            objectName: "locationConsentRefuse"
            width: parent.width
            color: Theme.material
            text: dialog.upgrade ? "Solo al usar la app" : "No permitir"
            onClicked: LocationConsent.answerWith(LocationRequest.none)
        }
    }
}
