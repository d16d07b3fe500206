// The app's own wiring, as runQuedra builds it: the composition root with scripted cameras, the
// URLs a later start hands over through the single-instance socket, and Qt's application state,
// each followed to the model and the sign-in service.
#include "AppComposition.h"
#include "AppDelegate.h"
#include "QuedraApp.h"

#include "../core/ModelDoubles.h"

#include "account/BrowserAuthenticator.h"
#include "account/GoogleAuthService.h"
#include "account/FileSecretBackend.h"
#include "UploadEngine.h"
#include "platform/ThreadHop.h"
#include "uploads/BackgroundTransfer.h"
#include "core/AppModel.h"
#include "platform/SingleInstance.h"

#include <QCoroSignal>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

using namespace quedra;
using quedra::test::FakeCaptureEngine;
using quedra::test::SettableCaptureAuthorization;

namespace {

// Each test builds a `Launch`, which fills an environment, a configuration and launch options,
// gives them to `AppComposition`, and puts a `QuedraApp` and a `SingleInstance` on top. Input then
// enters in one of three ways: a URL over the instance's socket, a background event given to the
// delegate, or an application state passed straight to the app. The outcome is read from the
// model, the sign-in service, the fake camera's call list and the URLs kept in `presented`. The
// path source here emits one `pathUpdated(true)` per start and nothing afterwards.
class QuietPathSource final : public NetworkPathSource {
public:
    void start() override { emit pathUpdated(true); }
};

// One launch of the app in a temporary home: no agent is ever started, and with a client ID the
// Google endpoints are a closed port on 127.0.0.1, so nothing leaves the machine.
struct Launch {
    // Declared first and so destroyed last: the socket, the settings and the secret files live
    // under this directory while the members below are torn down.
    QTemporaryDir root;
    // This pointer and the next only observe. Ownership moves into the launch options, so neither
    // may be used once `services` is gone.
    FakeCaptureEngine *capture = nullptr;
    SettableCaptureAuthorization *authorization = nullptr;
    // Filled by the presenter given to the launch options: a sign-in page ends up here instead of
    // in a browser.
    QList<QUrl> presented;
    // The order of these three matters: the app is built on the services and takes URLs from the
    // instance, and destruction runs in reverse, with the instance going first.
    std::unique_ptr<AppComposition> services;
    std::unique_ptr<QuedraApp> app;
    std::unique_ptr<SingleInstance> instance;

    explicit Launch(const QString &clientID = {})
    {
        AppEnvironment environment;
        environment.paths = AppPaths::resolve(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("config")));
        environment.google = *GoogleEndpoints::at(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The app's own socket goes into this directory too, so it is made before `listen()`
        // below.
        QDir(root.path()).mkpath(QStringLiteral("runtime"));
        environment.agentEndpoint = {root.filePath(QStringLiteral("runtime")), root.filePath(QStringLiteral("agent.sock")),
                                     root.filePath(QStringLiteral("agent-state")), {}};

        auto engine = std::make_unique<FakeCaptureEngine>();
        // Taken before the move into the options, which leaves `engine` null; the same goes for
        // `access`.
        capture = engine.get();
        auto access = std::make_unique<SettableCaptureAuthorization>();
        authorization = access.get();
        AppConfiguration configuration;
        configuration.info.insert(QStringLiteral("GoogleClientID"), clientID);
        configuration.networkPathSource = [] { return std::make_unique<QuietPathSource>(); };
        // Tokens in private files of this launch: the keychain library's job queue is one per
        // process and outlives none of the launches a test makes in a row.
        configuration.tokenKeychain = [](const QString &dataDirectory) {
            return std::make_unique<TokenKeychain>(std::make_unique<FileSecretBackend>(dataDirectory + QStringLiteral("/secret")),
                                                   std::make_unique<FileSecretBackend>(dataDirectory + QStringLiteral("/fallback")),
                                                   dataDirectory + QStringLiteral("/fallback"));
        };
        // The presenter returns true, so a sign-in goes on to wait for its redirect. It captures
        // `this`, so a `Launch` has to stay where it was built.
        LaunchOptions options{{std::move(engine), std::move(access)}, {}, transfer::LaunchReason::user,
                              std::move(configuration), environment,
                              [this](const QUrl &url) { presented << url; return true; }};
        services = std::make_unique<AppComposition>(std::move(options));
        app = std::make_unique<QuedraApp>(*services);
        instance = std::make_unique<SingleInstance>(root.filePath(QStringLiteral("runtime/app.socket")));
        // A failed `listen()` does not stop the launch, it only leaves the URLs unconnected. A
        // test that hands over URLs can check `isListening()` first to tell the two apart.
        if (instance->listen())
            app->takeURLsFrom(*instance);
    }

