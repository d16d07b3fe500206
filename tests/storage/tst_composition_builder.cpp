// Joining an incident's blocks into one movie by copying packets, on blocks written by the real
// segment writer (small pictures, so that minutes of video are quick to make).
#include "BlockMovies.h"
#include "MediaProbe.h"

#include "Await.h"

#include "storage/BlockFileProbe.h"
#include "storage/CompositionBuilder.h"
#include "storage/IncidentCodec.h"
#include "storage/IncidentStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;
using namespace quedra::test;

namespace {

// Recipes count frames at 30 per second, so the tests turn counts into times with this: 90 frames
// are 3 s, 1800 are 60 s.
constexpr double kFrame = 1.0 / 30;
// One AAC packet: 1024 samples at 48 kHz.
constexpr double kSoundPacket = 1024.0 / 48000;

// Text for a failed check. Both alternatives are handled because most tests expect a movie and
// want the error text, while nameThatIsNoFileNameExportsNothing expects an error and wants the
// path that came back instead.
QString describe(const CompositionResult<QString> &result)
{
    if (const auto *error = std::get_if<CompositionError>(&result))
        return QStringLiteral("failed: ") + error->localizedDescription();
    return std::get<QString>(result);
}

// The first frame time that is not exactly one frame after the one before; -1 when every frame follows on.
double firstVideoGap(const std::vector<PacketTime> &video)
{
    // Starts at the second frame, so an empty list or a single frame gives -1. Callers that need
    // frames to be there check the size as well.
    for (std::size_t i = 1; i < video.size(); ++i) {
        // The half millisecond absorbs timestamp rounding and is far below the 33.3 ms of a frame.
        // A doubled frame (step 0) and a missing one (step 66.7 ms) are both off by a whole frame
        // and get reported.
        if (std::abs(video[i].pts - video[i - 1].pts - kFrame) > 0.0005)
            return video[i].pts;
    }
    return -1;
}

// The first sound packet that starts before the previous one or leaves a gap of more than one packet after it.
double firstSoundBreak(const std::vector<PacketTime> &audio)
{
    for (std::size_t i = 1; i < audio.size(); ++i) {
        const double step = audio[i].pts - audio[i - 1].pts;
        // A packet lasts 21.33 ms, so steps up to 21.83 ms pass. Shorter positive steps pass too,
        // which lets packets overlap slightly at a join; a step of zero or less means the order is
        // broken.
        if (step <= 0 || step > kSoundPacket + 0.0005)
            return audio[i].pts;
    }
    return -1;
}

// Counts with an int result so that QCOMPARE can set it against plain integers. Tests use it to
// tell a fragmented movie (moof boxes) from an ordinary one.
int boxesOfType(const std::vector<TopLevelBox> &boxes, const QString &type)
{
    return int(std::count_if(boxes.begin(), boxes.end(), [&](const TopLevelBox &box) { return box.type == type; }));
}

// Counts packets that start in the half-open range from `from` up to `to`. Both limits are moved
// down by a microsecond, so a packet meant for 3 s but read as 2.9999995 counts in the range 3 to
// 5 and not in 0 to 3.
int packetsIn(const std::vector<PacketTime> &packets, double from, double to)
{
    return int(std::count_if(packets.begin(), packets.end(),
                             [&](const PacketTime &p) { return p.pts >= from - 1e-6 && p.pts < to - 1e-6; }));
}

} // namespace

// The tests share one temporary directory and the block files in it, since writing blocks is the
// slow part. A shared block must stay as it was written: a test that damages or replaces a file
// works on a copy or under a name of its own.
class CompositionBuilderTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, then runs the other slots in the order declared
    // here. A slot ending in _data fills the rows for the slot of the same name.
    void initTestCase();
    void emptyListHasNoChunks();
    void blocksFollowEachOtherWithoutGaps();
    void blockWithoutSoundKeepsItsPlace();
    void noSoundAnywhereGivesNoAudioStream();
    void lateSoundKeepsItsOffsetInsideTheBlock();
    void unusableMiddleBlockIsSkipped_data();
    void unusableMiddleBlockIsSkipped();
    void noUsableBlockHasNoChunks();
    void ourBlocksKeepEveryFragment();
    void blockCutShortKeepsItsWholeFragments_data();
    void blockCutShortKeepsItsWholeFragments();
    void damagedFragmentHeadersNeverBreakTheJoin();
    void plainMovieAmongTheBlocksIsJoinedToo_data();
    void plainMovieAmongTheBlocksIsJoinedToo();
    void exportingTwiceReplacesTheMovie();
    void exportIntoMissingDirectoryFailsWithText();
    void nameThatIsNoFileNameExportsNothing_data();
    void nameThatIsNoFileNameExportsNothing();
    void storedFolderNameExportsInsideTheTemporaryDirectory_data();
    void storedFolderNameExportsInsideTheTemporaryDirectory();
    void joinedMovieIsReusedWhileBlocksAreUnchanged();
    void progressRisesToOne();

