// Drive v3 metadata endpoints of the emulator: bearer checks, the folder
// search with Google's quoting rules, folder creation, metadata and media.

#include "EmulatorFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Runs one emulator process for the whole suite and talks to it through one signed-in client,
// checking both the HTTP answers and the emulator's own state. The process is started once, and
// before each test, and each data row, a reset and a fresh sign-in give that test an empty store
// and a valid token. Tests then create folders or upload a file through the client, send raw
// requests where the exact path, headers or body matter, and compare ids, statuses and error
// reasons. The order reset, sign in, create matters, because creating anything needs a token that
// is still accepted.
class EmulatorDriveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestsWithoutValidTokenGet401_data();
    void requestsWithoutValidTokenGet401();
    void folderSearchHonoursEscapes_data();
    void folderSearchHonoursEscapes();
    void malformedSearchIsRejected_data();
    void malformedSearchIsRejected();
    void folderSearchIsScopedToParent();
    void createdFolderHasMetadata();
    void unknownIdsAre404();
    void mediaDownloadServesStoredBytes();

private:
    // Declared before the client that is built from it, so on destruction the client goes first
    // and the process last.
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<EmulatorClient> m_client;
};

namespace {

// Collects the ids in the order the server listed them, so comparing with a one-element list
// proves both the match and the absence of any other. An answer without a files array, such as an
// error, also yields an empty list.
QStringList ids(const HttpResult &list)
{
    QStringList result;
    for (const QJsonValue &file : list.json()[QStringLiteral("files")].toArray())
        result.append(file[QStringLiteral("id")].toString());
    return result;
}

} // namespace

void EmulatorDriveTest::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them has to check the
    // process or client pointer for null.
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY2(m_emulator->isRunning(), qPrintable(m_emulator->failure()));
    m_client = std::make_unique<EmulatorClient>(*m_emulator);
}

void EmulatorDriveTest::init()
{
    // Qt Test calls init() before every data row too, so the folder names in one row cannot turn
    // up in the searches of the next.
    QCOMPARE(m_client->control(QStringLiteral("reset")).status, 200);
    QVERIFY(!m_client->signIn().access.isEmpty());
}

void EmulatorDriveTest::requestsWithoutValidTokenGet401_data()
{
    QTest::addColumn<QString>("variant");
    QTest::newRow("no header") << "none";
    QTest::newRow("made-up token") << "made-up";
    QTest::newRow("rejected token") << "rejected";
    QTest::newRow("all rejected") << "all";
}

// Spoils the token in one of four ways, then expects each endpoint to refuse it and the store to
// stay unchanged. The folder has to be created first, while the token still works, so that the
// metadata request names an existing id and its 401 cannot come from a missing file.
void EmulatorDriveTest::requestsWithoutValidTokenGet401()
{
    QFETCH(QString, variant);
    const QString folder = m_client->createFolder(QStringLiteral("kept"));
    QVERIFY(!folder.isEmpty());
    // A second sign-in, made before any rejection, gives a token that "rejected" must spare and
    // "all" must hit.
    EmulatorClient other(*m_emulator);
    other.signIn();

    if (variant == QLatin1String("made-up"))
        m_client->accessToken = QStringLiteral("ya29.not-issued");
    if (variant == QLatin1String("rejected")) {
        // The reported count has to be exactly 1: 0 would mean the token was not recognised, 2
        // that the other client's token went with it.
        QCOMPARE(m_client->control(QStringLiteral("reject-access-token"), {{QStringLiteral("token"), m_client->accessToken}})
                     .json()[QStringLiteral("rejected")].toInt(),
                 1);
    }
    if (variant == QLatin1String("all"))
        QCOMPARE(m_client->control(QStringLiteral("reject-access-token"), {{QStringLiteral("all"), true}}).status, 200);
    // Built after the variant steps, since "made-up" has just replaced the client's token. An
    // empty list leaves out the Authorization header altogether.
    const auto headers = variant == QLatin1String("none") ? QList<std::pair<QByteArray, QByteArray>>{}
                                                          : m_client->bearer();

    // One request for each of list, create, metadata and the start of a resumable upload. The
    // query decodes to "trashed = false", which is well formed, so only the token can be at fault.
    const QList<HttpResult> answers{
        m_client->send("GET", QStringLiteral("/drive/v3/files?q=trashed%20%3D%20false"), {}, headers),
        m_client->send("POST", QStringLiteral("/drive/v3/files"), R"({"name":"x"})", headers),
        m_client->send("GET", QStringLiteral("/drive/v3/files/") + folder, {}, headers),
        m_client->send("POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable"), "{}", headers),
    };
    for (const HttpResult &answer : answers) {
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.reason(), QStringLiteral("authError"));
        QCOMPARE(answer.json()[QStringLiteral("error")][QStringLiteral("code")].toInt(), 401);
        QVERIFY(answer.hasHeader("WWW-Authenticate"));
    }
    // Only "kept" may exist; a second entry would mean that a refused POST had still created
    // something.
    QCOMPARE(m_client->state()[QStringLiteral("files")].toArray().size(), 1);

    // Rejecting one token leaves the others alone.
    const int expected = variant == QLatin1String("all") ? 401 : 200;
    QCOMPARE(other.listFolders(QStringLiteral("kept")).status, expected);
}

