/*
 * Signs in to and out of Google Drive from a terminal. During a sign-in, standard input is watched
 * by the event loop while the coroutine waits for the auth service; pasted lines go to the app as
 * URLs, and end of input or a termination signal cancels the authenticator, which lets the wait
 * end. Results go to standard output, failures to standard error, and the exit code follows from
 * them.
 */
#include "HeadlessAccount.h"

#include "AppComposition.h"
#include "QuedraApp.h"

#include "account/BrowserAuthenticator.h"
#include "account/GoogleAuthService.h"
#include "drive/DriveError.h"
#include "platform/TerminationSignals.h"
#include "uploads/UploadStatus.h"

#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace quedra {
namespace {

// Lines typed or pasted on standard input, each handed to the app as a URL.
class StandardInputURLs : public QObject {
public:
    StandardInputURLs(QuedraApp &app, BrowserAuthenticator &authenticator)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, &app, &authenticator] {
            char chunk[4096];
            const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (count <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // again and again.
                m_notifier.setEnabled(false);
                authenticator.cancel();
                return;
            }
            m_pending.append(chunk, count);
            qsizetype end;
            // One read can hold several lines or part of one. With "abc\nde" the loop hands on
            // "abc" and keeps "de" until its newline arrives. Trimming also drops a carriage
            // return, and blank lines are skipped.
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QByteArray line = m_pending.left(end).trimmed();
                m_pending.remove(0, end + 1);
                if (!line.isEmpty())
                    app.openURL(QUrl(QString::fromUtf8(line)));
            }
        });
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

} // namespace

bool printSignInPage(const QUrl &authorizationURL)
{
    std::fprintf(stdout, "Open this address, allow access, then paste the address you were sent to:\n%s\n",
                 qPrintable(authorizationURL.toString(QUrl::FullyEncoded)));
    // Standard output is fully buffered when it is a pipe; without the flush a script would wait
    // for an address that is still in the buffer.
    std::fflush(stdout);
    return true;
}

QCoro::Task<int> signInOnTerminal(AppComposition &services, QuedraApp &app)
{
    GoogleAuthService &auth = services.auth();
    // Checked before standard input is touched: without a client ID there is no page to show.
    if (auth.status() == GoogleAuthService::Status::notConfigured) {
        std::fprintf(stderr, "%s\n", qPrintable(DriveError::notConfigured().description()));
        co_return 1;
    }
    // Both objects live in the coroutine frame, so they keep working while the sign-in is awaited
    // and are destroyed when the coroutine ends, on either outcome.
    StandardInputURLs input(app, services.authenticator());
    TerminationSignals interrupted;
    QObject::connect(&interrupted, &TerminationSignals::received, &input,
                     [&services] { services.authenticator().cancel(); });
    const bool connected = co_await auth.signIn();
    if (connected) {
        std::fprintf(stdout, "Google Drive connected%s.\n",
                     auth.email().isEmpty() ? "" : qPrintable(QStringLiteral(" as ") + auth.email()));
        std::fflush(stdout);
        co_return 0;
    }
    // A failed sign-in with no error text is reported as cancelled.
    if (!auth.lastError().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(auth.lastError()));
    else
        std::fputs("Sign-in cancelled.\n", stderr);
    co_return 1;
}

QCoro::Task<int> signOutOnTerminal(AppComposition &services)
{
    const SignOutOutcome outcome = co_await services.auth().signOut();
    const QString later = QStringLiteral("The revocation at Google is kept and tried again at the next start or when the "
                                         "network is back.");
    // Tokens that could not be removed decide the exit code, whatever became of the revocation. A
    // failed revocation alone still gives 0, since this device has then forgotten the account.
    if (outcome.keychainError) {
        std::fprintf(stderr, "Google Drive is disconnected for this run only: %s.\n",
                     qPrintable(outcome.keychainError->description()));
        if (outcome.revocationFailure)
            std::fprintf(stderr, "Google still accepts the session (%s). %s\n",
                         qPrintable(outcome.revocationFailure->description()), qPrintable(later));
        co_return 1;
    }
    if (outcome.revocationFailure) {
        std::fprintf(stdout, "Google Drive disconnected on this device, but Google still accepts the session (%s). %s\n",
                     qPrintable(outcome.revocationFailure->description()), qPrintable(later));
    } else {
        std::fputs("Google Drive disconnected.\n", stdout);
    }
    std::fflush(stdout);
    co_return 0;
}

} // namespace quedra
