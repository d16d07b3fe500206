// The incident list, detail and player rendered offscreen over a real incident store and upload status;
// block movies come from the real segment writer.
#include "IncidentScreensHarness.h"

#include "FileSizeLimit.h"

#include "BlockMovies.h"

#include "storage/BlockNames.h"

#include <QFileInfo>
#include <QLocale>
#include <QQmlExtensionPlugin>

#include <optional>

// Pulls the statically linked QML module into the executable. Without this reference the linker
// may drop the plugin, and the import of the module would then fail at run time.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using namespace quedra;

namespace {

// Expected twice in the player test: on opening an incident without files and again after trying
// to export it.
const QString kNoBlocks = QStringLiteral("Esta incidencia todavía no tiene bloques guardados en este equipo.");

// The upload state a test wants for one block. The defaults describe a finished upload, so
// BlockUpload{} reads as "in Drive"; an empty optional around it means that the block has no
// upload job at all.
struct BlockUpload {
    UploadJob::Phase phase = UploadJob::Phase::done;
    qint64 attempts = 0;
    std::optional<QString> lastError;
};

} // namespace

// All tests share one harness, registered once in initTestCase. Qt Test calls init() and cleanup()
// around each test function and around each row of a _data table, so every row starts with no
// incidents, no uploads and empty records. Tests make their data first, then show a screen, then
// compare items found by objectName.
class IncidentScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { h.tearDown(); }

    void emptyList();
    void rowShowsWhatIsInDrive_data();
    void rowShowsWhatIsInDrive();
    void activeIncidentIsProtectedFromDeletion();
    void deletingFromTheRowRemovesItAtOnce();
    void rowOpensTheDetailAndItsPlayer();
    void detailOfAnOpenIncidentWithoutDriveFolder();
    void detailOfAFinishedIncidentInDrive();
    void blockStates_data();
    void blockStates();
    void detailOfADeletedIncident();
    void playerWithoutBlocksOnThisDevice();
    void playerBuildsPlaysExportsAndShares();
    void saveAsReplacesTheChosenFileOnlyWhenWhole_data();
    void saveAsReplacesTheChosenFileOnlyWhenWhole();

private:
    // Returns the incident as the store holds it after the last block, chunks included.
    Incident addIncident(int blocks, bool withFiles = false);
    // Must match the objectName the list gives its rows, which is built from the incident's id.
    QString rowName(const Incident &incident) const { return QStringLiteral("incidentRow_") + uuidText(incident.id); }
    // States go by position: the first entry is for the first block, and an empty entry gives that
    // block no job.
    void setUploads(const Incident &incident, const QList<std::optional<BlockUpload>> &states,
                    std::optional<QString> folderID = std::nullopt);

    IncidentScreensHarness h;
};

void IncidentScreensTest::initTestCase()
{
    // Qt Test runs no test function when initTestCase fails, so an unusable directory ends the run
    // here.
    QVERIFY(h.dir.isValid());
    // Dates and sizes in one locale whatever the machine's.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    // Comes after the locale, because a default-constructed QLocale takes the default in force
    // when it is made.
    h.registerSingletons();
}

// The harness outlives each test, so what one test recorded would show up in the comparisons of
// the next, such as openedUrls holding exactly one link.
void IncidentScreensTest::init()
{
    h.activeIncident.reset();
    h.forgotten.clear();
    h.openedUrls.clear();
    h.shownInFolder.clear();
    h.copiedTexts.clear();
    // An empty snapshot: no jobs and no folders from the test before.
    h.uploads.apply({});
}

// Runs after a failed test as well, so the incidents of a test that stopped halfway do not appear
// in the next list.
void IncidentScreensTest::cleanup()
{
    // The window goes first, so no screen is still showing the incidents while they are deleted.
    h.window.reset();
    for (const Incident &incident : h.store->incidents())
        h.store->deleteIncident(incident.id);
    // Deleting leaves work on disk for later; waiting keeps it from running into the next test.
    h.store->waitForPendingWrites();
}

