// The lock screen and the gesture help, rendered offscreen over a scripted model: every tap reaches
// the model in the lock screen's own points, the help's three uses show their texts, and the
// gesture drawing shows the right moment of its cycle. Screenshots go to screenshots/ next to the
// test executable.
#include "ui/PhoneGestureDiagram.h"
#include "ui/UiSingletons.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>

// Keeps the statically linked QML module in the executable, so that the import in show() can find
// it.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::PhoneGestureDiagram;

namespace {

// Stands in for the app model: the two flags the lock screen reads and the two operations it calls.
class ScriptedLockModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool showGestureTutorial READ showGestureTutorial NOTIFY showGestureTutorialChanged)
public:
    // One received tap with the size of the area it was measured against, in the order the screen
    // passes them. The unlock corners depend on both, so the test keeps both.
    struct Tap {
        double x, y, width, height;
    };

    // Fixed, since these tests only look at a locked screen; hiding the lock screen is done on the
    // item itself and not through this flag.
    bool isLocked() const { return true; }
    bool showGestureTutorial() const { return m_showGestureTutorial; }
    void setShowGestureTutorial(bool value)
    {
        // Without a real change no signal goes out, so init() may reset the flag before each test
        // at no cost.
        if (m_showGestureTutorial == value)
            return;
        m_showGestureTutorial = value;
        emit showGestureTutorialChanged();
    }

    Q_INVOKABLE void handleUnlockTap(double x, double y, double width, double height)
    {
        taps.append({x, y, width, height});
    }
    Q_INVOKABLE void dismissGestureTutorial()
    {
        // Counts the call and then lowers the flag, which is what makes the help fade. Counting
        // separately shows a second call, which the flag alone would hide.
        ++dismissCount;
        setShowGestureTutorial(false);
    }

    // Kept in order of arrival and emptied by init(). The model outlives the windows, so taps
    // would otherwise add up from test to test.
    QList<Tap> taps;
    int dismissCount = 0;

signals:
    void isLockedChanged();
    void showGestureTutorialChanged();

private:
    bool m_showGestureTutorial = false;
};

// Makes the directory when it is missing, as QImage::save doesn't create one. The name "black"
// becomes lock_screen_black.png.
QString screenshotPath(const QString &name)
{
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(QStringLiteral("lock_screen_%1.png").arg(name));
}

// Runs a QML expression as if written inside the given object. It is needed for attached
// properties such as Accessible.name, which property() can't read. The object must come from QML,
// since the expression borrows its context.
QVariant evaluate(QObject *scope, const QString &expression)
{
    QQmlExpression qml(qmlContext(scope), scope, expression);
    return qml.evaluate();
}

// A range and not an exact colour, which leaves room for smoothing at the edges. (220, 60, 50)
// counts as red; white doesn't, because its green is above 110, and black doesn't, because its red
// is too low.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
}

// All three channels must be above 230, so neither the red of a finished corner nor a grey passes.
bool isWhite(QRgb pixel)
{
    return qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230;
}

// The left and top insets of the lock screen. They aren't equal, so mixing up x and y, or
// forgetting one of them, gives a wrong point and not an accidental match.
constexpr int kMargin = 30;
constexpr int kTop = 50;

} // namespace

// The model and the engine live for the whole run, the window for one test. The usual order is:
// set the model's flags, show QML through show(), find items by objectName, send clicks, compare.
// cleanup() then destroys the window, and with it the items a test was holding pointers to.
class TestLockScreen : public QObject {
    Q_OBJECT

    ScriptedLockModel m_model;
    // Created in initTestCase() with the test object as parent, so it isn't deleted by hand.
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    // Shows `body` (QML items) in a window of its own; the window goes when the test ends.
    QQuickWindow *show(const QByteArray &body, int width = 420, int height = 860)
    {
        // Builds the host window as QML text, with the dark grey background that lets a black lock
        // screen be told from an empty window.
        const QByteArray source = "import QtQuick\nimport Quedra.Ui\nWindow { color: \"#202020\"; width: "
                                  + QByteArray::number(width) + "; height: " + QByteArray::number(height)
                                  + "\n" + body + "\n}\n";
        QQmlComponent component(m_engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/tst_lock_screen/Host.qml")));
        // Only prints the reason. create() then returns null, the cast passes null on, and the
        // caller's QVERIFY on the window fails with the QML error above it.
        if (!component.isReady())
            qWarning().noquote() << component.errorString();
        // reset() also destroys a window left from an earlier call in the same test. The window
        // belongs to this pointer from here on.
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window)
            return nullptr;
        m_window->show();
        // Clicks and screenshots need a window that is really on display; one that never appears
        // counts as a failure, like broken QML.
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return nullptr;
        return m_window.get();
    }

