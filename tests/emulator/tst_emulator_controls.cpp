// The emulator's test controls: injected faults per request kind, delays,
// request counting and reset.

#include "EmulatorFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <QNetworkReply>
#include <QNetworkAccessManager>
#include <QSignalSpy>

// One emulator process serves all tests here, and init() gives each test function and each data
// row a fresh account state. Most tests arm a control through control(), send requests with
// sendOfKind(), and compare the answers with the emulator's own state.
class EmulatorControlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void faultAnswersTheNextRequestsOfItsKind_data();
    void faultAnswersTheNextRequestsOfItsKind();
    void faultedUploadPutStoresNothing();
    void delayHoldsOnlyItsKind();
    void everyRequestIsCountedByKind();
    void invalidControlsAreRefused_data();
    void invalidControlsAreRefused();
    void resetForgetsEverything();
    void corruptionAltersStoredBytes();
    void heldAnswersWaitForTheRelease();
    void deletedFilesAreGone();

private:
    // Sends one request of `kind`, as a client would.
    HttpResult sendOfKind(const QString &kind);

    // Declared before m_client, which keeps a reference to it, so the client is destroyed first.
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<EmulatorClient> m_client;
    EmulatorClient::Tokens m_tokens;
    // A finished upload, the four bytes "abcd" stored as f.mov.
    QString m_fileId;
    // An open session for 8 bytes that has received none, so a first half sent to it leaves it
    // incomplete.
    QUrl m_session;
};

void EmulatorControlsTest::initTestCase()
{
    m_emulator = std::make_unique<EmulatorProcess>();
    // A failure here makes Qt Test skip the test functions, so they never meet a null m_client.
    QVERIFY2(m_emulator->isRunning(), qPrintable(m_emulator->failure()));
    m_client = std::make_unique<EmulatorClient>(*m_emulator);
}

void EmulatorControlsTest::init()
{
    // The reset comes first because it also drops tokens, files and sessions; everything below has
    // to be built after it. It clears the counters too, so the requests counted in a test are
    // those of init() plus its own.
    QCOMPARE(m_client->control(QStringLiteral("reset")).status, 200);
    m_tokens = m_client->signIn();
    QVERIFY(!m_tokens.access.isEmpty());
    // The single chunk "bytes 0-3/4" completes the upload, so this answer already carries the
    // file's id.
    m_fileId = m_client->put(EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("f.mov"), 4)), "abcd", 0, 4)
                   .json()[QStringLiteral("id")]
                   .toString();
    QVERIFY(!m_fileId.isEmpty());
    m_session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("g.mov"), 8));
    QVERIFY(m_session.isValid());
}

// An unknown kind gives a default HttpResult with status 0, which fails the callers' status
// checks. "token.code" costs two requests, since it needs a fresh code from the consent page
// first.
HttpResult EmulatorControlsTest::sendOfKind(const QString &kind)
{
    if (kind == QLatin1String("auth"))
        return m_client->authorize();
    if (kind == QLatin1String("token.code"))
        return m_client->exchange(EmulatorClient::codeFrom(m_client->authorize()), EmulatorClient::verifierFor(0));
    if (kind == QLatin1String("token.refresh"))
        return m_client->refresh(m_tokens.refresh);
    // The token is unknown on purpose: the normal answer is 400, and the session's real tokens
    // stay valid.
    if (kind == QLatin1String("revoke"))
        return m_client->send("POST", QStringLiteral("/revoke?token=not-a-token"));
    if (kind == QLatin1String("files.list"))
        return m_client->listFolders(QStringLiteral("x"));
    if (kind == QLatin1String("files.create")) {
        auto headers = m_client->bearer();
        headers.emplace_back("Content-Type", "application/json");
        return m_client->send("POST", QStringLiteral("/drive/v3/files"), R"({"name":"n"})", headers);
    }
    if (kind == QLatin1String("files.get"))
        return m_client->send("GET", QStringLiteral("/drive/v3/files/") + m_fileId, {}, m_client->bearer());
    if (kind == QLatin1String("upload.create"))
        return m_client->openSession(QStringLiteral("h.mov"), 1);
    if (kind == QLatin1String("upload.update")) {
        return m_client->send("PATCH", QStringLiteral("/upload/drive/v3/files/%1?uploadType=resumable").arg(m_fileId),
                              "{}", m_client->bearer());
    }
    // Half of the 8 bytes, so the normal answer is 308 and the session stays open for further
    // requests.
    if (kind == QLatin1String("upload.put"))
        return m_client->put(m_session, "1234", 0, 8);
    if (kind == QLatin1String("upload.status"))
        return m_client->queryStatus(m_session, 8);
    return {};
}