// Builds an incident of one-minute blocks in the real store. Without withFiles the store knows the
// blocks but there is no movie on disk, which is enough for the list and the detail and is the
// very case the player's error test needs.
Incident IncidentScreensTest::addIncident(int blocks, bool withFiles)
{
    Incident incident = h.store->createIncident();
    // Block indices start at 1, as in the row names chunkRow_1 and "Bloque 2".
    for (int index = 1; index <= blocks; ++index) {
        IncidentChunk chunk;
        chunk.id = QUuid::createUuid();
        chunk.index = index;
        chunk.fileName = chunkFileName(index);
        chunk.remoteName = chunkRemoteName(index, incident.startedAt);
        // Blocks follow each other without a gap: block 1 starts with the incident, block 3 starts
        // 120 seconds later.
        chunk.startedAt = incident.startedAt.addSecs(60 * (index - 1));
        chunk.duration = 60;
        // Round figures for the expected texts: four blocks give 4 x 60 s = "04:00" and 4 x
        // 1,000,000 bytes = "4 MB". The value stays the same when a movie is written, whatever the
        // file's real size.
        chunk.byteCount = 1'000'000;
        if (withFiles) {
            // The movie is written before the block is added, so the store never lists a block
            // whose file is still to come. A failure is just a warning here, because QVERIFY
            // returns without a value and cannot be used in a function that returns an Incident;
            // the test then fails at its own checks.
            const QString failure = test::writeBlockMovie(h.store->chunkPath(chunk, incident.id), {.frames = 60});
            if (!failure.isEmpty())
                qWarning("block %d: %s", index, qPrintable(failure));
        }
        // Keeps the store's updated copy. Without it the returned incident would have no chunks,
        // and setUploads would make no jobs.
        incident = *h.store->addChunk(chunk, incident.id);
    }
    return incident;
}

// Describes the upload state of all blocks in a new snapshot, as the upload queue would report it.
// A second call is a complete new picture and not an addition to the first, so blocks that stay
// uploaded have to be listed again.
void IncidentScreensTest::setUploads(const Incident &incident, const QList<std::optional<BlockUpload>> &states,
                                     std::optional<QString> folderID)
{
    UploadSnapshot snapshot;
    // Stops at the shorter of the two lists, so surplus states are ignored and surplus blocks get
    // no job.
    for (int i = 0; i < states.size() && i < incident.chunks.size(); ++i) {
        // No job for this block, the "not queued" case of blockStates.
        if (!states[i])
            continue;
        UploadJob job;
        job.id = QUuid::createUuid();
        job.incidentID = incident.id;
        // Incident and chunk ids tie the job to its row on screen; the job's own id is random and
        // no test looks at it.
        job.chunkID = incident.chunks[i].id;
        job.chunkIndex = incident.chunks[i].index;
        job.phase = states[i]->phase;
        job.attempts = states[i]->attempts;
        job.lastError = states[i]->lastError;
        snapshot.jobs << job;
    }
    // Without a folder the incident has no entry in the map, and the detail is expected to show no
    // Drive link.
    if (folderID)
        snapshot.incidentFolders.insert(incident.id, *folderID);
    h.uploads.apply(snapshot);
}

// The list and its empty state exclude each other, so both are checked: one shown, the other not.
void IncidentScreensTest::emptyList()
{
    QVERIFY(h.show("IncidentListView"));
    QVERIFY(h.isShown(QStringLiteral("emptyIncidents")));
    QVERIFY(!h.isShown(QStringLiteral("incidentList")));
    QCOMPARE(h.textOf(QStringLiteral("listTitle")), QStringLiteral("Incidencias"));
    QCOMPARE(h.textOf(QStringLiteral("emptyTitle")), QStringLiteral("Sin incidencias"));
    QCOMPARE(h.textOf(QStringLiteral("emptyDescription")),
             QStringLiteral("Las grabaciones aparecerán aquí, divididas en bloques de 1 minuto."));
    QCOMPARE(h.object(QStringLiteral("emptySymbol"))->property("name").toString(), QStringLiteral("film.stack"));
    h.screenshot(QStringLiteral("incidents-empty"));

    // The signal is declared in QML and has no C++ member to point at, hence the SIGNAL string.
    // The spy has to exist before the click, as it counts only what is emitted after its creation.
    QSignalSpy dismissed(h.item(QStringLiteral("view")), SIGNAL(dismiss()));
    QVERIFY(h.click(QStringLiteral("doneButton")));
    QCOMPARE(dismissed.count(), 1);
}

