#include "AppLauncher.h"

#include "drive/GoogleEndpoints.h"
#include "platform/DataDirectoryLock.h"
#include "uploads/TransferEndpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace quedra::transferd {
namespace {

const QString kGoogleBaseEnv = QStringLiteral("QUEDRA_GOOGLE_API_BASE");
const QString kDemoClientEnv = QStringLiteral("QUEDRA_DEMO_CLIENT_ID");
const QString kDataDirEnv = QStringLiteral("QUEDRA_DATA_DIR");

// The session the app runs in and the app's own directories.
const QStringList kPassedNames{
    QStringLiteral("HOME"), QStringLiteral("USER"), QStringLiteral("LOGNAME"), QStringLiteral("SHELL"),
    QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("TZ"),
    QStringLiteral("TMPDIR"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XAUTHORITY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
    kDataDirEnv, QStringLiteral("QUEDRA_CONFIG_DIR"),
    // The agent's own settings, for the agent a launched app may have to start again.
    QStringLiteral("QUEDRA_APP_COMMAND"),
};
const QStringList kPassedPrefixes{QStringLiteral("LC_"), QStringLiteral("XDG_"), QStringLiteral("QT_"),
                                  QStringLiteral("QUEDRA_TRANSFERD")};

bool isPassed(const QString &name)
{
    return kPassedNames.contains(name)
        || std::any_of(kPassedPrefixes.cbegin(), kPassedPrefixes.cend(),
                       [&name](const QString &prefix) { return name.startsWith(prefix); });
}

} // namespace

AppLauncher::AppLauncher(QStringList command, QString socketPath, QString stateDirectory,
                         QProcessEnvironment agentEnvironment)
    : m_command(std::move(command))
    , m_socketPath(std::move(socketPath))
    , m_stateDirectory(std::move(stateDirectory))
    , m_agentEnvironment(std::move(agentEnvironment))
{
}

QProcessEnvironment AppLauncher::appEnvironment() const
{
    QProcessEnvironment environment;
    const QStringList extra =
        m_agentEnvironment.value(QString::fromLatin1(kExtraNamesEnv)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : m_agentEnvironment.keys()) {
        if (name == kGoogleBaseEnv || name == kDemoClientEnv)
            continue;
        if (isPassed(name) || extra.contains(name))
            environment.insert(name, m_agentEnvironment.value(name));
    }
    // The emulator's pair, as the app itself takes it: a base on loopback, and a demo ID only with one.
    const QString base = m_agentEnvironment.value(kGoogleBaseEnv);
    if (!base.trimmed().isEmpty() && GoogleEndpoints::forBase(base).onLoopback()) {
        environment.insert(kGoogleBaseEnv, base);
        if (m_agentEnvironment.contains(kDemoClientEnv))
            environment.insert(kDemoClientEnv, m_agentEnvironment.value(kDemoClientEnv));
    }
    // The app must find this agent, and restart this same one (same socket, same tasks) if it has to.
    environment.insert(QString::fromLatin1(transfer::kSocketEnv), m_socketPath);
    environment.insert(QString::fromLatin1(transfer::kStateDirEnv), m_stateDirectory);
    environment.insert(QString::fromLatin1(transfer::kAgentProgramEnv), QCoreApplication::applicationFilePath());
    return environment;
}

QString AppLauncher::appDataDirectory() const
{
    // The app is started in the home directory (see launch) and names its data dir after itself.
    const QDir home(m_agentEnvironment.value(QStringLiteral("HOME"), QDir::homePath()));
    const QString given = m_agentEnvironment.value(kDataDirEnv);
    if (!given.isEmpty())
        return QDir::cleanPath(home.absoluteFilePath(given));
    // Qt takes a relative XDG_DATA_HOME as it is, so from the directory the app runs in.
    const QString dataHome = m_agentEnvironment.value(QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"));
    return QDir::cleanPath(home.absoluteFilePath(dataHome.isEmpty() ? QStringLiteral(".local/share") : dataHome)
                           + QStringLiteral("/quedra"));
}

bool AppLauncher::isDataDirectoryHeld() const
{
    return DataDirectoryLock::isHeld(appDataDirectory());
}

bool AppLauncher::launch(const QStringList &arguments) const
{
    QProcess app;
    app.setProgram(m_command.constFirst());
    app.setArguments(m_command.mid(1) + arguments);
    app.setProcessEnvironment(appEnvironment());
    app.setStandardInputFile(QProcess::nullDevice());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.setWorkingDirectory(QDir::homePath());
    return app.startDetached();
}

} // namespace quedra::transferd
