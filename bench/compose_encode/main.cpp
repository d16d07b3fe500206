// Composes and encodes synthetic camera pictures as fast as possible, once through Quedra's compositor and
// segment writer and once through the ffmpeg command line doing the same composition with the same encoder
// settings, and prints both speeds and their ratio.
//
// Rounds alternate between the two so that both see the same machine load; the medians are compared.
//
//   compose_encode [--frames N] [--rounds R] [--keep DIR]
#include "CommandLineRun.h"
#include "PipelineRun.h"
#include "SyntheticCameras.h"

#include "capture/FrameCompositor.h"
#include "capture/OverlayRenderer.h"
#include "capture/SegmentVideoEncoder.h"
#include "capture/TimestampCache.h"

#include <QCommandLineParser>
#include <QFile>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace quedra;

namespace {

// Pictures per camera, one second at 30 a second. Longer runs repeat them, runPipeline() by a
// modulo on the index and ffmpeg by looping its inputs.
constexpr int camerasFrames = 30;

// -count_frames makes ffprobe decode the whole file, which is what fills nb_read_frames. The wait
// therefore has no time limit. The output has a line per stream, joined here with bars.
QString probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,profile,width,height,avg_frame_rate,nb_read_frames"),
                   QStringLiteral("-count_frames"), QStringLiteral("-of"), QStringLiteral("compact=p=0"), path});
    ffprobe.waitForFinished(-1);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

// Keeps the first three fields, the load over 1, 5 and 15 minutes; where the file cannot be opened
// the result is "unknown".
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("unknown");
}

