#pragma once

#include "EmulatorProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quedra::test {

// One device for the end-to-end tests: a data directory, the Drive emulator, and the app and the
// transfer agent as real processes on 127.0.0.1. Every process it starts (and every process those
// start: the agent, background launches) carries this rig's data directory in its environment, so
// the rig can find them and ends them all when it goes.
class EndToEndRig {
public:
    EndToEndRig();
    ~EndToEndRig();
    EndToEndRig(const EndToEndRig &) = delete;
    EndToEndRig &operator=(const EndToEndRig &) = delete;

    // Empty on success, else why the rig could not start.
    QString start();

    EmulatorProcess &emulator() { return m_emulator; }
    QString dataDirectory() const;
    QString incidentsDirectory() const;

    // Whether the app has a Google client ID; true at the start.
    void setConfigured(bool configured) { m_configured = configured; }
    // What the app's network monitor sees; online at the start.
    void setOnline(bool online);
    // A full disk for the apps started from now on (and what they start): writes that would grow a file
    // past `bytes` fail with "File too large". 0 lifts it.
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }
    // Apps started from now on open their window on this X display; empty: no display.
    void setDisplay(const QString &display) { m_display = display; }
    // The app's setting "Subir mientras se graba" for the apps started from now on (on by default).
    bool setUploadWhileRecording(bool on);
    // How long agents started from now on stay with nothing to do; empty: the agent's own default.
    void setAgentQuietPeriod(const QString &seconds) { m_agentQuietPeriod = seconds; }
    QString agentStateDirectory() const;

    struct AppRun {
        bool finished = false;
        int exitCode = -1;
        QString output;
        QString errors;
    };
    // The app runs on the synthetic cameras and the replayed route unless the arguments choose
    // other cameras or another position source: this machine has neither cameras nor a receiver.
    static QStringList withStandIns(const QStringList &arguments);
    // Runs `quedra` with these arguments (and the stand-ins) until it ends (or kills it after the timeout).
    AppRun runApp(const QStringList &arguments, int timeoutMs = 180000);
    // Starts `quedra` (with the stand-ins) and leaves it running; stdout and stderr are merged.
    std::unique_ptr<QProcess> startApp(const QStringList &arguments);
    // `quedra --headless --sign-in` answered through the emulator's consent page.
    // Empty on success, else what went wrong.
    QString signIn();

    // The upload queue as the app last saved it.
    QJsonArray jobs() const;
    // Empty when every job is done and its file sits once in its incident folder, holding the local
    // file's bytes; else what differs.
    QString driveHoldsEveryJobOnce();
    // Waits until no agent of this rig runs (each ends after its quiet period); false at the timeout.
    bool waitUntilAgentsEnded(int timeoutMs = 120000);

    // Processes of this rig, by what they run.
    QList<qint64> agentProcesses() const;
    QList<qint64> backgroundLaunches() const;

    static QString appPath();
    static QString agentPath();

    // What every process of this rig is started with.
    QProcessEnvironment environment() const;

private:
    void prepare(QProcess &app) const;
    QList<qint64> processesRunning(const QString &program, const QString &argument = {}) const;
    void endEveryProcess();

    // Short: the app's local sockets live under it, and a local socket's path has room for 107 bytes.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/rig-XXXXXX")};
    EmulatorProcess m_emulator;
    bool m_configured = true;
    qint64 m_fileSizeLimit = 0;
    QString m_display;
    QString m_agentQuietPeriod;
};

// Reads the process's output until `pattern` matches it (or the process ends or goes quiet for
// `quietMs`); the first capture group, else the whole match; empty when it never matched.
QString waitForOutput(QProcess &process, const QRegularExpression &pattern, int quietMs = 120000);
// Waits, on the file system's change notices, until the block file holds `seconds` of whole fragments.
bool waitForWholeFragments(const QString &directory, const QString &path, double seconds);

// The JSON object in the file; empty when it is missing or not an object.
QJsonObject readJson(const QString &path);

// The report line "uploads waiting: N blocks (reason)" of a headless run, from "uploads waiting".
QString uploadsLine(const QString &report);
// The file's SHA-256 in hex, as the emulator reports what it stored; empty when unreadable.
QByteArray sha256Hex(const QString &path);

} // namespace quedra::test
