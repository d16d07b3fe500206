/*
 * Tests the Google Drive client in three ways: its pure request builders against data tables, its
 * exact requests against a scripted server, and its behaviour against a local Drive emulator. The
 * emulator runs for the whole test case, while the signed-in token store and the client on top of
 * it are rebuilt for each test and each data row. Scripted tests construct their own client over a
 * counting token source, so they can see when a refresh was forced. Upload tests follow the order
 * real callers need: open a session, send bytes to its URL, then ask that URL what arrived. Faults
 * and scripted answers are set up before the call that should meet them.
 */
#include "drive/DriveAPI.h"

#include "account/FileSecretBackend.h"
#include "account/GoogleTokenStore.h"

#include "Await.h"
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "ScriptedHttpServer.h"
#include "ScriptedSecretStore.h"
#include "Why.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::await;
using quedra::test::EmulatorProcess;
using quedra::test::ScriptedHttpServer;
using quedra::test::why;

// The data tables carry these types through the Qt meta-type system, which addColumn and QFETCH
// rely on. The macro specialises a global Qt template, so it has to stay outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(quedra::ResumableUploadState)

namespace {

// Hands out "tok-1", "tok-2", ... and remembers which calls forced a refresh.
class CountingTokens final : public AccessTokenSource {
public:
    // One entry per token request, in call order. The list size also numbers the tokens, so
    // clearing it in mid-test would hand out "tok-1" again.
    QList<bool> forced;
    QCoro::Task<Result<QString>> validAccessToken(bool forceRefresh) override
    {
        // Appending before the size is read makes the first token "tok-1" rather than "tok-0".
        forced << forceRefresh;
        co_return QStringLiteral("tok-%1").arg(forced.size());
    }
};

// Builds the JSON error body in the shape Drive uses, with the message both at the top and inside
// the first entry of "errors". Nothing is escaped, so reason and message must hold no quotes or
// backslashes. For example, envelope(410, "gone", "Gone") has code 410, reason "gone" and message
// "Gone".
QByteArray envelope(int status, const QByteArray &reason, const QByteArray &message)
{
    return R"({"error":{"code":)" + QByteArray::number(status) + R"(,"message":")" + message
        + R"(","errors":[{"domain":"global","reason":")" + reason + R"(","message":")" + message + R"("}]}})";
}

