import QtQuick
import Quedra.Ui

// The main screen (filled in next).
Item {
    objectName: "mainCameraView"
}
