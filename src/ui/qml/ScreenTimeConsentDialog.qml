import QtQuick
import QtQuick.Controls
import Quedra.Ui

// The consent sheet of Screen Time, which the app shows itself: while the service asks, the
// question and its two answers; closing it with Escape cancels the request.
QuestionDialog {
    id: dialog
    objectName: "screenTimeConsentDialog"

    readonly property bool shown: ScreenTimeConsent.asking

    closePolicy: Popup.CloseOnEscape
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    // Closed by the Escape key while the question is still open.
    onClosed: if (ScreenTimeConsent.asking) ScreenTimeConsent.cancel()

    title: "¿Permitir que Quedra bloquee las demás apps mientras grabas?"

    contentItem: Column {
        spacing: 12
        Text {
            objectName: "screenTimeConsentMessage"
            width: parent.width
            wrapMode: Text.WordWrap
            color: "white"
            font.pixelSize: Theme.subheadline
            text: "Mientras grabas con la pantalla negra, quien tome el equipo no podrá abrir otras apps."
        }
        PrimaryButtonStyle {
            objectName: "screenTimeConsentAllow"
            width: parent.width
            text: "Permitir"
            onClicked: ScreenTimeConsent.approve()
        }
        PrimaryButtonStyle {
            objectName: "screenTimeConsentDeny"
            width: parent.width
            color: Theme.material
            text: "No permitir"
            onClicked: ScreenTimeConsent.deny()
        }
    }
}
