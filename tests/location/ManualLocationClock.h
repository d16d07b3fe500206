#pragma once

#include "location/LocationClock.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace quedra::test {

// A clock that moves only when told; timers fire in due order as it passes them, each at its due
// time (tolerance is ignored: the real clock is the one that may batch).
class ManualLocationClock final : public LocationClock {
public:
    explicit ManualLocationClock(QDateTime start = QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC))
        : m_now(std::move(start)) {}

    QDateTime now() const override { return m_now; }

    std::unique_ptr<LocationTimer> schedule(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                            bool repeats, std::function<void()> fire) override
    {
        auto entry = std::make_shared<Entry>(Entry{m_now.addMSecs(interval.count()), interval, tolerance, repeats,
                                                   std::move(fire), true});
        m_entries.append(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves the clock forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by)
    {
        const QDateTime target = m_now.addMSecs(by.count());
        while (auto next = nextDue(target)) {
            m_now = next->due;
            if (next->repeats)
                next->due = next->due.addMSecs(next->interval.count());
            else
                next->live = false;
            next->fire();
        }
        m_now = target;
    }

    // Timers not yet cancelled or spent, for checks on what a configuration left running.
    int liveTimers() const
    {
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->live; }));
    }
    std::chrono::milliseconds lastTolerance() const { return m_entries.isEmpty() ? std::chrono::milliseconds(0) : m_entries.last()->tolerance; }

private:
    struct Entry {
        QDateTime due;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds tolerance;
        bool repeats;
        std::function<void()> fire;
        bool live;
    };
    struct Handle final : LocationTimer {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->live = false; }
        std::shared_ptr<Entry> entry;
    };

    std::shared_ptr<Entry> nextDue(const QDateTime &limit)
    {
        m_entries.removeIf([](const auto &e) { return !e->live; });
        std::shared_ptr<Entry> next;
        for (const auto &entry : m_entries)
            if (entry->due <= limit && (!next || entry->due < next->due))
                next = entry;
        return next;
    }

    QDateTime m_now;
    QList<std::shared_ptr<Entry>> m_entries;
};

} // namespace quedra::test
