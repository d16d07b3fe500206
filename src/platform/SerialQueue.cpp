/*
 * Work is posted as events to a context object that lives in a private thread, whose event loop
 * runs them in turn. The constructor starts that thread; the destructor ends its loop and joins
 * it.
 */
#include "platform/SerialQueue.h"

#include <QMetaObject>

namespace quedra {

SerialQueue::SerialQueue(const QString &label) : m_label(label), m_context(new QObject)
{
    m_thread.setObjectName(label);
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SerialQueue::~SerialQueue()
{
    m_thread.quit();
    m_thread.wait();
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == &m_thread;
}

void SerialQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()> &work)
{
    // A blocking queued call from the queue's own thread would wait for itself forever.
    if (isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

} // namespace quedra