private:
    // "<incident dir>/bloque-NNNN.mov" written from the recipe, written once per test run and reused.
    QString block(const QString &name, const BlockRecipe &recipe);
    // A fresh copy of a block under another name in the incident's folder, for tests that alter
    // the file and must leave the shared block intact.
    QString copyOf(const QString &block, const QString &name);

    // Holds the incident folder, the exports and the caches; it is deleted with its contents when
    // the test object goes.
    QTemporaryDir m_dir;
    // Folder of the shared blocks. Its last path component serves as the incident's name when the
    // cached movies are removed.
    QString m_incident;
};

void CompositionBuilderTest::initTestCase()
{
    // Several tests feed damaged files to the libraries on purpose, so libav messages below error
    // level are silenced.
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    m_incident = m_dir.filePath(QStringLiteral("0F6C3E0A-4B7D-4C54-9A1E-2D3B4C5D6E7F"));
    // Needed before the first block: QFile::copy and QFile::open do not create missing folders.
    QVERIFY(QDir().mkpath(m_incident));
}

// The name alone decides whether a block is reused. A second call with the same name and another
// recipe gets the old file, so each name has to keep one recipe throughout the tests:
// short-sound-a.mov is 90 frames with sound wherever it appears.
QString CompositionBuilderTest::block(const QString &name, const BlockRecipe &recipe)
{
    const QString path = QDir(m_incident).filePath(name);
    if (!QFileInfo::exists(path)) {
        const QString failure = writeBlockMovie(path, recipe);
        // Only a warning, since this helper has a return value and cannot use the QVERIFY macros.
        // The path is returned all the same, and the calling test fails on its own checks.
        if (!failure.isEmpty())
            qWarning("writing %s: %s", qPrintable(name), qPrintable(failure));
    }
    return path;
}

QString CompositionBuilderTest::copyOf(const QString &block, const QString &name)
{
    const QString path = QDir(m_incident).filePath(name);
    // QFile::copy refuses to overwrite, and data-driven tests ask for the same name once per row,
    // so the copy from the row before has to go first.
    QFile::remove(path);
    QFile::copy(block, path);
    return path;
}

void CompositionBuilderTest::emptyListHasNoChunks()
{
    const auto built = await(CompositionBuilder::buildComposition({}, m_dir.filePath(QStringLiteral("cache"))));
    QVERIFY(std::holds_alternative<CompositionError>(built));
    QCOMPARE(std::get<CompositionError>(built).kind(), CompositionError::Kind::noChunks);
    // The message is compared word for word, so a change of its wording has to be made here too.
    QCOMPARE(std::get<CompositionError>(built).localizedDescription(),
             QStringLiteral("Esta incidencia todavía no tiene bloques guardados en este equipo."));
    const auto exported = await(CompositionBuilder::exportComposition({}, m_dir.path(), QStringLiteral("vacío")));
    QVERIFY(std::holds_alternative<CompositionError>(exported));
    // An export that fails must not leave a movie under the requested name.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("vacío.mov"))));
}

void CompositionBuilderTest::blocksFollowEachOtherWithoutGaps()
{
    // 1800 + 1800 + 1260 frames are 4860 in all, or 60 + 60 + 42 = 162 s. The checks below rest on
    // these sums.
    const QStringList blocks{block(QStringLiteral("bloque-0001.mov"), {.frames = 1800}),
                             block(QStringLiteral("bloque-0002.mov"), {.frames = 1800}),
                             block(QStringLiteral("bloque-0003.mov"), {.frames = 1260})};
    const auto exported = await(CompositionBuilder::exportComposition(
        blocks, m_dir.path(), QStringLiteral("Incidente 2026-10-16T12-04-07-0600")));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    QCOMPARE(std::get<QString>(exported), m_dir.filePath(QStringLiteral("Incidente 2026-10-16T12-04-07-0600.mov")));

    const auto timeline = readTimeline(std::get<QString>(exported));
    QVERIFY(timeline);
    QCOMPARE(timeline->videoStreams, 1);
    QCOMPARE(timeline->audioStreams, 1);
    // The container's stated length gets a looser bound than the frame times, because the last
    // sound packet need not end exactly with the video.
    QVERIFY2(std::abs(timeline->formatDuration - 162.0) < 0.05, qPrintable(QString::number(timeline->formatDuration)));
    QCOMPARE(int(timeline->video.size()), 4860);
    // The second block's first frame at 60 s, the third's at 120 s, and no frame missing or doubled at the joins.
    QCOMPARE(firstVideoGap(timeline->video), -1.0);
    // Frames are in presentation order, so index 1800 is the second block's first frame and 3600
    // the third's. This pins the absolute times, where the gap check sees only the steps between
    // neighbours.
    QVERIFY(std::abs(timeline->video[1800].pts - 60.0) < 0.0005);
    QVERIFY(std::abs(timeline->video[3600].pts - 120.0) < 0.0005);
    QCOMPARE(firstSoundBreak(timeline->audio), -1.0);
    // About nine packets fit in these 0.2 s. The check for breaks above compares neighbours only,
    // so this shows that sound really is present around both joins.
    QVERIFY(packetsIn(timeline->audio, 59.9, 60.1) > 0);
    QVERIFY(packetsIn(timeline->audio, 119.9, 120.1) > 0);
    QVERIFY(timeline->audio.back().pts < 162.0);

    // The decoder takes every copied frame: the joins carry no broken references.
    const DecodedVideo decoded = decodeVideo(std::get<QString>(exported));
    QCOMPARE(decoded.decodeErrors, 0);
    QCOMPARE(decoded.frameCount, 4860);
    const auto facts = inspectMovie(std::get<QString>(exported));
    QVERIFY(facts && facts->video && facts->audio);
    // A QuickTime brand is a four-character code, hence the two trailing spaces.
    QCOMPARE(facts->majorBrand, QStringLiteral("qt  "));
}