// Each row arms `count` faults for `faultKind`, then sends `kind` one time more than that.
// normalStatus is what the extra request must get.
void EmulatorControlsTest::faultAnswersTheNextRequestsOfItsKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("faultKind");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");  // empty: the default body
    QTest::addColumn<int>("normalStatus");

    QTest::newRow("files.list 503 twice") << "files.list" << "files.list" << 2 << 503 << QString() << 200;
    QTest::newRow("files.create 403 rate") << "files.create" << "files.create" << 1 << 403 << QString() << 200;
    QTest::newRow("files.get 500") << "files.get" << "files.get" << 1 << 500 << QString() << 200;
    QTest::newRow("upload.create 429") << "upload.create" << "upload.create" << 3 << 429 << QString() << 200;
    QTest::newRow("upload.update 502") << "upload.update" << "upload.update" << 1 << 502 << QString() << 200;
    // 308 is the normal answer for both session rows: the upload is still incomplete.
    QTest::newRow("upload.put 503") << "upload.put" << "upload.put" << 1 << 503 << QString() << 308;
    QTest::newRow("upload.status 410") << "upload.status" << "upload.status" << 1 << 410 << QString() << 308;
    QTest::newRow("token.refresh custom body")
        << "token.refresh" << "token.refresh" << 1 << 503 << "<html>Service Unavailable</html>" << 200;
    QTest::newRow("token.code invalid_grant")
        << "token.code" << "token.code" << 1 << 400 << R"({"error":"invalid_grant","error_description":"Bad Request"})"
        << 200;
    // 400 is normal here, because sendOfKind() revokes a token that does not exist.
    QTest::newRow("revoke 500") << "revoke" << "revoke" << 1 << 500 << QString() << 400;
    QTest::newRow("auth 500") << "auth" << "auth" << 1 << 500 << QString() << 302;
    // The kind behind "any" must take a single request; token.code would meet the fault at its
    // consent step already.
    QTest::newRow("any hits files.list") << "files.list" << "any" << 1 << 500 << QString() << 200;
}

void EmulatorControlsTest::faultAnswersTheNextRequestsOfItsKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, faultKind);
    QFETCH(int, count);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(int, normalStatus);

    QJsonObject fault{{QStringLiteral("kind"), faultKind},
                      {QStringLiteral("count"), count},
                      {QStringLiteral("status"), status},
                      {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), QStringLiteral("7")}}}};
    // The key is left out when the row has no body, so the emulator falls back to its own.
    if (!body.isEmpty())
        fault.insert(QStringLiteral("body"), body);
    QCOMPARE(m_client->control(QStringLiteral("faults"), fault).status, 200);
    // Read after arming, so this also relies on /emulator/state not using up an "any" fault.
    const qint64 before = m_client->requestCount(kind);

    for (int i = 0; i < count; ++i) {
        const HttpResult faulted = sendOfKind(kind);
        QCOMPARE(faulted.status, status);
        QCOMPARE(faulted.header("Retry-After"), QByteArray("7"));
        if (!body.isEmpty()) {
            // A custom body must arrive byte for byte, even when it is not JSON.
            QCOMPARE(faulted.body, body.toUtf8());
        } else if (kind.startsWith(QLatin1String("files")) || kind.startsWith(QLatin1String("upload"))) {
            // Only the Drive kinds are checked for the error envelope with code and reason; the
            // OAuth kinds have their default body unchecked.
            QCOMPARE(faulted.json()[QStringLiteral("error")][QStringLiteral("code")].toInt(), status);
            QVERIFY(!faulted.reason().isEmpty());
        }
    }
    // The fault must be used up after exactly `count` answers.
    const HttpResult normal = sendOfKind(kind);
    QCOMPARE(normal.status, normalStatus);
    QVERIFY(!normal.hasHeader("Retry-After"));
    // Faulted requests count as well. For "upload.create 429", init() leaves 2, then 3 faulted and
    // 1 normal request make 6.
    QCOMPARE(m_client->requestCount(kind), before + count + 1);
}