void EmulatorDriveTest::folderSearchHonoursEscapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("apostrophe") << "Bob's incidents";
    QTest::newRow("backslash") << "back\\slash";
    QTest::newRow("backslash before apostrophe") << "odd\\'mix";
    QTest::newRow("trailing backslash") << "ends with\\";
    QTest::newRow("plus and offset") << "Incidente 2024-05-01T10-00-00+0200";
    QTest::newRow("ampersand and percent") << "a&b=c %41";
    QTest::newRow("non-ASCII") << "Incidente año ñandú";
}

void EmulatorDriveTest::folderSearchHonoursEscapes()
{
    QFETCH(QString, name);
    // Neighbours that a sloppy unescape or a prefix match would confuse.
    const QString wanted = m_client->createFolder(name);
    QVERIFY(!wanted.isEmpty());
    // For "a&b=c %41" the last neighbour is "a&b=c %2541", which turns into the wanted name if it
    // is percent-decoded once. Dropping the last character catches a search that matches prefixes,
    // and adding an "x" catches one that is matched by them.
    const QStringList neighbours{name + QStringLiteral("x"), name.left(name.size() - 1),
                                 QString(name).remove(QLatin1Char('\\')),
                                 QString(name).replace(QLatin1Char('+'), QLatin1Char(' ')),
                                 QString(name).replace(QLatin1Char('%'), QLatin1String("%25"))};
    for (const QString &neighbour : neighbours) {
        // Edits that change nothing must be skipped: "Bob's incidents" has no backslash, plus or
        // percent sign, so three of its five neighbours equal the name itself. Creating those
        // would give the search more than one correct id.
        if (neighbour != name)
            QVERIFY(!m_client->createFolder(neighbour).isEmpty());
    }

    const HttpResult found = m_client->listFolders(name);
    QCOMPARE(found.status, 200);
    QCOMPARE(ids(found), QStringList{wanted});
    QCOMPARE(found.json()[QStringLiteral("files")][0][QStringLiteral("name")].toString(), name);
}

void EmulatorDriveTest::malformedSearchIsRejected_data()
{
    QTest::addColumn<QString>("q");
    // The apostrophe after Bob ends the string early and leaves "s'" behind as stray text.
    QTest::newRow("unescaped apostrophe") << "name = 'Bob's' and trashed = false";
    // After C++ unescaping the query holds a single backslash before the b, an escape that must be
    // refused and not read as a plain character.
    QTest::newRow("lone backslash") << "name = 'a\\b'";
    QTest::newRow("unterminated") << "name = 'abc";
    QTest::newRow("unknown field") << "colour = 'red'";
    QTest::newRow("dangling and") << "trashed = false and";
    QTest::newRow("double quotes") << "name = \"abc\"";
}

void EmulatorDriveTest::malformedSearchIsRejected()
{
    QFETCH(QString, q);
    // Percent-encoding the whole expression keeps quotes, spaces and backslashes intact on the
    // way, so the 400 comes from the search grammar and not from a broken URL.
    const HttpResult refused = m_client->send(
        "GET", QStringLiteral("/drive/v3/files?q=") + QString::fromLatin1(QUrl::toPercentEncoding(q)), {},
        m_client->bearer());
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.reason(), QStringLiteral("invalid"));
    QCOMPARE(refused.json()[QStringLiteral("error")][QStringLiteral("errors")][0][QStringLiteral("location")].toString(),
             QStringLiteral("q"));
}

// Uses the same folder name at two levels, so only the parent can tell the results apart.
void EmulatorDriveTest::folderSearchIsScopedToParent()
{
    const QString top = m_client->createFolder(QStringLiteral("Quedra by Tolvane"));
    const QString inner = m_client->createFolder(QStringLiteral("Incidente 1"), top);
    const QString atRoot = m_client->createFolder(QStringLiteral("Incidente 1"));
    QVERIFY(!top.isEmpty() && !inner.isEmpty() && !atRoot.isEmpty());

    QCOMPARE(ids(m_client->listFolders(QStringLiteral("Incidente 1"), top)), QStringList{inner});
    // With no parent given, the search must return the copy in the root alone and not the nested
    // one.
    QCOMPARE(ids(m_client->listFolders(QStringLiteral("Incidente 1"))), QStringList{atRoot});
    QCOMPARE(ids(m_client->listFolders(QStringLiteral("Incidente 1"), inner)), QStringList{});
    // A '+' sent unencoded is a space in a query string, as on Google's servers.
    const QString plusName = QStringLiteral("A+B");
    const QString plusFolder = m_client->createFolder(plusName);
    // Decodes to name = 'A B', because the plus signs stand for spaces while %3D and %27 give the
    // equals sign and the quotes.
    const QString raw = QStringLiteral("/drive/v3/files?q=name+%3D+%27A+B%27");
    const HttpResult spaced = m_client->send("GET", raw, {}, m_client->bearer());
    // Without this check an error answer would pass for an empty result in the next line.
    QCOMPARE(spaced.status, 200);
    QCOMPARE(ids(spaced), QStringList{});
    const QString spacedFolder = m_client->createFolder(QStringLiteral("A B"));
    // The same request now finds the new folder, which shows that the empty result above came from
    // the name and not from a query that can never match.
    QCOMPARE(ids(m_client->send("GET", raw, {}, m_client->bearer())), QStringList{spacedFolder});
    // The client has to send this plus as %2B for the search to reach "A+B" and not "A B".
    QCOMPARE(ids(m_client->listFolders(plusName)), QStringList{plusFolder});
}

