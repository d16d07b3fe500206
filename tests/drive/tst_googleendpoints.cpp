#include "drive/GoogleEndpoints.h"

#include <QTest>

using quedra::GoogleEndpoints;

class GoogleEndpointsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void googleHostsByDefault()
    {
        const GoogleEndpoints google = GoogleEndpoints::google();
        QCOMPARE(google.authorization.toString(), QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        QCOMPARE(google.token.toString(), QStringLiteral("https://oauth2.googleapis.com/token"));
        QCOMPARE(google.revocation.toString(), QStringLiteral("https://oauth2.googleapis.com/revoke"));
        QCOMPARE(google.files.toString(), QStringLiteral("https://www.googleapis.com/drive/v3/files"));
        QCOMPARE(google.uploadFiles.toString(), QStringLiteral("https://www.googleapis.com/upload/drive/v3/files"));
    }

    // Registered twice with ctest: without QUEDRA_GOOGLE_API_BASE and with it pointing at loopback.
    void configuredFollowsEnvironment()
    {
        const QString base = qEnvironmentVariable("QUEDRA_GOOGLE_API_BASE");
        if (base.isEmpty()) {
            QCOMPARE(GoogleEndpoints::configured(), GoogleEndpoints::google());
            return;
        }
        const auto expected = GoogleEndpoints::at(QUrl(base));
        QVERIFY(expected.has_value());
        QCOMPARE(GoogleEndpoints::configured(), *expected);
        QVERIFY(GoogleEndpoints::configured().token.toString().startsWith(base));
    }

    void oneOrigin_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token"); // empty: refused

        QTest::newRow("loopback http") << "http://127.0.0.1:8123" << "http://127.0.0.1:8123/token";
        QTest::newRow("localhost http") << "http://localhost:9" << "http://localhost:9/token";
        QTest::newRow("IPv6 loopback") << "http://[::1]:9" << "http://[::1]:9/token";
        QTest::newRow("path prefix") << "http://127.0.0.1:5/google/" << "http://127.0.0.1:5/google/token";
        QTest::newRow("remote https") << "https://drive.example.org" << "https://drive.example.org/token";
        QTest::newRow("remote plain http") << "http://drive.example.org" << "";
        QTest::newRow("address that only looks local") << "http://127.0.0.1.example.org" << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << "";
        QTest::newRow("relative") << "/token" << "";
        QTest::newRow("garbage") << "::not a url::" << "";
    }

    void oneOrigin()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        const auto endpoints = GoogleEndpoints::at(QUrl(base));
        QCOMPARE(endpoints.has_value(), !token.isEmpty());
        if (!endpoints)
            return;
        QCOMPARE(endpoints->token.toString(), token);
        const QString origin = token.chopped(QStringLiteral("/token").size());
        QCOMPARE(endpoints->authorization.toString(), origin + QStringLiteral("/o/oauth2/v2/auth"));
        QCOMPARE(endpoints->revocation.toString(), origin + QStringLiteral("/revoke"));
        QCOMPARE(endpoints->files.toString(), origin + QStringLiteral("/drive/v3/files"));
        QCOMPARE(endpoints->uploadFiles.toString(), origin + QStringLiteral("/upload/drive/v3/files"));
    }
};

QTEST_GUILESS_MAIN(GoogleEndpointsTest)
#include "tst_googleendpoints.moc"
