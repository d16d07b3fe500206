/*
 * Checks the symbol table from two sides. Each character it holds must have a glyph in the
 * installed font file, and each dotted name quoted in the QML resources must be one of its keys.
 * The last test pins what a lookup gives for a known, a misspelt and a null name.
 */
#include "ui/Symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::Symbols;

class SymbolsTest : public QObject {
    Q_OBJECT

private slots:
    void everyNameHasAGlyphInTheFont();
    void everyNameTheScreensUseIsInTheTable();
    void unknownNamesGiveNothing();
};

void SymbolsTest::everyNameHasAGlyphInTheFont()
{
    if (!QFile::exists(Symbols::kFontPath))
        QSKIP("fonts-material-design-icons-iconfont is not installed");
    const QRawFont font(Symbols::kFontPath, 24);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), Symbols::kFontFamily);
    for (auto it = Symbols::table().cbegin(); it != Symbols::table().cend(); ++it)
        QVERIFY2(font.supportsCharacter(uint(it.value())), qPrintable(it.key()));
}

// The dotted names in the screens' sources ("lock.fill") are symbol names; each must be mapped.
void SymbolsTest::everyNameTheScreensUseIsInTheTable()
{
    // The capture leaves out the quotes: "gearshape.fill" gives gearshape.fill, while "lock" has
    // no dot and is passed over.
    const QRegularExpression dotted(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
    QStringList used;
    QDirIterator files(QStringLiteral(":/Quedra/Ui/qml"), {QStringLiteral("*.qml")});
    int fileCount = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++fileCount;
        for (const auto &match : dotted.globalMatch(QString::fromUtf8(file.readAll())))
            used << match.captured(1);
    }
    // If the resource directory were empty or had moved, the loop below would have nothing to
    // check and would pass. These two checks prove that the scan found files and recognised names.
    QVERIFY(fileCount > 5);
    QVERIFY(used.contains(QStringLiteral("gearshape.fill")));
    for (const QString &name : std::as_const(used))
        QVERIFY2(Symbols::table().contains(name), qPrintable(name));
}

void SymbolsTest::unknownNamesGiveNothing()
{
    QCOMPARE(Symbols::glyph(QStringLiteral("lock.fill")), QString(QChar(0xe897)));
    QVERIFY(Symbols::glyph(QStringLiteral("lock.fil")).isEmpty());
    QVERIFY(Symbols::glyph(QString()).isEmpty());
}

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