void CompositionBuilderTest::blockWithoutSoundKeepsItsPlace()
{
    // The blocks last 3, 2 and 3 s, so the silent one covers 3 s to 5 s of the joined movie.
    const QStringList blocks{block(QStringLiteral("short-sound-a.mov"), {.frames = 90}),
                             block(QStringLiteral("short-silent.mov"), {.frames = 60, .withSound = false}),
                             block(QStringLiteral("short-sound-b.mov"), {.frames = 90})};
    const auto built = await(CompositionBuilder::buildComposition(blocks, m_dir.filePath(QStringLiteral("cache"))));
    QVERIFY2(std::holds_alternative<QString>(built), qPrintable(describe(built)));
    const auto timeline = readTimeline(std::get<QString>(built));
    QVERIFY(timeline);
    QCOMPARE(timeline->audioStreams, 1);
    QCOMPARE(int(timeline->video.size()), 240);
    QCOMPARE(firstVideoGap(timeline->video), -1.0);
    // Silence where the silent block's video runs, sound on both sides of it.
    QVERIFY(packetsIn(timeline->audio, 0, 3) > 100);
    // Exactly none: the first block's sound must not run on past its video, and the third block's
    // must not be pulled forward to fill the hole. Three seconds of sound are about 140 packets,
    // so the bound of 100 on either side leaves slack.
    QCOMPARE(packetsIn(timeline->audio, 3, 5), 0);
    QVERIFY(packetsIn(timeline->audio, 5, 8) > 100);
}

// With no sound in any block the movie must have no audio stream at all, not an empty one.
void CompositionBuilderTest::noSoundAnywhereGivesNoAudioStream()
{
    const QStringList blocks{block(QStringLiteral("short-silent.mov"), {.frames = 60, .withSound = false}),
                             block(QStringLiteral("short-silent-2.mov"), {.frames = 60, .withSound = false})};
    const auto exported = await(CompositionBuilder::exportComposition(blocks, m_dir.path(), QStringLiteral("mudo")));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    const auto timeline = readTimeline(std::get<QString>(exported));
    QVERIFY(timeline);
    QCOMPARE(timeline->videoStreams, 1);
    QCOMPARE(timeline->audioStreams, 0);
    QCOMPARE(int(timeline->video.size()), 120);
}

void CompositionBuilderTest::lateSoundKeepsItsOffsetInsideTheBlock()
{
    const QString late = block(QStringLiteral("short-late-sound.mov"), {.frames = 90, .soundDelayMs = 100});
    const auto alone = readTimeline(late);
    QVERIFY(alone && !alone->audio.empty());
    // The writer keeps the microphone's delay: the block's own sound starts about 0.1 s into its video.
    const double offsetInBlock = alone->audio.front().pts - alone->video.front().pts;
    // Sound is cut into packets of 1024 samples, so the first packet may start up to one packet
    // ahead of the delayed sample. That allows 0.0777 s to 0.101 s. The measured offset, and not
    // 0.1, is what the joined movie has to reproduce.
    QVERIFY2(offsetInBlock > 0.1 - kSoundPacket - 0.001 && offsetInBlock < 0.1 + 0.001,
             qPrintable(QString::number(offsetInBlock)));

    // The block before it has sound and lasts 3 s, so an offset lost in the join would show as
    // sound starting right at 3 s.
    const QStringList blocks{block(QStringLiteral("short-sound-a.mov"), {.frames = 90}), late};
    const auto exported = await(CompositionBuilder::exportComposition(blocks, m_dir.path(), QStringLiteral("tarde")));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    const auto timeline = readTimeline(std::get<QString>(exported));
    QVERIFY(timeline);
    QCOMPARE(int(timeline->video.size()), 180);
    // The late block starts at 3 s; its sound at the same offset after that, and none before it in that block.
    const auto lateSound = std::find_if(timeline->audio.begin(), timeline->audio.end(),
                                        [](const PacketTime &p) { return p.pts >= 3.0 - 1e-6; });
    // Checked first because the next line dereferences the iterator.
    QVERIFY(lateSound != timeline->audio.end());
    QVERIFY2(std::abs(lateSound->pts - (3.0 + offsetInBlock)) < 0.001, qPrintable(QString::number(lateSound->pts)));
    // Nothing of either block's sound lies past the end of the video.
    QVERIFY(timeline->audio.back().pts < 6.0);
}

