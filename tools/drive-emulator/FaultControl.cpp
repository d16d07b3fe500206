/*
 * Stores injected failures and hands them out one use at a time. Faults, delays and holds queue up
 * per request kind, with "any" as the fallback queue, while a cut and a corruption are single
 * slots that arming again replaces.
 */
#include "FaultControl.h"

namespace quedra::emulator {

namespace {

// Copies the entry before using it up, because removeFirst destroys it. An entry with remaining 2
// serves two requests, then the next in the queue takes over; "any" is left alone while the kind
// has entries of its own.
template <typename Entry>
std::optional<Entry> takeFrom(QHash<QString, QList<Entry>> &queues, const QString &kind)
{
    for (const QString &key : {kind, QStringLiteral("any")}) {
        auto found = queues.find(key);
        if (found == queues.end() || found->isEmpty())
            continue;
        Entry entry = found->first();
        if (--found->first().remaining <= 0)
            found->removeFirst();
        return entry;
    }
    return std::nullopt;
}

} // namespace

// "token.other", "other" and "control" are absent, so isKind rejects them.
const QStringList &FaultControl::kinds()
{
    static const QStringList all{
        QStringLiteral("auth"),          QStringLiteral("token.code"),    QStringLiteral("token.refresh"),
        QStringLiteral("revoke"),        QStringLiteral("files.list"),    QStringLiteral("files.create"),
        QStringLiteral("files.get"),     QStringLiteral("upload.create"), QStringLiteral("upload.update"),
        QStringLiteral("upload.put"),    QStringLiteral("upload.status"),
    };
    return all;
}

void FaultControl::addFault(const QString &kind, Fault fault)
{
    // takeFrom serves an entry before lowering its count, so one stored with 0 would still fire
    // once.
    if (fault.remaining > 0)
        m_faults[kind].append(std::move(fault));
}

void FaultControl::addDelay(const QString &kind, int ms, int count)
{
    if (count > 0 && ms > 0)
        m_delays[kind].append({ms, count});
}

std::optional<FaultControl::Fault> FaultControl::takeFault(const QString &kind)
{
    return takeFrom(m_faults, kind);
}

bool FaultControl::takeHold(const QString &kind)
{
    for (const QString &key : {kind, QStringLiteral("any")}) {
        auto holds = m_holds.find(key);
        if (holds == m_holds.end() || holds->isEmpty())
            continue;
        Hold &hold = holds->first();
        // With after 2 and remaining 1, two requests pass and the third is held. A passing request
        // stops here and does not touch an "any" hold.
        if (hold.after > 0) {
            --hold.after;
            return false;
        }
        if (--hold.remaining == 0)
            holds->removeFirst();
        return true;
    }
    return false;
}

int FaultControl::takeDelay(const QString &kind)
{
    const auto delay = takeFrom(m_delays, kind);
    return delay ? delay->ms : 0;
}

std::optional<qint64> FaultControl::takeCut(const QString &uploadMimeType)
{
    // An upload of another type leaves the cut armed and its count unchanged.
    if (!m_cut || (!m_cut->mimeType.isEmpty() && m_cut->mimeType != uploadMimeType))
        return std::nullopt;
    const qint64 afterBytes = m_cut->afterBytes;
    if (--m_cut->remaining <= 0)
        m_cut.reset();
    return afterBytes;
}

bool FaultControl::takeCorruption(const QString &fileMimeType)
{
    if (!m_corruption || (!m_corruption->mimeType.isEmpty() && m_corruption->mimeType != fileMimeType))
        return false;
    if (--m_corruption->remaining <= 0)
        m_corruption.reset();
    return true;
}

// Answers already held are not released by this, since their gate belongs to Emulator.
void FaultControl::reset()
{
    m_holds.clear();
    m_faults.clear();
    m_delays.clear();
    m_cut.reset();
    m_corruption.reset();
}

} // namespace quedra::emulator
