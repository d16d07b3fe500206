// The one sorting of transport failures, and the severity every other failure carries.
#include "drive/Failure.h"

#include <QTest>

using namespace quedra;
using Code = QNetworkReply::NetworkError;

// The data tables store Severity in a QVariant, so it has to be known as a metatype. The macro
// only works at global scope, which is why the name is written out in full.
Q_DECLARE_METATYPE(quedra::Severity)

class FailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest pairs this table with the test by the name plus "_data". The first three columns
    // describe how a transfer ended, the last three what transportFailure() must make of it, and
    // each row has to stream its values in column order and type.
    void sortsTransportEnds_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("deadlineRanOut");
        QTest::addColumn<QString>("unreadableBody"); // empty: the body was fine
        QTest::addColumn<Severity>("severity");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        const QString qtText = QStringLiteral("Qt's text");
        // Expected in place of Qt's own text whenever the deadline flag decides the outcome.
        const QString timedOut = QStringLiteral("Se agotó el tiempo de espera de la conexión.");
        QTest::newRow("refused") << int(Code::ConnectionRefusedError) << false << QString() << Severity::connectivity
                                 << int(Code::ConnectionRefusedError) << qtText;
        QTest::newRow("reset") << int(Code::RemoteHostClosedError) << false << QString() << Severity::connectivity
                               << int(Code::RemoteHostClosedError) << qtText;
        QTest::newRow("TLS failure") << int(Code::SslHandshakeFailedError) << false << QString()
                                     << Severity::connectivity << int(Code::SslHandshakeFailedError) << qtText;
        QTest::newRow("proxy gone") << int(Code::ProxyConnectionClosedError) << false << QString()
                                    << Severity::connectivity << int(Code::ProxyConnectionClosedError) << qtText;
        // With no error code and no unreadable body there is still a failure to report, so NoError
        // has to come out as UnknownNetworkError. A NoError result is kept for failures that are
        // not the network's.
        QTest::newRow("ended without a code or an answer") << int(Code::NoError) << false << QString()
                                                           << Severity::connectivity
                                                           << int(Code::UnknownNetworkError) << qtText;
        // This row and the next hold the errors that must not count as connectivity although Qt
        // reports them through the same enum; code and text still pass through unchanged.
        QTest::newRow("insecure redirect") << int(Code::InsecureRedirectError) << false << QString() << Severity::job
                                           << int(Code::InsecureRedirectError) << qtText;
        QTest::newRow("protocol failure") << int(Code::ProtocolFailure) << false << QString() << Severity::job
                                          << int(Code::ProtocolFailure) << qtText;
        // Qt's code is the same as in the "cancelled" row below. Only the flag turns it into a
        // connectivity failure with TimeoutError and the timeout text.
        QTest::newRow("own deadline") << int(Code::OperationCanceledError) << true << QString()
                                      << Severity::connectivity << int(Code::TimeoutError) << timedOut;
        QTest::newRow("own deadline, whatever Qt said") << int(Code::RemoteHostClosedError) << true << QString()
                                                        << Severity::connectivity << int(Code::TimeoutError)
                                                        << timedOut;
        QTest::newRow("cancelled") << int(Code::OperationCanceledError) << false << QString() << Severity::job
                                   << int(Code::OperationCanceledError) << "Se canceló la transferencia.";
        // Qt reports a body it could not read as a network error; it is the file's fault.
        QTest::newRow("body unreadable") << int(Code::UnknownNetworkError) << false << "Permission denied"
                                         << Severity::localFile << int(Code::NoError) << "Permission denied";
        // Fixes the precedence: an unreadable body wins over the deadline flag, so neither the
        // timeout code nor its text may show.
        QTest::newRow("body unreadable and the deadline passed")
            << int(Code::OperationCanceledError) << true << "Permission denied" << Severity::localFile
            << int(Code::NoError) << "Permission denied";
    }

    void sortsTransportEnds()
    {
        QFETCH(int, error);
        QFETCH(bool, deadlineRanOut);
        QFETCH(QString, unreadableBody);

        // The text is the same for each row, so a row that expects "Qt's text" proves it was
        // passed on, and one that expects other words proves it was replaced.
        TransportEnd end{Code(error), QStringLiteral("Qt's text"), deadlineRanOut, std::nullopt};
        // An empty column leaves the optional unset, which is how a body that read well is told
        // apart from one with an error text.
        if (!unreadableBody.isEmpty())
            end.unreadableBody = unreadableBody;
        const Failure failure = transportFailure(end, QUrl(QStringLiteral("https://upload.example/put")));
        QTEST(failure.severity(), "severity");
        QTEST(int(failure.networkCode()), "code");
        QTEST(failure.description(), "text");
    }

    // The error text quotes the whole URL, as Qt's messages do. From it "user:pw@" and
    // "?upload_id=SECRET&x=1" must go, while scheme, host, path and the words around them stay.
    void keepsTheRequestSecretsOutOfTheText()
    {
        const QUrl url(QStringLiteral("https://user:pw@upload.example/put?upload_id=SECRET&x=1"));
        const TransportEnd end{Code::ConnectionRefusedError,
                               QStringLiteral("Error transferring ") + url.toString() + QStringLiteral(" - refused"),
                               false, std::nullopt};
        const QString text = transportFailure(end, url).description();
        QCOMPARE(text, QStringLiteral("Error transferring https://upload.example/put - refused"));
    }

    void everyFailureHasASeverity_data()
    {
        // An index into the list in the test below. The two are matched by position only, so a new
        // failure goes at the end of that list with a row holding its index.
        QTest::addColumn<int>("row");
        QTest::addColumn<Severity>("severity");
        QTest::newRow("not configured") << 0 << Severity::fatal;
        QTest::newRow("not signed in") << 1 << Severity::fatal;
        QTest::newRow("reauthorization required") << 2 << Severity::fatal;
        QTest::newRow("block gone from the device") << 3 << Severity::localFile;
        QTest::newRow("Drive answered 503") << 4 << Severity::job;
        QTest::newRow("token endpoint error") << 5 << Severity::job;
        QTest::newRow("unexpected answer") << 6 << Severity::job;
        QTest::newRow("undecodable record") << 7 << Severity::job;
        QTest::newRow("copy failed") << 8 << Severity::localFile;
        // Both retried with back-off: a cut answer or an endless listing may not recur.
        QTest::newRow("answer past the cap") << 9 << Severity::job;
        QTest::newRow("listing past its bound") << 10 << Severity::job;
    }

    void everyFailureHasASeverity()
    {
        QFETCH(int, row);
        const QList<Failure> failures{DriveError::notConfigured(),
                                      DriveError::notSignedIn(),
                                      DriveError::reauthorizationRequired(),
                                      DriveError::missingLocalFile(),
                                      DriveError::http(503),
                                      DriveError::oauth(QStringLiteral("invalid_client")),
                                      DriveError::invalidResponse(),
                                      DecodingError{QStringLiteral("{")},
                                      LocalFileError{QStringLiteral("No space left on device")},
                                      DriveError::answerTooLarge(),
                                      DriveError::listingTooLong()};
        QTEST(failures.at(row).severity(), "severity");
        // None of these came from the transport, so even the 503 must not show up as a network
        // code.
        QCOMPARE(failures.at(row).networkCode(), Code::NoError);
    }

    void severityNamesRoundTrip()
    {
        // The list is written by hand: a new severity is not covered until it is added here.
        for (Severity severity : {Severity::connectivity, Severity::job, Severity::localFile, Severity::fatal})
            QCOMPARE(severityFromName(severityName(severity)), std::optional(severity));
        // An unknown name must give nothing rather than fall back to some severity.
        QCOMPARE(severityFromName(QStringLiteral("offline")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(FailureTest)
#include "tst_failure.moc"
