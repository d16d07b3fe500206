import QtQuick

// Placeholder until the lock screen lands; it reads and calls AppModel itself.
Rectangle {
    color: "black"
}