// One row with a block still missing and one with all of them: the symbol and the colour change
// only when the count is full.
void IncidentScreensTest::rowShowsWhatIsInDrive_data()
{
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("3 of 4") << 3 << "3/4 en Google Drive" << "icloud.and.arrow.up" << QColor("#ff9500");
    QTest::newRow("4 of 4") << 4 << "4/4 en Google Drive" << "checkmark.icloud" << QColor("#34c759");
}

void IncidentScreensTest::rowShowsWhatIsInDrive()
{
    QFETCH(int, uploaded);
    QFETCH(QString, text);
    QFETCH(QString, symbol);
    QFETCH(QColor, colour);
    const Incident incident = addIncident(4);
    // Four default entries mean four uploaded blocks; for the row "3 of 4" the last one is set
    // back to waiting.
    QList<std::optional<BlockUpload>> states(4, BlockUpload{});
    if (uploaded < 4)
        states[3] = BlockUpload{UploadJob::Phase::waiting};
    setUploads(incident, states);

    QVERIFY(h.show("IncidentListView"));
    const QString row = rowName(incident);
    QVERIFY(h.isShown(row));
    // The summary comes from the store's blocks and not from the uploads, so it is the same in
    // both rows of the table.
    QCOMPARE(h.textIn(row, QStringLiteral("incidentSummary")), QStringLiteral("04:00 · 4 bloque(s) · 4 MB"));
    QCOMPARE(h.textIn(row, QStringLiteral("driveText")), text);
    QCOMPARE(h.itemIn(row, QStringLiteral("driveSymbol"))->property("name").toString(), symbol);
    QCOMPARE(h.itemIn(row, QStringLiteral("driveSymbol"))->property("color").value<QColor>(), colour);
    QVERIFY(!h.itemIn(row, QStringLiteral("activeBadge"))->isVisible());
    // Both rows would write the same file name, so one of them takes the picture.
    if (uploaded == 3)
        h.screenshot(QStringLiteral("incidents-list"));

    // The last block reaches Drive while the list is shown.
    setUploads(incident, QList<std::optional<BlockUpload>>(4, BlockUpload{}));
    // Read straight after the change, with no new show() and no waiting: the open row has to go
    // from 3/4 to 4/4 by its bindings. In the row "4 of 4" the text simply has to stay.
    QCOMPARE(h.textIn(row, QStringLiteral("driveText")), QStringLiteral("4/4 en Google Drive"));
}

// Checks the protection twice: in the controls, where swipe and menu are disabled for the active
// incident, and in the operation itself, which is called directly afterwards.
void IncidentScreensTest::activeIncidentIsProtectedFromDeletion()
{
    const Incident done = addIncident(1);
    const Incident active = addIncident(2);
    h.activeIncident = active.id;
    // The id above is set by plain assignment, so refresh() is needed for the list to take it into
    // account.
    h.screens->refresh();

    QVERIFY(h.show("IncidentListView"));
    QQuickItem *activeRow = h.item(rowName(active));
    QQuickItem *doneRow = h.item(rowName(done));
    QVERIFY(activeRow && doneRow);
    QVERIFY(h.itemIn(rowName(active), QStringLiteral("activeBadge"))->isVisible());
    // The finished incident's row is the counterpart in each pair: it shows that the control is
    // disabled for the active one and not for all.
    QCOMPARE(activeRow->property("swipe").value<QObject *>()->property("enabled").toBool(), false);
    QCOMPARE(doneRow->property("swipe").value<QObject *>()->property("enabled").toBool(), true);
    QCOMPARE(activeRow->findChild<QObject *>(QStringLiteral("deleteMenuItem"))->property("enabled").toBool(), false);
    QCOMPARE(doneRow->findChild<QObject *>(QStringLiteral("deleteMenuItem"))->property("enabled").toBool(), true);
    h.screenshot(QStringLiteral("incidents-active"));

    // A request for both deletes only the finished one.
    h.screens->deleteIncidents({uuidText(active.id), uuidText(done.id)});
    // The active id was first in the request, so this also shows that a refused incident does not
    // stop the deletion of those after it.
    QCOMPARE(h.store->incidents().size(), 1);
    QCOMPARE(h.store->incidents().constFirst().id, active.id);
    // Deletion reports the incident to the uploads' side as well, and for the refused one nothing
    // may be reported.
    QCOMPARE(h.forgotten, QList<QUuid>{done.id});
    QVERIFY(!h.item(rowName(done)));
    // Its files must still be there, not just its entry in the store.
    QVERIFY(QDir(h.store->incidentDirectory(active.id)).exists());
}

