// Blocks from the real segment writer with a header or fragment field damaged the way a failing disk
// or another program leaves it: the probe every start runs and the fragment copy of the export still
// give sane answers (the block shows nothing, or the copy declines), never a negative length, a crash
// or memory the size of a field.
#include "BlockMovies.h"

#include "storage/BlockFileProbe.h"
#include "storage/FragmentJoiner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;
using namespace quedra::test;

namespace {

// Where the first box of that type starts (its size field), or -1.
qsizetype boxAt(const QByteArray &bytes, const char *type, qsizetype from = 0)
{
    const qsizetype name = bytes.indexOf(type, from);
    return name < 4 ? -1 : name - 4;
}

} // namespace

class DamagedBlocksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void probeNeverReportsANegativeLength_data();
    void probeNeverReportsANegativeLength();
    void damagedSampleCountEndsTheBlockThere_data();
    void damagedSampleCountEndsTheBlockThere();
    void damagedDecodeTimeEndsTheBlockThere_data();
    void damagedDecodeTimeEndsTheBlockThere();

private:
    QString written(const QByteArray &bytes);

    QByteArray m_block; // 30 frames, no sound
    QByteArray m_twoFragments; // 75 frames with sound: 2 s, then 0.5 s
    QTemporaryDir m_dir;
};

