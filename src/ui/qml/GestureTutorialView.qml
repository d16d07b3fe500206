import QtQuick

// Placeholder until the gesture help lands. hasCancel shows the close button, which emits cancel();
// "Entendido" emits dismiss().
Item {
    property string headline
    property string intro
    property bool hasCancel: false
    signal cancel()
    signal dismiss()
}
