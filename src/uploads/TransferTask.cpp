#include "uploads/TransferTask.h"

#include <array>

namespace quedra {

namespace {

struct KindName {
    TransferError::Kind kind;
    const char *name;
};

constexpr std::array kKindNames{
    KindName{TransferError::Kind::connectivity, "connectivity"},
    KindName{TransferError::Kind::timedOut, "timedOut"},
    KindName{TransferError::Kind::cancelled, "cancelled"},
    KindName{TransferError::Kind::sessionDisconnected, "sessionDisconnected"},
    KindName{TransferError::Kind::localFile, "localFile"},
    KindName{TransferError::Kind::rejected, "rejected"},
    KindName{TransferError::Kind::other, "other"},
};

} // namespace

TransferError TransferError::sessionDisconnected()
{
    return {Kind::sessionDisconnected, 0, QString::fromLatin1(kSessionDisconnectedMessage)};
}

QString transferErrorKindName(TransferError::Kind kind)
{
    for (const auto &entry : kKindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("other");
}

std::optional<TransferError::Kind> transferErrorKindFromName(const QString &name)
{
    for (const auto &entry : kKindNames) {
        if (name == QLatin1String(entry.name))
            return entry.kind;
    }
    return std::nullopt;
}

} // namespace quedra
