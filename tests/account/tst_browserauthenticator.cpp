/*
 * Plays the browser's part against BrowserAuthenticator: the opener handed to it only records the
 * page's URL, and the tests bring redirects back through deliverCallback. A sign-in is started as
 * a task that runs straight to the point where it waits, so a test can look at isWaiting and count
 * waitingChanged before it awaits the answer. The cases cover a redirect that answers, redirects
 * that must leave the sign-in waiting, the ways of giving up, and an opener that reports failure.
 */
#include "account/BrowserAuthenticator.h"
#include "account/GoogleAuthService.h"

#include "Await.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quedra;
using namespace std::chrono_literals;
using quedra::test::await;

namespace {

// These four belong together: kPage and kRedirect both carry kState, and kRedirect is on kScheme.
// Changing one alone turns the matching redirect into a foreign one.
const QString kScheme = QStringLiteral("com.googleusercontent.apps.1234-abcd");
const QString kState = QStringLiteral("s");
const QUrl kPage(QStringLiteral("https://accounts.example/o/oauth2/v2/auth?state=s"));
const QUrl kRedirect(QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect?code=4%2Fc&state=s"));

} // namespace

class BrowserAuthenticatorTest : public QObject {
    Q_OBJECT

    QList<QUrl> presented;
    std::unique_ptr<BrowserAuthenticator> browser;

    // A browser whose opener answers `opens`.
    void makeBrowser(bool opens, std::chrono::milliseconds timeout = 10min)
    {
        // The opener runs inside authenticate, and its return value is how the authenticator
        // learns whether a browser was started.
        browser = std::make_unique<BrowserAuthenticator>([this, opens](const QUrl &url) {
            presented << url;
            return opens;
        }, timeout);
    }

private Q_SLOTS:
    void init()
    {
        presented.clear();
        makeBrowser(true);
    }

    void cleanup() { browser.reset(); }

    void redirectOnTheCallbackSchemeAnswers()
    {
        QSignalSpy waiting(browser.get(), &BrowserAuthenticator::waitingChanged);
        QCoro::Task<Result<QUrl>> signIn = browser->authenticate(kPage, kScheme, kState);
        QCOMPARE(presented, QList<QUrl>{kPage});
        QVERIFY(browser->isWaiting());
        QCOMPARE(waiting.size(), 1);

        // False means the link is not for the sign-in, so the caller may still handle it; the wait
        // goes on untouched.
        QVERIFY(!browser->deliverCallback(QUrl(QStringLiteral("quedra://qd"))));
        QVERIFY(browser->isWaiting());
        // Schemes compare without case, as URL schemes do.
        QVERIFY(browser->deliverCallback(QUrl(kRedirect.toString().replace(kScheme, kScheme.toUpper()))));
        QVERIFY(!browser->isWaiting());
        // One signal for the start of the wait and one for its end; the refused link in between
        // caused none.
        QCOMPARE(waiting.size(), 2);

        const Result<QUrl> answer = await(std::move(signIn));
        QVERIFY(answer.ok());
        QCOMPARE(answer->query(), kRedirect.query());
        QVERIFY(!browser->deliverCallback(kRedirect)); // answered once
    }

    // Any web page can send the browser to the redirect scheme; only the sign-in's own state
    // answers it. Each row is delivered first, then the real redirect must still be taken.
    void redirectsOfOtherSignInsLeaveItWaiting_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("foreign state") << "code=4%2Fc&state=forged";
        QTest::newRow("no state") << "code=4%2Fc";
        QTest::newRow("state without value") << "code=4%2Fc&state=";
        // One matching state is not enough: a query with two of them is dropped, whichever comes
        // first and even when both are ours.
        QTest::newRow("ours beside a foreign one") << "code=4%2Fc&state=forged&state=s";
        QTest::newRow("ours twice") << "code=4%2Fc&state=s&state=s";
        QTest::newRow("error without state") << "error=access_denied";
        QTest::newRow("error with a foreign state") << "error=access_denied&state=forged";
        QTest::newRow("state differs in case") << "code=4%2Fc&state=S";
        QTest::newRow("state as a prefix") << "code=4%2Fc&state=s2";
        QTest::newRow("no query") << "";
        QTest::newRow("state in the fragment") << "#state=s";
    }

