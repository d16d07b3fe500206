import QtQuick
import Quedra.Ui

// The window's content: the onboarding until it is done, then the camera screen; the switch fades.
Item {
    id: root

    readonly property bool onboarded: AppModel.hasCompletedOnboarding

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    Loader {
        id: onboarding
        objectName: "onboardingLoader"
        anchors.fill: parent
        opacity: root.onboarded ? 0 : 1
        active: opacity > 0
        visible: active
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        sourceComponent: OnboardingView {}
    }

    Loader {
        id: camera
        objectName: "cameraLoader"
        anchors.fill: parent
        opacity: root.onboarded ? 1 : 0
        active: opacity > 0
        visible: active
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        sourceComponent: MainCameraView {}
    }
}
