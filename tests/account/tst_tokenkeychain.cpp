/*
 * Tests a keychain that keeps one item in a secret store and falls back to a private file when no
 * store answers, and tests the file backend by itself. Scripted stores with chosen answers play
 * the secret store, and in the outcome tables the file as well; the tests then check the stored
 * item, the file, location() and the reported error. Behind many cases stands one rule: a file
 * that exists is read before the store, so a file left over after a write elsewhere would bring
 * old data back.
 */
#include "FileSizeLimit.h"

#include "account/FileSecretBackend.h"
#include "account/TokenKeychain.h"
#include "platform/BuildConfiguration.h"

#include "Await.h"
#include "ScriptedSecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quedra;
using quedra::test::await;
using ScriptedStore = quedra::test::ScriptedSecretStore;

namespace {

// A file that cannot be opened gives an empty array, just like an empty file, so tests that care
// whether it exists ask QFile::exists().
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which differs from the
// 0600 the tests expect, so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

} // namespace

class TokenKeychainTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString filePath;
    // Points into the keychain, which owns the object. init() replaces both together.
    ScriptedStore *store = nullptr;
    std::unique_ptr<TokenKeychain> keychain;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // No session bus: the real QtKeychain must report "no store" and the keychain fall back.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
        // D-Bus can also look for a session bus through the X display, so that way is closed too.
        // Both changes must come before the first use of the real keychain in this process.
        qunsetenv("DISPLAY");
    }

    void init()
    {
        filePath = dir.filePath(QStringLiteral("keys/item"));
        QFile::remove(filePath);
        auto scripted = std::make_unique<ScriptedStore>();
        store = scripted.get();
        keychain = std::make_unique<TokenKeychain>(std::move(scripted), std::make_unique<FileSecretBackend>(filePath), filePath);
    }

    void fileIsOnlyForTheUser()
    {
        // Neither new nor new/dir exists yet, so the write has to create the path. 0600 lets the
        // owner read and write and gives nothing to anyone else.
        FileSecretBackend file(dir.filePath(QStringLiteral("new/dir/secret")));
        QCOMPARE(await(file.write("s3cret")).status, SecretStatus::ok);
        QCOMPARE(modeOf(file.filePath()), mode_t(0600));
        const SecretRead back = await(file.read());
        QCOMPARE(back.status, SecretStatus::ok);
        QCOMPARE(back.data, "s3cret");

        // An existing file readable by others is replaced by one that is not.
        QVERIFY(QFile::setPermissions(file.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
        QCOMPARE(await(file.write("second")).status, SecretStatus::ok);
        QCOMPARE(modeOf(file.filePath()), mode_t(0600));
        QCOMPARE(fileContent(file.filePath()), "second");

        QCOMPARE(await(file.remove()).status, SecretStatus::ok);
        QCOMPARE(await(file.read()).status, SecretStatus::notFound);
        // The second removal tells the two results apart: ok when there was a file, notFound when
        // there was none.
        QCOMPARE(await(file.remove()).status, SecretStatus::notFound);
    }

    void fileFailuresCarryThePlatformText()
    {
        // A plain file where a directory must be, and a directory where the file must be: both
        // fail for any user, root included.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FileSecretBackend underAFile(blocker.fileName() + QStringLiteral("/secret"));
        const SecretOutcome noDirectory = await(underAFile.write("s3cret"));
        QCOMPARE(noDirectory.status, SecretStatus::failed);
        QVERIFY2(noDirectory.platformText.contains(blocker.fileName()), qPrintable(noDirectory.platformText));

        const QString occupied = dir.filePath(QStringLiteral("occupied"));
        // The entry inside keeps the directory from being empty, so it cannot be removed as an
        // empty one either.
        QVERIFY(QDir().mkpath(occupied + QStringLiteral("/inside")));
        FileSecretBackend onADirectory(occupied);
        const SecretOutcome written = await(onADirectory.write("s3cret"));
        QCOMPARE(written.status, SecretStatus::failed);
        // The text must be the path, a colon and a space, and then something more: a size above
        // the path's plus 2 shows that a reason follows.
        QVERIFY2(written.platformText.startsWith(occupied + QStringLiteral(": ")) && written.platformText.size() > occupied.size() + 2,
                 qPrintable(written.platformText));
        const SecretOutcome removed = await(onADirectory.remove());
        QCOMPARE(removed.status, SecretStatus::failed);
        QVERIFY(QFileInfo(occupied).isDir());
    }

    void aFullDiskKeepsTheTokensThatWereThere()
    {
        FileSecretBackend file(dir.filePath(QStringLiteral("full/secret")));
        QCOMPARE(await(file.write("first tokens")).status, SecretStatus::ok);
        SecretOutcome written;
        {
            // 4096 bytes run past the limit of 64, so the write fails with EFBIG. The old content
            // can survive only if new data is not written over it in place. The block ends before
            // the results are checked, to keep the limit away from the rest of the test.
            const test::FileSizeLimit fullDisk(64);
            QVERIFY(fullDisk.isActive());
            written = await(file.write(QByteArray(4096, 't')));
        }
        QCOMPARE(written.status, SecretStatus::failed);
        QVERIFY2(written.platformText.contains(qt_error_string(EFBIG)), qPrintable(written.platformText));
        QCOMPARE(await(file.read()).data, QByteArray("first tokens"));
    }

    void secretStoreIsPreferred()
    {
        QCOMPARE(await(keychain->write("tokens")), std::nullopt);
        QCOMPARE(store->item, std::optional<QByteArray>("tokens"));
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("tokens"));
    }

    void fileWhenNoSecretStoreAnswers()
    {
        // unavailable means that nobody answered, and then the file takes over. failed means that
        // the store answered with a refusal, and then the item must not go to the file.
        store->failure = SecretStatus::unavailable;
        QCOMPARE(await(keychain->read()), std::nullopt);
        QCOMPARE(keychain->location(), TokenLocation::file);

        QCOMPARE(await(keychain->write("tokens")), std::nullopt);
        QCOMPARE(fileContent(filePath), "tokens");
        QCOMPARE(modeOf(filePath), mode_t(0600));
        QCOMPARE(keychain->location(), TokenLocation::file);
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("tokens"));

        QCOMPARE(await(keychain->remove()), std::nullopt);
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(await(keychain->read()), std::nullopt);
    }

    void refusingSecretStoreDoesNotSpillIntoAFile()
    {
        // The older file has to go even though the write fails: it is read before the store, so
        // the next start would otherwise pick up its content.
        QCOMPARE(await(FileSecretBackend(filePath).write("older, perhaps another account's")).status, SecretStatus::ok);
        store->writeFailure = SecretStatus::failed; // it answered, but said no (locked, denied)
        const std::optional<KeychainError> outcome = await(keychain->write("tokens"));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->kind, KeychainError::Kind::notSaved);
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
    }

    // Each row: what the secret store and the fallback file answer, whether a file from an
    // earlier write is there, and what the caller is told and the next start reads.
    void writeOutcomes_data()
    {
        QTest::addColumn<SecretStatus>("storeWrite");
        QTest::addColumn<SecretStatus>("fileWrite");
        QTest::addColumn<SecretStatus>("fileRemove");
        QTest::addColumn<bool>("staleFile");
        QTest::addColumn<int>("error"); // a KeychainError::Kind, or -1 for none
        QTest::addColumn<QByteArray>("nextRead"); // empty: nothing
        QTest::addColumn<bool>("fileRemains");
        QTest::addColumn<TokenLocation>("location");

        const auto ok = SecretStatus::ok;
        const auto refused = SecretStatus::failed;
        const auto away = SecretStatus::unavailable;
        const int none = -1;
        const int notSaved = int(KeychainError::Kind::notSaved);
        const int staleKept = int(KeychainError::Kind::staleFileKept);
        QTest::newRow("store takes it") << ok << ok << ok << false << none << QByteArray("new") << false << TokenLocation::secretService;
        QTest::newRow("store takes it, stale file goes") << ok << ok << ok << true << none << QByteArray("new") << false << TokenLocation::secretService;
        // The store has the new item, yet the next read gives "stale", because the file is read
        // first. That is why a write the store accepted is still reported when the old file cannot
        // be removed.
        QTest::newRow("store takes it, stale file stays") << ok << ok << refused << true << staleKept << QByteArray("stale") << true << TokenLocation::secretService;
        QTest::newRow("no store, file takes it") << away << ok << ok << true << none << QByteArray("new") << true << TokenLocation::file;
        QTest::newRow("store refuses, no file written") << refused << ok << ok << false << notSaved << QByteArray("old") << false << TokenLocation::secretService;
        QTest::newRow("store refuses, stale file goes") << refused << ok << ok << true << notSaved << QByteArray("old") << false << TokenLocation::secretService;
        // Neither place took the item, so the location is unknown. The old file stays and is what
        // the next start reads, ahead of "old" in the store.
        QTest::newRow("no store, file refuses, stale file stays") << away << refused << refused << true << notSaved << QByteArray("stale") << true << TokenLocation::unknown;
    }

    void writeOutcomes()
    {
        QFETCH(SecretStatus, storeWrite);
        QFETCH(SecretStatus, fileWrite);
        QFETCH(SecretStatus, fileRemove);
        QFETCH(bool, staleFile);
        QFETCH(int, error);
        QFETCH(QByteArray, nextRead);
        QFETCH(bool, fileRemains);
        QFETCH(TokenLocation, location);

        auto storeOwned = std::make_unique<ScriptedStore>();
        auto fileOwned = std::make_unique<ScriptedStore>();
        // These references stay valid after the move below: the keychain takes over ownership, and
        // the objects stay where they are.
        ScriptedStore &secrets = *storeOwned;
        ScriptedStore &file = *fileOwned;
        secrets.item = "old";
        secrets.writeFailure = storeWrite;
        secrets.platformText = QStringLiteral("the store's own words");
        if (staleFile)
            file.item = "stale";
        file.writeFailure = fileWrite;
        file.removeFailure = fileRemove;
        file.platformText = QStringLiteral("the disk's own words");
        TokenKeychain scripted(std::move(storeOwned), std::move(fileOwned));

        const std::optional<KeychainError> outcome = await(scripted.write("new"));
        QCOMPARE(outcome.has_value(), error >= 0);
        if (outcome) {
            QCOMPARE(int(outcome->kind), error);
            // The user reads why, in Spanish, with what each store that failed said.
            const QString text = outcome->description();
            QVERIFY2(text.startsWith(QStringLiteral("No se pudo")), qPrintable(text));
            QCOMPARE(text.contains(QStringLiteral("the store's own words")), storeWrite != SecretStatus::ok);
            // The file's words belong in the message when the file was tried and failed: either no
            // store answered, or the old file could not be removed. When the store refuses, the
            // error is notSaved and the message carries the store's words without the disk's.
            const bool fileFailed = storeWrite == SecretStatus::unavailable || error == int(KeychainError::Kind::staleFileKept);
            QCOMPARE(text.contains(QStringLiteral("the disk's own words")), fileFailed);
        }
        QCOMPARE(file.item.has_value(), fileRemains);
        QCOMPARE(scripted.location(), location);

        // The next start is played by a second keychain on copies of both stores. The copies take
        // the scripted answers along, so those are set back to ok first; the read then shows what
        // the first write left behind.
        secrets.writeFailure = file.writeFailure = file.removeFailure = SecretStatus::ok;
        TokenKeychain nextStart(std::make_unique<ScriptedStore>(secrets), std::make_unique<ScriptedStore>(file));
        const std::optional<QByteArray> read = await(nextStart.read());
        QCOMPARE(read.value_or(QByteArray()), nextRead);
    }

    // A store that does not answer is no error on removal, whereas a refusal is one, and so is a
    // file that cannot be deleted. The last column holds the words of the side that failed.
    void removalOutcomes_data()
    {
        QTest::addColumn<SecretStatus>("storeRemove");
        QTest::addColumn<SecretStatus>("fileRemove");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<QString>("blamed");

        const QString storeWords = QStringLiteral("the store's own words");
        const QString diskWords = QStringLiteral("the disk's own words");
        QTest::newRow("both gone") << SecretStatus::ok << SecretStatus::ok << false << QString();
        QTest::newRow("no store answers") << SecretStatus::unavailable << SecretStatus::ok << false << QString();
        QTest::newRow("store refuses") << SecretStatus::failed << SecretStatus::ok << true << storeWords;
        QTest::newRow("file stays") << SecretStatus::ok << SecretStatus::failed << true << diskWords;
    }

    void removalOutcomes()
    {
        QFETCH(SecretStatus, storeRemove);
        QFETCH(SecretStatus, fileRemove);
        QFETCH(bool, reported);
        QFETCH(QString, blamed);

        auto storeOwned = std::make_unique<ScriptedStore>();
        auto fileOwned = std::make_unique<ScriptedStore>();
        storeOwned->item = "in the store";
        // A store that does not answer does so for reads too.
        (storeRemove == SecretStatus::unavailable ? storeOwned->failure : storeOwned->removeFailure) = storeRemove;
        storeOwned->platformText = QStringLiteral("the store's own words");
        fileOwned->item = "in the file";
        fileOwned->removeFailure = fileRemove;
        fileOwned->platformText = QStringLiteral("the disk's own words");
        TokenKeychain scripted(std::move(storeOwned), std::move(fileOwned));

        const std::optional<KeychainError> outcome = await(scripted.remove());
        QCOMPARE(outcome.has_value(), reported);
        if (outcome) {
            QCOMPARE(outcome->kind, KeychainError::Kind::notRemoved);
            QVERIFY2(outcome->description().contains(blamed), qPrintable(outcome->description()));
        } else {
            // A removal reported as done must leave nothing to read. This holds without a store as
            // well: its item is still there, but the store does not answer the read.
            QCOMPARE(await(scripted.read()), std::nullopt);
        }
    }

    void fileHoldsNewerDataAndMovesBackToTheStore()
    {
        // Two versions exist for a while: the store keeps the older one and the file gets the
        // newer. Reading the store first would undo the later write, so the file wins until a
        // write reaches the store and the file is deleted.
        store->item = "older, from before the store went away";
        store->failure = SecretStatus::unavailable;
        QCOMPARE(await(keychain->write("newer")), std::nullopt);
        QCOMPARE(fileContent(filePath), "newer");

        // The store is back: the file still wins on read, and the next write moves the item.
        store->failure = SecretStatus::ok;
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("newer"));
        QCOMPARE(keychain->location(), TokenLocation::file);
        QCOMPARE(await(keychain->write("newest")), std::nullopt);
        QCOMPARE(store->item, std::optional<QByteArray>("newest"));
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
    }

    void overlappingCallsRunInCallOrder()
    {
        // The write is slow and the removal quick: run side by side, the removal would end first.
        store->delaysMs = {200, 10};
        // Both calls start here, before any await. Side by side, the removal would be done after
        // 10 ms and the write would put the item back at 200 ms; in call order the item is
        // written, then removed. The removal is awaited first to show that the order of waiting
        // plays no part.
        QCoro::Task<std::optional<KeychainError>> write = keychain->write("tokens");
        QCoro::Task<std::optional<KeychainError>> remove = keychain->remove();
        QCOMPARE(await(std::move(remove)), std::nullopt);
        QCOMPARE(await(std::move(write)), std::nullopt);
        QCOMPARE(store->calls, (QStringList{"write", "remove"}));
        QCOMPARE(store->item, std::nullopt);
    }

    void realKeychainWithoutSessionBusFallsBackToTheFile()
    {
        // Uses the real QtKeychain in the environment set by initTestCase(). The first read
        // discovers that no store answers and switches location() to the file, before anything has
        // been written.
        const auto real = TokenKeychain::createDefault(dir.filePath(QStringLiteral("data")));
        QCOMPARE(real->fallbackFilePath(),
                 dir.filePath(QStringLiteral("data/") + BuildConfiguration::applicationID() + QStringLiteral(".google.oauth-tokens")));
        QCOMPARE(await(real->read()), std::nullopt);
        QCOMPARE(real->location(), TokenLocation::file);

        QCOMPARE(await(real->write(R"({"accessToken":"a"})")), std::nullopt);
        QCOMPARE(real->location(), TokenLocation::file);
        QCOMPARE(modeOf(real->fallbackFilePath()), mode_t(0600));
        QCOMPARE(await(real->read()), std::optional<QByteArray>(R"({"accessToken":"a"})"));
        QCOMPARE(await(real->remove()), std::nullopt);
        QVERIFY(!QFile::exists(real->fallbackFilePath()));
    }

    // The user's item, the one for another server and the demo's share nothing: a write and a
    // removal in one leave the others' files as they were.
    void accountsKeepToTheirOwnFiles()
    {
        const QString data = dir.filePath(QStringLiteral("accounts"));
        const auto user = TokenKeychain::createDefault(data);
        QCOMPARE(await(user->write("the user's")), std::nullopt);
        // Both other keychains get the same directory as the user's. Each starts empty, then
        // writes, reads and removes its own item; after each round the user's file is read
        // straight from disk, past the keychain, to show that it was left alone.
        for (const auto &other : {TokenKeychain::createForOtherServer(data), TokenKeychain::createForDemo(data)}) {
            QVERIFY(other->fallbackFilePath() != user->fallbackFilePath());
            QCOMPARE(await(other->read()), std::nullopt);
            QCOMPARE(await(other->write("another's")), std::nullopt);
            QCOMPARE(await(other->read()), std::optional<QByteArray>("another's"));
            QCOMPARE(await(other->remove()), std::nullopt);
            QCOMPARE(fileContent(user->fallbackFilePath()), "the user's");
        }
        // The loop compares each of the two with the user's path; this line compares them with
        // each other.
        QVERIFY(TokenKeychain::createForOtherServer(data)->fallbackFilePath() != TokenKeychain::createForDemo(data)->fallbackFilePath());
        QCOMPARE(await(user->remove()), std::nullopt);
    }
};

// Runs the slots on a core application, whose event loop lets await() finish. The .moc file is
// included because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TokenKeychainTest)
#include "tst_tokenkeychain.moc"
