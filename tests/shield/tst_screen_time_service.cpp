/*
 * Checks how the user's consent, the shield and what is kept on disk depend on each other. A
 * ScreenTimeService asks through a ScreenTimeConsentPrompt, keeps the answer under the data
 * directory, and puts up the shield only while that answer is an approval. The tests play the user
 * by answering the prompt from the event loop, and play a later process by building another
 * service or store on the same directory. That directory is the state they share, so each test
 * uses a temporary one of its own. Signal counts tell a cleared error from a newly set one.
 */
#include "Await.h"

#include "shield/ManagedSettingsStore.h"
#include "shield/ScreenTimeService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;
using Status = ScreenTimeService::Status;
using Answer = ScreenTimeConsent::Answer;

namespace {

// The key is present in both cases, so false stands for a build that says NO, not for one without
// the entry.
InfoDictionary buildWithCapability(bool enabled)
{
    return InfoDictionary{{QStringLiteral("QDFamilyControlsEnabled"), enabled ? QStringLiteral("YES") : QStringLiteral("NO")}};
}

// The user answers the sheet, from the event loop, each time it is shown.
void answerEachQuestion(ScreenTimeConsentPrompt &prompt, Answer answer)
{
    QObject::connect(&prompt, &ScreenTimeConsentPrompt::askingChanged, &prompt, [&prompt, answer] {
        // The signal also fires when the sheet closes, and that change needs no answer.
        if (!prompt.isAsking())
            return;
        // Queued, so the answer comes after the code that opened the sheet has returned, as a real
        // click would. With the prompt as context, a pending answer is discarded if the prompt is
        // destroyed first.
        QMetaObject::invokeMethod(&prompt, [&prompt, answer] {
            switch (answer) {
            case Answer::approved: prompt.approve(); break;
            case Answer::denied: prompt.deny(); break;
            case Answer::canceled: prompt.cancel(); break;
            }
        }, Qt::QueuedConnection);
    });
}

// What the system (any later process) finds in the named store under the data directory: the
// policies for application and for web-domain categories.
QList<bool> storePolicies(const QString &dataDirectory)
{
    // A new store object on each call reads what was written, independent of anything the service
    // remembers.
    const ManagedSettingsStore store(QDir(dataDirectory).filePath("ScreenTime"), ScreenTimeService::kStoreName);
    return {store.shieldsAllApplicationCategories(), store.shieldsAllWebDomainCategories()};
}

// Runs the event loop until the request in flight has set its error, unless it has already.
bool errorArrives(QSignalSpy &errors, int count)
{
    // The count is the total since the spy was made, not the number of further signals. One wait
    // may end after a single emission, so the loop goes on until the total is reached, with up to
    // 10 s for each wait.
    while (errors.count() < count) {
        if (!errors.wait(10000))
            return false;
    }
    return true;
}

// The expected result of storePolicies when both policies agree. A store with just one of the two
// set matches neither both(true) nor both(false).
QList<bool> both(bool shielded)
{
    return {shielded, shielded};
}

} // namespace

