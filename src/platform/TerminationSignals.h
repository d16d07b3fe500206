#pragma once

#include <QObject>

class QSocketNotifier;

namespace quedra {

// Turns SIGTERM and SIGINT into a Qt signal on the thread that created this object, so that a
// service can close its files before it ends. One instance per process; a second one receives
// nothing. The handlers stay installed after it is gone (signals then do nothing).
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isListening() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quedra