    void redirectsOfOtherSignInsLeaveItWaiting()
    {
        QFETCH(QString, query);
        QSignalSpy waiting(browser.get(), &BrowserAuthenticator::waitingChanged);
        QCoro::Task<Result<QUrl>> signIn = browser->authenticate(kPage, kScheme, kState);
        // Adds the question mark except where the row is empty or brings its own hash:
        // "code=4%2Fc" becomes ":/oauth2redirect?code=4%2Fc" after the scheme, while "#state=s"
        // becomes ":/oauth2redirect#state=s", which has a state but no query.
        const QString redirect = kScheme + QStringLiteral(":/oauth2redirect") + (query.startsWith(u'#') || query.isEmpty() ? query : u'?' + query);

        // This also demands the warning: Qt Test fails a test whose ignored message never comes.
        // It has to be set up before the redirect is delivered.
        QTest::ignoreMessage(QtWarningMsg, "Ignored a sign-in redirect that does not carry the waiting sign-in's state");
        // Taken (it is on the sign-in's scheme, not a link for the app), and dropped.
        QVERIFY(browser->deliverCallback(QUrl(redirect)));
        QVERIFY(browser->isWaiting());
        // Still only the signal from the start, so the dropped redirect did not end and restart
        // the wait.
        QCOMPARE(waiting.size(), 1);

        QVERIFY(browser->deliverCallback(kRedirect));
        const Result<QUrl> answer = await(std::move(signIn));
        QVERIFY(answer.ok());
        QCOMPARE(*answer, kRedirect);
    }

    // An error that carries the sign-in's state is its answer: the person said no.
    void errorWithItsStateAnswers()
    {
        QCoro::Task<Result<QUrl>> signIn = browser->authenticate(kPage, kScheme, kState);
        const QUrl denied(kScheme + QStringLiteral(":/oauth2redirect?error=access_denied&state=s"));
        QVERIFY(browser->deliverCallback(denied));
        QVERIFY(!browser->isWaiting());
        QCOMPARE(*await(std::move(signIn)), denied);
    }

    void givingUpIsACancellation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("dialog closed") << "cancel";
        QTest::newRow("time is up") << "timeout";
        QTest::newRow("a newer sign-in") << "newer";
        QTest::newRow("app shuts down") << "destroyed";
    }

    void givingUpIsACancellation()
    {
        QFETCH(QString, how);
        // Only the timeout row gets a short limit; with ten minutes in the others, time cannot be
        // what ended them.
        makeBrowser(true, how == "timeout" ? 20ms : 10min);
        QCoro::Task<Result<QUrl>> signIn = browser->authenticate(kPage, kScheme, kState);
        std::optional<QCoro::Task<Result<QUrl>>> newer;
        if (how == "cancel")
            browser->cancel();
        else if (how == "newer")
            newer.emplace(browser->authenticate(kPage, kScheme, kState));
        else if (how == "destroyed")
            browser.reset();

        // In the "destroyed" row the authenticator is already gone here, so its destruction must
        // have finished the task, or this would wait without end.
        const Result<QUrl> answer = await(std::move(signIn));
        QVERIFY(!answer.ok());
        QVERIFY(answer.failure().is(DriveError::Kind::cancelled));
        QVERIFY(GoogleAuthService::isCancellation(answer.failure()));
        // Cancelling the older sign-in must not touch the one that displaced it, which still takes
        // a redirect of its own.
        if (newer) {
            QVERIFY(browser->isWaiting());
            QVERIFY(browser->deliverCallback(kRedirect));
            QVERIFY(await(std::move(*newer)).ok());
        }
    }

    void browserThatCannotStart()
    {
        makeBrowser(false);
        QSignalSpy waiting(browser.get(), &BrowserAuthenticator::waitingChanged);
        const Result<QUrl> answer = await(browser->authenticate(kPage, kScheme, kState));
        QVERIFY(!answer.ok());
        QCOMPARE(answer.failure().description(), QStringLiteral("No se pudo abrir el inicio de sesión (start_failed)"));
        // The two failures must stay apart: a cancellation is the person's choice, while this one
        // has a text to show.
        QVERIFY(!GoogleAuthService::isCancellation(answer.failure()));
        QVERIFY(!browser->isWaiting());
        // The wait began before the opener was called and ended when it failed, so both changes
        // are announced.
        QCOMPARE(waiting.size(), 2);
        // A redirect arriving after the failure changes nothing.
        QVERIFY(!browser->deliverCallback(kRedirect));
    }

    // The redirect came back before the opener reported its failure: the redirect stands.
    void completionBeforeTheStartFailureWins()
    {
        // The redirect is delivered from within the opener, while authenticate is still running.
        // deliverCallback returns true for taking it, so the opener returns false and reports a
        // failure after the answer is already there.
        browser = std::make_unique<BrowserAuthenticator>([this](const QUrl &) {
            return !browser->deliverCallback(kRedirect);
        }, 10min);
        const Result<QUrl> answer = await(browser->authenticate(kPage, kScheme, kState));
        QVERIFY(answer.ok());
        QCOMPARE(*answer, kRedirect);
        QVERIFY(!browser->isWaiting());
    }

    void nothingWaiting()
    {
        QVERIFY(!browser->deliverCallback(kRedirect));
        // Cancelling with no sign-in under way must do nothing.
        browser->cancel();
        QVERIFY(!browser->isWaiting());
    }
};

QTEST_GUILESS_MAIN(BrowserAuthenticatorTest)
#include "tst_browserauthenticator.moc"
