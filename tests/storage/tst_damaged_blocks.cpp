// Blocks from the real segment writer with a header or fragment field damaged the way a failing disk
// or another program leaves it: the probe every start runs and the fragment copy of the export still
// give sane answers (the block shows nothing, or the copy declines), never a negative length, a crash
// or memory the size of a field.
#include "BlockMovies.h"

#include "storage/BlockFileProbe.h"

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

private:
    QByteArray m_block; // 30 frames, no sound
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
    const QString path = m_dir.filePath(QStringLiteral("damaged.mov"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(damaged), damaged.size());
    file.close();

    const auto facts = BlockFileProbe::probe(path);
    QVERIFY(facts);
    QCOMPARE(facts->byteCount, damaged.size());
    QVERIFY2(facts->duration >= 0, qPrintable(QString::number(facts->duration)));
    if (showsFrames)
        QVERIFY(std::abs(facts->duration - 1.0) < 0.001);
    else
        QCOMPARE(facts->duration, 0.0);
}

QTEST_GUILESS_MAIN(DamagedBlocksTest)
#include "tst_damaged_blocks.moc"
