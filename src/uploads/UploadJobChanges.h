#pragma once

#include "uploads/UploadJob.h"

#include <QDateTime>

// The changes an attempt's outcome makes to a job, as pure functions of the job and the time.
namespace quedra::UploadJobChanges {

inline const QString kOfflineText = QStringLiteral("Sin conexión.");
inline const QString kSessionExpiredText = QStringLiteral("La sesión de subida expiró; se volverá a empezar.");

// 10 s after the first failure, doubling, at most 600 s.
qint64 backoffSeconds(qint64 attempts);

void markUploaded(UploadJob &job, const std::optional<QString> &fileID, const QDateTime &now);
void recordFailure(UploadJob &job, const QString &text, const QDateTime &now);
void markOffline(UploadJob &job, const QDateTime &now);
void setPhaseAfterError(UploadJob &job, UploadJob::Phase phase, const QString &text);
void clearSession(UploadJob &job);
// The route log of an incident changed: upload it again into the same Drive file.
void rearm(UploadJob &job);

} // namespace quedra::UploadJobChanges