// Sorts its own copy, so the caller's order stays. There must be at least one value, because an
// empty vector would be indexed out of range. An even count averages the middle two: 50, 40, 60,
// 44 sorts to 40, 44, 50, 60 and gives 47.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// CPU time divided by the length of the video gives the cores needed to keep up in real time: 600
// frames last 20 seconds, so 30 CPU-seconds print as 1.50.
void printRun(const char *name, const RunFigures &run)
{
    const double videoSeconds = run.frames / 30.0;
    std::printf("%-28s %6.1f fps  (%d frames in %.2f s; %.1f CPU-s = %.2f of 2 cores at 30 fps)\n", name,
                run.framesPerSecond(), run.frames, run.wallSeconds, run.cpuSeconds, run.cpuSeconds / videoSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    // Lets the benchmark run without a display. It has to come before QGuiApplication, which
    // chooses its platform plugin while being constructed; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Frames to encode (default 600)."), QStringLiteral("n"),
                      QStringLiteral("600")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Alternating rounds of both runs (default 3)."),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the raw pictures and both movies in this directory."),
                      QStringLiteral("dir")});
    parser.process(app);
    const int frames = parser.value(QStringLiteral("frames")).toInt();
    // Text that is not a number gives 0 and is raised to 1, so median() has a value to work on.
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    // The directory and its files are deleted when main() returns. With --keep the output goes to
    // the given directory instead, which stays.
    QTemporaryDir temporary;
    QString directory = temporary.path();
    if (parser.isSet(QStringLiteral("keep"))) {
        directory = parser.value(QStringLiteral("keep"));
        QDir().mkpath(directory);
    }

    std::printf("Preparing %d back (1920x1080 NV12) and front (1280x720 NV12) pictures...\n", camerasFrames);
    const SyntheticCameras cameras = SyntheticCameras::make(camerasFrames);
    // Must succeed before the rounds start, as ffmpeg reads its pictures from these files.
    if (!cameras.writeRaw(directory)) {
        std::fprintf(stderr, "cannot write the raw pictures into %s\n", qPrintable(directory));
        return 1;
    }

    std::printf("Output 1080x1920, 30 fps, H.264 libx264 preset=%s x264-params=%s bframes=%d, %lld bit/s, "
                "AAC 48 kHz mono, fragmented QuickTime; %d frames\n\n",
                SegmentVideoEncoder::x264Preset, SegmentVideoEncoder::x264Parameters, SegmentVideoEncoder::x264BFrames,
                static_cast<long long>(SegmentVideoEncoder::h264BitRate), frames);

    const double composeAlone = composeOnlyMsPerFrame(cameras, 300);
    std::printf("%-28s %6.2f ms per frame (300 frames, no encoder running)\n", "Compositor alone", composeAlone);

    // The command line draws the same box: same size, padding, line step and font size.
    TimestampCache timestamps;
    // Made once, so ffmpeg draws the same text on every frame, while runPipeline() makes its lines
    // anew for each frame's time.
    const QStringList lines = overlayLines(OverlayConfiguration{true, true, QStringLiteral("19.432608 N, -99.133209 W")},
                                           timestamps, QDateTime::currentDateTime());
    OverlayRenderer renderer;
    const QFont font = OverlayRenderer::font(1080);
    CommandLineSetup setup;
    setup.rawDirectory = directory;
    setup.frames = frames;
    setup.lines = lines;
    // Measured by the overlay renderer itself, so the drawbox in the filter graph gets the same
    // size.
    setup.boxSize = renderer.overlayImage(lines, FrameCompositor::defaultOutputSize)->boxSize;
    setup.fontSize = font.pixelSize();
    // A font size of 40 gives a padding of 18.
    setup.padding = int(std::lround(setup.fontSize * 0.45));
    // Rounded up to whole pixels, so a spacing of 46.3 becomes a step of 47.
    setup.lineStep = int(std::ceil(QFontMetricsF(font).lineSpacing()));
    setup.outputPath = directory + QStringLiteral("/ffmpeg.mov");
    const QString ours = directory + QStringLiteral("/quedra.mov");

    std::printf("Load average before: %s\n", qPrintable(loadAverage()));
    std::vector<double> oursFps, theirsFps, composeMs, cores, theirCores;
    QString command;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("\nRound %d\n", round);
        // The rounds reuse the same two output paths, and a failed run on either side ends the
        // program, so the medians cover complete rounds only.
        const RunFigures pipeline = runPipeline(cameras, frames, ours);
        if (!pipeline.ok) {
            std::fprintf(stderr, "Quedra run failed: %s\n", qPrintable(pipeline.error));
            return 1;
        }
        printRun("Quedra compose + encode", pipeline);
        std::printf("%-28s %6.2f ms per frame while encoding; waited for the encoder %d times\n", "  compositor",
                    pipeline.composeMsPerFrame, pipeline.poolWaits);
        // `command` may already be set when the run fails, and is printed with the error for that
        // reason.
        const RunFigures commandLine = runCommandLine(setup, &command);
        if (!commandLine.ok) {
            std::fprintf(stderr, "%s\n%s\n", qPrintable(commandLine.error), qPrintable(command));
            return 1;
        }
        printRun("ffmpeg command line", commandLine);
        // Above 1 means that Quedra was faster: 90 fps against 60 prints as 1.50.
        std::printf("%-28s %6.2f x\n", "Ratio Quedra / ffmpeg", pipeline.framesPerSecond() / commandLine.framesPerSecond());
        oursFps.push_back(pipeline.framesPerSecond());
        theirsFps.push_back(commandLine.framesPerSecond());
        composeMs.push_back(pipeline.composeMsPerFrame);
        cores.push_back(pipeline.cpuSeconds / (frames / 30.0));
        theirCores.push_back(commandLine.cpuSeconds / (frames / 30.0));
    }
    std::printf("\nLoad average after: %s\n", qPrintable(loadAverage()));
    // The ratios are taken from the medians, not as medians of the rounds' ratios. The CPU ratio
    // has ffmpeg on top, so in both a value above 1 favours Quedra: 1.5 cores for ffmpeg against
    // 1.2 gives 1.25.
    std::printf("Medians over %d rounds: Quedra %.1f fps (compositor %.2f ms per frame, %.2f cores at 30 fps), "
                "ffmpeg %.1f fps (%.2f cores at 30 fps); speed ratio %.2f x, CPU per frame ratio %.2f x\n\n",
                rounds, median(oursFps), median(composeMs), median(cores), median(theirsFps), median(theirCores),
                median(oursFps) / median(theirsFps), median(theirCores) / median(cores));

    // Probing decodes both movies, so it comes after the last timing and load reading.
    std::printf("Quedra: %s\nffmpeg: %s\n", qPrintable(probe(ours)), qPrintable(probe(setup.outputPath)));
    std::printf("\nCommand line used:\n%s\n", qPrintable(command));
    return 0;
}