// One block is still waiting for upload, so the deletion is tried with work outstanding.
void IncidentScreensTest::deletingFromTheRowRemovesItAtOnce()
{
    const Incident incident = addIncident(2);
    setUploads(incident, {BlockUpload{}, BlockUpload{UploadJob::Phase::waiting}});
    QVERIFY(h.show("IncidentListView"));
    QQuickItem *row = h.item(rowName(incident));
    QVERIFY(row);
    // The context menu's action, as a right click or a long press offers it.
    QObject *deleteItem = row->findChild<QObject *>(QStringLiteral("deleteMenuItem"));
    // Emits the menu item's signal directly, without opening the menu. The row and its menu item
    // may be destroyed by this, so neither pointer is used afterwards.
    QVERIFY(QMetaObject::invokeMethod(deleteItem, "triggered"));
    // No wait in between: row, empty state and the forgotten upload are all expected by the time
    // the action returns.
    QVERIFY(!h.item(rowName(incident)));
    QVERIFY(h.isShown(QStringLiteral("emptyIncidents")));
    QCOMPARE(h.forgotten, QList<QUuid>{incident.id});
    // The directory is removed in the store's pending work, so it can be checked only after
    // waiting for that.
    h.store->waitForPendingWrites();
    QVERIFY(!QDir(h.store->incidentDirectory(incident.id)).exists());
}

// Follows the way in and back within one window: the list is hidden while the detail is shown, and
// the title changes with it.
void IncidentScreensTest::rowOpensTheDetailAndItsPlayer()
{
    const Incident incident = addIncident(2);
    QVERIFY(h.show("IncidentListView"));
    QVERIFY(h.click(rowName(incident)));
    QVERIFY(h.isShown(QStringLiteral("incidentDetailView")));
    QVERIFY(!h.isShown(QStringLiteral("incidentList")));
    QVERIFY(h.isShown(QStringLiteral("backButton")));
    QVERIFY(h.textOf(QStringLiteral("listTitle")) != QStringLiteral("Incidencias"));
    // The detail as the app shows it: under the list's header, with the way back and its title.
    h.screenshot(QStringLiteral("incident-detail-in-list"));

    // The screen does not open the player itself; it emits openPlayer with the incident's id and
    // leaves the rest to whoever shows it.
    QSignalSpy openPlayer(h.item(QStringLiteral("view")), SIGNAL(openPlayer(QString)));
    QVERIFY(h.click(QStringLiteral("playButton")));
    QCOMPARE(openPlayer.count(), 1);
    QCOMPARE(openPlayer.at(0).at(0).toString(), uuidText(incident.id));

    QVERIFY(h.click(QStringLiteral("backButton")));
    // Going back must restore both the list and its own title.
    QVERIFY(h.isShown(QStringLiteral("incidentList")));
    QCOMPARE(h.textOf(QStringLiteral("listTitle")), QStringLiteral("Incidencias"));
}