    // Looks in the current window only. Gives null when there is no window, no such name, or an
    // object of another type, so a caller checks it before use.
    template <typename T = QQuickItem>
    T *item(const char *objectName)
    {
        return m_window ? m_window->findChild<T *>(QLatin1String(objectName)) : nullptr;
    }

    // Renders the window as it is now, saves a copy for a person to look at and returns the same
    // picture for the pixel checks. It needs a window from show() first.
    QImage grab(const QString &name)
    {
        const QImage image = m_window->grabWindow();
        image.save(screenshotPath(name));
        return image;
    }

    // The lock screen inset in its window, so its own points differ from the window's.
    QQuickWindow *showLockScreen()
    {
        // Only the left and top edges are inset; the right and bottom ones touch the window. The
        // lock screen's size is therefore the window's less 30 and 50, whatever size full screen
        // gives the window.
        return show("LockScreenView { objectName: \"lock\"; anchors.fill: parent; anchors.leftMargin: "
                    + QByteArray::number(kMargin) + "; anchors.topMargin: " + QByteArray::number(kTop) + " }");
    }

private slots:
    void initTestCase()
    {
        quedra::registerUiTypes();
        // Registered before the engine loads any QML, under the name the screen uses for the app's
        // model. All the windows share this one object, which stays owned by the test.
        qmlRegisterSingletonInstance(quedra::kUiModuleUri, 1, 0, "AppModel", &m_model);
        m_engine = new QQmlEngine(this);
        // The module's qmldir sits at the root of the resources.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }

    // Runs before the window exists, so the next screen starts with the help hidden and no taps
    // counted.
    void init()
    {
        m_model.taps.clear();
        m_model.dismissCount = 0;
        m_model.setShowGestureTutorial(false);
    }

    void cleanup() { m_window.reset(); }

    // Points near the edges as well as the middle, given as fractions because the real size is
    // only known once the window is up. A strip or a corner that didn't pass its taps on would
    // show up here.
    void everyTapReachesTheModelInTheLockScreensPoints_data()
    {
        QTest::addColumn<QPointF>("fraction");
        QTest::newRow("bottom-left corner") << QPointF(0.02, 0.98);
        QTest::newRow("former status bar") << QPointF(0.5, 0.005);
        QTest::newRow("middle") << QPointF(0.5, 0.5);
        QTest::newRow("top-right corner") << QPointF(0.97, 0.02);
    }
    void everyTapReachesTheModelInTheLockScreensPoints()
    {
        QFETCH(QPointF, fraction);
        QQuickWindow *window = showLockScreen();
        QVERIFY(window);
        QQuickItem *lock = item("lock");
        QVERIFY(lock);
        // Cut down to whole points, because the mouse event takes whole ones and the comparison
        // below is exact. With a width of 390, a fraction of 0.02 gives 7.8 and so 7.
        const QPoint local(int(fraction.x() * lock->width()), int(fraction.y() * lock->height()));

        // The click is sent in the window's coordinates: the local x of 7 becomes 37. The model
        // must get 7 back, which shows that the screen reports its own points and not the
        // window's.
        QTest::mouseClick(window, Qt::LeftButton, {}, local + QPoint(kMargin, kTop));

        QCOMPARE(m_model.taps.size(), 1);
        const auto tap = m_model.taps.first();
        QCOMPARE(QPointF(tap.x, tap.y), QPointF(local));
        // The size travels with each tap and must be the lock screen's own, since a corner can
        // only be judged against the area the point belongs to.
        QCOMPARE(QSizeF(tap.width, tap.height), lock->size());
        QCOMPARE(lock->size(), QSizeF(window->width() - kMargin, window->height() - kTop));
    }

    void aQuickSecondTapIsATapOfItsOwn()
    {
        QQuickWindow *window = showLockScreen();
        QVERIFY(window);
        const QPoint bottomLeft(kMargin + 5, window->height() - 5);

        // A double click has to arrive as two taps, neither merged into one nor swallowed. The
        // unlock gesture is made of quick taps, so a lost second one would break it.
        QTest::mouseDClick(window, Qt::LeftButton, {}, bottomLeft);

        QCOMPARE(m_model.taps.size(), 2);
    }

    // The lock screen can go away in two ways: hidden but still in the window, or removed from the
    // scene while the object lives on. Both have to give the window back.
    void theLockScreenIsBlackFullScreenAndNamed_data()
    {
        QTest::addColumn<bool>("takenOut");
        QTest::newRow("hidden") << false;
        QTest::newRow("taken out of the window") << true;
    }
    void theLockScreenIsBlackFullScreenAndNamed()
    {
        QFETCH(bool, takenOut);
        QQuickWindow *window = showLockScreen();
        QVERIFY(window);
        QQuickItem *lock = item("lock");
        // Showing the lock screen is enough to make its window full screen; the test never asks
        // for it.
        QCOMPARE(window->visibility(), QWindow::FullScreen);
        QCOMPARE(evaluate(lock, QStringLiteral("Accessible.name")).toString(), QStringLiteral("Pantalla bloqueada"));
        const QImage image = grab(QStringLiteral("black"));
        // The host's background is #202020, so pure black can only come from the lock screen. The
        // second point is the last pixel of the window, which it covers because the inset is at
        // the left and top only.
        QCOMPARE(image.pixel(window->width() / 2, window->height() / 2), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(window->width() - 1, window->height() - 1), qRgb(0, 0, 0));

        if (takenOut)
            lock->setParentItem(nullptr);
        else
            lock->setVisible(false);

        // Read at once after either change: the window leaves full screen together with the lock
        // screen and not some time later.
        QCOMPARE(window->visibility(), QWindow::Windowed);
    }

    void theHelpOverTheLockScreenTakesTapsUntilDismissed()
    {
        // Set before the window is made, so the help is there from the first frame.
        m_model.setShowGestureTutorial(true);
        QQuickWindow *window = showLockScreen();
        QVERIFY(window);
        auto *tutorial = item("tutorial");
        QVERIFY(tutorial);
        QVERIFY(tutorial->isVisible());
        QCOMPARE(tutorial->property("headline").toString(), QStringLiteral("Grabando"));
        QVERIFY(!item("cancel")->isVisible());
        grab(QStringLiteral("with_help"));

        const QPoint bottomLeft(kMargin + 5, window->height() - 5);
        QTest::mouseClick(window, Qt::LeftButton, {}, bottomLeft);
        // The same spot that reaches the model when no help is shown must now be stopped by the
        // card above it.
        QVERIFY(m_model.taps.isEmpty());

        QQuickItem *understood = item("understood");
        // Clicks the middle of the button by its place in the scene, which is also its place in
        // the window, wherever the layout put it.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          understood->mapToScene(QPointF(understood->width() / 2, understood->height() / 2)).toPoint());
        // The card told the model once, and the model lowered its flag, which starts the fade
        // checked next.
        QCOMPARE(m_model.dismissCount, 1);

        // Still fading out, the card already lets the gesture through.
        QVERIFY(tutorial->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, bottomLeft);
        QCOMPARE(m_model.taps.size(), 1);

        // The spy is made during the fade, with the card still visible, so the next change of
        // visibility is its disappearance. Opacity 0 at that moment shows that the fade ran to its
        // end before the card was hidden.
        QSignalSpy hidden(tutorial, &QQuickItem::visibleChanged);
        QVERIFY(hidden.wait());
        QVERIFY(!tutorial->isVisible());
        QCOMPARE(tutorial->opacity(), 0.0);
    }

    // The recording text is shared by two of the uses. Only starting a recording has its own words
    // and a way to cancel, because only there has nothing begun yet.
    void theHelpsUsesShowTheirTexts_data()
    {
        QTest::addColumn<QByteArray>("use");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("intro");
        QTest::addColumn<bool>("cancellable");
        const QString recording = QStringLiteral(
            "La pantalla se verá apagada. Para volver a la app toca las 4 esquinas en este orden:");
        QTest::newRow("lock screen") << QByteArray("LockScreen") << QStringLiteral("Grabando") << recording << false;
        QTest::newRow("start recording")
            << QByteArray("StartRecording") << QStringLiteral("Iniciar grabación")
            << QStringLiteral("Al tocar Entendido empieza la grabación y la pantalla se verá apagada. Para volver a la "
                              "app toca las 4 esquinas en este orden:")
            << true;
        QTest::newRow("settings preview") << QByteArray("SettingsPreview") << QStringLiteral("Grabando") << recording
                                          << false;
    }
    void theHelpsUsesShowTheirTexts()
    {
        QFETCH(QByteArray, use);
        QFETCH(QString, headline);
        QFETCH(QString, intro);
        QFETCH(bool, cancellable);
        // The use is the bare name of an enum value, joined to the type name in the QML source; a
        // misspelt one wouldn't name a value of the card's enum.
        QQuickWindow *window = show("GestureTutorialView { objectName: \"card\"; anchors.fill: parent; use: "
                                    "GestureTutorialView." + use + " }");
        QVERIFY(window);
        QQuickItem *card = item("card");
        QVERIFY(card);
        grab(QStringLiteral("help_") + QString::fromLatin1(use));

        QCOMPARE(item("headline")->property("text").toString(), headline);
        QCOMPARE(item("intro")->property("text").toString(), intro);
        QCOMPARE(item("understood")->property("text").toString(), QStringLiteral("Entendido"));
        QQuickItem *cancel = item("cancel");
        QCOMPARE(cancel->isVisible(), cancellable);
        // The name is read even when the button is hidden: the item exists in all the uses, and
        // only its visibility changes.
        QCOMPARE(evaluate(cancel, QStringLiteral("Accessible.name")).toString(), QStringLiteral("Cancelar"));
        QCOMPARE(evaluate(card, QStringLiteral("Accessible.name")).toString(),
                 QStringLiteral("Para desbloquear toca las esquinas: abajo a la izquierda, arriba a la izquierda, "
                                "arriba a la derecha y abajo a la derecha."));

        // Collects each label with its height on screen, because the order a person reads is the
        // order of y, not the order in which the child items happen to be listed. Children that
        // aren't labels are passed over by name.
        QList<std::pair<double, QString>> rows;
        for (QQuickItem *row : item("cornerList")->childItems()) {
            for (QQuickItem *label : row->childItems()) {
                if (label->objectName() == QStringLiteral("cornerLabel"))
                    rows.append({label->mapToScene({}).y(), label->property("text").toString()});
            }
        }
        // Pairs compare by their first part, so this sorts from top to bottom.
        std::sort(rows.begin(), rows.end());
        QStringList labels;
        for (const auto &row : rows)
            labels << row.second;
        QCOMPARE(labels, (QStringList{QStringLiteral("Abajo a la izquierda"), QStringLiteral("Arriba a la izquierda"),
                                      QStringLiteral("Arriba a la derecha"), QStringLiteral("Abajo a la derecha")}));

        // Declared in QML, so both signals are watched by their text form.
        QSignalSpy dismissed(card, SIGNAL(dismiss()));
        QSignalSpy cancelled(card, SIGNAL(cancel()));
        const auto centre = [](QQuickItem *button) {
            return button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        };
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(item("understood")));
        // The card only reports the click; nothing in this host closes it. That is why the cancel
        // button can still be clicked in the same window just below.
        QCOMPARE(dismissed.size(), 1);
        if (cancellable) {
            QTest::mouseClick(window, Qt::LeftButton, {}, centre(cancel));
            QCOMPARE(cancelled.size(), 1);
        }
    }