void CompositionBuilderTest::unusableMiddleBlockIsSkipped_data()
{
    // A keyword naming the kind of damage, not the bytes themselves; the test turns it into an
    // altered file.
    QTest::addColumn<QByteArray>("damage");
    QTest::newRow("not a movie") << QByteArray("garbage");
    QTest::newRow("cut inside its header") << QByteArray("cut");
    QTest::newRow("empty file") << QByteArray("empty");
}

void CompositionBuilderTest::unusableMiddleBlockIsSkipped()
{
    QFETCH(QByteArray, damage);
    const QString good = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const QString broken = copyOf(good, QStringLiteral("broken.mov"));
    {
        // ReadWrite keeps the contents, which the "cut" row needs; WriteOnly alone would truncate
        // the file. The enclosing braces close the file, and so flush it, before the join reads
        // it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == "garbage") {
            // Emptied first so that nothing of the real block is left behind the 200,000 filler
            // bytes if the block was longer.
            file.resize(0);
            file.write(QByteArray(200'000, '\x5a'));
        } else {
            // Forty bytes keep the beginning of the file but no media. The other remaining row
            // leaves a file that exists with length zero.
            file.resize(damage == "cut" ? 40 : 0);
        }
    }
    const QStringList blocks{good, broken, block(QStringLiteral("short-sound-b.mov"), {.frames = 90})};
    const auto built = await(CompositionBuilder::buildComposition(blocks, m_dir.filePath(QStringLiteral("cache"))));
    QVERIFY2(std::holds_alternative<QString>(built), qPrintable(describe(built)));
    const auto timeline = readTimeline(std::get<QString>(built));
    QVERIFY(timeline);
    // The third block starts where the first ended.
    QCOMPARE(int(timeline->video.size()), 180);
    QCOMPARE(firstVideoGap(timeline->video), -1.0);
    // Index 90 is the third block's first frame. At 3 s it shows that the skipped block takes up
    // no time, unlike a silent block, which keeps its place.
    QVERIFY(std::abs(timeline->video[90].pts - 3.0) < 0.0005);
    QCOMPARE(firstSoundBreak(timeline->audio), -1.0);
}

void CompositionBuilderTest::noUsableBlockHasNoChunks()
{
    const QString broken = QDir(m_incident).filePath(QStringLiteral("only-garbage.mov"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a movie at all");
    // Closed before the export so that the text is on disk when the file is read.
    file.close();
    const auto exported = await(CompositionBuilder::exportComposition({broken}, m_dir.path(), QStringLiteral("nada")));
    QVERIFY(std::holds_alternative<CompositionError>(exported));
    // A list with nothing usable in it is reported in the same way as an empty list.
    QCOMPARE(std::get<CompositionError>(exported).kind(), CompositionError::Kind::noChunks);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("nada.mov"))));
}

void CompositionBuilderTest::ourBlocksKeepEveryFragment()
{
    // The joined movie is the blocks' fragments one after another (their media data copied as it is), not a
    // movie written anew: that is what makes exporting as fast as copying the files.
    const QStringList blocks{block(QStringLiteral("short-sound-a.mov"), {.frames = 90}),
                             block(QStringLiteral("short-silent.mov"), {.frames = 60, .withSound = false}),
                             block(QStringLiteral("short-sound-b.mov"), {.frames = 90})};
    int fragments = 0;
    for (const QString &path : blocks)
        fragments += boxesOfType(topLevelBoxes(path), QStringLiteral("moof"));
    // Guards the comparisons below: had no moof been found in the blocks, a movie without
    // fragments would pass them with 0 equal to 0.
    QVERIFY(fragments >= 3);
    const auto exported = await(CompositionBuilder::exportComposition(blocks, m_dir.path(), QStringLiteral("fragmentos")));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    const auto boxes = topLevelBoxes(std::get<QString>(exported));
    // The blocks' own movie headers are not carried along: one moov describes all three, including
    // the block without sound. Each moof keeps one mdat, so a fragment that was split, merged or
    // dropped changes a count.
    QCOMPARE(boxesOfType(boxes, QStringLiteral("moov")), 1);
    QCOMPARE(boxesOfType(boxes, QStringLiteral("moof")), fragments);
    QCOMPARE(boxesOfType(boxes, QStringLiteral("mdat")), fragments);
    const DecodedVideo decoded = decodeVideo(std::get<QString>(exported));
    QCOMPARE(decoded.decodeErrors, 0);
    // 90 + 60 + 90 frames. Counting boxes would not notice offsets that point at the wrong media
    // data; decoding does.
    QCOMPARE(decoded.frameCount, 240);
}

