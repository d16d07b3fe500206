/*
 * Encodes the benchmark's raw pictures with an ffmpeg child process and reports what that cost.
 * runCommandLine() writes each text line to a file, has filterGraph() describe the composition,
 * starts ffmpeg with the argument list and waits for it to end. The CPU cost is the difference of
 * two childrenCpuSeconds() readings, so no other child may be reaped between them. The figures
 * keep ok at false until ffmpeg has exited normally with code 0.
 */
#include "CommandLineRun.h"

#include "capture/SegmentVideoEncoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

using quedra::SegmentVideoEncoder;

namespace {

// RUSAGE_CHILDREN counts only children that have ended and been waited for, so ffmpeg's time shows
// up after waitForFinished() and not while it runs. User and system time are added together.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Asks fontconfig for the file behind bold DejaVu Sans, as drawtext is given a font path here. If
// fc-match cannot be started, the result is empty.
QString boldFontFile()
{
    QProcess match;
    match.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"),
                                             QStringLiteral("DejaVu Sans:bold")});
    match.waitForFinished();
    return QString::fromLocal8Bit(match.readAllStandardOutput()).trimmed();
}

// The inset is scaled to 576x324 and then turned, so it ends up 324x576; the 4-pixel border makes
// the padded picture 332x584. It is laid at x = 1080 - 32 - 324 - 4 = 720 and y = 28, which puts
// the picture inside the border at 724, 32 and leaves the margin of 32 at the top and on the
// right. The yuva420p format supplies the alpha plane that the 0.9 white border needs.
QString filterGraph(const CommandLineSetup &setup, const QStringList &textFiles)
{
    const int margin = 32;
    const int border = 4;
    QString graph = QStringLiteral(
                        "[0:v]transpose=1[back];"
                        "[1:v]scale=576:324,transpose=1,format=yuva420p,pad=%1:%2:%3:%3:color=white@0.9[inset];"
                        "[back][inset]overlay=%4:%5:format=yuv420[framed];"
                        "[framed]drawbox=x=%6:y=%6:w=%7:h=%8:color=black@0.5:t=fill")
                        .arg(324 + 2 * border).arg(576 + 2 * border).arg(border)
                        .arg(1080 - margin - 324 - border).arg(margin - border)
                        .arg(margin).arg(setup.boxSize.width()).arg(setup.boxSize.height());
    const QString font = boldFontFile();
    for (int i = 0; i < textFiles.size(); ++i) {
        // Each drawtext is chained by its leading comma to the unlabelled end of the graph so far.
        // With a padding of 10 and a line step of 40, the third line (i = 2) lands at y = 32 + 10
        // + 80 = 122. expansion=none makes drawtext print percent signs as they are.
        graph += QStringLiteral(",drawtext=fontfile=%1:textfile=%2:expansion=none:fontsize=%3:fontcolor=white:"
                                "shadowcolor=black@0.6:shadowx=0:shadowy=1:x=%4:y=%5")
                     .arg(font, textFiles.at(i)).arg(setup.fontSize).arg(margin + setup.padding)
                     .arg(margin + setup.padding + i * setup.lineStep);
    }
    return graph + QStringLiteral(",format=yuv420p[v]");
}

} // namespace

// `command` is filled once the text files are written, before ffmpeg starts, so a caller can show
// it after a failed run. It is joined with plain spaces for reading and has no shell quoting.
RunFigures runCommandLine(const CommandLineSetup &setup, QString *command)
{
    RunFigures figures;
    QStringList textFiles;
    // Passing the text through files means that commas and colons in it need no escaping in the
    // filter graph.
    for (int i = 0; i < setup.lines.size(); ++i) {
        const QString path = setup.rawDirectory + QStringLiteral("/line%1.txt").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return figures;
        file.write(setup.lines.at(i).toUtf8());
        textFiles << path;
    }
    // Both raw inputs loop without end and the sine tone has none either, so this duration is what
    // stops ffmpeg: 600 frames give 20.000000 seconds.
    const QString seconds = QString::number(setup.frames / 30.0, 'f', 6);
    // Raw video has no header, so the size, format and rate before each -i must match the files.
    // Equal -g and -keyint_min values hold the key frames at a fixed distance.
    const QStringList arguments = {
        QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
        QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("nv12"),
        QStringLiteral("-s"), QStringLiteral("1920x1080"), QStringLiteral("-framerate"), QStringLiteral("30"),
        QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), setup.rawDirectory + QStringLiteral("/back.nv12"),
        QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("nv12"),
        QStringLiteral("-s"), QStringLiteral("1280x720"), QStringLiteral("-framerate"), QStringLiteral("30"),
        QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), setup.rawDirectory + QStringLiteral("/front.nv12"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000"),
        QStringLiteral("-filter_complex"), filterGraph(setup, textFiles),
        QStringLiteral("-map"), QStringLiteral("[v]"), QStringLiteral("-map"), QStringLiteral("2:a"),
        QStringLiteral("-t"), seconds,
        QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-preset"), QString::fromLatin1(SegmentVideoEncoder::x264Preset),
        QStringLiteral("-x264-params"), QString::fromLatin1(SegmentVideoEncoder::x264Parameters),
        QStringLiteral("-profile:v"), QStringLiteral("high"),
        QStringLiteral("-b:v"), QString::number(SegmentVideoEncoder::h264BitRate),
        QStringLiteral("-maxrate"), QString::number(SegmentVideoEncoder::h264BitRate),
        QStringLiteral("-bufsize"), QString::number(2 * SegmentVideoEncoder::h264BitRate),
        QStringLiteral("-g"), QString::number(SegmentVideoEncoder::keyFrameInterval),
        QStringLiteral("-keyint_min"), QString::number(SegmentVideoEncoder::keyFrameInterval),
        QStringLiteral("-bf"), QString::number(SegmentVideoEncoder::x264BFrames),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-color_primaries"), QStringLiteral("bt709"), QStringLiteral("-color_trc"), QStringLiteral("bt709"),
        QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_range"), QStringLiteral("tv"),
        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
        QStringLiteral("-ac"), QStringLiteral("1"),
        QStringLiteral("-f"), QStringLiteral("mov"),
        QStringLiteral("-movflags"), QStringLiteral("+frag_keyframe+delay_moov+default_base_moof"),
        QStringLiteral("-frag_duration"), QStringLiteral("2000000"), QStringLiteral("-flush_packets"), QStringLiteral("1"),
        setup.outputPath};
    *command = QStringLiteral("ffmpeg ") + arguments.join(QLatin1Char(' '));

    // Read after filterGraph() has run fc-match, so that child's time is already in the first
    // reading and drops out of the difference.
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // The wait has no time limit. The exit code means something only after a normal exit, so the
    // status is tested before it.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        figures.error = QStringLiteral("ffmpeg failed (exit %1)").arg(ffmpeg.exitCode());
        return figures;
    }
    figures.wallSeconds = wall.nsecsElapsed() / 1e9;
    figures.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    figures.frames = setup.frames;
    figures.ok = true;
    return figures;
}