    AppModel &model() { return services->model(); }

    // What a second `quedra <url>` does: hands the URL to this instance and waits for its answer.
    bool handOver(const QString &url)
    {
        // The second start blocks until this instance acknowledges, which takes this thread's loop.
        bool acknowledged = false;
        // The path and the URL are copied into the lambda, so the second thread does not touch
        // this object. `acknowledged` is shared by reference, so the thread has to end before this
        // method returns.
        std::unique_ptr<QThread> secondStart(QThread::create([&acknowledged, path = instance->socketPath(), url] {
            acknowledged = SingleInstance::handOver(path, {url}, std::chrono::seconds(10));
        }));
        // Created before the thread starts, so its end cannot be missed.
        QSignalSpy ended(secondStart.get(), &QThread::finished);
        secondStart->start();
        // The wait runs this thread's event loop for up to 20 s, twice the 10 s the hand-over
        // gets. If that is not enough the thread is joined, because it still writes to a local
        // variable and a running `QThread` must not be deleted.
        if (!ended.wait(20000))
            secondStart->wait();
        return acknowledged;
    }
};

} // namespace

// There is no shared fixture: each test function builds its own `Launch`, so no data row sees the
// settings or the onboarding of another.
class QuedraAppTest : public QObject {
    Q_OBJECT

private slots:
    void handedOverLinksReachTheModel_data();
    void handedOverLinksReachTheModel();
    void theSignInAnswerGoesToTheWaitingSignIn();
    void backgroundEventsOfAnotherSessionAreAnsweredAtOnce();
    void applicationStatesReachTheModel_data();
    void applicationStatesReachTheModel();
};

// Only the first row opens the help, since the link, the onboarding and the camera access must all
// be in place. Denied access gives an alert instead, while the same link before onboarding gives
// neither.
void QuedraAppTest::handedOverLinksReachTheModel_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<bool>("cameraAllowed");
    QTest::addColumn<bool>("startHelpShown");
    QTest::addColumn<QString>("alert");

    // Compared word for word with the model's alert, so a change to that message has to be made
    // here as well.
    const QString noCamera = QStringLiteral("Permite el acceso a la cámara en la configuración del sistema para grabar.");
    QTest::newRow("the widget's link") << "quedra://qd" << true << true << true << "";
    QTest::newRow("before onboarding") << "quedra://qd" << false << true << false << "";
    QTest::newRow("without camera access") << "quedra://qd" << true << false << false << noCamera;
    // This row has the right scheme with a wrong host and the next one the reverse, so each part
    // of the URL is tested alone.
    QTest::newRow("another host") << "quedra://record" << true << true << false << "";
    QTest::newRow("another scheme") << "https://qd" << true << true << false << "";
    QTest::newRow("a sign-in answer with nothing waiting") << "com.googleusercontent.apps.1:/oauth2redirect?code=x"
                                                            << true << true << false << "";
}