void CompositionBuilderTest::blockCutShortKeepsItsWholeFragments_data()
{
    QTest::addColumn<bool>("firstFragment");
    QTest::addColumn<bool>("insideMoof");
    QTest::newRow("cut inside its last media data") << false << false;
    QTest::newRow("cut inside its last moof") << false << true;
    QTest::newRow("cut inside its first moof") << true << true;
}

void CompositionBuilderTest::blockCutShortKeepsItsWholeFragments()
{
    QFETCH(bool, firstFragment);
    QFETCH(bool, insideMoof);
    const QString cut = copyOf(block(QStringLiteral("short-sound-a.mov"), {.frames = 90}), QStringLiteral("cut-short.mov"));
    std::vector<TopLevelBox> moofs = topLevelBoxes(cut);
    std::erase_if(moofs, [](const TopLevelBox &box) { return box.type != QStringLiteral("moof"); });
    // At least two, so that the first and the last differ and a cut in the last one leaves a whole
    // fragment before it.
    QVERIFY(moofs.size() >= 2);
    const TopLevelBox &moof = firstFragment ? moofs.front() : moofs.back();
    // Twenty bytes in is past the moof's 8-byte box header but inside its contents. The other case
    // keeps the whole moof and ends 100 bytes after it, so the header describes samples that the
    // file no longer holds.
    QVERIFY(QFile::resize(cut, insideMoof ? moof.offset + 20 : moof.offset + moof.size + 100));
    // What the writer's complete fragments hold, as the block probe reads it.
    const auto facts = BlockFileProbe::probe(cut);
    // No facts means nothing whole, hence 0 frames. Rounding keeps a duration a hair below its
    // true value from losing a frame: 2.0 s gives 60.
    const int keptFrames = facts ? int(std::lround(facts->duration * 30)) : 0;
    // Makes sure each row cuts what it is meant to: nothing remains after a cut in the first moof,
    // while a cut in the last one leaves some frames but not all 90.
    QVERIFY(firstFragment ? keptFrames == 0 : keptFrames > 30 && keptFrames < 90);

    const QString next = block(QStringLiteral("short-sound-b.mov"), {.frames = 90});
    const auto nextAlone = readTimeline(next);
    QVERIFY(nextAlone);
    const QStringList blocks{cut, next};
    const auto built = await(CompositionBuilder::buildComposition(blocks, m_dir.filePath(QStringLiteral("cache"))));
    QVERIFY2(std::holds_alternative<QString>(built), qPrintable(describe(built)));
    const auto timeline = readTimeline(std::get<QString>(built));
    QVERIFY(timeline);
    QCOMPARE(int(timeline->video.size()), keptFrames + 90);
    QCOMPARE(firstVideoGap(timeline->video), -1.0);
    // The index is that of the next block's first frame. With 60 frames kept it must lie at 2 s;
    // with none kept it is the movie's first frame, at 0.
    QVERIFY(std::abs(timeline->video[std::size_t(keptFrames)].pts - keptFrames * kFrame) < 0.0005);
    // The cut block's sound stops where its kept video does; the next block's follows without a break.
    QCOMPARE(firstSoundBreak(timeline->audio), -1.0);
    const double keptEnd = keptFrames * kFrame;
    if (keptFrames > 0)
        QCOMPARE(packetsIn(timeline->audio, keptEnd - kSoundPacket, keptEnd), 1);
    // The same number of packets as the next block has in its own first 0.1 s: more would be sound
    // left over from the cut block, fewer would be sound lost at the join.
    QCOMPARE(packetsIn(timeline->audio, keptEnd, keptEnd + 0.1), packetsIn(nextAlone->audio, 0, 0.1));
    QCOMPARE(decodeVideo(std::get<QString>(built)).decodeErrors, 0);
}