void EmulatorControlsTest::faultedUploadPutStoresNothing()
{
    QCOMPARE(m_client->control(QStringLiteral("faults"), {{QStringLiteral("kind"), QStringLiteral("upload.put")},
                                                          {QStringLiteral("status"), 503}})
                 .status,
             200);
    // This chunk would be stored if it were not for the fault.
    QCOMPARE(m_client->put(m_session, "1234", 0, 8).status, 503);
    const HttpResult status = m_client->queryStatus(m_session, 8);
    QCOMPARE(status.status, 308);
    // In the resumable protocol a 308 without Range means that no byte has been stored; four
    // stored bytes would show as a range ending in 3.
    QVERIFY(!status.hasHeader("Range"));
}

void EmulatorControlsTest::delayHoldsOnlyItsKind()
{
    QCOMPARE(m_client->control(QStringLiteral("delay"), {{QStringLiteral("kind"), QStringLiteral("files.list")},
                                                         {QStringLiteral("ms"), 5000}})
                 .status,
             200);
    // The delayed answer must come after an answer sent later on another connection.
    QNetworkAccessManager network;
    // Sent through a manager of its own and not through m_client, whose send() would block until
    // the delay is over.
    QNetworkRequest slowRequest(m_emulator->url(QStringLiteral("/drive/v3/files")));
    slowRequest.setRawHeader("Authorization", "Bearer " + m_tokens.access.toLatin1());
    QNetworkReply *slow = network.get(slowRequest);
    // init() sends no files.list, so a count of 1 proves that the slow request has arrived and is
    // being held. Each poll runs an event loop, which also moves the slow request forward.
    QVERIFY(QTest::qWaitFor([this] { return m_client->requestCount(QStringLiteral("files.list")) == 1; }, 10000));
    QVERIFY(!slow->isFinished());
    // Another kind gets its answer at once, while the delayed one is still open.
    QCOMPARE(sendOfKind(QStringLiteral("files.get")).status, 200);
    QVERIFY(!slow->isFinished());
    // The limit is well above the 5000 ms delay, to leave room for a slow machine.
    QVERIFY(QTest::qWaitFor([slow] { return slow->isFinished(); }, 30000));
    QCOMPARE(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete slow;
}

void EmulatorControlsTest::everyRequestIsCountedByKind()
{
    QCOMPARE(m_client->control(QStringLiteral("faults"), {{QStringLiteral("kind"), QStringLiteral("token.refresh")},
                                                          {QStringLiteral("status"), 500}})
                 .status,
             200);
    // At least the first of these is answered with the fault, yet all three must be counted.
    for (int i = 0; i < 3; ++i)
        sendOfKind(QStringLiteral("token.refresh"));
    sendOfKind(QStringLiteral("files.list"));
    sendOfKind(QStringLiteral("upload.status"));
    sendOfKind(QStringLiteral("upload.status"));

    // The whole object is compared, so kinds that were not used must be present with 0, and an
    // unexpected kind would fail the test. Status queries are counted apart from chunks although
    // both are PUT requests.
    const QJsonObject requests = m_client->state()[QStringLiteral("requests")].toObject();
    // init(): one sign-in (auth + token.code), two sessions, one PUT.
    const QJsonObject expected{
        {QStringLiteral("auth"), 1},          {QStringLiteral("token.code"), 1},    {QStringLiteral("token.refresh"), 3},
        {QStringLiteral("revoke"), 0},        {QStringLiteral("files.list"), 1},    {QStringLiteral("files.create"), 0},
        {QStringLiteral("files.get"), 0},     {QStringLiteral("upload.create"), 2}, {QStringLiteral("upload.update"), 0},
        {QStringLiteral("upload.put"), 1},    {QStringLiteral("upload.status"), 2},
    };
    QCOMPARE(requests, expected);
}

void EmulatorControlsTest::invalidControlsAreRefused_data()
{
    QTest::addColumn<QString>("action");
    // Rows must wrap the text in QByteArray: Qt Test stores a bare string literal as a QString,
    // which does not match this column's type.
    QTest::addColumn<QByteArray>("body");
    // "files.delete" is well-formed but not a request kind that the emulator knows.
    QTest::newRow("unknown kind") << "faults" << QByteArray(R"({"kind":"files.delete","status":500})");
    QTest::newRow("status out of range") << "faults" << QByteArray(R"({"kind":"any","status":99})");
    QTest::newRow("zero count") << "faults" << QByteArray(R"({"kind":"any","status":500,"count":0})");
    QTest::newRow("negative cut") << "cut" << QByteArray(R"({"afterBytes":-1})");
    QTest::newRow("cut without size") << "cut" << QByteArray("{}");
    // Sent with a JSON content type, so the body itself has to be refused.
    QTest::newRow("not JSON") << "delay" << QByteArray("kind=any");
    QTest::newRow("unknown control") << "explode" << QByteArray("{}");
    QTest::newRow("corrupt an unknown file") << "corrupt" << QByteArray(R"({"fileId":"nope"})");
    QTest::newRow("corrupt zero uploads") << "corrupt" << QByteArray(R"({"count":0})");
    QTest::newRow("hold an unknown kind") << "hold" << QByteArray(R"({"kind":"files.delete"})");
    QTest::newRow("hold after a negative count") << "hold" << QByteArray(R"({"kind":"any","after":-1})");
    QTest::newRow("delete an unknown file") << "delete" << QByteArray(R"({"fileId":"nope"})");
}

// Uses send() instead of control(), because some bodies are not JSON objects.
void EmulatorControlsTest::invalidControlsAreRefused()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, body);
    const HttpResult refused = m_client->send("POST", QStringLiteral("/emulator/") + action, body,
                                              {{"Content-Type", "application/json"}});
    // Both codes are accepted, as the rows mix bad values with unknown names and ids.
    QVERIFY2(refused.status == 400 || refused.status == 404, QByteArray::number(refused.status).constData());
    // The default of true makes an answer without "ok" fail; the refusal has to state false.
    QCOMPARE(refused.json()[QStringLiteral("ok")].toBool(true), false);
    // Nothing was armed.
    QCOMPARE(sendOfKind(QStringLiteral("files.list")).status, 200);
    // The chunk is half of the session's 8 bytes, hence 308; an armed fault would have answered
    // instead.
    QCOMPARE(sendOfKind(QStringLiteral("upload.put")).status, 308);
}

