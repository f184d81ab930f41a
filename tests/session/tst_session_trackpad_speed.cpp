// The trackpad speed: what a session loads from the core, the slider and
// percent field with their debounced save, and the session's dialog that
// stores a new speed.
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "input/trackpad_speed.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
using std::chrono::milliseconds;

namespace {

// Exercises the speed at three depths: the input model reading it from a simulated core, the
// widget alone under a hand-driven clock, and the dialog inside a session window. SpeedWindow
// carries the dialog tests: open a peer, wait in connected(), open the dialog, then reach its
// controls by object name. The simulator is shared by the tests, and init() resets it, lists the
// peers and starts its journal before each one. Whether a speed was stored is told by counting
// journal entries for the test's own session.
const QString kSpeedPeer = QStringLiteral("350000001");
const QString kSpeedFailingPeer = QStringLiteral("350000002");

// A session window with an overlay for the dialogs and the toasts.
struct SpeedWindow
{
    // The overlay is registered with the engine before the session opens, so a toast raised while
    // opening already has a place to go. The session's dialog manager is pointed at it as soon as
    // the session exists.
    SpeedWindow(const QString &peer)
    {
        overlay.resize(1000, 800);
        shell::setRootOverlay(window.engine, &overlay);
        ffi = window.open(peer);
        ffi->dialogManager().setOverlayState(&overlay);
    }
    // Order matters here: dialogs are dismissed and the events this leaves behind are run while
    // the overlay and the session still exist. The root overlay is cleared last, because the
    // engine would otherwise keep a pointer to a member about to be destroyed.
    ~SpeedWindow()
    {
        ffi->dialogManager().dismissAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.barrier();
        shell::setRootOverlay(window.engine, nullptr);
    }
    // Waits up to 10 seconds for the peer info and returns false if it does not come, so callers
    // wrap it in QVERIFY. Dialogs left from connecting are dismissed after the barrier, before a
    // test opens its own.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        window.barrier();
        ffi->dialogManager().dismissAll();
        return true;
    }
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }
    QWidget *dialog() { return ffi->dialogManager().dialogWidget(input::trackpadSpeedDialogTag(ffi->sessionId)); }
    template<typename T>
    T *in(const QString &name)
    {
        QWidget *d = dialog();
        return d ? d->findChild<T *>(name) : nullptr;
    }
    QString toast() const
    {
        auto *label = overlay.findChild<QLabel *>(QStringLiteral("toast"));
        return label ? label->text() : QString();
    }
    bool toastIsRed() const
    {
        // Matches the exact text of the colour in the style sheet, so red written in another form,
        // such as a hex value, would not count.
        auto *label = overlay.findChild<QLabel *>(QStringLiteral("toast"));
        return label && label->styleSheet().contains(QLatin1String("color:rgba(255,0,0,1)"));
    }

    // Members are destroyed from the bottom up: the session reference goes first, then the
    // overlay, then the window with its engine.
    TestWindow window;
    QWidget overlay;
    std::shared_ptr<FFI> ffi;
};

} // namespace

