#pragma once

#include "PipelineRun.h"

#include <QSize>
#include <QStringList>

// The same frame built by the ffmpeg command line: transpose, scale, pad with a white frame, overlay,
// drawbox and drawtext with a shadow, encoded with the writer's settings into the same kind of file.
struct CommandLineSetup {
    QString rawDirectory;   // back.nv12 and front.nv12
    int frames = 0;
    QStringList lines;      // the text box's lines
    QSize boxSize;          // as the overlay renderer draws it
    int padding = 0;
    int lineStep = 0;
    int fontSize = 0;
    QString outputPath;
};

RunFigures runCommandLine(const CommandLineSetup &setup, QString *command);