void IncidentScreensTest::detailOfAnOpenIncidentWithoutDriveFolder()
{
    const Incident incident = addIncident(3);
    // The second argument is QML placed in the screen's object, so the id is set from the start
    // and needs its own quotes.
    QVERIFY(h.show("IncidentDetailView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    QVERIFY(h.isShown(QStringLiteral("startRow")));
    // The incident was not finished and setUploads was not called, so there is neither an end time
    // nor a Drive folder to show.
    QVERIFY(!h.isShown(QStringLiteral("endRow")));
    QVERIFY(!h.isShown(QStringLiteral("driveFolderLink")));
    QCOMPARE(h.textIn(QStringLiteral("durationRow"), QStringLiteral("value")), QStringLiteral("03:00"));
    QCOMPARE(h.textIn(QStringLiteral("sizeRow"), QStringLiteral("value")), QStringLiteral("3 MB"));
    QCOMPARE(h.textOf(QStringLiteral("chunksHeader")), QStringLiteral("Bloques de 1 minuto"));
    QVERIFY(h.isShown(QStringLiteral("chunkRow_1")) && h.isShown(QStringLiteral("chunkRow_3")));
    QCOMPARE(h.textIn(QStringLiteral("chunkRow_2"), QStringLiteral("chunkTitle")), QStringLiteral("Bloque 2"));
    // Only the end of the text is compared, because the part before it depends on when the test
    // runs.
    QVERIFY(h.textIn(QStringLiteral("chunkRow_2"), QStringLiteral("chunkSubtitle")).endsWith(QStringLiteral(" · 01:00 · 1 MB")));
    h.screenshot(QStringLiteral("incident-detail-open"));
}

void IncidentScreensTest::detailOfAFinishedIncidentInDrive()
{
    const Incident incident = addIncident(1);
    // The local copy dates from before this call. That does no harm, since setUploads reads just
    // its id and chunks, and those do not change.
    h.store->finishIncident(incident.id);
    setUploads(incident, {BlockUpload{}}, QStringLiteral("folder-7"));
    QVERIFY(h.show("IncidentDetailView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    QVERIFY(h.isShown(QStringLiteral("endRow")));
    // The end time is the moment of the test, so it is enough that there is one.
    QVERIFY(!h.textIn(QStringLiteral("endRow"), QStringLiteral("value")).isEmpty());
    QVERIFY(h.isShown(QStringLiteral("driveFolderLink")));
    QVERIFY(h.click(QStringLiteral("driveFolderLink")));
    // Both sides use driveFolderLink, so the test checks that the right folder is opened once, not
    // how the address is built.
    QCOMPARE(h.openedUrls, QList<QUrl>{UploadStatus::driveFolderLink(QStringLiteral("folder-7"))});
    h.screenshot(QStringLiteral("incident-detail-finished"));
}

void IncidentScreensTest::blockStates_data()
{
    // The column type must match the data exactly, which is why the rows wrap each BlockUpload in
    // std::optional by hand.
    QTest::addColumn<std::optional<BlockUpload>>("upload");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("message");
    const QString offline = QStringLiteral("Sin conexión a internet.");
    // No job and a job that waits share the grey clock; the message under the block is what sets
    // them apart.
    QTest::newRow("not queued") << std::optional<BlockUpload>() << "clock" << QColor("#8e8e93") << QString();
    QTest::newRow("waiting") << std::optional<BlockUpload>(BlockUpload{UploadJob::Phase::waiting, 0, offline}) << "clock"
                             << QColor("#8e8e93") << offline;
    // Same phase and same error as the row above; only the attempts differ. With 0 the block is
    // still waiting its turn, with 2 it has been tried and failed, and the symbol turns into the
    // orange warning.
    QTest::newRow("failed") << std::optional<BlockUpload>(BlockUpload{UploadJob::Phase::waiting, 2, offline})
                            << "exclamationmark.icloud" << QColor("#ff9500") << offline;
    QTest::newRow("uploading") << std::optional<BlockUpload>(BlockUpload{UploadJob::Phase::transferring}) << "icloud.and.arrow.up"
                               << QColor("#0a84ff") << QString();
    // The default BlockUpload is a finished upload.
    QTest::newRow("uploaded") << std::optional<BlockUpload>(BlockUpload{}) << "checkmark.icloud.fill" << QColor("#34c759")
                              << QString();
}

void IncidentScreensTest::blockStates()
{
    QFETCH(std::optional<BlockUpload>, upload);
    QFETCH(QString, symbol);
    QFETCH(QColor, colour);
    QFETCH(QString, message);
    const Incident incident = addIncident(1);
    setUploads(incident, {upload});
    QVERIFY(h.show("IncidentDetailView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    const QString row = QStringLiteral("chunkRow_1");
    QCOMPARE(h.itemIn(row, QStringLiteral("chunkSymbol"))->property("name").toString(), symbol);
    QCOMPARE(h.itemIn(row, QStringLiteral("chunkSymbol"))->property("color").value<QColor>(), colour);
    // An empty message must hide the line and not just leave it blank.
    QCOMPARE(h.itemIn(row, QStringLiteral("chunkMessage"))->isVisible(), !message.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(h.textIn(row, QStringLiteral("chunkMessage")), message);
}

// The incident disappears from the store while its detail is open, and the screen has to switch to
// its notice without being shown again.
void IncidentScreensTest::detailOfADeletedIncident()
{
    const Incident incident = addIncident(1);
    QVERIFY(h.show("IncidentDetailView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    QVERIFY(!h.isShown(QStringLiteral("incidentGone")));
    h.store->deleteIncident(incident.id);
    // Checked right after the deletion, without waiting for the disk.
    QVERIFY(h.isShown(QStringLiteral("incidentGone")));
    QVERIFY(!h.isShown(QStringLiteral("startRow")));
    h.screenshot(QStringLiteral("incident-detail-deleted"));
}

void IncidentScreensTest::playerWithoutBlocksOnThisDevice()
{
    const Incident incident = addIncident(2); // blocks recorded, files gone
    QVERIFY(h.show("IncidentPlayerView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    // Nothing to join: the answer comes at once.
    QVERIFY(h.isShown(QStringLiteral("playerError")));
    QCOMPARE(h.textOf(QStringLiteral("playerErrorText")), kNoBlocks);
    QVERIFY(!h.isShown(QStringLiteral("buildingIndicator")));
    QVERIFY(!h.isShown(QStringLiteral("playerVideo")));
    // Exporting fails the same way, and is offered again.
    QVERIFY(h.click(QStringLiteral("exportButton")));
    // The failure comes back within the click, so the export is already over here and the button
    // is back in place of the progress.
    QVERIFY(!h.player->isExporting());
    QVERIFY(h.isShown(QStringLiteral("exportButton")));
    QVERIFY(!h.isShown(QStringLiteral("shareButton")));
    QCOMPARE(h.textOf(QStringLiteral("playerErrorText")), kNoBlocks);
    h.screenshot(QStringLiteral("incident-player-no-blocks"));
}

// Takes two real blocks through joining, reopening from the cache, export and sharing. Joining may
// end at once or later, so states that may last only an instant are captured in signal handlers,
// and waits are made only when there is still something to wait for.
void IncidentScreensTest::playerBuildsPlaysExportsAndShares()
{
    const Incident incident = addIncident(2, true);
    // Read before the player opens, to know which file the preview has to be.
    const QStringList blocks = h.store->availableChunkPaths(incident.id);
    // The first movie the player is given, as it opens: joining two short blocks may come back within the
    // creation of the screen.
    struct Opened {
        QUrl movie;
        bool preview = false;
        bool building = false;
    };
    // Filled once, by the first non-empty movie; the joined movie that follows must not overwrite
    // it.
    std::optional<Opened> opened;
    // Connected before the screen is created, because the first movie can arrive during create().
    // The handler writes to a local variable while its context object outlives this function,
    // hence the disconnect below.
    const QMetaObject::Connection watch = connect(h.player.get(), &IncidentPlayer::movieUrlChanged, this, [&] {
        if (!opened && !h.player->movieUrl().isEmpty())
            opened = Opened{h.player->movieUrl(), h.player->isPreview(), h.player->isBuilding()};
    });
    // Also made before create(), so that it is in place for the change to the joined movie.
    QSignalSpy built(h.player.get(), &IncidentPlayer::movieUrlChanged);
    QVERIFY(h.create("IncidentPlayerView", "incidentID: \"" + uuidText(incident.id).toLatin1() + "\""));
    disconnect(watch);
    // Joining has begun: the first block plays meanwhile.
    QVERIFY(opened);
    QCOMPARE(opened->movie, QUrl::fromLocalFile(blocks.first()));
    QVERIFY(opened->preview && opened->building);
    // Either outcome is valid at this point. If joining is still under way, the interim screen is
    // checked and then the next movie awaited; if it is done, the final checks follow directly.
    if (h.player->isBuilding()) {
        // Not yet come back: the progress bar with its text over the first block.
        QVERIFY(h.isShown(QStringLiteral("buildingIndicator")));
        QVERIFY(h.isShown(QStringLiteral("playerVideo")));
        QCOMPARE(h.object(QStringLiteral("mediaPlayer"))->property("source").toUrl(), opened->movie);
        QVERIFY(built.wait(30000));
    }
    QVERIFY(!h.player->isBuilding());
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QVERIFY(h.isShown(QStringLiteral("playerVideo")));
    QVERIFY(!h.isShown(QStringLiteral("buildingIndicator")));
    QVERIFY(!h.player->isPreview());
    QCOMPARE(h.player->buildProgress(), 1.0);
    // The path shows that this is the joined movie from the cache and not the first block, which
    // lies in the store.
    QVERIFY(QFileInfo(h.player->movieUrl().toLocalFile()).absolutePath().startsWith(h.cacheDirectory()));
    // The joined movie takes the first block's place in the player.
    QCOMPARE(h.object(QStringLiteral("mediaPlayer"))->property("source").toUrl(), h.player->movieUrl());

    // Opened again, the joined movie is in the cache: it plays at once, without the first block before it.
    h.player->close();
    // open() is followed by no wait: a movie found in the cache has to be set before the call
    // returns.
    h.player->open(uuidText(incident.id));
    QVERIFY(!h.player->isBuilding());
    QVERIFY(!h.player->isPreview());
    QVERIFY(QFileInfo(h.player->movieUrl().toLocalFile()).absolutePath().startsWith(h.cacheDirectory()));

    QVERIFY(h.isShown(QStringLiteral("exportButton")));
    // The header as the export starts: joining two short blocks can end within the click itself.
    bool progressShown = false;
    // Both flags start at the opposite of what is expected, so the checks fail if the export never
    // reports its start.
    bool buttonShown = true;
    const QMetaObject::Connection started =
        connect(h.player.get(), &IncidentPlayer::isExportingChanged, this, [&] {
            if (h.player->isExporting()) {
                // Looked at inside the signal, so the header must already have reacted when this
                // handler runs.
                progressShown = h.isShown(QStringLiteral("exportProgress"));
                buttonShown = h.isShown(QStringLiteral("exportButton"));
            }
        });
    QSignalSpy exported(h.player.get(), &IncidentPlayer::exportedPathChanged);
    QVERIFY(h.click(QStringLiteral("exportButton")));
    // wait() looks only for new signals. If the export ended within the click, the count is
    // already above 0 and waiting would run into the 30 seconds for nothing.
    QVERIFY(exported.count() > 0 || exported.wait(30000));
    disconnect(started);
    QVERIFY(progressShown);
    QVERIFY(!buttonShown);
    const QString path = h.player->exportedPath();
    // The exported file takes the name of the incident's Drive folder and lies in the temporary
    // directory, apart from the cached movie.
    QCOMPARE(path, QDir(h.temporaryDirectory()).filePath(incident.driveFolderName + QStringLiteral(".mov")));
    QVERIFY(QFileInfo(path).size() > 0);
    QVERIFY(h.isShown(QStringLiteral("shareButton")));
    QVERIFY(!h.isShown(QStringLiteral("exportProgress")));
    QCOMPARE(h.player->exportProgress(), 1.0);
    h.screenshot(QStringLiteral("incident-player-exported"));

    // "Compartir": save as, open with, show in folder, copy the path.
    const QString chosen = h.dir.filePath(QStringLiteral("elegido.mov"));
    QVERIFY(h.player->saveExportAs(QUrl::fromLocalFile(chosen)));
    // The copy must be as long as the export; the next test compares the bytes.
    QCOMPARE(QFileInfo(chosen).size(), QFileInfo(path).size());
    QCOMPARE(h.textOf(QStringLiteral("shareMessage")), QStringLiteral("Guardado en ") + chosen);
    QVERIFY(h.player->openExportedWith());
    // The original export is opened, not the copy that was just saved elsewhere.
    QCOMPARE(h.openedUrls, QList<QUrl>{QUrl::fromLocalFile(path)});
    QVERIFY(h.player->showExportedInFolder());
    QCOMPARE(h.shownInFolder, QStringList{path});
    h.player->copyExportedPath();
    QCOMPARE(h.copiedTexts, QStringList{path});
    // The save-as dialog starts at the exported movie.
    QCOMPARE(h.object(QStringLiteral("saveDialog"))->property("selectedFile").toUrl(), QUrl::fromLocalFile(path));

    QSignalSpy dismissed(h.item(QStringLiteral("view")), SIGNAL(dismiss()));
    QVERIFY(h.click(QStringLiteral("closeButton")));
    QCOMPARE(dismissed.count(), 1);
}

// "Guardar como" over a file that is already there: the old file goes only when the new one is whole.
void IncidentScreensTest::saveAsReplacesTheChosenFileOnlyWhenWhole_data()
{
    QTest::addColumn<QString>("failure"); // what the copy meets; empty: nothing
    QTest::newRow("copy succeeds") << QString();
    QTest::newRow("exported movie gone") << QStringLiteral("source gone");
    QTest::newRow("disk full") << QStringLiteral("disk full");
}

// Drives the player without a screen. In all three rows a file already exists at the chosen place;
// it must hold the new movie after a success and its old bytes after a failure.
void IncidentScreensTest::saveAsReplacesTheChosenFileOnlyWhenWhole()
{
    QFETCH(QString, failure);
    const Incident incident = addIncident(1, true);
    h.player->open(uuidText(incident.id));
    // Made before startExport(), which may finish before it returns.
    QSignalSpy exported(h.player.get(), &IncidentPlayer::exportedPathChanged);
    h.player->startExport();
    QVERIFY(exported.count() > 0 || exported.wait(30000));
    const QString path = h.player->exportedPath();
    // The movie must be larger than the limit used in the "disk full" row, or the copy would fit
    // and nothing would fail.
    QVERIFY(QFileInfo(path).size() > 4096);
    // The marker for a file that cannot be opened equals neither the movie nor the old content, so
    // a missing file fails the comparison.
    const auto contents = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    };
    // Read now, while the file is certain to be there: one of the rows removes it.
    const QByteArray movie = contents(path);

    const QString chosen = h.dir.filePath(QStringLiteral("guardado-antes.mov"));
    const QByteArray before("the movie saved here before");
    {
        // The inner block closes the file, so its content is written out before anything is saved
        // over it.
        QFile old(chosen);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(old.write(before), qint64(before.size()));
    }
    bool saved = false;
    if (failure == QLatin1String("source gone")) {
        QVERIFY(QFile::remove(path));
        saved = h.player->saveExportAs(QUrl::fromLocalFile(chosen));
    } else if (failure == QLatin1String("disk full")) {
        // Caps files at 4096 bytes, so the copy breaks off partway. The object lives for this
        // branch alone, and the checks below run after it is gone.
        test::FileSizeLimit full(4096);
        QVERIFY(full.isActive());
        saved = h.player->saveExportAs(QUrl::fromLocalFile(chosen));
    } else {
        saved = h.player->saveExportAs(QUrl::fromLocalFile(chosen));
    }
    // Result, file content and message must agree: true with the new movie and "Guardado en", or
    // false with the old file and the error text.
    QCOMPARE(saved, failure.isEmpty());
    QCOMPARE(contents(chosen), failure.isEmpty() ? movie : before);
    QVERIFY2(h.player->shareMessage().startsWith(failure.isEmpty() ? QStringLiteral("Guardado en ")
                                                                   : QStringLiteral("No se pudo guardar el video: ")),
             qPrintable(h.player->shareMessage()));
    // No temporary copy is left beside it.
    QCOMPARE(QDir(h.dir.path()).entryList({QStringLiteral("*guardado-antes*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("guardado-antes.mov")});
    // The player is shared through the harness, so each row leaves it closed for the next.
    h.player->close();
}

// Creates the application object and runs the slots. The .moc include after it is needed because a
// class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(IncidentScreensTest)
#include "tst_incident_screens.moc"
