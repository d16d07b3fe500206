#pragma once

#include <QCoroTask>
#include <QObject>

namespace quedra {

// The consent sheet: asks the user whether the app may shield every other app while it records.
class ScreenTimeConsent {
public:
    enum class Answer { approved, denied, canceled };
    virtual ~ScreenTimeConsent() = default;
    virtual QCoro::Task<Answer> ask() = 0;
};

// The sheet as the screens show it: `asking` turns true, and the sheet answers with one of the
// invokables. A newer question cancels one still open. Lives on the main thread.
class ScreenTimeConsentPrompt : public QObject, public ScreenTimeConsent {
    Q_OBJECT
    Q_PROPERTY(bool asking READ isAsking NOTIFY askingChanged)
public:
    using QObject::QObject;
    ~ScreenTimeConsentPrompt() override;

    QCoro::Task<Answer> ask() override;
    bool isAsking() const { return m_open != nullptr; }

    Q_INVOKABLE void approve() { answer(Answer::approved); }
    Q_INVOKABLE void deny() { answer(Answer::denied); }
    Q_INVOKABLE void cancel() { answer(Answer::canceled); }

signals:
    void askingChanged();

private:
    class Question;
    void answer(Answer value);

    Question *m_open = nullptr;
};

} // namespace quedra
