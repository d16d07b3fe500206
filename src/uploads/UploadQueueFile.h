#pragma once

#include "uploads/UploadJob.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quedra {

// "upload-queue.json": compact JSON, absent optionals left out, UTC dates with whole seconds,
// `incidentFolders` as an array alternating incident id and folder id.
namespace UploadQueueCodec {
QByteArray encode(const UploadQueueState &state);
// Nothing on any defect: bad JSON, a missing required key, an unknown kind or phase.
std::optional<UploadQueueState> decode(const QByteArray &json);
} // namespace UploadQueueCodec

// The queue file in the data directory. Loading never fails (a bad file reads as the empty queue and
// is left in place for the next save to replace); saving is atomic and drops its errors.
class UploadQueueFile {
public:
    explicit UploadQueueFile(const QString &dataDirectory);

    QString path() const { return m_path; }
    UploadQueueState loadQueueState() const;
    void save(const UploadQueueState &state) const;

private:
    QString m_dataDirectory;
    QString m_path;
};

} // namespace quedra
