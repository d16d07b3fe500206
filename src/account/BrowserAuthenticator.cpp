#include "account/BrowserAuthenticator.h"

#include "account/OneShot.h"
#include "account/SignInRedirect.h"

#include <QFuture>
#include <QDebug>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

namespace quedra {

// One sign-in waiting for its redirect. The coroutine waits on the promise's future, so whoever
// fires the guard first answers it, and the others find it answered.
struct BrowserAuthenticator::Attempt {
    QString callbackScheme;
    QString state;
    OneShot guard;
    QPromise<Result<QUrl>> answer;
    QTimer deadline;

    void answerOnce(Result<QUrl> result)
    {
        if (!guard.fire())
            return;
        deadline.stop();
        answer.addResult(std::move(result));
        answer.finish();
    }
};

BrowserAuthenticator::BrowserAuthenticator(Presenter presenter, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_presenter(std::move(presenter)), m_timeout(timeout)
{
}

// Answers a sign-in still waiting, so its promise is not destroyed unanswered.
BrowserAuthenticator::~BrowserAuthenticator()
{
    settle(DriveError::cancelled());
}

QCoro::Task<Result<QUrl>> BrowserAuthenticator::authenticate(QUrl url, QString callbackScheme, QString state)
{
    settle(DriveError::cancelled());

    auto attempt = std::make_shared<Attempt>();
    attempt->callbackScheme = callbackScheme;
    attempt->state = state;
    attempt->answer.start();
    const QFuture<Result<QUrl>> answer = attempt->answer.future();
    attempt->deadline.setSingleShot(true);
    attempt->deadline.setInterval(m_timeout);
    connect(&attempt->deadline, &QTimer::timeout, this, [this, current = attempt.get()] {
        if (m_attempt.get() == current)
            settle(DriveError::cancelled());
    });
    m_attempt = attempt;
    attempt->deadline.start();
    Q_EMIT waitingChanged();

    // The presenter may deliver the redirect itself before it returns; then that answer stands.
    if (!m_presenter(url)) {
        attempt->answerOnce(authenticationStartFailed());
        if (m_attempt == attempt) {
            m_attempt.reset();
            Q_EMIT waitingChanged();
        }
    }
    co_return co_await answer;
}

bool BrowserAuthenticator::deliverCallback(const QUrl &url)
{
    if (!m_attempt || url.scheme().compare(m_attempt->callbackScheme, Qt::CaseInsensitive) != 0)
        return false;
    if (!SignInRedirect::read(url).answers(m_attempt->state)) {
        // Its query may hold a code meant for someone else: only the fact is logged.
        qWarning("Ignored a sign-in redirect that does not carry the waiting sign-in's state");
        return true;
    }
    settle(url);
    return true;
}

void BrowserAuthenticator::cancel()
{
    settle(DriveError::cancelled());
}

bool BrowserAuthenticator::isWaiting() const
{
    return m_attempt != nullptr;
}

void BrowserAuthenticator::settle(Result<QUrl> answer)
{
    // Emptied before answering, so code resumed by the answer already sees isWaiting() false and
    // may start a new sign-in.
    const std::shared_ptr<Attempt> attempt = std::exchange(m_attempt, nullptr);
    if (!attempt)
        return;
    attempt->answerOnce(std::move(answer));
    Q_EMIT waitingChanged();
}

} // namespace quedra
