/*
 * Runs curl once per upload and turns its exit, its output and its answer file into an
 * UploadOutcome. The time limit, curl's own exit and the HTTP status are judged in that order, and
 * the first two end the upload with a failure text. CPU time is a difference of totals over reaped
 * children, so uploads must run one after another.
 */
#include "CurlUploader.h"

#include "ProcessMeters.h"

#include <QCoroProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

CurlUploader::CurlUploader(QString curlProgram) : m_program(std::move(curlProgram))
{
}

QCoro::Task<UploadOutcome> CurlUploader::upload(QUrl sessionURL, QString file, QString answerFile,
                                                std::chrono::milliseconds giveUpAfter)
{
    // -T streams the file from disk (--data-binary @file would read it into memory first).
    const QStringList arguments{
        QStringLiteral("-sS"),      QStringLiteral("-X"),  QStringLiteral("PUT"),
        QStringLiteral("-T"),       file,                  QStringLiteral("-H"),
        QStringLiteral("Content-Type: video/quicktime"),   QStringLiteral("-o"),
        answerFile,                 QStringLiteral("-w"),  QStringLiteral("%{http_code}"),
        QString::fromLatin1(sessionURL.toEncoded()),
    };
    QProcess curl;
    curl.setProgram(m_program);
    curl.setArguments(arguments);
    // With the body sent to a file by -o, stdout holds only the status code from -w, and stderr
    // only curl's error text. Merging them would spoil the number parsed below.
    curl.setProcessChannelMode(QProcess::SeparateChannels);
    curl.setStandardInputFile(QProcess::nullDevice());

    // curl's CPU time shows in this process's children once curl has been reaped.
    const double childrenCpuBefore = reapedChildrenUsage().cpuSeconds;
    QElapsedTimer clock;
    clock.start();
    curl.start();
    if (!curl.waitForStarted()) {
        UploadOutcome notStarted;
        notStarted.failure = QStringLiteral("curl did not start: ") + curl.errorString();
        co_return notStarted;
    }
    auto awaitableCurl = qCoro(curl);
    const bool finishedInTime = co_await awaitableCurl.waitForFinished(giveUpAfter);
    // Read straight after the wait, so parsing and reading the answer do not count.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // QCoro also answers false for a process that had ended before the wait began.
    const bool ended = finishedInTime || curl.state() == QProcess::NotRunning;

    UploadOutcome outcome;
    outcome.seconds = seconds;
    if (!ended) {
        curl.kill();
        // The killed curl is reaped here, before the QProcess goes out of scope.
        curl.waitForFinished();
        outcome.failure = QStringLiteral("curl: no end in time");
        co_return outcome;
    }
    // Valid only now that curl has ended and been reaped; while it runs, its time is missing from
    // the total.
    outcome.clientCpuSeconds = reapedChildrenUsage().cpuSeconds - childrenCpuBefore;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        const QString errorText = QString::fromLocal8Bit(curl.readAllStandardError()).trimmed();
        outcome.failure = curl.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("curl crashed")
            : QStringLiteral("curl: exit %1 %2").arg(curl.exitCode()).arg(errorText).trimmed();
        co_return outcome;
    }
    // Without --fail, curl exits with 0 even for an HTTP 500, so the status has to be passed on
    // separately. Output that is not a number leaves the status unset.
    bool ok = false;
    const int status = curl.readAllStandardOutput().trimmed().toInt(&ok);
    if (ok)
        outcome.status = status;
    QFile answer(answerFile);
    // If no answer file can be opened, the body stays empty.
    if (answer.open(QIODevice::ReadOnly))
        outcome.answerBody = answer.readAll();
    co_return outcome;
}
