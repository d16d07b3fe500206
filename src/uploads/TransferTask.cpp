/*
 * Builds two ready-made network failures: a lost session gets connectivity severity, while a
 * refused request gets job severity and the caller's reason.
 */
#include "uploads/TransferTask.h"

namespace quedra {

Failure sessionDisconnected()
{
    return NetworkError{Severity::connectivity, QNetworkReply::TemporaryNetworkFailureError,
                        QString::fromLatin1(kSessionDisconnectedMessage)};
}

Failure transferRefused(const QString &why)
{
    return NetworkError{Severity::job, QNetworkReply::ProtocolInvalidOperationError, why};
}

} // namespace quedra