    // No time is set here, so any change must come from the drawing's own animation inside the
    // card. The exact values belong to the timeline test, which sets the time by hand.
    void theDrawingRunsOnItsOwnWhileShown()
    {
        QVERIFY(show("GestureTutorialView { anchors.fill: parent }"));
        auto *diagram = item<PhoneGestureDiagram>("diagram");
        QVERIFY(diagram);
        QSignalSpy advanced(diagram, &PhoneGestureDiagram::timeChanged);
        QVERIFY(advanced.wait());
        QVERIFY(diagram->time() > 0);
    }

    // The rows follow from these spans: a tap lasts 0.35 s and a move 0.6 s, so taps begin at 0,
    // 0.95, 1.9 and 2.85. The last one ends at 3.2, a rest follows until 4.6, and the cycle starts
    // over. During a move the corner is the one being approached, and a corner counts as finished
    // once its tap has ended.
    void theDrawingFollowsItsTimeline_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("corner");
        QTest::addColumn<int>("finishedCorners");
        QTest::addColumn<QPointF>("finger");
        QTest::addColumn<double>("tapProgress");
        QTest::addColumn<int>("trailPoints");
        using Stage = PhoneGestureDiagram::Stage;
        // Corners of a 170 × 320 drawing: (26, 294), (26, 26), (144, 26), (144, 294).
        QTest::newRow("first tap") << 0.1 << int(Stage::tapping) << 1 << 0 << QPointF(26, 294) << 0.1 / 0.35 << 1;
        // The move runs from 0.35 to 0.95, so 0.65 is exactly half. The easing is symmetric and
        // the finger is halfway too: (294 + 26) / 2 = 160.
        QTest::newRow("halfway up, eased") << 0.65 << int(Stage::moving) << 2 << 1 << QPointF(26, 160) << 0.0 << 2;
        // A quarter of the move: (0.5 - 0.35) / 0.6 = 0.25. The easing t * t * (3 - 2t) gives
        // 0.0625 * 2.5 = 0.15625, so the finger has gone 41.875 of the 268 points and stands at
        // 252.125. Straight motion would already be at 227, which is how this row tells the two
        // apart.
        QTest::newRow("early in the move") << 0.5 << int(Stage::moving) << 2 << 1
                                           << QPointF(26, 294 - 268 * (0.25 * 0.25 * 2.5)) << 0.0 << 2;
        // The second tap began at 0.95, hence 0.05 of its 0.35 s.
        QTest::newRow("second tap") << 1.0 << int(Stage::tapping) << 2 << 1 << QPointF(26, 26) << 0.05 / 0.35 << 2;
        QTest::newRow("across the top") << 1.6 << int(Stage::moving) << 3 << 2 << QPointF(85, 26) << 0.0 << 3;
        // Begun at 2.85, so 0.15 s into the tap; three corners are finished, as the fourth only
        // counts when its tap ends.
        QTest::newRow("fourth tap") << 3.0 << int(Stage::tapping) << 4 << 3 << QPointF(144, 294) << 0.15 / 0.35 << 4;
        QTest::newRow("resting, all done") << 4.0 << int(Stage::resting) << 4 << 4 << QPointF(144, 294) << 0.0 << 4;
        // 4.7 is 0.1 s into the second cycle, so the values equal those of the first row: the
        // finished corners and the trail start again from nothing.
        QTest::newRow("next cycle, first tap") << 4.7 << int(Stage::tapping) << 1 << 0 << QPointF(26, 294)
                                               << 0.1 / 0.35 << 1;
    }
    void theDrawingFollowsItsTimeline()
    {
        QFETCH(double, time);
        QFETCH(int, stage);
        QFETCH(int, corner);
        QFETCH(int, finishedCorners);
        QFETCH(QPointF, finger);
        QFETCH(double, tapProgress);
        QFETCH(int, trailPoints);
        // The drawing has exactly the size the expected corners were worked out for; another size
        // would move them all.
        QVERIFY(show("PhoneGestureDiagram { objectName: \"diagram\"; width: 170; height: 320 }", 170, 320));
        QObject *diagram = item("diagram");
        QVERIFY(diagram);

        // The results are read right after this, without letting events run, so an animation can't
        // move the time in between.
        QVERIFY(diagram->setProperty("time", time));

        QCOMPARE(diagram->property("stage").toInt(), stage);
        QCOMPARE(diagram->property("corner").toInt(), corner);
        QCOMPARE(diagram->property("finishedCorners").toInt(), finishedCorners);
        const QPointF drawnFinger = diagram->property("fingerPosition").toPointF();
        // Compared with a fixed tolerance because the eased positions are sums of fractions, and
        // the message gives the position actually drawn.
        QVERIFY2(std::abs(drawnFinger.x() - finger.x()) < 1e-9 && std::abs(drawnFinger.y() - finger.y()) < 1e-9,
                 qPrintable(QStringLiteral("finger at %1, %2").arg(drawnFinger.x()).arg(drawnFinger.y())));
        // One is added on both sides because QCOMPARE judges doubles relative to their size, and
        // next to an expected 0 even a tiny rounding error would fail. The ring's opacity below is
        // treated the same way.
        QCOMPARE(diagram->property("tapProgress").toDouble() + 1, tapProgress + 1);
        const auto trail = diagram->property("trail").value<QList<QPointF>>();
        QCOMPARE(trail.size(), trailPoints);
        // The trail begins at the first corner and ends at the finger in all the rows; during the
        // first tap these are one and the same point.
        QCOMPARE(trail.first(), QPointF(26, 294));
        QCOMPARE(trail.last(), drawnFinger);
        const bool tapping = stage == int(PhoneGestureDiagram::Stage::tapping);
        // The finger shrinks and comes back within a tap: at half its progress the scale is 1 -
        // 0.25 = 0.75. The ring is then 30 + 20 = 50 wide with opacity 0.5. Outside a tap the
        // scale is 1 and the ring has neither size nor opacity.
        QCOMPARE(diagram->property("fingerScale").toDouble(),
                 tapping ? 1 - 0.25 * std::sin(std::numbers::pi * tapProgress) : 1.0);
        QCOMPARE(diagram->property("ringDiameter").toDouble(), tapping ? 30 + 40 * tapProgress : 0.0);
        QCOMPARE(diagram->property("ringOpacity").toDouble() + 1, (tapping ? 1 - tapProgress : 0.0) + 1);
    }

    // What a person sees at 4.0 s and 4.7 s: the drawn colours, not only the state behind them.
    void theDrawingPaintsTheRestAndTheNextCycle_data()
    {
        // red holds what is expected at the three corners away from the finger, and fingerCorner
        // is an index from 0, unlike the corner numbers in the timeline rows, which start at 1.
        QTest::addColumn<double>("time");
        QTest::addColumn<QList<bool>>("red");
        QTest::addColumn<int>("fingerCorner");
        QTest::newRow("4.0 s") << 4.0 << QList<bool>{true, true, true} << 3;
        // Just past the end of the first cycle: the finger is back at the first corner and the red
        // of the other three must be gone.
        QTest::newRow("4.7 s") << 4.7 << QList<bool>{false, false, false} << 0;
    }
    void theDrawingPaintsTheRestAndTheNextCycle()
    {
        QFETCH(double, time);
        QFETCH(QList<bool>, red);
        QFETCH(int, fingerCorner);
        // The black backing is neither red nor white by the two colour tests, so a match can only
        // come from the drawing.
        QVERIFY(show("Rectangle { anchors.fill: parent; color: \"black\"\n"
                     "PhoneGestureDiagram { objectName: \"diagram\"; width: 170; height: 320 } }",
                     170, 320));
        QObject *diagram = item("diagram");
        diagram->setProperty("time", time);
        const QImage image = grab(QStringLiteral("diagram_%1s").arg(time, 0, 'f', 1));
        // Asks the class for the corners of this size, so the sampled points follow the drawing if
        // its inset changes.
        const QList<QPointF> corners = PhoneGestureDiagram::cornerPoints(QSizeF(170, 320));

        // Corners 1–3 away from the finger at 4.0 s, corners 2–4 at 4.7 s; sampled up and left of
        // the number, off the trail.
        const int first = fingerCorner == 0 ? 1 : 0;
        // With the finger at index 3 this reads corners 0, 1 and 2; with the finger at index 0 it
        // starts one later and reads 1, 2 and 3. The finger's own corner is left out, as its dot
        // covers the colour.
        for (int index = 0; index < red.size(); ++index) {
            // For the corner at (26, 26) this is the pixel at (18, 18).
            const QPointF at = corners[first + index] + QPointF(-8, -8);
            QCOMPARE(isRed(image.pixel(at.toPoint())), red[index]);
        }
        // Beside the number, inside the finger's dot only where the finger is.
        for (int index = 0; index < corners.size(); ++index) {
            const QPointF at = corners[index] + QPointF(6, 3);
            // Checked at all four corners, so a dot left behind at an old place fails as surely as
            // a missing one.
            QCOMPARE(isWhite(image.pixel(at.toPoint())), index == fingerCorner);
        }
    }
};

// Supplies main() with the GUI application that windows need. The include below brings in the moc
// code for the two Q_OBJECT classes defined in this source file.
QTEST_MAIN(TestLockScreen)
#include "tst_lock_screen.moc"
