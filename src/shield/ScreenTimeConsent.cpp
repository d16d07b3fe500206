/*
 * Turns a sheet's button press into the result of an awaited ask(). Each call owns a Question held
 * by its coroutine, while m_open merely points at the current one. An answer, a newer question or
 * the prompt's destruction settles it and wakes the caller.
 */
#include "shield/ScreenTimeConsent.h"

#include <QCoroSignal>
#include <QPointer>

#include <memory>
#include <utility>

namespace quedra {

class ScreenTimeConsentPrompt::Question : public QObject {
    Q_OBJECT
public:
    std::optional<Answer> value;

    void settle(Answer answer)
    {
        // The first answer stands; a second press changes nothing.
        if (value)
            return;
        value = answer;
        emit settled();
    }

signals:
    void settled();
};

ScreenTimeConsentPrompt::~ScreenTimeConsentPrompt()
{
    // Whoever still waits hears a cancellation, not silence.
    if (Question *open = std::exchange(m_open, nullptr))
        open->settle(Answer::canceled);
}

QCoro::Task<ScreenTimeConsent::Answer> ScreenTimeConsentPrompt::ask()
{
    // The question outlives the prompt when the prompt goes away while it is asked.
    auto question = std::make_shared<Question>();
    // Replaced before the old question is settled, so that the earlier ask(), when it resumes,
    // sees that m_open is not its own and leaves it alone.
    Question *previous = std::exchange(m_open, question.get());
    if (previous)
        previous->settle(Answer::canceled);
    emit askingChanged();
    QPointer<ScreenTimeConsentPrompt> weak(this);
    // A slot on askingChanged may have answered already; `settled` would then be past and the wait
    // would not end.
    if (!question->value)
        co_await qCoro(question.get(), &Question::settled);
    if (weak && weak->m_open == question.get()) {
        weak->m_open = nullptr;
        emit weak->askingChanged();
    }
    co_return *question->value;
}

void ScreenTimeConsentPrompt::answer(Answer value)
{
    if (m_open)
        m_open->settle(value);
}

} // namespace quedra

#include "ScreenTimeConsent.moc"
