/*
 * Lets tests look at movie files from outside the code under test, by running the ffprobe and
 * ffmpeg command-line tools and parsing what they print. The helpers block until the tool ends,
 * for at most 60 seconds, and report a failed run as an empty result or false, so callers check
 * the result before they use it. Both tools must be on the PATH.
 */
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace quedra::test {

// What ffprobe says about a movie file: its streams and container, as JSON.
inline QJsonObject probe(const QString &path)
{
    QProcess ffprobe;
    // The -count_frames option makes ffprobe decode the streams and add nb_read_frames, which it
    // prints as a string, so readers convert it from text.
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                              QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                                              QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

inline QJsonObject streamOfType(const QJsonObject &probed, const QString &type)
{
    for (const QJsonValue &stream : probed.value(QStringLiteral("streams")).toArray())
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return stream.toObject();
    // A missing stream gives an empty object, which tests use to assert that a movie has no sound.
    return {};
}

// The presentation times of the first video stream's frames, in seconds and in file order.
inline QList<double> videoFrameTimes(const QString &path)
{
    QProcess ffprobe;
    // Reads packet times, which needs no decoding. Packets are stored in decoding order, so with
    // B-frames the times need not ascend and a caller that wants the last one sorts first.
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), path});
    QList<double> times;
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return times;
    // The output ends with a newline, so the split leaves an empty last piece that would otherwise
    // count as a frame at 0 s.
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble();
    return times;
}

// Decoded picture `index` of a movie in a raw layout ("gray" or "rgb24"), read through the ffmpeg CLI.
inline QByteArray decodedPicture(const QString &path, int index, const QString &pixelFormat)
{
    QProcess ffmpeg;
    // The index counts from 0. The comma inside eq() is escaped because a bare comma separates
    // filters in ffmpeg's syntax. Rows come out without padding: 1080 x 1920 in rgb24 is 6,220,800
    // bytes.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-vf"),
                  QStringLiteral("select=eq(n\\,%1)").arg(index), QStringLiteral("-frames:v"), QStringLiteral("1"),
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pixelFormat,
                  QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput();
}

// Makes a short clip with the ffmpeg CLI from lavfi sources; true when it was written.
inline bool makeClip(const QString &path, const QString &videoSource, std::optional<QString> audioSource,
                     double seconds)
{
    // ffmpeg applies options to the file named after them, so -f lavfi is repeated before every
    // input.
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"), videoSource};
    if (audioSource)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << *audioSource;
    // Placed after the inputs, -t limits the output. Sources such as color and sine have no end of
    // their own, so without it the encoding would not stop.
    arguments << QStringLiteral("-t") << QString::number(seconds) << QStringLiteral("-c:v") << QStringLiteral("libx264")
              << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p");
    if (audioSource)
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac");
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

} // namespace quedra::test
