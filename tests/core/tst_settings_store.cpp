/*
 * Tests a settings object that sits on a JSON file store: which defaults apply, how unusable
 * stored values are treated, what form values take on disk and when listeners are told. Each test
 * works on a settings.json in its own temporary directory, so nothing carries over between tests.
 * Tests that need a restart write through one store in an inner scope, then open a second store on
 * the same path and read from that.
 */
#include "core/SettingsStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

class SettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void freshInstallUsesDefaultsAndStoresNothing()
    {
        QTemporaryDir dir;
        JsonSettingsStore defaults(dir.filePath("settings.json"));
        SettingsStore settings(defaults);
        QCOMPARE(settings.showTimestamp(), true);
        QCOMPARE(settings.showCoordinates(), true);
        QCOMPARE(settings.locationAccuracy(), LocationAccuracyOption::best);
        QCOMPARE(settings.locationInterval(), LocationUpdateInterval::minutes1);
        QCOMPARE(settings.uploadWhileRecording(), true);
        // Reading a default must not write it. A stored default would look like a choice of the
        // user and would stay fixed if the default changed later.
        for (const QString &key : {SettingsStore::kShowTimestampKey, SettingsStore::kShowCoordinatesKey,
                                   SettingsStore::kLocationAccuracyKey, SettingsStore::kLocationIntervalKey,
                                   SettingsStore::kUploadWhileRecordingKey})
            QVERIFY2(!defaults.contains(key), qPrintable(key));
    }

    void storedValuesOfTheWrongKindFallBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("timestamp as text") << SettingsStore::kShowTimestampKey << QVariant(QStringLiteral("false"));
        QTest::newRow("timestamp as number") << SettingsStore::kShowTimestampKey << QVariant(0);
        QTest::newRow("coordinates as bytes") << SettingsStore::kShowCoordinatesKey << QVariant(QByteArray("no"));
        QTest::newRow("streaming as text") << SettingsStore::kUploadWhileRecordingKey << QVariant(QStringLiteral("false"));
        // A number of the right type can still be unusable: 45 matches no interval on offer, so
        // the default of one minute applies.
        QTest::newRow("interval 45") << SettingsStore::kLocationIntervalKey << QVariant(45);
        QTest::newRow("interval as text") << SettingsStore::kLocationIntervalKey << QVariant(QStringLiteral("5"));
        // A fraction must not be cut to a whole number first and then accepted as an interval.
        QTest::newRow("interval fractional") << SettingsStore::kLocationIntervalKey << QVariant(5.5);
        // The match is case-sensitive, so a capital letter is enough to make the stored name
        // unknown.
        QTest::newRow("accuracy Best") << SettingsStore::kLocationAccuracyKey << QVariant(QStringLiteral("Best"));
        QTest::newRow("accuracy as number") << SettingsStore::kLocationAccuracyKey << QVariant(10);
    }
    void storedValuesOfTheWrongKindFallBack()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        {
            // The writer is gone before the second store opens the file, so the odd value is read
            // from disk and not from memory.
            JsonSettingsStore writer(dir.filePath("settings.json"));
            writer.setValue(key, stored);
        }
        JsonSettingsStore defaults(dir.filePath("settings.json"));
        SettingsStore settings(defaults);
        // All five settings are checked for each row: the bad key must give its default and must
        // not disturb the other four.
        QCOMPARE(settings.showTimestamp(), true);
        QCOMPARE(settings.showCoordinates(), true);
        QCOMPARE(settings.locationAccuracy(), LocationAccuracyOption::best);
        QCOMPARE(settings.locationInterval(), LocationUpdateInterval::minutes1);
        QCOMPARE(settings.uploadWhileRecording(), true);
        // Loading leaves the odd value where it was until the user changes the setting.
        QCOMPARE(defaults.value(key).toString(), stored.toString());
    }

    void valuesSurviveARestartWithTheirTypes()
    {
        QTemporaryDir dir;
        {
            JsonSettingsStore defaults(dir.filePath("settings.json"));
            SettingsStore settings(defaults);
            settings.setShowTimestamp(false);
            settings.setLocationAccuracy(LocationAccuracyOption::nearestTenMeters);
            settings.setLocationInterval(LocationUpdateInterval::minutes2_5);
            settings.setUploadWhileRecording(false);
        }
        JsonSettingsStore defaults(dir.filePath("settings.json"));
        // The type is checked apart from the value because a stored text "false" would also
        // convert to a boolean false, yet the loader refuses text for this key.
        QCOMPARE(defaults.value(SettingsStore::kShowTimestampKey).typeId(), QMetaType::Bool);
        QCOMPARE(defaults.value(SettingsStore::kLocationAccuracyKey), QVariant(QStringLiteral("nearestTenMeters")));
        // Intervals are stored in seconds: 2.5 minutes × 60 = 150.
        QCOMPARE(defaults.value(SettingsStore::kLocationIntervalKey).toLongLong(), 150);
        SettingsStore settings(defaults);
        QCOMPARE(settings.showTimestamp(), false);
        // This one was not set before the restart, so the default has to show through next to the
        // stored values.
        QCOMPARE(settings.showCoordinates(), true);
        QCOMPARE(settings.locationAccuracy(), LocationAccuracyOption::nearestTenMeters);
        QCOMPARE(settings.locationInterval(), LocationUpdateInterval::minutes2_5);
        QCOMPARE(defaults.value(SettingsStore::kUploadWhileRecordingKey).typeId(), QMetaType::Bool);
        QCOMPARE(settings.uploadWhileRecording(), false);
    }

    void everyAssignmentWritesThenNotifiesOnce()
    {
        QTemporaryDir dir;
        JsonSettingsStore defaults(dir.filePath("settings.json"));
        SettingsStore settings(defaults);
        QSignalSpy observed(&settings, &SettingsStore::showCoordinatesChanged);
        QList<QVariant> seenByListener;
        // The listener reads the store, not the settings object, which proves that the value was
        // already written when the callback ran. With the opposite order the first entry would be
        // an invalid QVariant.
        settings.setOnChange([&] { seenByListener << defaults.value(SettingsStore::kShowCoordinatesKey); });

        settings.setShowCoordinates(false);
        settings.setShowCoordinates(false); // same value: still written and announced
        QCOMPARE(seenByListener, (QList<QVariant>{false, false}));
        QCOMPARE(observed.count(), 2);

        int calls = 0;
        settings.setOnChange([&] { ++calls; });
        settings.setLocationInterval(LocationUpdateInterval::seconds5);
        // On a fresh store best and true are already in effect, so these two calls change nothing
        // and still have to be announced.
        settings.setLocationAccuracy(LocationAccuracyOption::best);
        settings.setShowTimestamp(true);
        QCOMPARE(calls, 3);
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
