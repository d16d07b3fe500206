#pragma once

#include "uploads/UploadJob.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

namespace quedra {

// "upload-queue.json": compact JSON, absent optionals left out, UTC dates with whole seconds,
// `incidentFolders` as an array alternating incident id and folder id.
namespace UploadQueueCodec {
QByteArray encode(const UploadQueueState &state);

// What could be read of a queue file, and how many of its parts could not.
struct Decoded {
    UploadQueueState state;
    int skippedJobs = 0;
    // A cached folder id that did not decode; the cache is dropped, the folders are found again.
    bool droppedFolders = false;

    bool isComplete() const { return skippedJobs == 0 && !droppedFolders; }
};

// A job that does not decode (missing required key, unknown kind or phase, bad value) is skipped
// and the others are kept. Nothing when the file as a whole is unreadable: bad JSON, no "jobs" array.
std::optional<Decoded> decode(const QByteArray &json);
// The same, read from the device a piece at a time: only one job's text is held at once.
std::optional<Decoded> decode(QIODevice &device);
} // namespace UploadQueueCodec

// The queue file in the data directory. Loading never fails: whatever decodes is loaded, and a file
// with any defect is first moved aside to "upload-queue.json.<UTC time>.corrupt", so that the next
// save cannot destroy what could not be read. Saving is atomic.
class UploadQueueFile {
public:
    explicit UploadQueueFile(const QString &dataDirectory);

    QString path() const { return m_path; }
    UploadQueueState loadQueueState();
    // Where the last load put a defective file, if it had to.
    std::optional<QString> keptAsidePath() const { return m_keptAside; }
    // Nothing on success, else why the queue could not be written (with the platform's text).
    std::optional<QString> save(const UploadQueueState &state) const;

private:
    bool keepAside();

    QString m_dataDirectory;
    QString m_path;
    std::optional<QString> m_keptAside;
    // A defective file that could not be moved aside is never overwritten.
    bool m_mustNotOverwrite = false;
};

} // namespace quedra
