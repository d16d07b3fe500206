/*
 * Checks how entries of an app's info dictionary become a Google client ID, a feature switch and
 * version texts, with most weight on entries that are missing, blank, of the wrong type or still
 * hold a $(...) build variable. The table tests put at most one entry into a fresh InfoDictionary
 * for each row and pass it to the reader. The last test calls the readers without an argument, so
 * its result depends on the dictionary the build produced and not on test data.
 */
#include "platform/BuildConfiguration.h"

#include <QTest>

using namespace quedra;
using namespace quedra::BuildConfiguration;

class BuildConfigurationTest : public QObject {
    Q_OBJECT
private slots:
    void clientID_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected"); // empty = nothing
        QTest::newRow("valid") << QVariant("123-abc.apps.googleusercontent.com") << "123-abc.apps.googleusercontent.com";
        QTest::newRow("trimmed") << QVariant(" \n123-abc.apps.googleusercontent.com\n") << "123-abc.apps.googleusercontent.com";
        QTest::newRow("unsubstituted") << QVariant("$(GOOGLE_IOS_CLIENT_ID)") << "";
        // The suffix is right here, so the $( at the start has to be what gets the value refused.
        QTest::newRow("unsubstituted with suffix") << QVariant("$(X).apps.googleusercontent.com") << "";
        QTest::newRow("wrong suffix") << QVariant("123-abc.apps.example.com") << "";
        // The domain must end the text; a check for mere containment would let this row through.
        QTest::newRow("suffix not at end") << QVariant("123.apps.googleusercontent.com.evil") << "";
        QTest::newRow("blank") << QVariant("   ") << "";
        QTest::newRow("not text") << QVariant(42) << "";
        QTest::newRow("absent") << QVariant() << "";
    }
    void clientID()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        InfoDictionary info;
        // An invalid QVariant marks the absent row. Inserting it would create a key with a null
        // value, which is a different case from a missing key.
        if (stored.isValid())
            info.insert("GoogleClientID", stored);
        // value_or() turns "no ID" into an empty string, which is why the refused rows expect "".
        QCOMPARE(readGoogleClientID(info).value_or(QString()), expected);
    }

    void familyControls_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("yes") << QVariant("yes") << true;
        QTest::newRow("True") << QVariant("True") << true;
        QTest::newRow("1") << QVariant("1") << true;
        QTest::newRow("0") << QVariant("0") << false;
        QTest::newRow("no") << QVariant("no") << false;
        QTest::newRow("empty") << QVariant("") << false;
        QTest::newRow("bool is not text") << QVariant(true) << false;
        QTest::newRow("absent") << QVariant() << false;
    }
    void familyControls()
    {
        QFETCH(QVariant, stored);
        InfoDictionary info;
        if (stored.isValid())
            info.insert("QDFamilyControlsEnabled", stored);
        QTEST(isFamilyControlsEnabled(info), "enabled");
    }

    void versionTexts()
    {
        QCOMPARE(appVersion({}), QStringLiteral("?"));
        QCOMPARE(buildNumber({}), QStringLiteral("?"));
        QCOMPARE(buildTag({}), QStringLiteral("local"));
        QCOMPARE(buildTag({{"QDBuildTag", "$(QD_BUILD_TAG)"}}), QStringLiteral("local"));
        QCOMPARE(buildTag({{"QDBuildTag", "beta-7"}}), QStringLiteral("beta-7"));
        QCOMPARE(appVersion({{"CFBundleShortVersionString", "1.2.0"}}), QStringLiteral("1.2.0"));
    }

    void compiledDictionaryCarriesTheProjectVersion()
    {
        QVERIFY(!appVersion().isEmpty());
        // "?" is the fallback for a missing version, so this fails when the build did not fill in
        // the entry.
        QVERIFY(appVersion() != QStringLiteral("?"));
        QVERIFY(applicationID().contains('.'));
    }
};

QTEST_GUILESS_MAIN(BuildConfigurationTest)
#include "tst_build_configuration.moc"
