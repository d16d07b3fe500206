/*
 * Pins down which addresses GoogleEndpoints yields from three entry points: google(), forBase()
 * and at(). The table-driven tests pair a base address with the token address it should lead to,
 * and the other four addresses are checked from that one value. A base that at() refuses gives an
 * empty optional, while forBase() turns the same kind of input into Google's own hosts. Nothing
 * here opens a connection; the tests compare URLs only.
 */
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

    // What the app makes of its QUEDRA_GOOGLE_API_BASE text: one origin, or Google's hosts.
    void forBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");

        QTest::newRow("unset") << "" << "https://oauth2.googleapis.com/token";
        QTest::newRow("only blanks") << "  \n" << "https://oauth2.googleapis.com/token";
        QTest::newRow("emulator") << "http://127.0.0.1:4711" << "http://127.0.0.1:4711/token";
        QTest::newRow("surrounding blanks") << " http://127.0.0.1:4711\n" << "http://127.0.0.1:4711/token";
        QTest::newRow("plain http off this machine") << "http://drive.example.org" << "https://oauth2.googleapis.com/token";
        // The text has a host and port but no scheme, so it falls back to Google's hosts just as
        // blank text does.
        QTest::newRow("not a URL") << "127.0.0.1:4711" << "https://oauth2.googleapis.com/token";
    }

    void forBase()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        const GoogleEndpoints endpoints = GoogleEndpoints::forBase(base);
        QCOMPARE(endpoints.token.toString(), token);
        if (token.startsWith(QLatin1String("https://oauth2.googleapis.com")))
            QCOMPARE(endpoints, GoogleEndpoints::google());
        else
            QCOMPARE(endpoints, *GoogleEndpoints::at(QUrl(base.trimmed())));
    }

    void oneOrigin_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token"); // empty: refused

        QTest::newRow("loopback http") << "http://127.0.0.1:8123" << "http://127.0.0.1:8123/token";
        QTest::newRow("localhost http") << "http://localhost:9" << "http://localhost:9/token";
        QTest::newRow("IPv6 loopback") << "http://[::1]:9" << "http://[::1]:9/token";
        // The base ends in a slash, yet the expected address has a single slash before "token".
        QTest::newRow("path prefix") << "http://127.0.0.1:5/google/" << "http://127.0.0.1:5/google/token";
        QTest::newRow("remote https") << "https://drive.example.org" << "https://drive.example.org/token";
        QTest::newRow("remote plain http") << "http://drive.example.org" << "";
        // This is a DNS name that merely begins with the loopback digits, so comparing only the
        // start of the host would wrongly accept it.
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
        // The comparison above has passed, so an empty optional here means the row expected a
        // refusal and there are no addresses to check.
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
