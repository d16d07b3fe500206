#pragma once

#include "HttpMessage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quedra::emulator {

// Injected failures for tests: canned answers, delays and a cut transfer.
class FaultControl {
public:
    struct Fault {
        int status = 500;
        std::optional<QByteArray> body;  // empty: a default body in Google's shape
        HeaderList headers;
        int remaining = 1;
    };

    static const QStringList &kinds();  // the request kinds, "any" excluded
    static bool isKind(const QString &kind) { return kind == QLatin1String("any") || kinds().contains(kind); }

    void addFault(const QString &kind, Fault fault);
    void addDelay(const QString &kind, int ms, int count);
    // The answers of `count` requests of `kind`, after the next `after` ones, wait until the held
    // answers are released.
    void addHold(const QString &kind, int count, int after) { m_holds[kind].append(Hold{after, count}); }
    // An empty MIME type cuts any upload; else only uploads of files of that type.
    void armCut(qint64 afterBytes, int count, QString mimeType = {}) { m_cut = Cut{afterBytes, count, std::move(mimeType)}; }

    // Each take consumes one use; a kind's own entries go before "any".
    std::optional<Fault> takeFault(const QString &kind);
    int takeDelay(const QString &kind);
    bool takeHold(const QString &kind);
    std::optional<qint64> takeCut(const QString &uploadMimeType);
    // The next `count` uploads that complete a file (of that MIME type, when given) store altered bytes.
    void armCorruption(int count, QString mimeType = {}) { m_corruption = Corruption{count, std::move(mimeType)}; }
    bool takeCorruption(const QString &fileMimeType);

    void reset();

private:
    struct Delay {
        int ms = 0;
        int remaining = 1;
    };

    struct Cut {
        qint64 afterBytes = 0;
        int remaining = 1;
        QString mimeType;
    };

    QHash<QString, QList<Fault>> m_faults;
    QHash<QString, QList<Delay>> m_delays;
    struct Hold {
        int after = 0;
        int remaining = 1;
    };
    QHash<QString, QList<Hold>> m_holds;
    std::optional<Cut> m_cut;
    struct Corruption {
        int remaining = 1;
        QString mimeType;
    };
    std::optional<Corruption> m_corruption;
};

} // namespace quedra::emulator
