#pragma once

#include <QObject>

namespace quedra::emulator {

// Holds answers back until it opens: the answers of held requests and of a control request that
// waits for requests to arrive. Once open it stays open.
class AnswerGate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

} // namespace quedra::emulator