// Arms three controls and uses none of them up, then checks that the reset removes both them and
// the data made by init().
void EmulatorControlsTest::resetForgetsEverything()
{
    QCOMPARE(m_client->control(QStringLiteral("faults"), {{QStringLiteral("kind"), QStringLiteral("any")},
                                                          {QStringLiteral("status"), 500},
                                                          {QStringLiteral("count"), 5}})
                 .status,
             200);
    QCOMPARE(m_client->control(QStringLiteral("deny-consent")).status, 200);
    QCOMPARE(m_client->control(QStringLiteral("cut"), {{QStringLiteral("afterBytes"), 1}}).status, 200);
    // The path has to be read now, since the row is gone after the reset.
    const QString path = stateFile(m_client->state(), m_fileId)[QStringLiteral("path")].toString();
    QVERIFY(QFile::exists(path));

    QCOMPARE(m_client->control(QStringLiteral("reset")).status, 200);
    // Taken before any further request, otherwise the counters would no longer be 0.
    const QJsonObject state = m_client->state();
    QCOMPARE(state[QStringLiteral("files")].toArray().size(), 0);
    QCOMPARE(state[QStringLiteral("sessions")].toArray().size(), 0);
    for (const QJsonValue &count : state[QStringLiteral("requests")].toObject())
        QCOMPARE(count.toInt(), 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(m_client->listFolders(QStringLiteral("x")).status, 401);  // the old token is gone
    // A session URL from before the reset is unknown now, so this is 404 and not the usual 308.
    QCOMPARE(m_client->queryStatus(m_session, 8).status, 404);

    // No fault, denial or cut survives.
    QVERIFY(!m_client->signIn().access.isEmpty());
    // A new session is needed because m_session went with the reset.
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("z.mov"), 3));
    // Three bytes would run past the earlier one-byte cut; 200 means that the upload was
    // completed.
    QCOMPARE(m_client->put(session, "xyz", 0, 3).status, 200);
}