void DamagedBlocksTest::initTestCase()
{
    av_log_set_level(AV_LOG_QUIET);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("block-0001.mov"));
    const QString failure = writeBlockMovie(path, {.frames = 30, .withSound = false, .size = {64, 64}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_block = file.readAll();
    QVERIFY(boxAt(m_block, "elst") > 0);

    const QString two = m_dir.filePath(QStringLiteral("block-0002.mov"));
    const QString twoFailure = writeBlockMovie(two, {.frames = 75, .withSound = true, .size = {64, 64}});
    QVERIFY2(twoFailure.isEmpty(), qPrintable(twoFailure));
    QFile twoFile(two);
    QVERIFY(twoFile.open(QIODevice::ReadOnly));
    m_twoFragments = twoFile.readAll();
}

QString DamagedBlocksTest::written(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.mov"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void DamagedBlocksTest::probeNeverReportsANegativeLength_data()
{
    QTest::addColumn<quint32>("mediaTime");   // the video edit's first shown time, in the track's units
    QTest::addColumn<bool>("showsFrames");
    QTest::newRow("as written") << quint32(0) << true;
    QTest::newRow("past every frame") << quint32(10 * 15360) << false;
    QTest::newRow("far past every frame") << quint32(0x7fffffff) << false;
}

void DamagedBlocksTest::probeNeverReportsANegativeLength()
{
    // The edit list says which of the track's frames are shown: one that starts after the last frame
    // leaves the block with nothing to show.
    QFETCH(quint32, mediaTime);
    QFETCH(bool, showsFrames);
    QByteArray damaged = m_block;
    const qsizetype elst = boxAt(damaged, "elst");
    QCOMPARE(qFromBigEndian<quint32>(damaged.constData() + elst + 12), 1u); // one edit, version 0
    if (mediaTime != 0)
        qToBigEndian(mediaTime, damaged.data() + elst + 20);
    const QString path = written(damaged);
    QVERIFY(!path.isEmpty());

    const auto facts = BlockFileProbe::probe(path);
    QVERIFY(facts);
    QCOMPARE(facts->byteCount, damaged.size());
    QVERIFY2(facts->duration >= 0, qPrintable(QString::number(facts->duration)));
    if (showsFrames)
        QVERIFY(std::abs(facts->duration - 1.0) < 0.001);
    else
        QCOMPARE(facts->duration, 0.0);
}

void DamagedBlocksTest::damagedSampleCountEndsTheBlockThere_data()
{
    QTest::addColumn<bool>("cutInside");      // the block also ends inside the damaged fragment's moof
    QTest::addColumn<bool>("mdatUnreadable"); // the box after the damaged moof is no mdat either
    QTest::newRow("whole") << false << false;
    QTest::newRow("cut inside it") << true << false;
    QTest::newRow("without its mdat") << false << true;
}

void DamagedBlocksTest::damagedSampleCountEndsTheBlockThere()
{
    // The second fragment's first run announces eight million samples in a moof of a few hundred bytes:
    // the probe at start-up keeps the first fragment, as for a block cut before the second, and the
    // demuxer never gets to allocate an index for the announced samples.
    QFETCH(bool, cutInside);
    QFETCH(bool, mdatUnreadable);
    QByteArray damaged = m_twoFragments;
    const qsizetype secondMoof = boxAt(damaged, "moof", boxAt(damaged, "moof") + 8);
    const qsizetype trun = boxAt(damaged, "trun", secondMoof);
    QVERIFY(secondMoof > 0 && trun > secondMoof);
    qToBigEndian(quint32(8 << 20), damaged.data() + trun + 12);
    if (mdatUnreadable) {
        const qsizetype mdat = secondMoof + qFromBigEndian<quint32>(damaged.constData() + secondMoof);
        QCOMPARE(damaged.mid(mdat + 4, 4), QByteArray("mdat"));
        damaged.replace(mdat + 4, 4, "xdat");
    }
    if (cutInside)
        damaged.truncate(trun + 24);

    const QString cutPath = m_dir.filePath(QStringLiteral("cut.mov"));
    {
        QFile cut(cutPath);
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(cut.write(m_twoFragments.first(secondMoof)), secondMoof);
    }
    const auto expected = BlockFileProbe::probe(cutPath);
    QVERIFY(expected);
    QCOMPARE(expected->completeFragments, 1);

    const auto facts = BlockFileProbe::probe(written(damaged));
    QVERIFY(facts);
    QCOMPARE(facts->completeFragments, 1);
    QCOMPARE(facts->duration, expected->duration);
    QCOMPARE(facts->byteCount, damaged.size());
}

void DamagedBlocksTest::damagedDecodeTimeEndsTheBlockThere_data()
{
    QTest::addColumn<qint64>("decodeTime");   // of the second fragment's first track, in its units
    QTest::newRow("negative") << qint64(-15360);
    QTest::newRow("near the end of time") << qint64(0x7fffffffffffff00);
}

void DamagedBlocksTest::damagedDecodeTimeEndsTheBlockThere()
{
    // A fragment whose start is no time a block can have is damage: the export keeps the whole fragments
    // before it, exactly as for the same block cut short before that fragment.
    QFETCH(qint64, decodeTime);
    QByteArray damaged = m_twoFragments;
    const qsizetype secondMoof = boxAt(damaged, "moof", boxAt(damaged, "moof") + 8);
    const qsizetype tfdt = boxAt(damaged, "tfdt", secondMoof);
    QVERIFY(secondMoof > 0 && tfdt > secondMoof);
    QCOMPARE(int(damaged[tfdt + 8]), 1); // version 1: a 64-bit time
    qToBigEndian(decodeTime, damaged.data() + tfdt + 12);

    const auto exported = [this](const QByteArray &bytes, const QString &name) -> std::optional<MovieTimeline> {
        const QString block = written(bytes);
        const QString target = m_dir.filePath(name);
        const auto joined = FragmentJoiner::join({block}, target, {}, nullptr);
        if (!joined || !std::holds_alternative<JoinedMovie>(*joined))
            return std::nullopt;
        auto timeline = readTimeline(target);
        if (timeline)
            timeline->formatDuration = std::get<JoinedMovie>(*joined).duration;
        return timeline;
    };
    const auto cut = exported(damaged.first(secondMoof), QStringLiteral("cut.mov"));
    const auto whole = exported(m_twoFragments, QStringLiteral("whole.mov"));
    const auto fromDamaged = exported(damaged, QStringLiteral("damaged-export.mov"));
    QVERIFY(cut && whole && fromDamaged);
    QVERIFY(cut->video.size() < whole->video.size());
    QCOMPARE(fromDamaged->formatDuration, cut->formatDuration);
    QCOMPARE(fromDamaged->video.size(), cut->video.size());
    QCOMPARE(fromDamaged->audio.size(), cut->audio.size());
}

QTEST_GUILESS_MAIN(DamagedBlocksTest)
#include "tst_damaged_blocks.moc"