// Makes repeatable content in which neighbouring bytes differ: 7, 138, 18 and so on, with a period
// of 251. That period does not divide 262144, so a transfer resumed at the wrong place changes the
// hash. The arithmetic is in int, so sizes above roughly 16 million would overflow.
QByteArray testBytes(int size)
{
    // Skipping the fill is sound because the loop below writes each of the bytes before the array
    // is read.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, whose rows it runs one by one. A test that leaves state behind in the emulator relies on
// init() to clear it.
class DriveAPITest : public QObject {
    Q_OBJECT

    QNetworkAccessManager network;
    // A single process shared by the tests, because starting it once per row would be slow; init()
    // resets it instead.
    EmulatorProcess emulator;
    QTemporaryDir dir;
    // Empty until initTestCase() has started the emulator, since the base URL is not available
    // earlier. init() dereferences it without a check.
    std::optional<GoogleEndpoints> endpoints;
    std::unique_ptr<GoogleTokenStore> tokens;
    // Built from *tokens and therefore declared after it: members are destroyed in reverse order,
    // so the client goes first.
    std::optional<DriveAPI> drive;

    // What an upload agent does with the request DriveAPI builds: send it with the bytes.
    Result<HttpAnswer> put(const QUrl &session, const QByteArray &file, qint64 offset)
    {
        // The total stays the full file size while the body is only the tail. With offset 262144
        // of 1000000 bytes, the header says 262144-999999/1000000 and the body has 737856 bytes.
        // The content type is fixed, even when a test uploads CSV through this helper.
        return await(sendRequest(network, DriveAPI::uploadRequest(session, offset, file.size(), "video/quicktime"),
                                 file.mid(offset)));
    }

    // Reads the emulator's own record instead of asking DriveAPI, so an error in the client cannot
    // confirm itself. An unknown id gives an empty object, whose fields read as empty strings and
    // fail the comparison in the test.
    QJsonObject emulatorFile(const QString &id)
    {
        for (const QJsonValue &file : emulator.state().value("files").toArray()) {
            if (file.toObject().value("id").toString() == id)
                return file.toObject();
        }
        return {};
    }

private Q_SLOTS:
    // Runs once before the first test. If a check fails here, Qt Test skips the tests, so they
    // need not ask again whether the emulator is up.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        endpoints = GoogleEndpoints::at(emulator.baseUrl());
    }

    // Runs before each test and each data row. The reset precedes the sign-in, so the tokens are
    // granted by the emulator in its fresh state.
    void init()
    {
        QVERIFY(emulator.reset());
        const GoogleOAuth oauth(network, test::testInfo(), *endpoints);
        // The same path goes to the file backend and to the keychain that owns it, so both must
        // keep referring to one file.
        const QString file = dir.filePath(QStringLiteral("fallback"));
        tokens = std::make_unique<GoogleTokenStore>(
            oauth, std::make_unique<TokenKeychain>(std::make_unique<test::ScriptedSecretStore>(),
                                                   std::make_unique<FileSecretBackend>(file), file));
        const Result<GoogleTokens> granted = test::signInWithEmulator(emulator, oauth);
        QVERIFY2(granted.ok(), why(granted));
        // The client gets its access token from this store, so without the save its first call
        // would end as not signed in, which is what signedOutSendsNothing() checks.
        await(tokens->saveTokens(*granted));
        drive.emplace(*tokens, network, *endpoints);
    }

    // Also runs after a failed test. The client is dropped before the token store it was built
    // from.
    void cleanup()
    {
        drive.reset();
        tokens.reset();
    }

    // --- Pure request building ------------------------------------------------------------------

    void folderQuery_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("parent");
        QTest::addColumn<QString>("query");
        // Ends with the opening quote of the name, so each expected value below continues with the
        // escaped name and its closing quote.
        const QString head = QStringLiteral("mimeType = 'application/vnd.google-apps.folder' and name = '");
        QTest::newRow("root") << "Quedra by Tolvane" << std::optional<QString>()
                              << head + "Quedra by Tolvane' and trashed = false and 'root' in parents";
        QTest::newRow("parent") << "x" << std::optional<QString>("1AbC") << head + "x' and trashed = false and '1AbC' in parents";
        // The C++ literal hides one level of escaping: the query itself contains O\'Brien, with a
        // single backslash.
        QTest::newRow("apostrophe") << "O'Brien" << std::optional<QString>() << head + "O\\'Brien' and trashed = false and 'root' in parents";
        QTest::newRow("backslash") << "a\\b" << std::optional<QString>() << head + "a\\\\b' and trashed = false and 'root' in parents";
        // Guards the order of escaping. The name a\'b must become a\\\'b, its backslash doubled
        // and its apostrophe given one of its own. Escaping apostrophes first and backslashes
        // second would double the added backslash too, leaving four backslashes and a bare
        // apostrophe that ends the string early.
        QTest::newRow("backslash then apostrophe")
            << "a\\'b" << std::optional<QString>() << head + "a\\\\\\'b' and trashed = false and 'root' in parents";
    }

    void folderQuery()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, parent);
        QFETCH(QString, query);
        QCOMPARE(DriveAPI::folderQuery(name, parent), query);
    }

    void uploadRequest_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QByteArray>("range"); // empty: no header
        // The range names the last byte inclusively, so 1000 bytes end at 999.
        QTest::newRow("fresh") << qint64(0) << qint64(1000) << QByteArray("bytes 0-999/1000");
        QTest::newRow("resumed") << qint64(600) << qint64(1000) << QByteArray("bytes 600-999/1000");
        QTest::newRow("one byte") << qint64(0) << qint64(1) << QByteArray("bytes 0-0/1");
        // An empty file has no last byte; the usual formula would give "0--1/0", so the header is
        // left out.
        QTest::newRow("empty file") << qint64(0) << qint64(0) << QByteArray();
        // Both numbers exceed 32 bits, so a narrowing to int anywhere in the builder would show up
        // here.
        QTest::newRow("over 4 GiB") << qint64(5000000000) << qint64(6000000000) << QByteArray("bytes 5000000000-5999999999/6000000000");
    }

    void uploadRequest()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, total);
        QFETCH(QByteArray, range);
        const QUrl session(QStringLiteral("https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=xa298"));
        const PreparedRequest request = DriveAPI::uploadRequest(session, offset, total, QStringLiteral("text/csv"));
        QCOMPARE(request.method, "PUT");
        QCOMPARE(request.url, session);
        QCOMPARE(request.timeout, std::chrono::milliseconds(120000));
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("text/csv"));
        // The table writes a missing header as an empty array; it is turned back into nullopt
        // here, so a header that is present but empty would still fail.
        QCOMPARE(request.header("Content-Range"), range.isEmpty() ? std::nullopt : std::optional(range));
        QCOMPARE(request.header("Authorization"), std::nullopt);
    }

    // The offset to continue from is the last byte received plus one: "bytes=0-9" means ten bytes
    // arrived, so 10 comes next. Anything that cannot be read as such a range gives 0, which sends
    // the file again from its start instead of leaving a gap.
    void resumeOffset_data()
    {
        QTest::addColumn<std::optional<QString>>("range");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("absent") << std::optional<QString>() << qint64(0);
        QTest::newRow("first ten bytes") << std::optional<QString>("bytes=0-9") << qint64(10);
        QTest::newRow("43 bytes") << std::optional<QString>("bytes=0-42") << qint64(43);
        QTest::newRow("trailing dash") << std::optional<QString>("bytes=0-") << qint64(0);
        QTest::newRow("garbage") << std::optional<QString>("lots") << qint64(0);
        // The number is the largest qint64, so it parses, but adding one would overflow. The next
        // row does not fit into 64 bits at all.
        QTest::newRow("overflow") << std::optional<QString>("bytes=0-9223372036854775807") << qint64(0);
        QTest::newRow("beyond 64 bits") << std::optional<QString>("bytes=0-99999999999999999999") << qint64(0);
    }

    void resumeOffset()
    {
        QFETCH(std::optional<QString>, range);
        QFETCH(qint64, offset);
        QCOMPARE(DriveAPI::resumeOffset(range), offset);
    }

    // --- On the wire (scripted server) ----------------------------------------------------------

    void findFolderRequestOnTheWire()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Answers are queued before the call, because the request is sent and answered while
        // await() runs.
        server.answer(ScriptedHttpServer::response(200, R"({"files":[]})"));
        CountingTokens counting;
        // The base URL is read only after listen() has succeeded, as the client needs the address
        // the server really listens on.
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        const auto found = await(scripted.findFolder(QStringLiteral("Incidente 2025-12-16T10-00-00+0100"), std::nullopt));
        QVERIFY2(found.ok(), why(found));
        // Finding no folder is a success without a value. Callers can therefore tell "create it"
        // from "the search failed".
        QCOMPARE(*found, std::nullopt);
        const auto &request = server.received().first();
        QCOMPARE(request.method, "GET");
        // Compares the raw target, since a decoded one would hide the difference that matters: the
        // plus of the time offset must travel as %2B, because a bare plus in a query may be read
        // as a space. The missing parent appears as 'root'.
        QCOMPARE(request.target,
                 "/drive/v3/files?q=mimeType%20%3D%20%27application%2Fvnd.google-apps.folder%27%20and%20name%20%3D%20%27"
                 "Incidente%202025-12-16T10-00-00%2B0100%27%20and%20trashed%20%3D%20false%20and%20%27root%27%20in%20parents"
                 "&fields=files%28id%2Cname%29&spaces=drive&pageSize=10");
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok-1"));
    }

    void uploadSessionRequestOnTheWire()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Kept as encoded bytes, so the comparison below shows that the Location value comes back
        // unaltered.
        const QByteArray session = server.baseUrl().toEncoded() + "/upload/drive/v3/files?uploadType=resumable&upload_id=xa298";
        server.answer(ScriptedHttpServer::response(200, "", {{"Location", session}}));
        server.answer(ScriptedHttpServer::response(200, "", {{"Location", session}}));
        CountingTokens counting;
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        const Result<QUrl> created = await(scripted.startUploadSession("bloque-001.mov", "folder1", "video/quicktime", 1234));
        QVERIFY2(created.ok(), why(created));
        QCOMPARE(created->toEncoded(), session);
        const auto &post = server.received().at(0);
        QCOMPARE(post.method, "POST");
        QCOMPARE(post.target, "/upload/drive/v3/files?uploadType=resumable&fields=id%2Csize%2Cmd5Checksum");
        QCOMPARE(post.header("Content-Type"), std::optional<QByteArray>("application/json; charset=UTF-8"));
        QCOMPARE(post.header("X-Upload-Content-Type"), std::optional<QByteArray>("video/quicktime"));
        QCOMPARE(post.header("X-Upload-Content-Length"), std::optional<QByteArray>("1234"));
        // Both sides are compared as parsed objects, so the order of the keys on the wire does not
        // matter.
        QCOMPARE(QJsonDocument::fromJson(post.body).object(),
                 (QJsonObject{{"name", "bloque-001.mov"}, {"parents", QJsonArray{"folder1"}}, {"mimeType", "video/quicktime"}}));

        const Result<QUrl> updated = await(scripted.startUpdateSession("file9", "text/csv", 77));
        QVERIFY2(updated.ok(), why(updated));
        const auto &patch = server.received().at(1);
        QCOMPARE(patch.method, "PATCH");
        QCOMPARE(patch.target, "/upload/drive/v3/files/file9?uploadType=resumable&fields=id%2Csize%2Cmd5Checksum");
        // The empty object changes no metadata: the file keeps its name and folder while its
        // content is replaced.
        QCOMPARE(patch.body, "{}");
        QCOMPARE(patch.header("X-Upload-Content-Length"), std::optional<QByteArray>("77"));
    }

    void statusQueryOnTheWire()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(308, "", {{"Range", "bytes=0-9"}}));
        CountingTokens counting;
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        // The %2B in the session URL is the trap: decoding and encoding it again could turn it
        // into a plus and change the upload id.
        const auto state = await(scripted.queryUploadStatus(QUrl(server.baseUrl().toString() + "/s?upload_id=a%2Bb"), 2000000));
        QVERIFY2(state.ok(), why(state));
        QCOMPARE(*state, ResumableUploadState::incomplete(10));
        const auto &request = server.received().first();
        QCOMPARE(request.method, "PUT");
        // The session URL is the credential and stays as it was; only the fields are added.
        QCOMPARE(request.target, "/s?upload_id=a%2Bb&fields=id%2Csize%2Cmd5Checksum");
        QCOMPARE(request.header("Content-Range"), std::optional<QByteArray>("bytes */2000000"));
        // A request without a body may omit the length or send 0; both pass, any other length
        // fails.
        QCOMPARE(request.header("Content-Length").value_or("0"), "0");
        QCOMPARE(request.header("Authorization"), std::nullopt);
        // Not even a token was asked for, so a status query can work without consulting the token
        // source.
        QVERIFY(counting.forced.isEmpty());
    }

    void unauthorizedRetriesOnceWithARefreshedToken_data()
    {
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("401 then 200") << 200;
        QTest::newRow("401 twice") << 401;
    }

    void unauthorizedRetriesOnceWithARefreshedToken()
    {
        QFETCH(int, secondStatus);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(401, envelope(401, "authError", "Invalid Credentials")));
        // The second answer decides the row: success after the refresh, or a 401 with a different
        // message so that the test can tell which of the two answers is reported.
        server.answer(secondStatus == 200 ? ScriptedHttpServer::response(200, R"({"id":"f1"})")
                                          : ScriptedHttpServer::response(401, envelope(401, "authError", "Still invalid")));
        CountingTokens counting;
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        const Result<QString> id = await(scripted.createFolder("x", std::nullopt));
        // The first attempt takes the token as it is and only the retry forces a refresh. Exactly
        // two entries, with two requests below, also rule out a third attempt.
        QCOMPARE(counting.forced, (QList<bool>{false, true}));
        QCOMPARE(server.received().size(), 2);
        QCOMPARE(server.received().at(1).header("Authorization"), std::optional<QByteArray>("Bearer tok-2"));
        if (secondStatus == 200) {
            QVERIFY2(id.ok(), why(id));
            QCOMPARE(*id, "f1");
        } else {
            // The description must come from the second answer; the first one said "Invalid
            // Credentials". The Spanish text means "Google Drive answered 401", followed by reason
            // and message.
            QCOMPARE(id.failure().description(), QStringLiteral("Google Drive respondió 401: authError: Still invalid"));
        }
    }

    // --- Against the emulator ---------------------------------------------------------------

    void foldersAreFoundByTheirExactName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("decoy"); // a name a careless encoding would confuse with it
        QTest::newRow("root folder") << "Quedra by Tolvane" << "Quedra by  Tolvane";
        // If the plus were sent bare and read as a space, the search would ask for the decoy's
        // name.
        QTest::newRow("UTC offset with plus") << "Incidente 2025-12-16T10-00-00+0100" << "Incidente 2025-12-16T10-00-00 0100";
        QTest::newRow("UTC offset with minus") << "Incidente 2025-12-16T10-00-00-0300" << "Incidente 2025-12-16T10-00-00+0300";
        QTest::newRow("apostrophes") << "Incidente de O'Brien's" << "Incidente de OBriens";
        QTest::newRow("backslash") << "a\\b" << "a\\\\b";
        QTest::newRow("backslash then apostrophe") << "a\\'b" << "a'b";
        // Without escaping, the apostrophes would close the string and add a condition matching a
        // folder named "y", which is the decoy.
        QTest::newRow("query syntax") << "x' or name = 'y" << "y";
        // A bare ampersand would end the q parameter and a bare hash would end the whole query,
        // while the percent sign could start a false escape.
        QTest::newRow("URL syntax") << "50% & more = ñandú?#" << "50";
    }

    void foldersAreFoundByTheirExactName()
    {
        QFETCH(QString, name);
        QFETCH(QString, decoy);
        // The decoy exists before the search, so a wrongly encoded name finds the wrong folder
        // instead of merely finding nothing.
        const Result<QString> decoyID = await(drive->createFolder(decoy, std::nullopt));
        QVERIFY2(decoyID.ok(), why(decoyID));
        const Result<QString> id = await(drive->createFolder(name, std::nullopt));
        QVERIFY2(id.ok(), why(id));
        // The stored name is checked apart from the search. Otherwise the same encoding error in
        // creating and in finding could cancel out.
        QCOMPARE(emulatorFile(*id).value("name").toString(), name);

        const auto found = await(drive->findFolder(name, std::nullopt));
        QVERIFY2(found.ok(), why(found));
        QCOMPARE(*found, std::optional(*id));
    }

    void subfoldersAreFoundOnlyInTheirParent()
    {
        const Result<QString> root = await(drive->createFolder("Quedra by Tolvane", std::nullopt));
        QVERIFY2(root.ok(), why(root));
        const Result<QString> child = await(drive->createFolder("Incidente 1", *root));
        QVERIFY2(child.ok(), why(child));
        QCOMPARE(emulatorFile(*child).value("parents").toArray(), QJsonArray{*root});

        QCOMPARE(*await(drive->findFolder("Incidente 1", *root)), std::optional(*child));
        // No parent means the root folder and not "anywhere", so the nested folder must not turn
        // up.
        QCOMPARE(*await(drive->findFolder("Incidente 1", std::nullopt)), std::nullopt);
        QCOMPARE(*await(drive->findFolder("Incidente 2", *root)), std::nullopt);
    }

    void revokedAccessTokenIsRefreshedOnce()
    {
        // The client still holds the token from init(), so its first request is refused. One
        // refresh and one repeated request then make up the counts below.
        QVERIFY(emulator.rejectAllAccessTokens());
        const auto found = await(drive->findFolder("anything", std::nullopt));
        QVERIFY2(found.ok(), why(found));
        QCOMPARE(emulator.requestCount("files.list"), 2);
        QCOMPARE(emulator.requestCount("token.refresh"), 1);
    }

    void secondUnauthorizedIsAnError()
    {
        // The fault lasts for two requests, the first try and its retry; with one, the retry would
        // succeed.
        QVERIFY(emulator.fault("files.list", 401, envelope(401, "authError", "Invalid Credentials"), 2));
        const auto found = await(drive->findFolder("anything", std::nullopt));
        QCOMPARE(found.failure().description(), QStringLiteral("Google Drive respondió 401: authError: Invalid Credentials"));
        QCOMPARE(emulator.requestCount("files.list"), 2);
        QCOMPARE(emulator.requestCount("token.refresh"), 1);
    }

    void signedOutSendsNothing()
    {
        await(tokens->signOutStore());
        // The failure must come from the missing sign-in itself, before anything is sent; the
        // count below confirms that no create request reached the emulator.
        QVERIFY(await(drive->createFolder("x", std::nullopt)).failure().is(DriveError::Kind::notSignedIn));
        QCOMPARE(emulator.requestCount("files.create"), 0);
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("headers");
        QTest::addColumn<QString>("description");

        // Two different failures are expected: this one when an answer decodes but lacks what the
        // call needs, and the one below when a list cannot be decoded.
        const QString invalid = DriveError::invalidResponse().description();
        const QString undecodable = QStringLiteral("No se pudieron leer los datos porque no tienen el formato correcto.");
        QTest::newRow("session without Location") << "upload.create" << 200 << QByteArray() << QJsonObject() << invalid;
        QTest::newRow("Location that is not a URL")
            << "upload.create" << 200 << QByteArray() << QJsonObject{{"Location", "::: not a url :::"}} << invalid;
        // A relative address is refused and not resolved against the request URL.
        QTest::newRow("relative Location")
            << "upload.create" << 200 << QByteArray() << QJsonObject{{"Location", "/upload?upload_id=1"}} << invalid;
        QTest::newRow("created folder without id") << "files.create" << 200 << QByteArray(R"({"name":"x"})") << QJsonObject() << invalid;
        QTest::newRow("list that is HTML") << "files.list" << 200 << QByteArray("<html>hi</html>") << QJsonObject() << undecodable;
        // One entry without an id fails the whole list; dropping it quietly would make an existing
        // folder look absent.
        QTest::newRow("list entry without id") << "files.list" << 200 << QByteArray(R"({"files":[{"name":"x"}]})") << QJsonObject() << undecodable;
        QTest::newRow("list without files") << "files.list" << 200 << QByteArray("{\"kind\":\"drive#fileList\"}") << QJsonObject() << undecodable;
        QTest::newRow("quota") << "upload.create" << 403 << envelope(403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.")
                               << QJsonObject()
                               << QStringLiteral("Google Drive respondió 403: storageQuotaExceeded: The user's Drive storage quota has been exceeded.");
        // Three MiB that are not JSON. The error status still wins over the size, and the
        // description carries no reason because none could be read.
        QTest::newRow("huge error page") << "files.list" << 502 << QByteArray(3 << 20, '<') << QJsonObject()
                                         << QStringLiteral("Google Drive respondió 502.");
        // Cut at the cap, a record is not half-read: its id may be the one thing that was cut.
        QTest::newRow("created folder past the cap")
            << "files.create" << 200 << QByteArray(R"({"id":"f1","padding":")" + QByteArray(2 << 20, ' ') + R"("})")
            << QJsonObject() << DriveError::answerTooLarge().description();
        QTest::newRow("list page past the cap")
            << "files.list" << 200 << QByteArray(R"({"files":[{"id":"f1"}],"padding":")" + QByteArray(2 << 20, ' ') + R"("})")
            << QJsonObject() << DriveError::answerTooLarge().description();
        // The session URL decides where the file's bytes are sent, so an unencrypted address on a
        // foreign host is rejected before an upload can start.
        QTest::newRow("plain http session to another host")
            << "upload.create" << 200 << QByteArray()
            << QJsonObject{{"Location", "http://upload.example.com/upload?upload_id=1"}} << invalid;
    }

    void hostileAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, headers);
        QFETCH(QString, description);
        // The fault covers a single request, so it must meet the one call made below.
        QVERIFY(emulator.fault(kind, status, body, 1, headers));

        std::optional<Failure> failure;
        // The kind names the emulator operation to disturb, and each branch calls the client
        // method that triggers it. A new kind needs its own branch, or it falls through to the
        // folder search.
        if (kind == QLatin1String("upload.create"))
            failure = await(drive->startUploadSession("b.mov", "root", "video/quicktime", 10)).failure();
        else if (kind == QLatin1String("files.create"))
            failure = await(drive->createFolder("x", std::nullopt)).failure();
        else
            failure = await(drive->findFolder("x", std::nullopt)).failure();
        QCOMPARE(failure->description(), description);
    }

    void wholeUploadInOnePut()
    {
        const QByteArray file = testBytes(300000);
        const Result<QUrl> session = await(drive->startUploadSession("bloque-001.mov", "root", "video/quicktime", file.size()));
        QVERIFY2(session.ok(), why(session));

        const Result<HttpAnswer> answer = put(*session, file, 0);
        QVERIFY2(answer.ok(), why(answer));
        QVERIFY2(answer->status == 200 || answer->status == 201, answer->body.constData());
        const QString id = QJsonDocument::fromJson(answer->body).object().value("id").toString();
        // The emulator's hash of what it stored proves that the bytes arrived complete and in
        // order, which a success status alone would not.
        QCOMPARE(emulatorFile(id).value("sha256").toString(), QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());

        const auto state = await(drive->queryUploadStatus(*session, file.size()));
        QVERIFY2(state.ok(), why(state));
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex());
        // The name is absent because the upload requests ask only for id, size and md5Checksum.
        QCOMPARE(*state, ResumableUploadState::completed(StoredFile{id, file.size(), md5, std::nullopt}));
        // The answer of the transfer itself says the same.
        QVERIFY(StoredFile::fromJson(answer->body) == (StoredFile{id, file.size(), md5, std::nullopt}));
    }

    void interruptedUploadResumesFromWhatArrived()
    {
        const QByteArray file = testBytes(1000000);
        const Result<QUrl> session = await(drive->startUploadSession("bloque-002.mov", "root", "video/quicktime", file.size()));
        QVERIFY2(session.ok(), why(session));

        // Nothing arrived yet: 308 without Range.
        QCOMPARE(*await(drive->queryUploadStatus(*session, file.size())), ResumableUploadState::incomplete(0));

        // The first 256 KiB arrive, then the sender stops (as Google's chunked protocol does it).
        PreparedRequest chunk = DriveAPI::uploadRequest(*session, 0, file.size(), "video/quicktime");
        // Replaces the header built above, which announced the whole file as 0-999999. 256 KiB are
        // 262144 bytes, so the last one is 262143, matching the body sent below.
        chunk.setHeader("Content-Range", "bytes 0-262143/1000000");
        const Result<HttpAnswer> first = await(sendRequest(network, chunk, file.left(262144)));
        QVERIFY2(first.ok(), why(first));
        // In this protocol 308 means "incomplete, go on". It has to arrive as an ordinary answer
        // and not be followed as a redirect or reported as a failure.
        QCOMPARE(first->status, 308);

        const auto state = await(drive->queryUploadStatus(*session, file.size()));
        QVERIFY2(state.ok(), why(state));
        QCOMPARE(state->kind, ResumableUploadState::Kind::incomplete);
        QCOMPARE(state->nextOffset, 262144);

        // Continues from the offset the server reported and not from a count kept by the sender,
        // since the two can differ after an interruption.
        const Result<HttpAnswer> rest = put(*session, file, state->nextOffset);
        QVERIFY2(rest.ok(), why(rest));
        QVERIFY2(rest->status == 200 || rest->status == 201, rest->body.constData());
        const QString id = QJsonDocument::fromJson(rest->body).object().value("id").toString();
        QCOMPARE(emulatorFile(id).value("sha256").toString(), QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    }

    void newContentForAnExistingFile()
    {
        const QByteArray first = testBytes(1000);
        const Result<QUrl> session = await(drive->startUploadSession("ubicaciones.csv", "root", "text/csv", first.size()));
        QVERIFY2(session.ok(), why(session));
        const Result<HttpAnswer> created = put(*session, first, 0);
        QVERIFY2(created.ok(), why(created));
        const QString id = QJsonDocument::fromJson(created->body).object().value("id").toString();

        // Dropping three bytes shifts the pattern, so the new content differs from its first byte
        // on (149 instead of 7). Without the shift its first 1000 bytes would equal the old
        // content, and a partial replacement would be harder to notice.
        const QByteArray second = testBytes(2500).mid(3);
        const Result<QUrl> update = await(drive->startUpdateSession(id, "text/csv", second.size()));
        QVERIFY2(update.ok(), why(update));
        const Result<HttpAnswer> replaced = put(*update, second, 0);
        QVERIFY2(replaced.ok(), why(replaced));
        QVERIFY2(replaced->status == 200 || replaced->status == 201, replaced->body.constData());
        const QJsonObject stored = emulatorFile(id);
        QCOMPARE(stored.value("name").toString(), "ubicaciones.csv");
        QCOMPARE(stored.value("sha256").toString(), QCryptographicHash::hash(second, QCryptographicHash::Sha256).toHex());
    }

    void statusAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("headers");
        QTest::addColumn<ResumableUploadState>("state");
        QTest::addColumn<QString>("error"); // instead of a state

        // Fills the state column in rows that expect an error; the test does not look at it there.
        const ResumableUploadState none = ResumableUploadState::expired();
        QTest::newRow("308 with Range") << 308 << QByteArray() << QJsonObject{{"Range", "bytes=0-9"}} << ResumableUploadState::incomplete(10) << "";
        // A finished upload counts as completed even when the answer does not describe the file.
        QTest::newRow("201 with empty body") << 201 << QByteArray() << QJsonObject() << ResumableUploadState::completed(std::nullopt) << "";
        QTest::newRow("200 with file") << 200 << QByteArray(R"({"id":"f7","name":"b.mov"})") << QJsonObject()
                                       << ResumableUploadState::completed(StoredFile{"f7", std::nullopt, std::nullopt, "b.mov"}) << "";
        // Drive sends the size as a string, which becomes the number 100, and the checksum is
        // brought to lower case so that it compares equal to a locally computed one.
        QTest::newRow("200 with size and MD5")
            << 200 << QByteArray(R"({"id":"f8","size":"100","md5Checksum":"0123456789ABCDEF0123456789abcdef"})") << QJsonObject()
            << ResumableUploadState::completed(StoredFile{"f8", 100, "0123456789abcdef0123456789abcdef", std::nullopt}) << "";
        // A negative size and a checksum that is a number are treated as unknown, one by one. The
        // id survives and the upload still counts as completed.
        QTest::newRow("size that is no count") << 200 << QByteArray(R"({"id":"f9","size":"-1","md5Checksum":7})") << QJsonObject()
                                               << ResumableUploadState::completed(StoredFile{"f9", std::nullopt, std::nullopt, std::nullopt}) << "";
        // A session that is gone is a state the caller can act on by opening a new one, whereas
        // the 500 and 400 below are failures that say nothing about the session.
        QTest::newRow("410") << 410 << envelope(410, "gone", "Gone") << QJsonObject() << ResumableUploadState::expired() << "";
        QTest::newRow("500") << 500 << envelope(500, "backendError", "Backend Error") << QJsonObject() << none
                             << "Google Drive respondió 500: backendError: Backend Error";
        QTest::newRow("400") << 400 << QByteArray("bad") << QJsonObject() << none << "Google Drive respondió 400.";
    }

    void statusAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, headers);
        QFETCH(ResumableUploadState, state);
        QFETCH(QString, error);
        // The session is genuine; only the answer to the status query is replaced, so the row
        // tests how that answer is interpreted.
        const Result<QUrl> session = await(drive->startUploadSession("b.mov", "root", "video/quicktime", 100));
        QVERIFY2(session.ok(), why(session));
        QVERIFY(emulator.fault("upload.status", status, body, 1, headers));

        const auto answer = await(drive->queryUploadStatus(*session, 100));
        if (error.isEmpty()) {
            QVERIFY2(answer.ok(), why(answer));
            QCOMPARE(*answer, state);
        } else {
            QCOMPARE(answer.failure().description(), error);
        }
    }

    void expiredSessionIsExpired()
    {
        const Result<QUrl> session = await(drive->startUploadSession("b.mov", "root", "video/quicktime", 100));
        QVERIFY2(session.ok(), why(session));
        QVERIFY(emulator.expireSessions());
        // Expiry must arrive as a successful result holding a state: dereferencing the result here
        // presumes it is not a failure.
        QCOMPARE(*await(drive->queryUploadStatus(*session, 100)), ResumableUploadState::expired());
    }

    void listFolderReadsEveryPage()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(
            200, R"({"nextPageToken":"p2","files":[{"id":"a","name":"bloque-0001.mov","size":"10","md5Checksum":"aa"}]})"));
        server.answer(ScriptedHttpServer::response(200, R"({"files":[{"id":"b","name":"ubicaciones.csv","size":"5","md5Checksum":"bb"}]})"));
        CountingTokens counting;
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        const auto listed = await(scripted.listFolder(QStringLiteral("folder1")));
        QVERIFY2(listed.ok(), why(listed));
        // Entries of both pages end up in one list, in the order the pages delivered them.
        QVERIFY(*listed == (QList<StoredFile>{{"a", 10, "aa", "bloque-0001.mov"}, {"b", 5, "bb", "ubicaciones.csv"}}));
        QCOMPARE(server.received().size(), 2);
        // nextPageToken has to be among the requested fields, since Drive returns only what is
        // asked for and the listing would otherwise stop after its first page.
        const QByteArray query = "/drive/v3/files?q=%27folder1%27%20in%20parents%20and%20trashed%20%3D%20false"
                                 "&fields=nextPageToken%2Cfiles%28id%2Cname%2Csize%2Cmd5Checksum%29&spaces=drive&pageSize=1000";
        QCOMPARE(server.received().at(0).target, query);
        // The follow-up request repeats the complete query and adds the token, so both pages
        // belong to the same search.
        QCOMPARE(server.received().at(1).target, query + "&pageToken=p2");
    }

    // A server that pages without end, or crams more into its pages than any folder of ours holds,
    // ends the listing at its bound with a typed error, after no more requests than the bound.
    void listingsEndAtTheirBound_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("requests");
        QTest::newRow("a next page, always the same")
            << QByteArray(R"({"nextPageToken":"again","files":[{"id":"a","name":"bloque-0001.mov"}]})") << kMaxListingPages;
        QByteArray crowded = R"({"files":[)";
        // The loop includes the bound itself, so the page holds exactly one entry more than
        // allowed.
        for (qsizetype i = 0; i <= kMaxListedFiles; ++i)
            crowded += (i ? ",{\"id\":\"" : "{\"id\":\"") + QByteArray::number(i) + "\"}";
        crowded += "]}";
        QTest::newRow("one page past the entries") << crowded << 1;
        QByteArray half = R"({"nextPageToken":"more","files":[)";
        // Each page holds half the bound plus one. Were the bound 10, a page would have 6 entries:
        // the first passes, and the second brings the total to 12 and ends the listing.
        for (qsizetype i = 0; i <= kMaxListedFiles / 2; ++i)
            half += (i ? ",{\"id\":\"" : "{\"id\":\"") + QByteArray::number(i) + "\"}";
        half += "]}";
        QTest::newRow("two pages past the entries") << half << 2;
    }

    void listingsEndAtTheirBound()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, requests);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The same page answers each request, so a client without a bound would go on for ever on
        // the rows with a next page token.
        server.answerAllOthers(ScriptedHttpServer::response(200, page));
        CountingTokens counting;
        const DriveAPI scripted(counting, network, *GoogleEndpoints::at(server.baseUrl()));

        const auto listed = await(scripted.listFolder(QStringLiteral("folder1")));
        QVERIFY(!listed.ok());
        QCOMPARE(listed.failure(), Failure(DriveError::listingTooLong()));
        QCOMPARE(listed.failure().severity(), Severity::job);
        // Checked before the next call, which sends further requests to the same server.
        QCOMPARE(server.received().size(), requests);
        const auto named = await(scripted.filesNamed(QStringLiteral("bloque-0001.mov"), QStringLiteral("folder1")));
        QVERIFY(!named.ok());
        QCOMPARE(named.failure(), Failure(DriveError::listingTooLong()));
    }

    void listFolderAgainstTheEmulator()
    {
        const QByteArray file = testBytes(1234);
        const QString folder = *await(drive->createFolder("Incidente x", std::nullopt));
        const Result<QUrl> session = await(drive->startUploadSession("bloque-0001.mov", folder, "video/quicktime", file.size()));
        QVERIFY2(session.ok(), why(session));
        const Result<HttpAnswer> answer = put(*session, file, 0);
        QVERIFY2(answer.ok(), why(answer));
        const auto listed = await(drive->listFolder(folder));
        QVERIFY2(listed.ok(), why(listed));
        QCOMPARE(listed->size(), 1);
        const StoredFile expected{StoredFile::fromJson(answer->body).id, file.size(),
                                  QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex()),
                                  QStringLiteral("bloque-0001.mov")};
        QVERIFY(listed->first() == expected);
        // Two missing ids would compare equal above, so this makes sure the match rests on a real
        // one.
        QVERIFY(expected.id.has_value());
        // Only what sits directly in the folder.
        const auto inRoot = await(drive->listFolder("root"));
        QVERIFY2(inRoot.ok(), why(inRoot));
        for (const StoredFile &entry : *inRoot)
            QVERIFY(entry.id != listed->first().id);
    }

    // A file of one name in one folder: not its namesakes elsewhere, not a folder of that name,
    // and a name with an apostrophe and a backslash reaches Drive unchanged.
    void filesNamedFindsOnlyThatNameInThatFolder()
    {
        // The C++ literal stands for a single backslash; together with the apostrophe it exercises
        // both escapes of the query.
        const QString name = QStringLiteral("it's a \\ log.csv");
        const QString folder = *await(drive->createFolder("Incidente y", std::nullopt));
        const QString other = *await(drive->createFolder("Incidente z", std::nullopt));
        // A folder with the same name in the same place, which the search for files has to leave
        // out.
        QVERIFY(await(drive->createFolder(name, folder)).ok());
        QString stored;
        for (const QString &parent : {folder, other}) {
            const Result<QUrl> session = await(drive->startUploadSession(name, parent, "text/csv", 3));
            QVERIFY2(session.ok(), why(session));
            const Result<HttpAnswer> answer = put(*session, "a,b", 0);
            QVERIFY2(answer.ok(), why(answer));
            // Both files share name, size and content, so the id is what tells them apart; only
            // the one in the searched folder is kept for comparison.
            if (parent == folder)
                stored = *StoredFile::fromJson(answer->body).id;
        }
        const auto found = await(drive->filesNamed(name, folder));
        QVERIFY2(found.ok(), why(found));
        QCOMPARE(found->size(), 1);
        QCOMPARE(found->first().id, stored);
        QCOMPARE(found->first().size, 3);
        // A name without a match gives an empty list and not a failure.
        const auto none = await(drive->filesNamed(QStringLiteral("ubicaciones.csv"), folder));
        QVERIFY2(none.ok(), why(none));
        QVERIFY(none->isEmpty());
    }
};

// Supplies main() with a QCoreApplication, which gives the network code its event loop without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(DriveAPITest)
#include "tst_driveapi.moc"
