// The connection model's view of the peer over the simulated peers: the
// "peer_info" event and its checks, display lists, scales, resolutions,
// platform additions, display switches and the geometry told to the core.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "session/canvas_model.h"
#include "shell/shared_states.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// The one peer id of these tests: init() registers it with the simulation, connect() opens it, and
// touchMode() files options under it, so a changed id has to reach them together.
const QString kPeerInfoPeer = QStringLiteral("100000006");

// The y offset is fixed at 0, so displays lie side by side along x. Keys such as scaled_width or
// original_width are left out; a test that needs them adds them to the result.
QJsonObject displayObject(int x, int width, int height = 1080)
{
    return QJsonObject{{"x", x}, {"y", 0}, {"width", width}, {"height", height}};
}

// The events carry their display list as a JSON text inside the event, not as a nested array. The
// compact form matters: unpluggedDisplay() compares this text character by character with the one
// the model caches.
QString displaysText(const QJsonArray &displays)
{
    return QString::fromUtf8(QJsonDocument(displays).toJson(QJsonDocument::Compact));
}

// A whole "peer_info" as a two-display Windows peer sends it.
QJsonObject peerInfoEvent(const QString &currentDisplay)
{
    // The current display is a text too, such as "1". The second display starts at x = 1920, the
    // right edge of the first, and both match what init() gives the simulated peer.
    return QJsonObject{{"name", "peer_info"},
                       {"version", "1.4.0"},
                       {"username", "ann"},
                       {"hostname", "desk"},
                       {"platform", "Windows"},
                       {"current_display", currentDisplay},
                       {"displays", displaysText({displayObject(0, 1920), displayObject(1920, 1280, 720)})},
                       {"features", "{\"privacy_mode\":true}"}};
}

// Shows the session's dialogs on an overlay of the test's own.
struct DialogOverlay
{
    // Needs a window and a session that outlive it, since it keeps references into both; tests
    // declare it after them.
    DialogOverlay(TestWindow &window, FFI &ffi) : engine(window.engine), dialogs(ffi.dialogManager())
    {
        overlay.resize(900, 600);
        shell::setRootOverlay(engine, &overlay);
        dialogs.setOverlayState(&overlay);
    }
    // The body runs before the overlay member is destroyed, so the dialogs are gone and the
    // engine's root overlay is cleared while the widget still exists.
    ~DialogOverlay()
    {
        dialogs.dismissAll();
        shell::setRootOverlay(engine, nullptr);
    }
    engine::Engine &engine;
    shell::OverlayDialogManager &dialogs;
    QWidget overlay;
};

// Looks for part anywhere in a captured line, so a caller needs to know just the telling piece,
// such as the quoted name of a refused field or a source file's name.
bool anyLineHas(const LogCapture &log, const QString &part)
{
    for (const QString &line : log.lines()) {
        if (line.contains(part))
            return true;
    }
    return false;
}

} // namespace

// Tests of what an event does call connect() and inject the event through m_sim; tests of a rule
// alone work on the window's own session or on plain values, with no peer connected.
class TstSessionPeer : public QObject
{
    Q_OBJECT

private:
    // Shared by the whole class, so what one test sets in the simulation would reach the next
    // without the reset in init().
    SimControl m_sim;

