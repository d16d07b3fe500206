#pragma once

#include "SyntheticCameras.h"

#include <QString>

// What one run of composing and encoding cost.
struct RunFigures {
    bool ok = false;
    QString error;
    int frames = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;             // user + system, every thread of the run
    double composeMsPerFrame = 0;      // compositor only
    int poolWaits = 0;                 // times the compositor found no free frame and waited for the encoder
    double framesPerSecond() const { return wallSeconds > 0 ? frames / wallSeconds : 0; }
};

// The recording pipeline's media path as fast as it goes: compose each back picture with the front inset and
// the text box, append it and 1/30 s of tone to a SegmentWriter, finish the block.
RunFigures runPipeline(const SyntheticCameras &cameras, int frames, const QString &outputPath);
// The compositor alone, nothing else running.
double composeOnlyMsPerFrame(const SyntheticCameras &cameras, int frames);
