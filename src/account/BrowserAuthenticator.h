#pragma once

#include "account/WebAuthenticator.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace quedra {

// The sign-in in the user's own browser: the authorization page is handed to a presenter (the
// desktop's URL opener, or a terminal that prints it), and the answer comes back when the app,
// registered as handler of the redirect scheme, delivers the redirect URL here. Waits until a
// redirect with the sign-in's own state arrives, the user gives up (`cancel`) or the timeout
// passes; the last two are cancellations. Any page can send the browser to the redirect scheme, so
// a redirect without that state is dropped and the sign-in goes on waiting. Each sign-in is answered exactly once; a newer one cancels an older one still
// waiting. Lives on one thread.
class BrowserAuthenticator : public QObject, public WebAuthenticator {
    Q_OBJECT
    // A sign-in waits for its redirect (the screen shows a dialog the user can close).
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY waitingChanged)

public:
    // Shows the authorization page; false when it could not.
    using Presenter = std::function<bool(const QUrl &)>;

    BrowserAuthenticator(Presenter presenter, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~BrowserAuthenticator() override;

    QCoro::Task<Result<QUrl>> authenticate(QUrl url, QString callbackScheme, QString state) override;

    // Takes a URL on the waiting sign-in's callback scheme: it answers the sign-in when it carries
    // the sign-in's state, and is dropped when it does not. False, leaving the URL to someone
    // else, when nothing waits or the URL has another scheme.
    bool deliverCallback(const QUrl &url);
    // The user gave up the waiting sign-in.
    void cancel();

    bool isWaiting() const;

Q_SIGNALS:
    void waitingChanged();

private:
    struct Attempt;

    void settle(Result<QUrl> answer);

    Presenter m_presenter;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Attempt> m_attempt;
};

} // namespace quedra
