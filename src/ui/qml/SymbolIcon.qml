import QtQuick
import Quedra.Ui

// A symbol by its design name, drawn from the Material Icons font.
Text {
    property string name
    property real size: 20

    FontLoader {
        id: iconFont
        source: Symbols.fontSource
    }

    text: Symbols.glyph(name)
    font.family: iconFont.status === FontLoader.Ready ? iconFont.font.family : Symbols.fontFamily
    font.pixelSize: size
    color: "white"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
