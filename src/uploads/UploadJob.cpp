/*
 * Turns a job's kind and phase into fixed words and back. The readers search for the value whose
 * written word equals the text, so each spelling exists once. The comparison is case-sensitive,
 * and an unknown word gives nullopt instead of a default.
 */
#include "uploads/UploadJob.h"

namespace quedra {

QString kindText(UploadJob::Kind kind)
{
    return kind == UploadJob::Kind::videoChunk ? QStringLiteral("videoChunk") : QStringLiteral("locationLog");
}

QString phaseText(UploadJob::Phase phase)
{
    switch (phase) {
    case UploadJob::Phase::waiting: return QStringLiteral("waiting");
    case UploadJob::Phase::transferring: return QStringLiteral("transferring");
    case UploadJob::Phase::done: return QStringLiteral("done");
    case UploadJob::Phase::abandoned: return QStringLiteral("abandoned");
    }
    return {};
}

std::optional<UploadJob::Kind> kindFromText(const QString &text)
{
    for (auto kind : {UploadJob::Kind::videoChunk, UploadJob::Kind::locationLog}) {
        if (kindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::optional<UploadJob::Phase> phaseFromText(const QString &text)
{
    // A phase left out of this list could be written but not read back.
    for (auto phase : {UploadJob::Phase::waiting, UploadJob::Phase::transferring, UploadJob::Phase::done,
                       UploadJob::Phase::abandoned}) {
        if (phaseText(phase) == text)
            return phase;
    }
    return std::nullopt;
}

} // namespace quedra