void EmulatorControlsTest::corruptionAltersStoredBytes()
{
    // `fields` limits the answer to these two members, which lets the checks below compare the
    // whole object.
    const auto md5Of = [this](const QString &id) {
        return m_client->send("GET", QStringLiteral("/drive/v3/files/%1?fields=size,md5Checksum").arg(id), {}, m_client->bearer()).json();
    };
    const auto md5Hex = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    };
    // The baseline before any corruption. Drive sends the size as a string, hence "4".
    QCOMPARE(md5Of(m_fileId), (QJsonObject{{"size", "4"}, {"md5Checksum", md5Hex("abcd")}}));

    // A stored file, now: the size stays, the bytes and the checksum do not.
    QCOMPARE(m_client->control(QStringLiteral("corrupt"), {{QStringLiteral("fileId"), m_fileId}}).status, 200);
    QByteArray altered("abcd");
    // The expected change is one byte with all its bits inverted: 'c' is 0x63 and becomes 0x9C,
    // while the length stays 4.
    altered[2] = char(~'c');
    QCOMPARE(md5Of(m_fileId), (QJsonObject{{"size", "4"}, {"md5Checksum", md5Hex(altered)}}));
    // The download must return the altered bytes too, so the checksum above describes what is
    // really served.
    QCOMPARE(m_client->send("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(m_fileId), {}, m_client->bearer()).body,
             altered);

    // The next completed upload of one type: another type, and the one after, arrive intact.
    QCOMPARE(m_client->control(QStringLiteral("corrupt"), {{QStringLiteral("count"), 1}, {QStringLiteral("mimeType"), "text/csv"}})
                 .status,
             200);
    // Uploads in one chunk and returns the new file's id. Every call completes one upload, so the
    // order of the calls below decides which one the control hits.
    const auto upload = [this](const QString &name, const QString &mimeType, const QByteArray &bytes) {
        const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(name, bytes.size(), {}, mimeType));
        const HttpResult done = m_client->put(session, bytes, 0, bytes.size());
        return done.json()[QStringLiteral("id")].toString();
    };
    const QByteArray log("time,lat,lon\n");
    // Goes first, while the control is still armed: a different type must neither be altered nor
    // use up the count.
    const QString video = upload(QStringLiteral("b.mov"), QStringLiteral("video/quicktime"), "movie");
    const QString first = upload(QStringLiteral("ubicaciones.csv"), QStringLiteral("text/csv"), log);
    // The same bytes as the file before, so only the spent count can explain a different checksum.
    const QString second = upload(QStringLiteral("otra.csv"), QStringLiteral("text/csv"), log);
    QCOMPARE(md5Of(video)[QStringLiteral("md5Checksum")].toString(), md5Hex("movie"));
    QVERIFY(md5Of(first)[QStringLiteral("md5Checksum")].toString() != md5Hex(log));
    // The size still matches, so a client that compares only sizes would not notice the damage.
    QCOMPARE(md5Of(first)[QStringLiteral("size")].toString(), QString::number(log.size()));
    QCOMPARE(md5Of(second)[QStringLiteral("md5Checksum")].toString(), md5Hex(log));
    const QJsonObject row = stateFile(m_client->state(), first);
    QFile stored(row[QStringLiteral("path")].toString());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    // The checksum in the state must belong to the altered bytes on disk, not to the ones that
    // were sent.
    QCOMPARE(row[QStringLiteral("md5")].toString(), md5Hex(stored.readAll()));
}