void CompositionBuilderTest::damagedFragmentHeadersNeverBreakTheJoin()
{
    // Two bytes overwritten at one place after another across every moof of a block (sizes, counts, flags,
    // offsets, times): the join reads nothing outside the boxes and the files, and still gives a movie
    // holding the good block after it, or an error.
    const QString source = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const QString good = block(QStringLiteral("short-sound-b.mov"), {.frames = 90});
    QFile original(source);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    int places = 0;
    for (const TopLevelBox &moof : topLevelBoxes(source)) {
        if (moof.type != QStringLiteral("moof"))
            continue;
        // The limit keeps both bytes inside the moof. A step of 7 shifts the position within a
        // 4-byte field each time (0, 3, 2, 1), so fields are hit at different bytes without trying
        // each offset.
        for (qint64 at = moof.offset; at + 2 <= moof.offset + moof.size; at += 7, ++places) {
            // Starts from the intact bytes again, so each file has damage in one place and a
            // failure can be traced to it.
            QByteArray damaged = bytes;
            damaged[at] = char(0xff);
            damaged[at + 1] = char(0xff);
            const QString path = QDir(m_incident).filePath(QStringLiteral("damaged.mov"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
            file.close();
            const auto exported = await(CompositionBuilder::exportComposition({path, good}, m_dir.path(), QStringLiteral("dañado")));
            // An error is an accepted outcome here. What the loop checks is that the join returns
            // and that a movie it does deliver is readable.
            if (std::holds_alternative<CompositionError>(exported))
                continue;
            const auto timeline = readTimeline(std::get<QString>(exported));
            // At least 90 frames, the length of the good block; how many of the damaged block's
            // frames survive depends on the field that was hit. The message gives the byte offset
            // needed to repeat the case.
            QVERIFY2(timeline && timeline->video.size() >= 90,
                     qPrintable(QStringLiteral("damaged at byte %1").arg(at)));
        }
    }
    // Without this the test would pass having tried nothing, for example if no moof were found.
    QVERIFY(places > 100);
}

void CompositionBuilderTest::plainMovieAmongTheBlocksIsJoinedToo_data()
{
    // Which of the two blocks is swapped for an ordinary movie. Both positions matter, since the
    // other kind of file then comes either first or after a fragmented block.
    QTest::addColumn<int>("plainIndex");
    QTest::newRow("plain first") << 0;
    QTest::newRow("plain second") << 1;
}

void CompositionBuilderTest::plainMovieAmongTheBlocksIsJoinedToo()
{
    // A movie that is not made of fragments (another program's, or an older export) cannot have its
    // fragments copied: the blocks are then joined packet by packet, with the same result.
    QFETCH(int, plainIndex);
    QStringList blocks{block(QStringLiteral("short-sound-a.mov"), {.frames = 90}),
                       block(QStringLiteral("short-sound-b.mov"), {.frames = 90})};
    const QString plain = QDir(m_incident).filePath(QStringLiteral("plain.mov"));
    // Removes the file of the row before, which was made from the other block.
    QFile::remove(plain);
    const QString failure = writePlainCopy(blocks[plainIndex], plain);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Confirms that the copy really has no fragments; otherwise the test would go down the
    // fragment-copying path again.
    QCOMPARE(boxesOfType(topLevelBoxes(plain), QStringLiteral("moof")), 0);
    blocks[plainIndex] = plain;

    const auto exported = await(CompositionBuilder::exportComposition(blocks, m_dir.path(), QStringLiteral("mixto")));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    const auto timeline = readTimeline(std::get<QString>(exported));
    QVERIFY(timeline);
    QCOMPARE(timeline->audioStreams, 1);
    QCOMPARE(int(timeline->video.size()), 180);
    QCOMPARE(firstVideoGap(timeline->video), -1.0);
    QVERIFY(std::abs(timeline->video[90].pts - 3.0) < 0.0005);
    QCOMPARE(firstSoundBreak(timeline->audio), -1.0);
    QVERIFY(timeline->audio.back().pts < 6.0);
}

// The second run joins fewer blocks under the same name, so a result of 90 frames and not 180
// proves that the old movie was replaced, neither kept nor appended to.
void CompositionBuilderTest::exportingTwiceReplacesTheMovie()
{
    const QString a = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const QString b = block(QStringLiteral("short-sound-b.mov"), {.frames = 90});
    const QString name = QStringLiteral("Incidente dos veces");
    const auto first = await(CompositionBuilder::exportComposition({a, b}, m_dir.path(), name));
    QVERIFY2(std::holds_alternative<QString>(first), qPrintable(describe(first)));
    QCOMPARE(int(readTimeline(std::get<QString>(first))->video.size()), 180);

    const auto second = await(CompositionBuilder::exportComposition({a}, m_dir.path(), name));
    QVERIFY2(std::holds_alternative<QString>(second), qPrintable(describe(second)));
    QCOMPARE(std::get<QString>(second), std::get<QString>(first));
    QCOMPARE(int(readTimeline(std::get<QString>(second))->video.size()), 90);
    // Only the finished movie is left: no temporary file of either run.
    const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral("*dos veces*")}, QDir::Files | QDir::Hidden);
    // The listing includes hidden files and matches the name anywhere, so a leftover with a
    // prefix, a leading dot or another suffix around the name would appear here.
    QCOMPARE(left, QStringList{name + QStringLiteral(".mov")});
}

