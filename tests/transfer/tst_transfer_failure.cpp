// The agent's errors as the upload pipeline reads them: every kind the agent calls a connectivity
// error must make the pipeline wait for the network, and no other kind may.
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/UploadCoordinator.h"

#include <QNetworkReply>
#include <QtTest>

using namespace quedra;

class TransferFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agreesWithThePipelineOnConnectivity_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<bool>("connectivity");

        using Kind = TransferError::Kind;
        using Code = QNetworkReply::NetworkError;
        QTest::newRow("refused") << int(Kind::connectivity) << int(Code::ConnectionRefusedError) << true;
        QTest::newRow("host not found") << int(Kind::connectivity) << int(Code::HostNotFoundError) << true;
        QTest::newRow("TLS failure") << int(Kind::connectivity) << int(Code::SslHandshakeFailedError) << true;
        QTest::newRow("connectivity without a code") << int(Kind::connectivity) << 0 << true;
        QTest::newRow("silent connection") << int(Kind::timedOut) << int(Code::OperationCanceledError) << true;
        QTest::newRow("agent lost") << int(Kind::sessionDisconnected) << 0 << true;
        QTest::newRow("cancelled") << int(Kind::cancelled) << int(Code::OperationCanceledError) << false;
        QTest::newRow("unreadable file") << int(Kind::localFile) << 0 << false;
        QTest::newRow("refused by the agent") << int(Kind::rejected) << 0 << false;
        QTest::newRow("insecure redirect") << int(Kind::other) << int(Code::InsecureRedirectError) << false;
        QTest::newRow("other without a code") << int(Kind::other) << 0 << false;
    }

    void agreesWithThePipelineOnConnectivity()
    {
        QFETCH(int, kind);
        QFETCH(int, networkError);
        QFETCH(bool, connectivity);

        const TransferError error{TransferError::Kind(kind), networkError, QStringLiteral("detail")};
        QCOMPARE(error.isConnectivityError(), connectivity);
        const Failure failure = transferFailure(error);
        QCOMPARE(isConnectivityError(failure), connectivity);
        QCOMPARE(failure.description(), QStringLiteral("detail"));
    }
};

QTEST_GUILESS_MAIN(TransferFailureTest)
#include "tst_transfer_failure.moc"
