#pragma once

#include <QString>
#include <QThread>

#include <functional>

namespace quedra {

// A named worker thread that runs submitted work one item at a time, in submission order.
class SerialQueue {
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }
    bool isCurrent() const;

    void async(std::function<void()> work);
    // Runs the work on the queue and waits for it; runs inline when already on the queue.
    void sync(const std::function<void()> &work);

private:
    QString m_label;
    QThread m_thread;
    QObject *m_context = nullptr;
};

} // namespace quedra