    // Opens the peer and waits up to 10 seconds for its first peer info. Gives null when none
    // comes, so callers check the result before using it. It uses qWaitFor because the QTRY macros
    // leave with a plain return, which a function with a result cannot have.
    std::shared_ptr<FFI> connect(TestWindow &window)
    {
        shell::initSharedStates(window.engine.registry(), kPeerInfoPeer);
        auto ffi = window.open(kPeerInfoPeer);
        if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return nullptr;
        // Lets work set off by the first peer info finish, so that a test which empties the
        // journal next does not count those calls as its own.
        window.barrier();
        return ffi;
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row, so each row
    // starts from the same two displays: 1920x1080 at x = 0 and 1280x720 at x = 1920. Many tests
    // rely on index 1 being valid.
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPeerInfoPeer},
                                                      {"displays", QJsonArray{displayObject(0, 1920), displayObject(1920, 1280, 720)}}}}));
        // The journal records what the core is asked to do; entries(), entriesOf() and countOf()
        // read it. cleanup() turns it off again, even after a failed test.
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The first peer info fixes the primary display; later ones move only the current one.
    void primaryDisplayIsTheFirstCurrent()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        // connect() has already taken a first peer info, which fixed the primary display. Clearing
        // the model makes the next event count as the first one again.
        ffi->ffiModel->clear();
        QVERIFY(m_sim.inject(ffi->sessionId, peerInfoEvent(QStringLiteral("1"))));
        // The event arrives through the event loop, so this check waits. The ones after it compare
        // at once, as the same event has set those values.
        QTRY_COMPARE(ffi->ffiModel->pi.currentDisplay, 1);
        QCOMPARE(ffi->ffiModel->pi.primaryDisplay, 1);
        QCOMPARE(shell::CurrentDisplayState::find(window.engine.registry(), kPeerInfoPeer)->value(), 1);
        QCOMPARE(ffi->ffiModel->pi.displaysCount->value(), 2);
        QVERIFY(ffi->ffiModel->pi.features.privacyMode);
        // The model is not cleared this time, so the current display goes from 1 to 0 while the
        // primary one stays at 1.
        QVERIFY(m_sim.inject(ffi->sessionId, peerInfoEvent(QStringLiteral("0"))));
        QTRY_COMPARE(ffi->ffiModel->pi.currentDisplay, 0);
        QCOMPARE(ffi->ffiModel->pi.primaryDisplay, 1);
    }

    // A bad event changes nothing: not the peer, not the open dialogs.
    void invalidPeerInfoChangesNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        // A null value stands for a missing field: the test removes the key instead of storing
        // null.
        QTest::newRow("no platform") << QStringLiteral("platform") << QJsonValue();
        QTest::newRow("version not a text") << QStringLiteral("version") << QJsonValue(14);
        QTest::newRow("displays not JSON") << QStringLiteral("displays") << QJsonValue(QStringLiteral("[{"));
        // "[]" is valid JSON, so this row is refused for its type and not by the parser.
        QTest::newRow("features not an object") << QStringLiteral("features") << QJsonValue(QStringLiteral("[]"));
        // Geometry no peer can have: past the core's own limits.
        QTest::newRow("a display two billion pixels away")
            << QStringLiteral("displays") << QJsonValue(displaysText({displayObject(0, 1920), QJsonObject{{"x", 2e9}, {"y", 0}, {"width", 1}, {"height", 1}}}));
        // -3e9 does not even fit a 32-bit integer, while the 2e9 of the row before does; both are
        // far past the limit of a million.
        QTest::newRow("a display far above") << QStringLiteral("displays")
                                             << QJsonValue(displaysText({QJsonObject{{"x", 0}, {"y", -3e9}, {"width", 1920}, {"height", 1080}}}));
        QTest::newRow("a display 100000 pixels wide") << QStringLiteral("displays") << QJsonValue(displaysText({displayObject(0, 100000)}));
        QTest::newRow("a display of negative height") << QStringLiteral("displays") << QJsonValue(displaysText({displayObject(0, 1920, -1080)}));
    }
    void invalidPeerInfoChangesNothing()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        // Made before the window, so it captures from the start of the session and outlives it.
        LogCapture log;
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        // The cached text covers the whole stored peer state, so comparing it later also catches
        // changes in fields this test does not name.
        const QString before = ffi->ffiModel->cachedPeerData.toString();
        const QString hostname = ffi->ffiModel->pi.hostname;
        DialogOverlay shown(window, *ffi);
        // An open dialog stands by to show that a refused event closes nothing. Its result is
        // awaited at the end, once it has been dismissed.
        auto open = shown.dialogs.show([](const auto &) -> QWidget * { return new QLabel(QStringLiteral("open")); });
        const QStringList tags = shown.dialogs.tags();
        QCOMPARE(tags.size(), 1);

        // The event differs from the present state in both the host name and the current display
        // (1 instead of 0), so applying even a part of it would show in the checks below.
        QJsonObject event = peerInfoEvent(QStringLiteral("1"));
        event[QStringLiteral("hostname")] = QStringLiteral("changed");
        if (value.isUndefined() || value.isNull())
            event.remove(field);
        else
            event[field] = value;
        QVERIFY(m_sim.inject(ffi->sessionId, event));
        // The log line is the sign that the event has been handled. Without this wait the
        // "unchanged" checks could pass simply because the event had not arrived yet.
        QTRY_VERIFY(anyLineHas(log, QStringLiteral("\"") + field + QStringLiteral("\" was ignored")));
        QCOMPARE(ffi->ffiModel->pi.hostname, hostname);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 0);
        QCOMPARE(ffi->ffiModel->cachedPeerData.toString(), before);
        QCOMPARE(shown.dialogs.tags(), tags);
        // Dismissing comes before the await, as the dialog's result is not there until it closes.
        shown.dialogs.dismissAll();
        await(std::move(open));
    }

    void displayScale_data()
    {
        QTest::addColumn<QJsonValue>("scaledWidth");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("logged");
        // The scale is width over scaled width: 1920 / 960 = 2.0.
        QTest::newRow("half") << QJsonValue(960) << 2.0 << false;
        // 1920 / 3840 would be 0.5; a scale below 1 is raised to 1.0, and that is not logged as an
        // error.
        QTest::newRow("larger than the width") << QJsonValue(3840) << 1.0 << false;
        // Zero cannot be divided by, so the default of 1.0 is used and logged, whereas an absent
        // key gives the same default silently.
        QTest::newRow("zero") << QJsonValue(0) << 1.0 << true;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 1.0 << false;
    }
    void displayScale()
    {
        QFETCH(QJsonValue, scaledWidth);
        QFETCH(double, scale);
        QFETCH(bool, logged);
        LogCapture log;
        QJsonObject object = displayObject(0, 1920);
        if (!scaledWidth.isUndefined())
            object[QStringLiteral("scaled_width")] = scaledWidth;
        // fromEvent() gives no value for geometry outside the limits. Dereferencing it here relies
        // on displayObject() giving a valid 1920x1080.
        QCOMPARE(session::Display::fromEvent(object)->scale, scale);
        QCOMPARE(log.contains(QStringLiteral("Invalid scaled_width (0) or width (1920), using default scale 1.0")), logged);
        // The shorter text makes sure that rows without the expected message have no other
        // complaint about scaled_width either.
        QCOMPARE(log.contains(QStringLiteral("Invalid scaled_width")), logged);
    }

    // A display is read only within the core's own limits: its corner at
    // most a million pixels from the origin, its sides 1 to 8192 pixels.
    void displayGeometryLimits_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("read");
        // Lays the changes over a valid display, so a refused row can be put down to the changed
        // key alone.
        const auto display = [](QJsonObject changes) {
            QJsonObject object = displayObject(0, 1920);
            for (auto it = changes.begin(); it != changes.end(); ++it)
                object.insert(it.key(), it.value());
            return object;
        };
        // The limits are inclusive: exactly a million is read, and 1000001 in a later row is not.
        QTest::newRow("the largest offsets") << display({{"x", -1000000}, {"y", 1000000}}) << true;
        QTest::newRow("the largest side") << display({{"width", 8192}, {"height", 8192}}) << true;
        // Zero is accepted for the native size, though a zero width or height of the display
        // itself is refused.
        QTest::newRow("a virtual display's native size") << display({{"original_width", 0}, {"original_height", 0}}) << true;
        // Absent keys do not count as being out of range, unlike keys that are present with a bad
        // value.
        QTest::newRow("no geometry at all") << QJsonObject{} << true;
        QTest::newRow("x past the offsets") << display({{"x", 1000001}}) << false;
        QTest::newRow("y far below") << display({{"y", -2e9}}) << false;
        QTest::newRow("too wide") << display({{"width", 8193}}) << false;
        QTest::newRow("no height") << display({{"height", 0}}) << false;
        QTest::newRow("a native width past the largest") << display({{"original_width", 100000}}) << false;
        // A number given as a text is refused here, although the "switch_display" event sends its
        // geometry as texts.
        QTest::newRow("a width that is no number") << display({{"width", "1920"}}) << false;
    }
    void displayGeometryLimits()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, read);
        QCOMPARE(session::Display::fromEvent(object).has_value(), read);
    }

    void resolutions_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        // Three things are shown at once: the 1920 entry moves to the front as the list is sorted
        // from the widest down, the 1280 one follows, and the entry with width 0 is dropped.
        const QString list = QStringLiteral(R"([{"width":1280,"height":720},{"width":1920,"height":1080},{"width":0,"height":600}])");
        QTest::newRow("list") << QJsonValue(list) << QStringLiteral("Resolution(1920,1080) Resolution(1280,720)");
        QTest::newRow("inside an object") << QJsonValue(QStringLiteral(R"({"resolutions":)") + list + QLatin1Char('}'))
                                          << QStringLiteral("Resolution(1920,1080) Resolution(1280,720)");
        // With both widths at 800 the height decides, again from the largest down: 1200 before
        // 600.
        QTest::newRow("equal widths by height") << QJsonValue(QStringLiteral(R"([{"width":800,"height":600},{"width":800,"height":1200}])"))
                                                << QStringLiteral("Resolution(800,1200) Resolution(800,600)");
        QTest::newRow("absent keeps the list") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("Resolution(1,1)");
        // One entry of the wrong type refuses the whole text, unlike a zero-sized entry, which is
        // just left out.
        QTest::newRow("entry not an object") << QJsonValue(QStringLiteral("[1]")) << QStringLiteral("Resolution(1,1)");
    }
    void resolutions()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        LogCapture log;
        TestWindow window;
        FfiModel &model = *window.windowSession->ffiModel;
        // A 1x1 entry that no row sends: finding it afterwards means the old list was kept, and
        // its absence means it was replaced.
        model.pi.resolutions = {Resolution{1, 1}};
        model.handleResolutions(value);
        QStringList got;
        for (const Resolution &r : model.pi.resolutions)
            got.append(r.toString());
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
        // The rows that keep the old list are exactly those that must log a failure, and the
        // absent value is one of them.
        QCOMPARE(log.contains(QStringLiteral("Failed to parse resolutions:")), expected == QStringLiteral("Resolution(1,1)"));
    }

    // Unplugging the shown display falls back to the primary one, or 0.
    void unpluggedDisplay_data()
    {
        QTest::addColumn<int>("primary");
        QTest::addColumn<int>("fallback");
        QTest::newRow("primary") << 0 << 0;
        // The primary display is index 1, which the new one-entry list no longer has, so the
        // fallback is 0.
        QTest::newRow("primary gone too") << 1 << 0;
    }
    void unpluggedDisplay()
    {
        QFETCH(int, primary);
        QFETCH(int, fallback);
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        // Both are set directly, with no event, so the display shown is index 1 when a list
        // holding just index 0 arrives.
        ffi->ffiModel->pi.primaryDisplay = primary;
        ffi->ffiModel->pi.currentDisplay = 1;
        DialogOverlay shown(window, *ffi);
        // Passing true empties the journal, so the counts below cover just what this test sets
        // off.
        m_sim.entries(true);
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "sync_peer_info"}, {"displays", displaysText({displayObject(0, 1920)})}}));
        QTRY_COMPARE(ffi->ffiModel->pi.displays.size(), 1);
        window.barrier();
        const QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), 1);
        // The last argument is the list of displays to show, here the fallback alone.
        QCOMPARE(switches.first()[QStringLiteral("args")].toArray().last().toArray(), QJsonArray{fallback});
        // The cached peer data must follow the new list, since it is the state a moved tab takes
        // along.
        QCOMPARE(ffi->ffiModel->cachedPeerData.peerInfo.value(QLatin1String("displays")).toString(), displaysText({displayObject(0, 1920)}));
        // Dialog tags begin with the session's id, so those of different sessions stay apart.
        const QString prefix = ffi->sessionId + QLatin1Char('-');
        QCOMPARE(shown.dialogs.tags(), QStringList{prefix + QStringLiteral("custom-nook-nocancel-hasclose-info-Prompt-display_is_plugged_out_msg-")});

        // No display left: said so, and nothing switched.
        shown.dialogs.dismissAll();
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "sync_peer_info"}, {"displays", "[]"}}));
        QTRY_COMPARE(shown.dialogs.tags(), QStringList{prefix + QStringLiteral("nocancel-error-Prompt-No Displays-")});
        // The journal was not emptied in between, so a count still at 1 means the empty list
        // caused no further switch.
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId).size(), 1);
    }

    // Each peer info has the core reload the recent peers (the session is
    // one of them now), not waited for.
    void peerInfoReloadsTheRecentPeers()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        // Waits for the core before counting, and reads the journal without emptying it, so
        // QTRY_COMPARE can call this again and again and still see the earlier entries.
        auto reloads = [this, &window] {
            window.barrier();
            int n = 0;
            for (const auto &entry : m_sim.entries())
                n += entry[QStringLiteral("op")].toString() == QLatin1String("main_load_recent_peers") ? 1 : 0;
            return n;
        };
        m_sim.entries(true);
        QVERIFY(m_sim.inject(ffi->sessionId, peerInfoEvent(QStringLiteral("0"))));
        QTRY_COMPARE(reloads(), 1);
        // A bad peer info is ignored before anything is asked.
        m_sim.entries(true);
        // The event is complete except for the platform, which is enough to have it refused as a
        // whole.
        QJsonObject bad = peerInfoEvent(QStringLiteral("0"));
        bad.remove(QStringLiteral("platform"));
        QVERIFY(m_sim.inject(ffi->sessionId, bad));
        QCOMPARE(reloads(), 0);
    }

    // A changed display list makes the canvas check its scroll style again
    // 300 ms later: scrolled views of the original or a custom scale start
    // from the top-left corner again.
    void syncPeerInfoRechecksTheScrollStyle_data()
    {
        QTest::addColumn<QString>("viewStyle");
        QTest::addColumn<bool>("reset");
        QTest::newRow("original") << QStringLiteral("original") << true;
        QTest::newRow("custom") << QStringLiteral("custom") << true;
        QTest::newRow("adaptive") << QStringLiteral("adaptive") << false;
    }
    void syncPeerInfoRechecksTheScrollStyle()
    {
        QFETCH(QString, viewStyle);
        QFETCH(bool, reset);
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        await(window.core().sessionSetViewStyle(ffi->sessionId, viewStyle));
        // The view style is kept by the core for the peer and would reach the next row. The guard
        // clears it even when a check fails and leaves early, and it runs before the window and
        // session are destroyed.
        const auto restore = qScopeGuard([&] { await(window.core().sessionSetViewStyle(ffi->sessionId, QString())); });
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.scrollStyle = ScrollStyle::scrollbar;
        // Two different values away from zero, so a reset of either axis can be seen.
        canvas.setScrollPercent(0.5, 0.25);
        // The same shown display: the view's rectangle stays, only the check runs.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "sync_peer_info"}, {"displays", displaysText({displayObject(0, 1920)})}}));
        QTRY_COMPARE(ffi->ffiModel->pi.displays.size(), 1);
        // The list has to be handled before the clock moves; otherwise the 300 ms would start
        // after the advance and the check would not be due.
        window.barrier();
        window.clock->advance(std::chrono::milliseconds(300));
        // The manual clock makes the delay pass at once, and what then goes through Qt's event
        // loop is run here.
        QCoreApplication::processEvents();
        QCOMPARE(canvas.scrollX, reset ? 0.0 : 0.5);
        QCOMPARE(canvas.scrollY, reset ? 0.0 : 0.25);
        // Scroll-auto has no scroll to check.
        canvas.scrollStyle = ScrollStyle::scrollauto;
        // Set again because the first half has put the scroll back to 0 in the original and custom
        // rows.
        canvas.setScrollPercent(0.5, 0.25);
        // Back to two displays: the size going from 1 to 2 gives the test something to wait for.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "sync_peer_info"}, {"displays", displaysText({displayObject(0, 1920), displayObject(1920, 1280, 720)})}}));
        QTRY_COMPARE(ffi->ffiModel->pi.displays.size(), 2);
        window.barrier();
        window.clock->advance(std::chrono::milliseconds(300));
        QCoreApplication::processEvents();
        QCOMPARE(canvas.scrollX, 0.5);
    }

    // The state a moved tab takes along: seven keys in a fixed order; a text
    // of another shape is refused whole.
    void cachedPeerDataText()
    {
        LogCapture log;
        CachedPeerData data;
        data.peerInfo = QJsonObject{{"platform", "Linux"}};
        data.permissions->insert(QStringLiteral("keyboard"), false);
        data.secure = true;
        data.streamType = QStringLiteral("tcp");
        const QString text = data.toString();
        // Keys that were never set are written out too, as {} or false, so the text has the same
        // shape whatever the data holds.
        QCOMPARE(text, QStringLiteral(R"({"updatePrivacyMode":{},"peerInfo":{"platform":"Linux"},"lastCursorId":{},)"
                                      R"("permissions":{"keyboard":false},"secure":true,"direct":false,"streamType":"tcp"})"));
        const std::optional<CachedPeerData> back = CachedPeerData::fromString(text);
        QVERIFY(back);
        QCOMPARE(back->toString(), text);
        QVERIFY(!anyLineHas(log, QStringLiteral("Failed to parse")));

        QString quoted = text;
        // The text stays valid JSON, and just one value turns from a boolean into a text. That
        // alone must refuse all seven keys instead of falling back to a default for one.
        quoted.replace(QStringLiteral("\"secure\":true"), QStringLiteral("\"secure\":\"true\""));
        QVERIFY(!CachedPeerData::fromString(quoted));
        QVERIFY(anyLineHas(log, QStringLiteral("Failed to parse CachedPeerData: ")));
    }

    void platformAdditionsEmptyTextKeepsOtherKeys()
    {
        TestWindow window;
        FfiModel &model = *window.windowSession->ffiModel;
        model.pi.platformAdditions = QJsonObject{{"is_wayland", true}, {"quillon_virtual_displays", QJsonArray{2}}, {"amyuni_virtual_displays", 1}};
        // The event's additions are an empty text: the two virtual display keys go, while
        // is_wayland, which was there before, stays.
        await(model.handlePlatformAdditions(QJsonObject{{"platform_additions", ""}}));
        QCOMPARE(model.pi.platformAdditions, (QJsonObject{{"is_wayland", true}}));
        QVERIFY(model.pi.isWayland());
        // The cached peer info is rewritten as well, from the merged result and not from the empty
        // text that came in.
        QCOMPARE(model.cachedPeerData.peerInfo.value(QLatin1String("platform_additions")).toString(), QStringLiteral("{\"is_wayland\":true}"));
        // A Linux peer counts as installed without being told.
        model.pi.platform = QStringLiteral("Linux");
        // The additions hold no sign of an installation at this point, so the answer changes with
        // the platform alone.
        QVERIFY(model.pi.isInstalled());
        model.pi.platform = QStringLiteral("Windows");
        QVERIFY(!model.pi.isInstalled());
    }

    // The peer's virtual displays come back as platform additions.
    void virtualDisplays()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const auto added = [&ffi] { return ffi->ffiModel->pi.QuillonVirtualDisplays(); };
        await(window.core().sessionToggleVirtualDisplay(ffi->sessionId, 2, true));
        // Waiting for the peer's answer before the next toggle keeps the expected lists definite:
        // first {2}, then {2, 3}.
        QTRY_COMPARE(added(), QList<int>{2});
        await(window.core().sessionToggleVirtualDisplay(ffi->sessionId, 3, true));
        QTRY_COMPARE(added(), (QList<int>{2, 3}));
        await(window.core().sessionToggleVirtualDisplay(ffi->sessionId, 2, false));
        await(window.core().sessionToggleVirtualDisplay(ffi->sessionId, 3, false));
        // When the last virtual display goes, the key itself disappears; it is not left behind
        // with an empty list.
        QTRY_VERIFY(!ffi->ffiModel->pi.platformAdditions.contains(QLatin1String("quillon_virtual_displays")));
    }

    // Touch mode: always for an Android peer; else the local choice, and
    // without one the session's.
    void touchMode_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("touch");
        QTest::newRow("none") << QStringLiteral("Windows") << QString() << QString() << false;
        QTest::newRow("local Y") << QStringLiteral("Windows") << QStringLiteral("Y") << QString() << true;
        // Both choices are set and disagree, which shows that the local one wins even when it says
        // no.
        QTest::newRow("local N over the session's") << QStringLiteral("Windows") << QStringLiteral("N") << QStringLiteral("Y") << false;
        QTest::newRow("the session's") << QStringLiteral("Windows") << QString() << QStringLiteral("Y") << true;
        // The local choice says N, so the result can only come from the platform.
        QTest::newRow("Android") << QStringLiteral("Android") << QStringLiteral("N") << QString() << true;
    }
    void touchMode()
    {
        QFETCH(QString, platform);
        QFETCH(QString, local);
        QFETCH(QString, session);
        QFETCH(bool, touch);
        TestWindow window;
        const QString key = QStringLiteral("touch-mode");
        // Both options are in place before the session opens, so the first peer info already finds
        // them.
        await(window.core().mainSetLocalOption(key, local));
        await(window.core().mainSetPeerOption(kPeerInfoPeer, key, session));
        // The core keeps these options beyond this window, so they are cleared on every way out,
        // including a failed check.
        const auto unset = qScopeGuard([&] {
            await(window.core().mainSetLocalOption(key, QString()));
            await(window.core().mainSetPeerOption(kPeerInfoPeer, key, QString()));
        });
        auto ffi = connect(window);
        QVERIFY(ffi);
        // Starts from the opposite of the expected value, so the last check passes only if the
        // injected peer info has set the mode.
        ffi->ffiModel->touchMode = !touch;
        QJsonObject event = peerInfoEvent(QStringLiteral("0"));
        event[QStringLiteral("platform")] = platform;
        QVERIFY(m_sim.inject(ffi->sessionId, event));
        QTRY_COMPARE(ffi->ffiModel->pi.platform, platform);
        window.barrier();
        QTRY_COMPARE(ffi->ffiModel->touchMode, touch);
    }

    // Display equality and the native-resolution check.
    void displayRules()
    {
        session::Display a;
        a.width = 1920;
        session::Display b = a;
        b.originalWidth = 3840;
        b.scale = 2.0;
        // The native width and the scale differ here (3840 and 2.0 in b), yet the displays are
        // equal: those two do not take part in the comparison, while the embedded cursor does.
        QVERIFY(a == b);
        b.cursorEmbedded = true;
        QVERIFY(!(a == b));
        session::Display scaled;
        scaled.width = 1921;
        scaled.height = 1081;
        scaled.originalWidth = 1280;
        scaled.originalHeight = 720;
        scaled.scale = 1.5005;
        // 1280 * 1.5005 = 1920.64 and 720 * 1.5005 = 1080.36 round to 1921 and 1080.
        QVERIFY(!scaled.isOriginalResolution());
        // Now both sides match the rounded native size, 1921 and 1080; one pixel more in height
        // was enough to fail.
        scaled.height = 1080;
        QVERIFY(scaled.isOriginalResolution());
        PeerInfo pi;
        pi.displays = {a, scaled};
        // With -1, no single display is current: tryGetDisplay() falls back to the first of the
        // list, while the stricter getter gives nothing.
        pi.currentDisplay = -1;
        QCOMPARE(pi.tryGetDisplay()->width, 1920);
        QVERIFY(!pi.tryGetDisplayIfNotAllDisplay());
    }

    void displaysRectScaling_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("shownWidth");
        QTest::newRow("Windows") << QStringLiteral("Windows") << 1920;
        // 1920 / 2.0 = 960. displaysRect() applies the scale for Linux but not for Windows, while
        // globalDisplaysRect() applies it for both.
        QTest::newRow("Linux") << QStringLiteral("Linux") << 960;
    }
    void displaysRectScaling()
    {
        QFETCH(QString, platform);
        QFETCH(int, shownWidth);
        TestWindow window;
        FfiModel &model = *window.windowSession->ffiModel;
        session::Display d;
        d.width = 1920;
        d.height = 1080;
        d.scale = 2.0;
        model.pi.platform = platform;
        model.pi.displays = {d};
        QCOMPARE(model.globalDisplaysRect()->width(), 960);
        QCOMPARE(model.displaysRect()->width(), shownWidth);
        // An index past the one-entry list gives no rectangle at all, not that of another display.
        model.pi.currentDisplay = 3;
        QVERIFY(!model.displaysRect());
    }

    void zeroAreaRectIsNotSent()
    {
        LogCapture log;
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        window.barrier();
        // Opening the session may have sent a size of its own, so the journal is emptied before
        // the part that is counted.
        m_sim.entries(true);
        // Just the width is zeroed; the height stays 1080, which is why the log below reads
        // (0,1080).
        ffi->ffiModel->pi.displays[0].width = 0;
        ffi->ffiModel->updateCurDisplay(ffi->sessionId);
        QVERIFY(log.contains(QStringLiteral("invalid display size (0,1080) at ")));
        // The message names the source file of the call, so this check depends on the name of the
        // file holding this test.
        QVERIFY(anyLineHas(log, QStringLiteral("tst_session_peer.cpp")));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_set_size"), ffi->sessionId), 0);
    }

    void switchDisplayOutsideTheListChangesNothing_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("past the end") << QStringLiteral("7");
        QTest::newRow("negative") << QStringLiteral("-1");
    }
    void switchDisplayOutsideTheListChangesNothing()
    {
        QFETCH(QString, display);
        LogCapture log;
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const QList<session::Display> displays = ffi->ffiModel->pi.displays;
        QCOMPARE(displays.size(), 2);
        // This event sends its numbers and its flag as texts, unlike the entries of a display
        // list.
        const QJsonObject event{{"name", "switch_display"}, {"display", display}, {"x", "0"}, {"y", "0"},
                                {"width", "800"}, {"height", "600"}, {"cursor_embedded", "0"}};
        QVERIFY(m_sim.inject(ffi->sessionId, event));
        // Waiting for the log line proves the event was handled before the display list is
        // compared.
        QTRY_VERIFY(log.contains(QStringLiteral("switch_display for display ") + display));
        QCOMPARE(ffi->ffiModel->pi.displays, displays);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 0);

        // A display of the list is taken, with its scale.
        QJsonObject second = event;
        // The same event with a valid index: display 1 goes from 1280 to 800 wide, so it was the
        // index alone that had the first one refused.
        second[QStringLiteral("display")] = QStringLiteral("1");
        QVERIFY(m_sim.inject(ffi->sessionId, second));
        QTRY_COMPARE(ffi->ffiModel->pi.displays[1].width, 800);
    }

    // A display switched to with geometry no display can have changes nothing.
    void switchDisplayOfImpossibleGeometryChangesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("two billion pixels right") << QStringLiteral("x") << QStringLiteral("2000000000");
        // One pixel past the limit of a million, so this row tests the edge itself.
        QTest::newRow("far above") << QStringLiteral("y") << QStringLiteral("-1000001");
        QTest::newRow("100000 pixels wide") << QStringLiteral("width") << QStringLiteral("100000");
        QTest::newRow("no height") << QStringLiteral("height") << QStringLiteral("0");
    }
    void switchDisplayOfImpossibleGeometryChangesNothing()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        LogCapture log;
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const QList<session::Display> displays = ffi->ffiModel->pi.displays;
        // Valid as it stands, and for a display that exists, so the one value replaced below is
        // the sole reason for a refusal.
        QJsonObject event{{"name", "switch_display"}, {"display", "1"}, {"x", "0"}, {"y", "0"},
                          {"width", "800"}, {"height", "600"}, {"cursor_embedded", "0"}};
        event[key] = value;
        QVERIFY(m_sim.inject(ffi->sessionId, event));
        QTRY_VERIFY(log.contains(QStringLiteral("switch_display of a display of impossible geometry was ignored")));
        QCOMPARE(ffi->ffiModel->pi.displays, displays);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 0);
    }

    // After a reconnection the display the user chose comes back once, by
    // the first frame; the timer then finds nothing to do.
    void pendingMonitorRestore_data()
    {
        QTest::addColumn<QString>("useAllMyDisplays");
        QTest::newRow("restored") << QString();
        QTest::newRow("all my displays") << QStringLiteral("Y");
    }
    void pendingMonitorRestore()
    {
        QFETCH(QString, useAllMyDisplays);
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        if (!useAllMyDisplays.isEmpty())
            await(window.core().sessionSetUseAllMyDisplaysForTheRemoteSession(ffi->sessionId, useAllMyDisplays));
        // Stands for the user's earlier choice. The peer info below reports display 0, and the
        // difference is what there is to restore.
        ffi->ffiModel->selectedMonitor = 1;
        m_sim.entries(true);
        QVERIFY(m_sim.inject(ffi->sessionId, peerInfoEvent(QStringLiteral("0"))));
        window.barrier();
        QTRY_COMPARE(ffi->ffiModel->pi.currentDisplay, 0);
        const bool restored = useAllMyDisplays.isEmpty();
        // With all displays in use there is no single one to go back to, so nothing is left
        // pending.
        QCOMPARE(ffi->ffiModel->pendingMonitorRestore.has_value(), restored);
        // Steps two frames: the first one triggers the restore and clears the pending value.
        QVERIFY(m_sim.step(ffi->sessionId, 2) > 0);
        window.barrier();
        QTRY_VERIFY(!ffi->ffiModel->pendingMonitorRestore);
        // Moves past the fallback timer. The count of switches below stays at 1 because the timer
        // finds the restore already done.
        window.clock->advance(std::chrono::milliseconds(1600));
        window.barrier();
        const QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), restored ? 1 : 0);
        if (restored) {
            QCOMPARE(switches.first()[QStringLiteral("args")].toArray(), (QJsonArray{true, ffi->sessionId, QJsonArray{1}}));
            QCOMPARE(ffi->ffiModel->pi.currentDisplay, 1);
        }
        // Kept for the peer: the next case starts without it.
        await(window.core().sessionSetUseAllMyDisplaysForTheRemoteSession(ffi->sessionId, QString()));
    }

    // A forced-relay reconnect: the core is asked, the restore and the grants
    // are dropped, and only the loading dialog is left; its Cancel closes.
    void reconnectWithForcedRelay()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        int closed = 0;
        // The second service is the one that closes the session's page; here it just counts its
        // calls.
        shell::setMsgBoxServices(window.engine, shell::MsgBoxServices{{}, [&closed] { ++closed; }, {}, {}});
        FfiModel &model = *ffi->ffiModel;
        // Makes sure there are grants to lose, or the check for none after the reconnect would
        // prove nothing.
        QVERIFY(!model.permissions().isEmpty());
        model.pendingMonitorRestore = 1;
        QWidget overlay;
        overlay.resize(900, 600);
        shell::setRootOverlay(window.engine, &overlay);
        shell::OverlayDialogManager &dialogs = ffi->dialogManager();
        dialogs.setOverlayState(&overlay);
        // A dialog from before the reconnect: with it open, a count of one afterwards shows that
        // it was replaced, not joined, by the loading dialog.
        auto earlier = dialogs.show([](const auto &) -> QWidget * { return new QLabel(QStringLiteral("earlier")); });
        m_sim.entries(true);
        model.reconnect(dialogs, ffi->sessionId, true);
        QVERIFY(!model.pendingMonitorRestore);
        QVERIFY(model.permissions().isEmpty());
        QCOMPARE(dialogs.tags().size(), 1);
        QWidget *loading = dialogs.dialogWidget(dialogs.tags().first());
        QVERIFY(loading);
        QTest::mouseClick(loading->findChild<QPushButton *>(QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(closed, 1);
        // Returns because the reconnect dismissed this dialog; had it been left open, the wait
        // would not end.
        await(std::move(earlier));
        window.barrier();
        const QJsonArray reconnects = m_sim.entriesOf(QStringLiteral("session_reconnect"), ffi->sessionId);
        QCOMPARE(reconnects.size(), 1);
        QCOMPARE(reconnects.first()[QStringLiteral("args")].toArray(), (QJsonArray{ffi->sessionId, true}));
        QTRY_VERIFY(model.pi.isSet->value());
        // The overlay is declared after the window and so is destroyed first. The dialogs are
        // dismissed and the engine's root overlay is cleared while it still exists.
        dialogs.dismissAll();
        shell::setRootOverlay(window.engine, nullptr);
    }
};

TAVELIN_TEST(TstSessionPeer)

#include "tst_session_peer.moc"
