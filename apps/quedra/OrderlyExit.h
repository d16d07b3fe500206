#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace quedra {

class AppComposition;

// Leaving the app without leaving evidence behind or the display dark: the user's brightness comes
// back, the open block is closed, and the coordinator hands what it has under way to the transfer
// agent, before the app goes.
class OrderlyExit : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kHandOverBudget{20};

    explicit OrderlyExit(AppComposition &services, QObject *parent = nullptr);

    // Runs `done` on this object's thread when the block is closed and the uploads are handed
    // over (or the budget is spent). Only the first call counts.
    void begin(std::function<void()> done);
    bool hasBegun() const { return m_begun; }

private:
    void handOver();

    AppComposition &m_services;
    std::function<void()> m_done;
    bool m_begun = false;
};

} // namespace quedra
