import QtQuick
import QtQuick.Window
import Quedra.Ui

// The black screen of the lock mode. It only forwards taps: what a tap means (a corner of the
// gesture or nothing) is decided by the model.
Rectangle {
    id: lockScreen

    // Covers the whole screen while shown, the way a phone hides its status bar; the window's
    // previous state comes back when the view is hidden or taken out of the window.
    property bool coversScreen: true
    readonly property bool shown: visible && Window.window !== null && Window.window.visible
    // Kept because a view taken out of its window no longer knows it.
    property var coveredWindow: null
    property int visibilityBefore: Window.Windowed

    color: "black"
    Accessible.role: Accessible.Pane
    Accessible.name: "Pantalla bloqueada"

    function coverScreen(cover) {
        if (cover) {
            const window = Window.window
            if (!coversScreen || !window || coveredWindow)
                return
            coveredWindow = window
            visibilityBefore = window.visibility
            window.showFullScreen()
        } else if (coveredWindow) {
            const window = coveredWindow
            coveredWindow = null
            if (visibilityBefore !== Window.FullScreen)
                window.visibility = visibilityBefore
        }
    }

    onShownChanged: coverScreen(shown)
    Component.onDestruction: coverScreen(false)

    // A handler of its own for every tap: a quick second tap is a tap of its own, never swallowed
    // as a double click.
    TapHandler {
        objectName: "unlockTaps"
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: (eventPoint) => AppModel.handleUnlockTap(eventPoint.position.x, eventPoint.position.y,
                                                          lockScreen.width, lockScreen.height)
    }

    GestureTutorialView {
        id: tutorial
        objectName: "tutorial"
        anchors.fill: parent
        use: GestureTutorialView.LockScreen
        opacity: AppModel.showGestureTutorial ? 1 : 0
        visible: opacity > 0
        // While it fades out the card lets taps through to the lock screen.
        enabled: AppModel.showGestureTutorial
        onDismiss: AppModel.dismissGestureTutorial()

        Behavior on opacity {
            NumberAnimation { duration: 400; easing.type: Easing.InOutQuad }
        }
    }
}
