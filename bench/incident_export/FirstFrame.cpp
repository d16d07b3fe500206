/*
 * Puts prepare, the opening of the movie and the decoding up to the first frame on one clock. A
 * local event loop delivers the player's signals and ends on the first valid frame, a player error
 * or the timeout.
 */
#include "FirstFrame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

double firstFrameMilliseconds(const std::function<QString()> &prepare)
{
    QElapsedTimer clock;
    clock.start();
    const QString movie = prepare();
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QEventLoop loop;
    double milliseconds = -1;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame &frame) {
        // The negative start value means no frame yet, so later frames can't overwrite the time.
        if (frame.isValid() && milliseconds < 0) {
            milliseconds = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    player.setSource(QUrl::fromLocalFile(movie));
    player.play();
    loop.exec();
    player.stop();
    return milliseconds;
}