class TstTrackpadSpeed : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    int setCalls(const QString &sessionId) { return m_sim.countOf(QStringLiteral("session_set_trackpad_speed"), sessionId); }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSpeedPeer}}, QJsonObject{{"id", kSpeedFailingPeer}, {"trackpad_speed_store_fails", true}},
                                          QJsonObject{{"id", "350000003"}}, QJsonObject{{"id", "350000004"}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // What the core has for the peer, outside 10..1000 or none, becomes 100.
    void loadedSpeed_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("speed");
        // A null value marks a peer with no stored speed; loadedSpeed() then leaves the key out
        // instead of sending null.
        QTest::newRow("none") << QJsonValue() << 100;
        QTest::newRow("5") << QJsonValue(5) << 100;
        QTest::newRow("9") << QJsonValue(9) << 100;
        QTest::newRow("10") << QJsonValue(10) << 10;
        QTest::newRow("250") << QJsonValue(250) << 250;
        QTest::newRow("1000") << QJsonValue(1000) << 1000;
        // Out of range is replaced, not clamped: 2000 gives 100 and not 1000, unlike Enter in the
        // widget.
        QTest::newRow("2000") << QJsonValue(2000) << 100;
    }
    void loadedSpeed()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, speed);
        QJsonObject peer{{"id", "350000010"}};
        if (!stored.isNull())
            peer.insert(QStringLiteral("trackpad_speed"), stored);
        QVERIFY(m_sim.setPeers(QJsonArray{peer}));
        TestWindow window;
        auto ffi = window.open(QStringLiteral("350000010"));
        auto model = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel);
        // Opening the session may already have loaded a speed, so an impossible value is put in
        // first. The comparison then passes only if the awaited update wrote the result.
        model->trackpadSpeed = -1;
        await(model->updateTrackpadSpeed());
        QCOMPARE(model->trackpadSpeed, speed);
        QCOMPARE(model->trackpadSpeedFactor, speed / 100.0);
    }

    // A control that saves by itself: Enter clamps what was typed, the save
    // comes a second after the last change, once, and a value equal to the
    // last one handed over starts no save.
    void widgetDebouncedSave()
    {
        engine::Engine engine;
        auto clock = std::make_shared<ManualSessionClock>();
        // The clock goes into the registry before the widget is built. Time then moves only
        // through advance(), so the delays below are exact and need no waiting.
        engine.registry().put<SessionClock>(clock);
        auto value = std::make_shared<shell::SimpleWrapper<int>>(shell::SimpleWrapper<int>{100});
        QList<int> saved;
        input::TrackpadSpeedWidget::Callbacks callbacks;
        callbacks.onDebouncer = [&saved](int v) { saved.append(v); };
        input::TrackpadSpeedWidget widget(engine, value, callbacks);
        QCOMPARE(widget.field()->text(), QStringLiteral("100"));

        widget.field()->selectAll();
        // Keys arrive one at a time, so the field reads "2", "20" and "200" on its way to "2000";
        // "2" is below the lower limit of 10.
        QTest::keyClicks(widget.field(), QStringLiteral("2000"));
        // "200" was in range and moved the slider; "2000" is not and changed nothing.
        QCOMPARE(widget.slider()->value(), 200);
        QCOMPARE(value->value, 200);
        QTest::keyClick(widget.field(), Qt::Key_Return);
        QCOMPARE(widget.field()->text(), QStringLiteral("1000"));
        QCOMPARE(widget.slider()->value(), 1000);
        QCOMPARE(value->value, 1000);
        clock->advance(milliseconds(999));
        QCOMPARE(saved, QList<int>());
        clock->advance(milliseconds(1));
        QCOMPARE(saved, QList<int>{1000});

        // A burst of slider moves, snapped to steps of 10.
        saved.clear();
        // Moves come 400 ms apart and each restarts the one-second delay, so 2000 ms pass in the
        // loop without a save. The last one, 251, snaps to 250.
        for (int v : {503, 620, 734, 1000, 251}) {
            widget.slider()->setValue(v);
            clock->advance(milliseconds(400));
        }
        QCOMPARE(widget.field()->text(), QStringLiteral("250"));
        QCOMPARE(value->value, 250);
        QCOMPARE(saved, QList<int>());
        // 400 ms have already passed since the last move, so 600 more complete the second.
        clock->advance(milliseconds(600));
        QCOMPARE(saved, QList<int>{250});
        // Moved away and back within the second: the last value handed over wins.
        widget.slider()->setValue(300);
        // 250 was the last saved value, yet it is saved again: the comparison is with the last
        // value handed over, which was 300.
        widget.slider()->setValue(250);
        clock->advance(milliseconds(2000));
        QCOMPARE(saved, (QList<int>{250, 250}));
        // The same value again saves nothing.
        widget.updateValue(250);
        clock->advance(milliseconds(2000));
        QCOMPARE(saved.size(), 2);
        // No timer is left waiting, so the missing save is not merely late.
        QCOMPARE(clock->pending(), 0);
    }

    // Out-of-range entries are refused with a red toast; the slider stays.
    void dialogRefusesBadEntries_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("5") << "5";
        QTest::newRow("1500") << "1500";
        QTest::newRow("letters") << "fast";
        QTest::newRow("empty") << "";
    }
    void dialogRefusesBadEntries()
    {
        QFETCH(QString, typed);
        SpeedWindow w(kSpeedPeer);
        QVERIFY(w.connected());
        input::trackpadSpeedDialog(w.ffi->sessionId, w.ffi);
        auto *field = w.in<QLineEdit>(QStringLiteral("trackpadSpeedField"));
        QVERIFY(field);
        field->selectAll();
        // The old text is deleted explicitly because the empty row types nothing, and without a
        // key press the selected text would stay.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, typed);
        auto *slider = w.in<QSlider>(QStringLiteral("trackpadSpeedSlider"));
        // Read after typing and before Enter: on the way to "1500" the field passes in-range
        // values such as "150", which can move the slider. What is checked below is that Enter
        // leaves it where it is.
        const int before = slider->value();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(w.toast(), QStringLiteral("Invalid format: 10-1000"));
        QVERIFY(w.toastIsRed());
        QCOMPARE(slider->value(), before);
        QCOMPARE(field->text(), typed);
        QVERIFY(w.dialog());
        w.window.barrier();
        QCOMPARE(setCalls(w.ffi->sessionId), 0);
    }

    void dialogStoresNewSpeed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("peer");
        // A peer of its own each: the core keeps what was stored.
        QTest::newRow("slider, OK button") << "slider" << "350000003";
        QTest::newRow("typed, Enter") << "typed" << "350000004";
    }
    void dialogStoresNewSpeed()
    {
        QFETCH(QString, how);
        QFETCH(QString, peer);
        SpeedWindow w(peer);
        QVERIFY(w.connected());
        // Starting from 100 makes 250 a real change; an unchanged speed would close the dialog
        // without a call.
        QCOMPARE(w.model().trackpadSpeed, 100);
        input::trackpadSpeedDialog(w.ffi->sessionId, w.ffi);
        if (how == QLatin1String("slider")) {
            w.in<QSlider>(QStringLiteral("trackpadSpeedSlider"))->setValue(250);
            QCOMPARE(w.in<QLineEdit>(QStringLiteral("trackpadSpeedField"))->text(), QStringLiteral("250"));
            w.in<QPushButton>(QStringLiteral("ok"))->click();
        } else {
            auto *field = w.in<QLineEdit>(QStringLiteral("trackpadSpeedField"));
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("250"));
            // Key_Enter is the keypad key; the main Return key is used by the test of refused
            // entries.
            QTest::keyClick(field, Qt::Key_Enter);
        }
        QTRY_VERIFY(!w.dialog());
        QCOMPARE(setCalls(w.ffi->sessionId), 1);
        const QJsonArray args = m_sim.entriesOf(QStringLiteral("session_set_trackpad_speed"), w.ffi->sessionId).first()[QStringLiteral("args")].toArray();
        QCOMPARE(args.last().toInt(), 250);
        // Read back from the core.
        QCOMPARE(w.model().trackpadSpeed, 250);
        QCOMPARE(w.model().trackpadSpeedFactor, 2.5);
        QCOMPARE(w.toast(), QString());
        // Opened again, it shows the stored speed.
        input::trackpadSpeedDialog(w.ffi->sessionId, w.ffi);
        QCOMPARE(w.in<QSlider>(QStringLiteral("trackpadSpeedSlider"))->value(), 250);
        QCOMPARE(w.in<QLineEdit>(QStringLiteral("trackpadSpeedField"))->text(), QStringLiteral("250"));
    }

    // OK without a change closes and stores nothing; Escape and Cancel close.
    void dialogCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK unchanged") << "ok";
        QTest::newRow("moved and back, OK") << "back";
        QTest::newRow("Cancel after a move") << "cancel";
        QTest::newRow("Escape after a move") << "escape";
    }
    void dialogCloses()
    {
        QFETCH(QString, how);
        SpeedWindow w(kSpeedPeer);
        QVERIFY(w.connected());
        input::trackpadSpeedDialog(w.ffi->sessionId, w.ffi);
        auto *slider = w.in<QSlider>(QStringLiteral("trackpadSpeedSlider"));
        QVERIFY(slider);
        // The "ok" row alone leaves the slider untouched. "back" goes to 400 and returns to 100,
        // so the dialog must compare values and not just remember that something moved.
        if (how != QLatin1String("ok"))
            slider->setValue(400);
        if (how == QLatin1String("back"))
            slider->setValue(100);
        if (how == QLatin1String("escape"))
            QTest::keyClick(w.in<QLineEdit>(QStringLiteral("trackpadSpeedField")), Qt::Key_Escape);
        else
            w.in<QPushButton>(how == QLatin1String("cancel") ? QStringLiteral("cancel") : QStringLiteral("ok"))->click();
        QTRY_VERIFY(!w.dialog());
        w.window.barrier();
        QCOMPARE(setCalls(w.ffi->sessionId), 0);
        QCOMPARE(w.model().trackpadSpeed, 100);
    }

    // A store that fails: both buttons wait while it runs, then "Failed" in
    // red, the dialog stays with its buttons back, and the speed is as it was.
    void dialogFailedStore()
    {
        SpeedWindow w(kSpeedFailingPeer);
        QVERIFY(w.connected());
        input::trackpadSpeedDialog(w.ffi->sessionId, w.ffi);
        w.in<QSlider>(QStringLiteral("trackpadSpeedSlider"))->setValue(600);
        auto *ok = w.in<QPushButton>(QStringLiteral("ok"));
        auto *cancel = w.in<QPushButton>(QStringLiteral("cancel"));
        ok->click();
        // Checked before the event loop runs again, so the buttons have to be disabled within the
        // click itself.
        QVERIFY(!ok->isEnabled());
        QVERIFY(!cancel->isEnabled());
        QTRY_COMPARE(w.toast(), QStringLiteral("Failed"));
        QVERIFY(w.toastIsRed());
        QVERIFY(ok->isEnabled());
        QVERIFY(cancel->isEnabled());
        QVERIFY(w.dialog());
        QCOMPARE(w.model().trackpadSpeed, 100);
        // A failing store is journalled too, and it is tried once.
        QCOMPARE(setCalls(w.ffi->sessionId), 1);
        // It can be closed now.
        cancel->click();
        QTRY_VERIFY(!w.dialog());
    }
};

TAVELIN_TEST(TstTrackpadSpeed)
#include "tst_session_trackpad_speed.moc"
