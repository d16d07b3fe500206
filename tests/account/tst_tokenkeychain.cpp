#include "account/FileSecretBackend.h"
#include "account/TokenKeychain.h"
#include "platform/BuildConfiguration.h"

#include "Await.h"
#include "ScriptedSecretStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quedra;
using quedra::test::await;
using ScriptedStore = quedra::test::ScriptedSecretStore;

namespace {

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    ScriptedStore *store = nullptr;
    std::unique_ptr<TokenKeychain> keychain;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // No session bus: the real QtKeychain must report "no store" and the keychain fall back.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
        qunsetenv("DISPLAY");
        qputenv("QUEDRA_DATA_DIR", QFile::encodeName(dir.filePath("data")));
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
        FileSecretBackend file(dir.filePath(QStringLiteral("new/dir/secret")));
        QCOMPARE(await(file.write("s3cret")), SecretStatus::ok);
        QCOMPARE(modeOf(file.filePath()), mode_t(0600));
        const SecretRead back = await(file.read());
        QCOMPARE(back.status, SecretStatus::ok);
        QCOMPARE(back.data, "s3cret");

        // An existing file readable by others is replaced by one that is not.
        QVERIFY(QFile::setPermissions(file.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
        QCOMPARE(await(file.write("second")), SecretStatus::ok);
        QCOMPARE(modeOf(file.filePath()), mode_t(0600));
        QCOMPARE(fileContent(file.filePath()), "second");

        QCOMPARE(await(file.remove()), SecretStatus::ok);
        QCOMPARE(await(file.read()).status, SecretStatus::notFound);
        QCOMPARE(await(file.remove()), SecretStatus::notFound);
    }

    void secretStoreIsPreferred()
    {
        await(keychain->write("tokens"));
        QCOMPARE(store->item, std::optional<QByteArray>("tokens"));
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("tokens"));
    }

    void fileWhenNoSecretStoreAnswers()
    {
        store->failure = SecretStatus::unavailable;
        QCOMPARE(await(keychain->read()), std::nullopt);
        QCOMPARE(keychain->location(), TokenLocation::file);

        await(keychain->write("tokens"));
        QCOMPARE(fileContent(filePath), "tokens");
        QCOMPARE(modeOf(filePath), mode_t(0600));
        QCOMPARE(keychain->location(), TokenLocation::file);
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("tokens"));

        await(keychain->remove());
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(await(keychain->read()), std::nullopt);
    }

    void refusingSecretStoreDoesNotSpillIntoAFile()
    {
        store->failure = SecretStatus::failed; // it answered, but said no (locked, denied)
        await(keychain->write("tokens"));
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
    }

    void fileHoldsNewerDataAndMovesBackToTheStore()
    {
        store->item = "older, from before the store went away";
        store->failure = SecretStatus::unavailable;
        await(keychain->write("newer"));
        QCOMPARE(fileContent(filePath), "newer");

        // The store is back: the file still wins on read, and the next write moves the item.
        store->failure = SecretStatus::ok;
        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("newer"));
        QCOMPARE(keychain->location(), TokenLocation::file);
        await(keychain->write("newest"));
        QCOMPARE(store->item, std::optional<QByteArray>("newest"));
        QVERIFY(!QFile::exists(filePath));
        QCOMPARE(keychain->location(), TokenLocation::secretService);
    }

    void overlappingCallsRunInCallOrder()
    {
        // The write is slow and the removal quick: run side by side, the removal would end first.
        store->delaysMs = {200, 10};
        QCoro::Task<> write = keychain->write("tokens");
        QCoro::Task<> remove = keychain->remove();
        await(std::move(remove));
        await(std::move(write));
        QCOMPARE(store->calls, (QStringList{"write", "remove"}));
        QCOMPARE(store->item, std::nullopt);
    }

    void realKeychainWithoutSessionBusFallsBackToTheFile()
    {
        const auto real = TokenKeychain::createDefault();
        QCOMPARE(real->fallbackFilePath(),
                 dir.filePath(QStringLiteral("data/") + BuildConfiguration::applicationID() + QStringLiteral(".google.oauth-tokens")));
        QCOMPARE(await(real->read()), std::nullopt);
        QCOMPARE(real->location(), TokenLocation::file);

        await(real->write(R"({"accessToken":"a"})"));
        QCOMPARE(real->location(), TokenLocation::file);
        QCOMPARE(modeOf(real->fallbackFilePath()), mode_t(0600));
        QCOMPARE(await(real->read()), std::optional<QByteArray>(R"({"accessToken":"a"})"));
        await(real->remove());
        QVERIFY(!QFile::exists(real->fallbackFilePath()));
    }
};

QTEST_GUILESS_MAIN(TokenKeychainTest)
#include "tst_tokenkeychain.moc"
