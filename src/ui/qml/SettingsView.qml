import QtQuick

// Placeholder until the settings screen lands; "Listo" emits dismiss().
Item {
    signal dismiss()
}
