// Brisel: Quedra's lock-screen widget as a Plasma applet. It links nothing of the app and keeps no
// state: its one circle opens the link "quedra://qd" and the app does the rest.
import QtQuick 2.15
import org.kde.plasma.core 2.0 as PlasmaCore
import org.kde.plasma.plasmoid 2.0

Item {
    id: brisel

    // Only the circle exists, shown in place at any size: in a panel, on the desktop or on a phone's
    // home screen it is the same button, with no popup to expand into (a compact representation
    // would be wrapped in an expander, a second button that opens nothing).
    Plasmoid.preferredRepresentation: Plasmoid.fullRepresentation
    Plasmoid.switchWidth: 0
    Plasmoid.switchHeight: 0
    Plasmoid.compactRepresentation: QDBriselView {}
    Plasmoid.fullRepresentation: QDBriselView {}
    Plasmoid.backgroundHints: PlasmaCore.Types.NoBackground
    Plasmoid.title: "Grabar incidencia"
    Plasmoid.toolTipMainText: "Grabar incidencia"
    Plasmoid.toolTipSubText: "Abre la app, muestra el gesto de desbloqueo y empieza la grabación al pulsar Entendido."
}