void QuedraAppTest::handedOverLinksReachTheModel()
{
    QFETCH(QString, url);
    QFETCH(bool, onboarded);
    QFETCH(bool, cameraAllowed);
    QFETCH(bool, startHelpShown);
    QFETCH(QString, alert);

    Launch launch;
    QVERIFY(launch.instance->isListening());
    // Set before `refreshPermissions()`, so that the refresh finds the denied status.
    if (!cameraAllowed)
        launch.authorization->camera = AuthorizationStatus::denied;
    launch.model().refreshPermissions();
    if (onboarded)
        launch.model().completeOnboarding();
    launch.app->applicationStateChanged(Qt::ApplicationActive);

    // Ignored URLs must be acknowledged too: the answer says that the URL arrived, not that it did
    // anything. The checks below run without another wait, so a link must have taken effect by the
    // time this returns.
    QVERIFY(launch.handOver(url));
    QCOMPARE(launch.model().showStartTutorial(), startHelpShown);
    QCOMPARE(launch.model().alertMessage().value_or(QString()), alert);
    // Nothing records before the help is dismissed.
    QCOMPARE(launch.model().phase(), AppModel::RecorderPhase::idle);
    QVERIFY(!launch.capture->calls.contains(QStringLiteral("beginRecording")));
}

void QuedraAppTest::theSignInAnswerGoesToTheWaitingSignIn()
{
    // The redirect scheme used below is this ID with its dotted parts reversed:
    // `1234-abcd.apps.googleusercontent.com` becomes `com.googleusercontent.apps.1234-abcd`.
    // Change them together.
    Launch launch(QStringLiteral("1234-abcd.apps.googleusercontent.com"));
    GoogleAuthService &auth = launch.services->auth();
    QCOMPARE(auth.status(), GoogleAuthService::Status::signedOut);

    // Starts as true, so that the final check proves `signIn()` returned false and not merely that
    // nothing was written.
    bool connected = true;
    bool finished = false;
    QEventLoop ended;
    // The variables are passed as parameters, not captured: the lambda object dies at the end of
    // this statement while the coroutine is still suspended. A `QCoro::Task` starts at once and
    // runs to its first suspension, which is why the page can be checked on the next line without
    // an event loop.
    [](GoogleAuthService &auth, bool &connected, bool &finished, QEventLoop &ended) -> QCoro::Task<> {
        connected = co_await auth.signIn();
        finished = true;
        ended.quit();
    }(auth, connected, finished, ended);
    QCOMPARE(launch.presented.size(), 1);
    QCOMPARE(auth.status(), GoogleAuthService::Status::signingIn);
    QVERIFY(launch.services->authenticator().isWaiting());

    // Any page may send the browser to the redirect scheme: without the sign-in's state it is no answer.
    QTest::ignoreMessage(QtWarningMsg, "Ignored a sign-in redirect that does not carry the waiting sign-in's state");
    // The warning announced above is part of the check, as QTest fails a test whose ignored
    // message never appears.
    QVERIFY(launch.handOver(QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect?error=access_denied")));
    QVERIFY(launch.services->authenticator().isWaiting());
    QCOMPARE(auth.status(), GoogleAuthService::Status::signingIn);

    // Google's answer, as the browser hands it to the URL handler: the person said no.
    const QString state = QUrlQuery(launch.presented.first()).queryItemValue(QStringLiteral("state"));
    // The state comes from the page URL the sign-in presented, so this redirect differs from the
    // rejected one in that parameter alone.
    QVERIFY(launch.handOver(QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect?error=access_denied&state=") + state));
    QTimer::singleShot(std::chrono::minutes(1), &ended, &QEventLoop::quit); // a guard, not a measurement
    // The sign-in may already have finished inside `handOver()`, which runs this thread's loop. A
    // `quit()` before `exec()` has no effect, so entering the loop then would last until the guard
    // fires.
    if (!finished)
        ended.exec();
    QVERIFY(finished);
    QVERIFY(!connected);
    QCOMPARE(auth.lastError(), QStringLiteral("Error de Google: access_denied"));
    QCOMPARE(auth.status(), GoogleAuthService::Status::signedOut);
    // The model never saw it as a link.
    QVERIFY(!launch.model().showStartTutorial());
    QVERIFY(!launch.model().alertMessage());
}

// An event comes with a completion handler. For a foreign session the delegate calls it and emits
// `backgroundRunFinished` before returning; for the app's own it leaves the handler with the
// transfer object, where the test fetches it.
void QuedraAppTest::backgroundEventsOfAnotherSessionAreAnsweredAtOnce()
{
    Launch launch;
    AppDelegate &delegate = launch.services->delegate();
    QSignalSpy finished(&delegate, &AppDelegate::backgroundRunFinished);

    int foreignAnswers = 0;
    delegate.handleEventsForBackgroundSession(QStringLiteral("org.example.other.uploads.session"),
                                              [&foreignAnswers] { ++foreignAnswers; });
    QCOMPARE(foreignAnswers, 1);
    QCOMPARE(finished.size(), 1);

    // This app's own session keeps the answer until the delivered results are handled.
    int ownAnswers = 0;
    delegate.handleEventsForBackgroundSession(QStringLiteral("com.tolvane.quedra.uploads.session"),
                                              [&ownAnswers] { ++ownAnswers; });
    // Ties the literal handed in above to the derived identifier. If the two drift apart, the test
    // stops here and not at a puzzling answer count.
    QCOMPARE(AppDelegate::backgroundSessionIdentifier(QStringLiteral("com.tolvane.quedra")),
             QStringLiteral("com.tolvane.quedra.uploads.session"));
    QCOMPARE(ownAnswers, 0);
    QCOMPARE(finished.size(), 1);
    BackgroundTransfer *transfer = &launch.services->uploads().transfer();
    // The handler is taken out on the transfer's own thread while `waitFor` runs the loop here. It
    // is then called on the test's thread, so the counter needs no lock.
    const auto kept = QCoro::waitFor(onThreadOf(transfer, [transfer] { return transfer->takeSystemCompletionHandler(); }));
    QVERIFY(kept);
    kept();
    QCOMPARE(ownAnswers, 1);
}

void QuedraAppTest::applicationStatesReachTheModel_data()
{
    using S = Qt::ApplicationState;
    QTest::addColumn<QList<S>>("states");
    QTest::addColumn<bool>("inForeground");
    QTest::addColumn<int>("sessionStarts");

    QTest::newRow("launched into the front") << QList<S>{Qt::ApplicationActive} << true << 1;
    // Here true comes with 0 starts, in the row above with 1: the foreground flag alone does not
    // tell whether the camera was started.
    QTest::newRow("an inactive window changes nothing") << QList<S>{Qt::ApplicationInactive} << true << 0;
    QTest::newRow("hidden is the background") << QList<S>{Qt::ApplicationActive, Qt::ApplicationHidden} << false << 1;
    QTest::newRow("suspended after hidden is no new change")
        << QList<S>{Qt::ApplicationActive, Qt::ApplicationHidden, Qt::ApplicationSuspended} << false << 1;
    // The first Active gives one start and the return after Suspended the second. The Inactive on
    // the way must not add a third.
    QTest::newRow("back to the front")
        << QList<S>{Qt::ApplicationActive, Qt::ApplicationSuspended, Qt::ApplicationInactive, Qt::ApplicationActive}
        << true << 2;
}

void QuedraAppTest::applicationStatesReachTheModel()
{
    QFETCH(QList<Qt::ApplicationState>, states);
    QFETCH(bool, inForeground);
    QFETCH(int, sessionStarts);

    Launch launch;
    launch.model().completeOnboarding();
    // Counted after onboarding, so that a session started by that step is not put down to the
    // states below.
    const qsizetype startsBefore = launch.capture->calls.count(QStringLiteral("startSession"));
    for (const Qt::ApplicationState state : states)
        launch.app->applicationStateChanged(state);
    QCOMPARE(launch.model().isInForeground(), inForeground);
    QCOMPARE(launch.capture->calls.count(QStringLiteral("startSession")) - startsBefore, sessionStarts);
}

QTEST_MAIN(QuedraAppTest)
#include "tst_quedra_app.moc"
