import QtQuick

// Placeholder until the onboarding lands; it reads and calls AppModel itself.
Item {
}