class ScreenTimeServiceTest : public QObject {
    Q_OBJECT
private slots:
    void withoutTheCapabilityEverythingIsInert()
    {
        QTemporaryDir dir;
        ScreenTimeConsentPrompt prompt;
        // Should a sheet be shown by mistake, it gets answered, so the test fails on the asked
        // count instead of hanging in await.
        answerEachQuestion(prompt, Answer::approved);
        QSignalSpy asked(&prompt, &ScreenTimeConsentPrompt::askingChanged);
        ScreenTimeService service(buildWithCapability(false), dir.path(), &prompt);
        QCOMPARE(service.status(), Status::unavailableInBuild);
        QVERIFY(!service.hasSettingsStore());
        QSignalSpy errors(&service, &ScreenTimeService::lastErrorChanged);
        QSignalSpy shield(&service, &ScreenTimeService::isShieldActiveChanged);

        await(service.requestScreenTimeAuthorization());
        service.activateShield();
        service.deactivateShield();
        service.revokeAuthorization();
        service.refreshStatus();

        QCOMPARE(service.status(), Status::unavailableInBuild);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(shield.count(), 0);
        QCOMPARE(asked.count(), 0); // no sheet was shown
        QVERIFY(!service.isShieldActive());
        // Not even an empty folder may be left behind, although each of the service's operations
        // was called above.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void theAnswerToTheSheet_data()
    {
        QTest::addColumn<int>("answer"); // -1: no sheet can be shown (a process without screens)
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("approved") << int(Answer::approved) << int(Status::approved) << "";
        QTest::newRow("denied") << int(Answer::denied) << int(Status::denied) << "";
        // A canceled sheet leaves the same status as one never shown; only the error text tells
        // them apart.
        QTest::newRow("canceled") << int(Answer::canceled) << int(Status::notDetermined) << "Cancelaste la solicitud.";
        QTest::newRow("no sheet") << -1 << int(Status::notDetermined)
                                  << "Tiempo en pantalla no está disponible ahora. Revisa que esté activado en la configuración del sistema.";
    }
    void theAnswerToTheSheet()
    {
        QFETCH(int, answer);
        QFETCH(QString, error);
        QTemporaryDir dir;
        ScreenTimeConsentPrompt prompt;
        if (answer >= 0)
            answerEachQuestion(prompt, Answer(answer));
        // The -1 row passes a null prompt, which the service must report as an error rather than
        // wait on.
        ScreenTimeService service(buildWithCapability(true), dir.path(), answer >= 0 ? &prompt : nullptr);
        QCOMPARE(service.status(), Status::notDetermined);

        await(service.requestScreenTimeAuthorization());

        // QTEST compares with the data column of that name, so status needs no QFETCH.
        QTEST(int(service.status()), "status");
        QCOMPARE(service.lastError(), error);
        QVERIFY(!prompt.isAsking());
        // The answer is the user's until withdrawn: a later process reads it back.
        ScreenTimeService later(buildWithCapability(true), dir.path(), nullptr);
        // This service has no prompt, so its status can come only from the disk. In the canceled
        // row it must be notDetermined: a cancellation is not kept as an answer.
        QTEST(int(later.status()), "status");
    }

    void aSecondRequestClearsTheLastErrorFirstAndAnApprovalAsksNoMore()
    {
        QTemporaryDir dir;
        ScreenTimeConsentPrompt prompt;
        ScreenTimeService service(buildWithCapability(true), dir.path(), &prompt);
        QSignalSpy errors(&service, &ScreenTimeService::lastErrorChanged);
        // Returns without waiting for the user, yet the sheet is already up on the next line: the
        // request runs up to the question before it returns.
        service.requestAuthorization();
        QVERIFY(prompt.isAsking());
        prompt.cancel();
        // The first signal comes although the error was empty before, so clearing is announced
        // even when the text stays the same.
        QVERIFY(errorArrives(errors, 2)); // cleared, then the cancellation
        QCOMPARE(service.lastError(), QStringLiteral("Cancelaste la solicitud."));

        QSignalSpy statuses(&service, &ScreenTimeService::statusChanged);
        service.requestAuthorization();
        QVERIFY(prompt.isAsking());
        QCOMPARE(service.lastError(), QString()); // cleared while the sheet is up
        // Clear, cancellation, clear again: the third signal belongs to the second request.
        QCOMPARE(errors.count(), 3);
        prompt.approve();
        // Checks the status before waiting, because the change may already have happened and no
        // further signal would follow.
        while (service.status() != Status::approved)
            QVERIFY(statuses.wait(10000));
        QCOMPARE(service.lastError(), QString());

        QSignalSpy asked(&prompt, &ScreenTimeConsentPrompt::askingChanged);
        // Nothing answers the prompt in this test, so a request that asked again would never
        // finish. An existing approval has to end it without a sheet.
        await(service.requestScreenTimeAuthorization());
        QCOMPARE(asked.count(), 0);
        QCOMPARE(service.status(), Status::approved);
    }

    void aConsentThatCannotBeKeptIsAnErrorWithItsReason()
    {
        QTemporaryDir dir;
        // Where the consent would go there is a file: the folder cannot be made.
        QFile blocker(dir.filePath("ScreenTime"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ScreenTimeConsentPrompt prompt;
        answerEachQuestion(prompt, Answer::approved);
        ScreenTimeService service(buildWithCapability(true), dir.path(), &prompt);

        await(service.requestScreenTimeAuthorization());

        // The user approved, but an approval that could not be written does not count, so the
        // service never holds a consent that the next process would not find.
        QCOMPARE(service.status(), Status::notDetermined);
        QVERIFY2(service.lastError().startsWith(QStringLiteral("No se pudo guardar ")), qPrintable(service.lastError()));
        QVERIFY(service.lastError().contains(QStringLiteral("authorization.json")));
    }

    void theShieldNeedsTheConsent_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("shields");
        QTest::newRow("approved") << int(Answer::approved) << true;
        QTest::newRow("denied") << int(Answer::denied) << false;
        QTest::newRow("not asked") << -1 << false;
    }
    void theShieldNeedsTheConsent()
    {
        QFETCH(int, answer);
        QFETCH(bool, shields);
        QTemporaryDir dir;
        ScreenTimeConsentPrompt prompt;
        ScreenTimeService service(buildWithCapability(true), dir.path(), &prompt);
        // The -1 row skips the request, so the shield is tried with no answer on record.
        if (answer >= 0) {
            answerEachQuestion(prompt, Answer(answer));
            await(service.requestScreenTimeAuthorization());
        }

        service.activateShield();
        QCOMPARE(service.isShieldActive(), shields);
        // The store is checked as well as the flag: without consent, activateShield must not write
        // the policies either.
        QCOMPARE(storePolicies(dir.path()), both(shields));

        // Lifting works whatever was set, and says so even when nothing was.
        QSignalSpy lifted(&service, &ScreenTimeService::isShieldActiveChanged);
        service.deactivateShield();
        QCOMPARE(lifted.count(), 1);
        QVERIFY(!service.isShieldActive());
        QCOMPARE(storePolicies(dir.path()), both(false));
    }

    // A process killed while the shield was up cannot lift it; the next one finds it in the store
    // and lifts it at start-up (the model asks for that unless it returns to a locked recording).
    void aShieldLeftByAKilledProcessIsFoundAndLiftedByTheNext()
    {
        QTemporaryDir dir;
        {
            ScreenTimeConsentPrompt prompt;
            answerEachQuestion(prompt, Answer::approved);
            // Declared after the prompt, so the service is destroyed first and never outlives the
            // prompt it points to.
            auto killed = std::make_unique<ScreenTimeService>(buildWithCapability(true), dir.path(), &prompt);
            await(killed->requestScreenTimeAuthorization());
            killed->activateShield();
            QCOMPARE(storePolicies(dir.path()), both(true));
            // What the process wrote is all that is left of it.
        }
        // The service's destructor has run by now, and it must leave the shield in the store.
        // Lifting it there would hide the case this test is about.
        QCOMPARE(storePolicies(dir.path()), both(true));

        ScreenTimeService next(buildWithCapability(true), dir.path(), nullptr);
        // isShieldActive reports what this object has set, not what the store holds; the two
        // differ here.
        QVERIFY(!next.isShieldActive()); // this process set nothing yet
        QCOMPARE(next.status(), Status::approved);
        QCOMPARE(storePolicies(dir.path()), both(true));
        // Has to write to the store although isShieldActive is false. An early return for an
        // inactive shield would leave the old one up for good.
        next.deactivateShield();
        QCOMPARE(storePolicies(dir.path()), both(false));
    }

    void withdrawingTheConsentLiftsTheShield()
    {
        QTemporaryDir dir;
        ScreenTimeConsentPrompt prompt;
        answerEachQuestion(prompt, Answer::approved);
        ScreenTimeService service(buildWithCapability(true), dir.path(), &prompt);
        await(service.requestScreenTimeAuthorization());
        service.activateShield();

        service.revokeAuthorization();

        // Withdrawing leads back to notDetermined, not to denied, as if the user had not been
        // asked yet.
        QCOMPARE(service.status(), Status::notDetermined);
        QVERIFY(!service.isShieldActive());
        QCOMPARE(storePolicies(dir.path()), both(false));
        service.activateShield();
        QVERIFY(!service.isShieldActive());
        // A fresh service on the same directory agrees, so the withdrawal reached the disk and not
        // just this object.
        QCOMPARE(ScreenTimeService(buildWithCapability(true), dir.path(), nullptr).status(), Status::notDetermined);
    }

    void aDamagedConsentFileMeansNotAskedYet_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"status\":");
        QTest::newRow("unknown status") << QByteArray(R"({"status":"maybe"})");
        QTest::newRow("status not text") << QByteArray(R"({"status":true})");
        // Valid JSON that contains the right word in the wrong shape; it must not pass for an
        // approval.
        QTest::newRow("an array") << QByteArray(R"(["approved"])");
    }
    void aDamagedConsentFileMeansNotAskedYet()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("ScreenTime"));
        QFile file(dir.filePath("ScreenTime/authorization.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // QFile buffers writes, so the file has to be closed before the service reads it.
        file.close();
        ScreenTimeService service(buildWithCapability(true), dir.path(), nullptr);
        QCOMPARE(service.status(), Status::notDetermined);
        // A file that cannot be understood counts as no consent, so the shield stays down.
        service.activateShield();
        QVERIFY(!service.isShieldActive());
    }

    // A newer question cancels one still open, and a sheet that goes away cancels its question.
    void theSheetAnswersEveryQuestionOnce()
    {
        QTemporaryDir dir;
        // Held by pointer so that it can be destroyed in mid-test while both services live on.
        auto prompt = std::make_unique<ScreenTimeConsentPrompt>();
        ScreenTimeService first(buildWithCapability(true), dir.path(), prompt.get());
        ScreenTimeService second(buildWithCapability(true), dir.path(), prompt.get());
        QSignalSpy firstErrors(&first, &ScreenTimeService::lastErrorChanged);
        QSignalSpy secondErrors(&second, &ScreenTimeService::lastErrorChanged);
        first.requestAuthorization();
        // Both services share one prompt, so this question displaces the first one. The first
        // service now has two signals, its clearing and the cancellation, while the second has
        // just its clearing.
        second.requestAuthorization();
        QVERIFY(errorArrives(firstErrors, 2));
        QCOMPARE(first.lastError(), QStringLiteral("Cancelaste la solicitud."));
        QVERIFY(prompt->isAsking());
        QCOMPARE(secondErrors.count(), 1); // only cleared: still waiting
        // Destroying the prompt with a question open must still end the second request; otherwise
        // it would wait forever.
        prompt.reset();
        QVERIFY(errorArrives(secondErrors, 2));
        QCOMPARE(second.lastError(), QStringLiteral("Cancelaste la solicitud."));
        QCOMPARE(second.status(), Status::notDetermined);
    }
};

QTEST_GUILESS_MAIN(ScreenTimeServiceTest)
#include "tst_screen_time_service.moc"
