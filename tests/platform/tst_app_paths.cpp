// The app's directories for the overrides it was started with: which override wins for which
// directory, and the XDG places (test mode) when there is none.
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

using quedra::AppPaths;

// One table-driven case: resolve_data() gives the two overrides and the directories they must lead
// to, and resolve() runs once per row.
class AppPathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Qt builds the app's own directories from the application name, so it is set before any
        // row asks for them; test mode then points them away from the user's real ones.
        QCoreApplication::setApplicationName(QStringLiteral("quedra"));
        QStandardPaths::setTestModeEnabled(true);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("dataOverride");
        QTest::addColumn<QString>("configOverride");
        QTest::addColumn<QString>("data"); // "xdg": the app's XDG directory
        QTest::addColumn<QString>("config");

        // An empty string stands for an override that was not given.
        QTest::newRow("none") << "" << "" << "xdg" << "xdg";
        QTest::newRow("data only: settings beside the data") << "/srv/q/data" << "" << "/srv/q/data" << "/srv/q/data";
        QTest::newRow("config only") << "" << "/srv/q/config" << "xdg" << "/srv/q/config";
        QTest::newRow("both") << "/srv/q/data" << "/srv/q/config" << "/srv/q/data" << "/srv/q/config";
        // A relative override must come back as an absolute path, worked out from the directory
        // the test runs in.
        QTest::newRow("relative, from the current dir") << "rel/data" << "" << QDir::current().absoluteFilePath("rel/data")
                                                      << QDir::current().absoluteFilePath("rel/data");
    }

    void resolve()
    {
        QFETCH(QString, dataOverride);
        QFETCH(QString, configOverride);
        QFETCH(QString, data);
        QFETCH(QString, config);
        // The marker is replaced separately for each directory because Qt's data and config
        // locations differ.
        if (data == QLatin1String("xdg"))
            data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (config == QLatin1String("xdg"))
            config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);

        const AppPaths paths = AppPaths::resolve(dataOverride, configOverride);
        QCOMPARE(paths.dataDirectory, data);
        QCOMPARE(paths.configDirectory, config);
        // With only a data override of /srv/q/data this is /srv/q/data/settings.json.
        QCOMPARE(paths.settingsFilePath(), config + QStringLiteral("/settings.json"));
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "tst_app_paths.moc"