void CompositionBuilderTest::exportIntoMissingDirectoryFailsWithText()
{
    const QString a = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const auto exported = await(
        CompositionBuilder::exportComposition({a}, m_dir.filePath(QStringLiteral("no/such/dir")), QStringLiteral("x")));
    QVERIFY(std::holds_alternative<CompositionError>(exported));
    // The block is good and the target is at fault, so the kind differs from the noChunks of an
    // unusable list.
    QCOMPARE(std::get<CompositionError>(exported).kind(), CompositionError::Kind::exportFailed);
    QVERIFY(!std::get<CompositionError>(exported).localizedDescription().isEmpty());
    // The general sentence alone is not enough: the text has to say more, so that the user can
    // tell what went wrong.
    QVERIFY(std::get<CompositionError>(exported).localizedDescription() != QStringLiteral("No se pudo exportar el video."));
}

// The movie's name is the incident's Drive folder name, which incident.json holds: a name that leads out
// of the temporary directory, or is no name at all, writes nothing anywhere.
void CompositionBuilderTest::nameThatIsNoFileNameExportsNothing_data()
{
    // Each name is paired with the path a careless join of directory, name and ".mov" would write
    // to. The test exports into "tmp", so "../escaped" would land beside it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("escaped"); // where the movie would land outside the temporary directory
    const QString outside = m_dir.filePath(QStringLiteral("escaped"));
    QTest::newRow("parent") << QStringLiteral("../escaped") << outside + QStringLiteral(".mov");
    QTest::newRow("absolute") << outside << outside + QStringLiteral(".mov");
    // The test creates "sub" beforehand, so this row can fail only because of the separator in the
    // name and not because the folder is missing.
    QTest::newRow("subdirectory") << QStringLiteral("sub/escaped") << m_dir.filePath(QStringLiteral("tmp/sub/escaped.mov"));
    QTest::newRow("empty") << QString() << m_dir.filePath(QStringLiteral("tmp/.mov"));
    QTest::newRow("dot") << QStringLiteral(".") << m_dir.filePath(QStringLiteral("tmp/..mov"));
    QTest::newRow("dot dot") << QStringLiteral("..") << m_dir.filePath(QStringLiteral("tmp/...mov"));
    // A QString may contain a NUL, but a C path ends there: a system call given this name would
    // see just "tmp/escaped".
    QTest::newRow("NUL") << QStringLiteral("escaped") + QChar(u'\0') + QStringLiteral("/../../escaped")
                         << m_dir.filePath(QStringLiteral("tmp/escaped"));
    // 252 characters plus the four of ".mov" make 256, one more than the 255 that common file
    // systems allow.
    QTest::newRow("longer than a file name") << QString(252, QLatin1Char('n'))
                                             << m_dir.filePath(QStringLiteral("tmp/") + QString(252, QLatin1Char('n')) + QStringLiteral(".mov"));
}

void CompositionBuilderTest::nameThatIsNoFileNameExportsNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    const QString temporary = m_dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary + QStringLiteral("/sub")));
    const QString a = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const auto exported = await(CompositionBuilder::exportComposition({a}, temporary, name));
    QVERIFY2(std::holds_alternative<CompositionError>(exported), qPrintable(describe(exported)));
    QCOMPARE(std::get<CompositionError>(exported).kind(), CompositionError::Kind::exportFailed);
    QVERIFY(!QFileInfo::exists(escaped));
    // The exact listing, hidden entries included, also catches temporary files that an export
    // might leave under a name other than the expected one.
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"sub"});
    QCOMPARE(QDir(temporary + QStringLiteral("/sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// From incident.json to the exported movie, as the player and `--export` take them.
void CompositionBuilderTest::storedFolderNameExportsInsideTheTemporaryDirectory_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("parent") << QStringLiteral("../../escaped");
    QTest::newRow("absolute") << m_dir.filePath(QStringLiteral("escaped"));
    // Goes down into "sub" and then up three levels, ending at the same target as the first row:
    // from tmp/sub to tmp, to the stored folder, to the shared directory.
    QTest::newRow("through a subdirectory") << QStringLiteral("sub/../../../escaped");
}

void CompositionBuilderTest::storedFolderNameExportsInsideTheTemporaryDirectory()
{
    QFETCH(QString, folderName);
    // Beside the escape target, so that "../../escaped" from the temporary directory would reach it.
    QTemporaryDir place(m_dir.filePath(QStringLiteral("stored-XXXXXX")));
    const QString root = place.filePath(QStringLiteral("Incidents"));
    const QString temporary = place.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary + QStringLiteral("/sub")));
    const QDateTime start(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
    // A valid incident whose folder name is derived from its start. That derived name is what the
    // export has to end up with, whatever the file on disk says.
    const Incident incident{QUuid::createUuid(), start, start.addSecs(3), incidentDriveFolderName(start), {}};
    const QString directory = root + QLatin1Char('/') + uuidText(incident.id);
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(QFile::copy(block(QStringLiteral("short-sound-a.mov"), {.frames = 90}), directory + QStringLiteral("/bloque-0001.mov")));
    // Encoded by the real codec and then changed in one field, so the incident still decodes and
    // the folder name is the one thing under test.
    QJsonObject stored = QJsonDocument::fromJson(IncidentCodec::encode(incident)).object();
    stored.insert(QStringLiteral("driveFolderName"), folderName);
    QFile file(directory + QStringLiteral("/incident.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(stored).toJson());
    file.close();

    const QList<Incident> read = IncidentStore::readIncidentsUnder(root);
    QCOMPARE(read.size(), 1);
    const auto exported = await(CompositionBuilder::exportComposition({directory + QStringLiteral("/bloque-0001.mov")},
                                                                      temporary, read.at(0).driveFolderName));
    // Unlike a bad name passed straight to the export, a bad name in a stored incident must not
    // cost the user the movie: the export succeeds.
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    QCOMPARE(QFileInfo(std::get<QString>(exported)).absolutePath(), temporary);
    // The name equals the one derived from the start date, so the stored text was replaced on
    // reading and not merely stripped of its path parts.
    QCOMPARE(QFileInfo(std::get<QString>(exported)).fileName(), incident.driveFolderName + QStringLiteral(".mov"));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("escaped.mov"))));
    QVERIFY(QFile::remove(std::get<QString>(exported)));
}

