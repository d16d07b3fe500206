// Brisel: Quedra's lock-screen widget as a Plasma applet. It links nothing of the app and keeps no
// state: its one circle opens the link "quedra://qd" and the app does the rest.
import QtQuick 2.15
import org.kde.plasma.core 2.0 as PlasmaCore
import org.kde.plasma.plasmoid 2.0

Item {
    id: brisel

    // Only the circle exists: in a panel, on the desktop or on a phone's home screen it is the same
    // button, so there is no popup to expand into.
    Plasmoid.preferredRepresentation: Plasmoid.compactRepresentation
    Plasmoid.compactRepresentation: QDBriselView {}
    Plasmoid.fullRepresentation: QDBriselView {}
    Plasmoid.backgroundHints: PlasmaCore.Types.NoBackground
    Plasmoid.title: "Grabar incidencia"
    Plasmoid.toolTipMainText: "Grabar incidencia"
    Plasmoid.toolTipSubText: "Abre la app, muestra el gesto de desbloqueo y empieza la grabación al pulsar Entendido."
}
