import QtQuick
import Quedra.Ui

// Where the blocks stand with Google Drive, shown while nothing records.
Rectangle {
    id: badge

    readonly property var row: {
        const pending = Uploads.pendingChunkCount
        switch (Auth.status) {
        case AuthStatus.notConfigured:
            return ["Google Drive no configurado en este build", "icloud.slash"]
        case AuthStatus.signingIn:
            return ["Conectando Google Drive…", "icloud"]
        case AuthStatus.signedIn:
            if (pending === 0)
                return ["Todo respaldado en Google Drive", "checkmark.icloud"]
            if (Uploads.isNetworkReachable)
                return ["Subiendo a Drive · " + pending + " pendiente(s)", "icloud.and.arrow.up"]
            return ["Sin internet · " + pending + " bloque(s) por subir", "wifi.slash"]
        default:
            return ["Google Drive sin conectar · se guarda en el equipo", "icloud.slash"]
        }
    }

    implicitWidth: content.implicitWidth + 24
    implicitHeight: content.implicitHeight + 14
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.55)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        SymbolIcon {
            objectName: "uploadBadgeSymbol"
            name: badge.row[1]
            size: 16
        }
        Text {
            objectName: "uploadBadgeText"
            text: badge.row[0]
            color: "white"
            font.pixelSize: Theme.caption + 1
            font.weight: Font.DemiBold
        }
    }
}