void CompositionBuilderTest::joinedMovieIsReusedWhileBlocksAreUnchanged()
{
    // A cache of its own, because other tests build movies for the same incident folder in the
    // shared one and a build removes the incident's stale movies.
    const QString cache = m_dir.filePath(QStringLiteral("reuse-cache"));
    const QString a = block(QStringLiteral("short-sound-a.mov"), {.frames = 90});
    const QString b = copyOf(block(QStringLiteral("short-sound-b.mov"), {.frames = 90}), QStringLiteral("reuse-b.mov"));

    const auto first = await(CompositionBuilder::buildComposition({a}, cache));
    QVERIFY2(std::holds_alternative<QString>(first), qPrintable(describe(first)));
    const QDateTime written = QFileInfo(std::get<QString>(first)).lastModified();
    const auto again = await(CompositionBuilder::buildComposition({a}, cache));
    QCOMPARE(again, first);
    // The same path alone could also come from writing the movie again; the unchanged modification
    // time shows that it was reused.
    QCOMPARE(QFileInfo(std::get<QString>(again)).lastModified(), written);

    // Another block set: another movie, and the incident's stale one is gone.
    const auto grown = await(CompositionBuilder::buildComposition({a, b}, cache));
    QVERIFY2(std::holds_alternative<QString>(grown), qPrintable(describe(grown)));
    // The path depends on the set of blocks, so a player holding the old path is never handed
    // different contents under it.
    QVERIFY(std::get<QString>(grown) != std::get<QString>(first));
    QCOMPARE(int(readTimeline(std::get<QString>(grown))->video.size()), 180);
    QVERIFY(!QFileInfo::exists(std::get<QString>(first)));

    // The incident is deleted: its joined movie goes too.
    CompositionBuilder::removeCachedMovies(cache, QFileInfo(a).dir().dirName());
    QVERIFY(!QFileInfo::exists(std::get<QString>(grown)));
}

void CompositionBuilderTest::progressRisesToOne()
{
    const QStringList blocks{block(QStringLiteral("short-sound-a.mov"), {.frames = 90}),
                             block(QStringLiteral("short-sound-b.mov"), {.frames = 90})};
    // Shared ownership: the callback keeps its own reference, so the list stays alive for as long
    // as the callback does.
    auto steps = std::make_shared<std::vector<double>>();
    const auto exported = await(CompositionBuilder::exportComposition(
        blocks, m_dir.path(), QStringLiteral("progreso"), [steps](double fraction) { steps->push_back(fraction); }));
    QVERIFY2(std::holds_alternative<QString>(exported), qPrintable(describe(exported)));
    // More than two reports, so that jumping from a start value straight to the end does not count
    // as progress.
    QVERIFY(steps->size() > 2);
    // Equal neighbours are allowed; a step backwards is not.
    QVERIFY(std::is_sorted(steps->begin(), steps->end()));
    QCOMPARE(steps->back(), 1.0);
}

// Provides an event loop for await without needing a display.
QTEST_GUILESS_MAIN(CompositionBuilderTest)
#include "tst_composition_builder.moc"