// A held answer waits for the release while its request already took effect; an await answers
// once the requests it names have arrived.
void EmulatorControlsTest::heldAnswersWaitForTheRelease()
{
    // With "after" at 1 the first files.create passes and the second is held.
    QCOMPARE(m_client->control(QStringLiteral("hold"), {{QStringLiteral("kind"), QStringLiteral("files.create")},
                                                        {QStringLiteral("after"), 1}})
                 .status,
             200);
    QCOMPARE(sendOfKind(QStringLiteral("files.create")).status, 200);

    // The await and the held create both stay open for a while, so they cannot go through the
    // blocking m_client.
    QNetworkAccessManager network;
    QNetworkRequest await(m_emulator->url(QStringLiteral("/emulator/await")));
    await.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The count of 2 takes in the create already answered above; the await ends when the held one
    // arrives.
    QNetworkReply *awaited = network.post(await, R"({"kind":"files.create","count":2})");
    QNetworkRequest create(m_emulator->url(QStringLiteral("/drive/v3/files")));
    create.setRawHeader("Authorization", "Bearer " + m_tokens.access.toLatin1());
    create.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *held = network.post(create, R"({"name":"held"})");
    QSignalSpy arrived(awaited, &QNetworkReply::finished);
    // wait() only sees signals that are still to come, so one recorded earlier is checked first.
    QVERIFY(!arrived.isEmpty() || arrived.wait(10000));
    QCOMPARE(awaited->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    // The folder exists although its creator has no answer yet; the next request is not held.
    QVERIFY(!held->isFinished());
    // The state shows what the emulator has done, whether or not the answer has been sent.
    const QJsonArray files = m_client->state()[QStringLiteral("files")].toArray();
    QVERIFY(std::any_of(files.begin(), files.end(), [](const QJsonValue &file) { return file[QStringLiteral("name")] == "held"; }));
    // The hold covers a single answer: this third create gets through while the second still
    // waits.
    QCOMPARE(sendOfKind(QStringLiteral("files.create")).status, 200);
    QVERIFY(!held->isFinished());

    // The spy must exist before the release, because control() runs an event loop in which the
    // held reply may already finish.
    QSignalSpy answered(held, &QNetworkReply::finished);
    // Exactly one answer was being held, which also shows that the third create was not.
    QCOMPARE(m_client->control(QStringLiteral("release")).json()[QStringLiteral("released")].toInt(), 1);
    QVERIFY(!answered.isEmpty() || answered.wait(10000));
    QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete awaited;
    delete held;
}

void EmulatorControlsTest::deletedFilesAreGone()
{
    QCOMPARE(m_client->control(QStringLiteral("delete"), {{QStringLiteral("fileId"), m_fileId}}).status, 200);
    // The token is still valid, so 404 refers to the file and not to the sign-in.
    QCOMPARE(sendOfKind(QStringLiteral("files.get")).status, 404);
    auto headers = m_client->bearer();
    // The query decodes to name = 'f.mov', the name init() gave the deleted file.
    const HttpResult listed = m_client->send("GET", QStringLiteral("/drive/v3/files?q=name%20%3D%20%27f.mov%27"), {}, headers);
    QCOMPARE(listed.json()[QStringLiteral("files")].toArray().size(), 0);
    // The id is unknown after the first delete, so repeating it is refused and not silently
    // accepted.
    QCOMPARE(m_client->control(QStringLiteral("delete"), {{QStringLiteral("fileId"), m_fileId}}).status, 404);
}

// Runs on a QCoreApplication, so no display is needed, while the event loops used above still
// work. The moc include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(EmulatorControlsTest)
#include "tst_emulator_controls.moc"
