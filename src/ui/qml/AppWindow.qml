import QtQuick
import QtQuick.Controls

// The app's window frame: portrait like a phone, resizable on a desktop, dark with red as the tint.
ApplicationWindow {
    id: window
    width: 420
    height: 860
    minimumWidth: 320
    minimumHeight: 560
    visible: true
    title: "Quedra"
    color: "black"

    palette.window: "black"
    palette.windowText: "white"
    palette.base: "#1c1c1e"
    palette.alternateBase: "#2c2c2e"
    palette.text: "white"
    palette.button: "#2c2c2e"
    palette.buttonText: "white"
    palette.brightText: "white"
    palette.highlight: Theme.tint
    palette.highlightedText: "white"
    palette.placeholderText: "#8e8e93"
    palette.mid: "#3a3a3c"
    palette.dark: "#1c1c1e"
    palette.light: "#48484a"

    // The questions the app asks itself, over whatever screen asked them.
    LocationConsentDialog {}
    ScreenTimeConsentDialog {}
}
