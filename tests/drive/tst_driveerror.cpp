/*
 * Table-driven checks of how a Drive error is worded for the user and how a failed HTTP answer is
 * turned into one. Qt Test calls each slot ending in _data first, then runs the slot of the same
 * name once per row, so the rows hold the cases and the slots hold only the comparison. The first
 * pair builds errors through the factories and compares the Spanish text; the second feeds a
 * status and raw body to driveHTTPError and compares the resulting fields. The rows share no
 * state, so their order does not matter.
 */
#include "drive/DriveError.h"

#include <QTest>

using quedra::DriveError;

class DriveErrorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void descriptions_data()
    {
        // Column names and types must match the QFETCH calls in the test slot, and each row must
        // stream its values in this column order.
        QTest::addColumn<DriveError>("error");
        QTest::addColumn<QString>("text");

        // With a description, the code goes after it in parentheses; without one, as in the next
        // row, the code follows a fixed prefix.
        QTest::newRow("oauth with description")
            << DriveError::oauth("invalid_grant", QStringLiteral("Token has been expired or revoked."))
            << QStringLiteral("Token has been expired or revoked. (invalid_grant)");
        QTest::newRow("oauth without description")
            << DriveError::oauth("access_denied") << QStringLiteral("Error de Google: access_denied");
        QTest::newRow("no refresh token")
            << DriveError::oauth("no_refresh_token", QStringLiteral("Google no devolvió un token de actualización"))
            << QStringLiteral("Google no devolvió un token de actualización (no_refresh_token)");
        // Reason and message are both kept, reason first, joined by a colon and a space. When one
        // is absent its separator goes too, so 404 with only a message has a single colon after
        // the status.
        QTest::newRow("http reason and message")
            << DriveError::http(403, QStringLiteral("storageQuotaExceeded"), QStringLiteral("The user's Drive storage quota has been exceeded."))
            << QStringLiteral("Google Drive respondió 403: storageQuotaExceeded: The user's Drive storage quota has been exceeded.");
        QTest::newRow("http message only")
            << DriveError::http(404, std::nullopt, QStringLiteral("File not found: abc"))
            << QStringLiteral("Google Drive respondió 404: File not found: abc");
        QTest::newRow("http reason only")
            << DriveError::http(429, QStringLiteral("rateLimitExceeded"), std::nullopt)
            << QStringLiteral("Google Drive respondió 429: rateLimitExceeded");
        QTest::newRow("http nothing") << DriveError::http(502) << QStringLiteral("Google Drive respondió 502.");
        // A message that is present but empty must read like an absent one: the text ends "500."
        // with no dangling colon.
        QTest::newRow("http empty message") << DriveError::http(500, std::nullopt, QString())
                                            << QStringLiteral("Google Drive respondió 500.");
        QTest::newRow("notConfigured") << DriveError::notConfigured()
                                       << QStringLiteral("Este build no tiene configurado Google Drive (falta GOOGLE_IOS_CLIENT_ID).");
        QTest::newRow("notSignedIn") << DriveError::notSignedIn() << QStringLiteral("Conecta Google Drive para subir los videos.");
        QTest::newRow("reauthorizationRequired")
            << DriveError::reauthorizationRequired()
            << QStringLiteral("Google pidió volver a iniciar sesión. Conecta Google Drive de nuevo.");
        QTest::newRow("cancelled") << DriveError::cancelled() << QStringLiteral("Se canceló el inicio de sesión.");
        QTest::newRow("invalidResponse") << DriveError::invalidResponse() << QStringLiteral("Respuesta inesperada de Google Drive.");
        QTest::newRow("missingLocalFile") << DriveError::missingLocalFile() << QStringLiteral("El archivo ya no existe en el teléfono.");
        QTest::newRow("answerTooLarge") << DriveError::answerTooLarge()
                                        << QStringLiteral("Google Drive envió una respuesta demasiado larga.");
        QTest::newRow("listingTooLong")
            << DriveError::listingTooLong()
            << QStringLiteral("La carpeta de Google Drive tiene demasiados archivos para revisarla.");
    }

    void descriptions()
    {
        QFETCH(DriveError, error);
        QFETCH(QString, text);
        QCOMPARE(error.description(), text);
    }

    void decodesGoogleEnvelope_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<DriveError>("expected");

        // The outer message has a colon after "found" and the nested one does not, so this row
        // proves that the outer text is used.
        QTest::newRow("Drive's own sample")
            << 404
            << QByteArray(R"({"error":{"code":404,"message":"File not found: 1a2b","errors":[{"domain":"global","reason":"notFound","message":"File not found 1a2b","location":"fileId","locationType":"parameter"}]}})")
            << DriveError::http(404, QStringLiteral("notFound"), QStringLiteral("File not found: 1a2b"));
        QTest::newRow("first of several reasons")
            << 403
            << QByteArray(R"({"error":{"message":"Rate Limit Exceeded","errors":[{"reason":"userRateLimitExceeded"},{"reason":"other"}]}})")
            << DriveError::http(403, QStringLiteral("userRateLimitExceeded"), QStringLiteral("Rate Limit Exceeded"));
        QTest::newRow("message without errors array")
            << 400 << QByteArray(R"({"error":{"message":"Invalid Value"}})")
            << DriveError::http(400, std::nullopt, QStringLiteral("Invalid Value"));
        QTest::newRow("empty errors array")
            << 500 << QByteArray(R"({"error":{"message":"Backend Error","errors":[]}})")
            << DriveError::http(500, std::nullopt, QStringLiteral("Backend Error"));
        // Only the first item is consulted for a reason: "later" is not picked up, and the item's
        // own message "x" does not stand in for the missing outer message.
        QTest::newRow("first item without reason")
            << 500 << QByteArray(R"({"error":{"errors":[{"message":"x"},{"reason":"later"}]}})")
            << DriveError::http(500);
        QTest::newRow("not JSON") << 502 << QByteArray("<html><body>Bad Gateway</body></html>") << DriveError::http(502);
        QTest::newRow("empty body") << 503 << QByteArray() << DriveError::http(503);
        // Here "error" is a string instead of an object, so the status alone survives and
        // "invalid_grant" is not carried over.
        QTest::newRow("OAuth-style error text") << 400 << QByteArray(R"({"error":"invalid_grant"})") << DriveError::http(400);
        // A field of the wrong type discards the whole envelope, so even the well-formed reason
        // "badRequest" is dropped. A missing field is milder: the row without an errors array
        // keeps its message.
        QTest::newRow("message of the wrong type")
            << 400 << QByteArray(R"({"error":{"message":42,"errors":[{"reason":"badRequest"}]}})") << DriveError::http(400);
        QTest::newRow("errors not an array")
            << 400 << QByteArray(R"({"error":{"message":"m","errors":{"reason":"x"}}})") << DriveError::http(400);
        QTest::newRow("top level array") << 400 << QByteArray(R"([{"error":{"message":"m"}}])") << DriveError::http(400);
    }

    void decodesGoogleEnvelope()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(DriveError, expected);
        const DriveError error = quedra::driveHTTPError(status, body);
        // Fields are compared one by one so that a failure points at the field that differs;
        // QCOMPARE leaves the slot at the first mismatch.
        QCOMPARE(error.kind, DriveError::Kind::http);
        QCOMPARE(error.status, expected.status);
        QCOMPARE(error.reason, expected.reason);
        QCOMPARE(error.message, expected.message);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. Including the moc
// output below is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(DriveErrorTest)
#include "tst_driveerror.moc"