void EmulatorDriveTest::createdFolderHasMetadata()
{
    const QString parent = m_client->createFolder(QStringLiteral("Quedra by Tolvane"));
    const QString child = m_client->createFolder(QStringLiteral("Incidente 2"), parent);

    const QJsonObject childMeta = m_client->send("GET", QStringLiteral("/drive/v3/files/") + child, {}, m_client->bearer()).json();
    QCOMPARE(childMeta[QStringLiteral("id")].toString(), child);
    QCOMPARE(childMeta[QStringLiteral("name")].toString(), QStringLiteral("Incidente 2"));
    QCOMPARE(childMeta[QStringLiteral("mimeType")].toString(), EmulatorClient::folderType);
    QCOMPARE(childMeta[QStringLiteral("parents")].toArray(), QJsonArray{parent});

    // Without a parent a folder lands in the root, whose id 'root' stands for.
    const QString rootId = m_client->state()[QStringLiteral("rootId")].toString();
    const QJsonObject parentMeta = m_client->send("GET", QStringLiteral("/drive/v3/files/%1?fields=parents").arg(parent), {},
                                                  m_client->bearer()).json();
    // Comparing the whole object shows that fields=parents drops every other key. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(parentMeta, (QJsonObject{{QStringLiteral("parents"), QJsonArray{rootId}}}));
    const QJsonObject root = m_client->send("GET", QStringLiteral("/drive/v3/files/root?fields=id"), {}, m_client->bearer()).json();
    QCOMPARE(root[QStringLiteral("id")].toString(), rootId);

    // A parent id that does not exist must fail the creation with 404; the folder may not fall
    // back to the root.
    const HttpResult orphan = m_client->send(
        "POST", QStringLiteral("/drive/v3/files"),
        R"({"name":"lost","mimeType":"application/vnd.google-apps.folder","parents":["1nope"]})",
        {{"Authorization", "Bearer " + m_client->accessToken.toLatin1()}, {"Content-Type", "application/json"}});
    QCOMPARE(orphan.status, 404);
    QCOMPARE(orphan.reason(), QStringLiteral("notFound"));
}

void EmulatorDriveTest::unknownIdsAre404()
{
    // The metadata and the media form of the same path must fail alike, with the id quoted in the
    // message.
    for (const QString &path : {QStringLiteral("/drive/v3/files/1missing"), QStringLiteral("/drive/v3/files/1missing?alt=media")}) {
        const HttpResult missing = m_client->send("GET", path, {}, m_client->bearer());
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.reason(), QStringLiteral("notFound"));
        QVERIFY(missing.json()[QStringLiteral("error")][QStringLiteral("message")].toString().contains(QStringLiteral("1missing")));
    }
}

void EmulatorDriveTest::mediaDownloadServesStoredBytes()
{
    // 716803 bytes, deliberately not a whole number of KiB, sent below in a single PUT that starts
    // at offset 0 and covers the full size.
    const QByteArray content = EmulatorClient::randomBytes(700 * 1024 + 3, 11);
    const HttpResult opened = m_client->openSession(QStringLiteral("block-0001.mov"), content.size());
    const HttpResult done = m_client->put(EmulatorClient::sessionUrl(opened), content, 0, content.size());
    QCOMPARE(done.status, 200);
    const QString id = done.json()[QStringLiteral("id")].toString();

    const HttpResult media = m_client->send("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(id), {}, m_client->bearer());
    QCOMPARE(media.status, 200);
    QCOMPARE(media.header("Content-Type"), QByteArray("video/quicktime"));
    QVERIFY(media.body == content);

    // An open-ended range starting at offset 1000 must return the remaining 715803 bytes with
    // status 206, not the whole file with 200.
    const HttpResult tail = m_client->send("GET", QStringLiteral("/drive/v3/files/%1?alt=media").arg(id), {},
                                           {{"Authorization", "Bearer " + m_client->accessToken.toLatin1()}, {"Range", "bytes=1000-"}});
    QCOMPARE(tail.status, 206);
    QVERIFY(tail.body == content.mid(1000));

    const QJsonObject meta = m_client->send("GET", QStringLiteral("/drive/v3/files/") + id, {}, m_client->bearer()).json();
    // The size has to arrive as a JSON string: toString() gives an empty string for a JSON number,
    // so a numeric size would fail here as well.
    QCOMPARE(meta[QStringLiteral("size")].toString(), QString::number(content.size()));
    QCOMPARE(meta[QStringLiteral("md5Checksum")].toString(),
             QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(EmulatorDriveTest)
#include "tst_emulator_drive.moc"
