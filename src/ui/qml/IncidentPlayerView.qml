import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtMultimedia
import Quedra.Ui

// The whole incident as one video, over the whole screen. Opening it joins the blocks (a progress bar
// while that runs); meanwhile the first block plays, and the joined movie carries on from the same
// place when it is ready. "Exportar" writes the incident as one movie, which "Compartir"
// saves where the user chooses, opens, shows in its folder or copies the path of. "Cerrar" pauses and
// emits dismiss().
Rectangle {
    id: view
    objectName: "incidentPlayerView"
    color: "black"

    property string incidentID
    signal dismiss()

    readonly property bool hasMovie: IncidentPlayer.movieUrl.toString() !== ""

    Component.onCompleted: {
        IncidentPlayer.open(view.incidentID)
        view.load()
    }
    Component.onDestruction: IncidentPlayer.close()

    // A new movie plays at once; the joined one taking over from the first block starts where that was,
    // paused if it was paused. A first block played to its end goes on into the next one.
    function load() {
        if (media.source.toString() === IncidentPlayer.movieUrl.toString())
            return
        const takingOver = media.source.toString() !== "" && view.hasMovie
        const ended = media.mediaStatus === MediaPlayer.EndOfMedia
        media.resumeAt = !takingOver ? -1 : ended ? media.duration : media.position
        const playing = !takingOver || ended || media.playbackState === MediaPlayer.PlayingState
        media.source = IncidentPlayer.movieUrl
        if (view.hasMovie && playing)
            media.play()
    }
    Connections {
        target: IncidentPlayer
        function onMovieUrlChanged() { view.load() }
    }

    MediaDevices { id: devices }
    AudioOutput { id: speaker }
    MediaPlayer {
        id: media
        objectName: "mediaPlayer"
        videoOutput: video
        // Qt 6.4's FFmpeg backend crashes while rendering sound to no device (a machine without any sound
        // output): play the picture alone there.
        audioOutput: devices.audioOutputs.length > 0 ? speaker : null
        property int resumeAt: -1
        onMediaStatusChanged: {
            if (resumeAt >= 0 && (mediaStatus === MediaPlayer.LoadedMedia || mediaStatus === MediaPlayer.BufferedMedia)) {
                position = resumeAt
                resumeAt = -1
            }
        }
    }

    VideoOutput {
        id: video
        objectName: "playerVideo"
        visible: view.hasMovie
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: controls.top }
    }

    // Tapping the video pauses and resumes it; the bar under it seeks.
    TapHandler {
        target: video
        enabled: view.hasMovie
        onTapped: media.playbackState === MediaPlayer.PlayingState ? media.pause() : media.play()
    }
    Item {
        id: controls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: view.hasMovie ? 56 : 0
        visible: view.hasMovie
        Row {
            anchors { fill: parent; margins: 12 }
            spacing: 12
            Button {
                objectName: "playPauseButton"
                flat: true
                background: Item {}
                contentItem: Label {
                    text: media.playbackState === MediaPlayer.PlayingState ? "Pausa" : "Reproducir"
                    color: "white"
                    font.pixelSize: Theme.subheadline
                }
                onClicked: media.playbackState === MediaPlayer.PlayingState ? media.pause() : media.play()
            }
            Slider {
                objectName: "positionSlider"
                width: parent.width - 220
                from: 0
                to: Math.max(1, media.duration)
                value: media.position
                onMoved: media.position = value
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.durationText(media.position / 1000) + " / " + Texts.durationText(media.duration / 1000)
                color: "white"
                font.pixelSize: Theme.caption
            }
        }
    }

    // In the middle while nothing plays, under the header while the first block plays.
    Column {
        objectName: "buildingIndicator"
        visible: IncidentPlayer.errorMessage === "" && IncidentPlayer.isBuilding
        anchors.horizontalCenter: parent.horizontalCenter
        y: view.hasMovie ? header.height + 8 : (parent.height - height) / 2
        width: Math.min(parent.width - 64, 320)
        spacing: view.hasMovie ? 4 : 12
        ProgressBar {
            objectName: "buildProgress"
            width: parent.width
            value: IncidentPlayer.buildProgress
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Reconstruyendo el video…"
            color: "white"
            font.pixelSize: Theme.subheadline
        }
    }

    Column {
        objectName: "playerError"
        visible: !view.hasMovie && IncidentPlayer.errorMessage !== ""
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 12
        SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "film.stack"; size: 34 }
        Label {
            objectName: "playerErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: IncidentPlayer.errorMessage
            color: "white"
            font.pixelSize: Theme.callout
        }
    }

    // An export that failed while the video plays: its text over the video.
    Label {
        objectName: "exportError"
        visible: view.hasMovie && IncidentPlayer.errorMessage !== ""
        anchors { left: parent.left; right: parent.right; bottom: controls.top; margins: 16 }
        wrapMode: Text.WordWrap
        text: IncidentPlayer.errorMessage
        color: "white"
        padding: 8
        background: Rectangle { color: Qt.rgba(0, 0, 0, 0.7); radius: 8 }
    }

    Label {
        objectName: "shareMessage"
        visible: IncidentPlayer.shareMessage !== ""
        anchors { horizontalCenter: parent.horizontalCenter; top: header.bottom; topMargin: 8 }
        text: IncidentPlayer.shareMessage
        color: "white"
        padding: 8
        background: Rectangle { color: Theme.material; radius: 8 }
    }

    Item {
        id: header
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 52
        Label {
            objectName: "playerTitle"
            anchors.centerIn: parent
            text: IncidentPlayer.title
            color: "white"
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Button {
            objectName: "closeButton"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Label { text: "Cerrar"; color: Theme.tint; font.pixelSize: Theme.headline }
            onClicked: {
                media.pause()
                view.dismiss()
            }
        }
        Button {
            objectName: "exportButton"
            visible: IncidentPlayer.exportedPath === "" && !IncidentPlayer.isExporting
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Row {
                spacing: 6
                SymbolIcon { name: "square.and.arrow.up"; color: Theme.tint }
                Label { text: "Exportar"; color: Theme.tint; font.pixelSize: Theme.headline }
            }
            onClicked: IncidentPlayer.startExport()
        }
        ProgressBar {
            objectName: "exportProgress"
            visible: IncidentPlayer.isExporting
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            width: 96
            value: IncidentPlayer.exportProgress
        }
        Button {
            objectName: "shareButton"
            visible: IncidentPlayer.exportedPath !== ""
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            flat: true
            background: Item {}
            contentItem: Row {
                spacing: 6
                SymbolIcon { name: "square.and.arrow.up"; color: Theme.tint }
                Label { text: "Compartir"; color: Theme.tint; font.pixelSize: Theme.headline }
            }
            onClicked: shareMenu.popup()
        }
    }

    Menu {
        id: shareMenu
        objectName: "shareMenu"
        MenuItem {
            objectName: "saveAsItem"
            text: "Guardar como…"
            onTriggered: saveDialog.open()
        }
        MenuItem {
            objectName: "openWithItem"
            text: "Abrir con la aplicación de video"
            onTriggered: IncidentPlayer.openExportedWith()
        }
        MenuItem {
            objectName: "showInFolderItem"
            text: "Mostrar en la carpeta"
            onTriggered: IncidentPlayer.showExportedInFolder()
        }
        MenuItem {
            objectName: "copyPathItem"
            text: "Copiar la ruta"
            onTriggered: IncidentPlayer.copyExportedPath()
        }
    }

    // The lock screen cannot cover the chooser's own window: it goes when the app locks.
    function closeFileChooser() {
        saveDialog.close()
    }

    // The desktop's file chooser (its portal where there is one).
    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        title: "Guardar el video"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Video QuickTime (*.mov)"]
        defaultSuffix: "mov"
        selectedFile: IncidentPlayer.exportedUrl
        onAccepted: IncidentPlayer.saveExportAs(selectedFile)
    }
}
