// The stand-in core's simulated peers through the real binding: connecting,
// the session events, frames of the synthetic desktop, input, cursors,
// drops and reconnects, windows sharing a connection, and the test control.
#include "core_fixture.h"
#include "test_main.h"

#include "bridge/core_call_error.h"

#include <quillon/conn_type.h>
#include <quillon/simulator.h>

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QJsonArray>
#include <QRect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstring>
#include <memory>

using namespace quillon;
using namespace tavelin::test;

namespace {

constexpr uint64_t kAllDisplays = ~uint64_t(0); // -1 as an unsigned 64-bit display

QString newSessionId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Text that is no JSON object gives an empty object, not an error, so lookups in it yield empty
// strings. nameOf() relies on that for raw event text.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A short name of a stream item, enough to compare orders.
QString nameOf(const EventToUI &item)
{
    // Event text comes in two forms, the bare word "close" and JSON objects with a "name". Some
    // names get a detail added, so that a test can compare a whole sequence as a list of strings.
    if (const auto *event = std::get_if<EventToUI_Event>(&item)) {
        if (event->field0 == QLatin1String("close"))
            return QStringLiteral("close");
        const QJsonObject e = parse(event->field0);
        const QString name = e[QStringLiteral("name")].toString();
        if (name == QLatin1String("msgbox")) {
            const QString type = e[QStringLiteral("type")].toString();
            // Only an error box carries its text: type "error" with "Connection lost" becomes
            // "msgbox:error:Connection lost", while a password prompt is just
            // "msgbox:input-password". Expected lists must follow the same form.
            return QStringLiteral("msgbox:") + type + (type == QLatin1String("error") ? QLatin1Char(':') + e[QStringLiteral("text")].toString() : QString());
        }
        // The events carry numbers as strings, so toString() works on the display; a JSON number
        // would give an empty string here.
        if (name == QLatin1String("switch_display"))
            return QStringLiteral("switch_display:") + e[QStringLiteral("display")].toString();
        if (name == QLatin1String("cursor_id"))
            return QStringLiteral("cursor_id:") + e[QStringLiteral("id")].toString();
        // An event without a name is shown by its raw text, which is how injectedItems()
        // recognizes "[1,2]".
        return name.isEmpty() ? event->field0 : name;
    }
    if (const auto *frame = std::get_if<EventToUI_Rgba>(&item))
        return QStringLiteral("frame:%1").arg(frame->field0);
    if (const auto *cursor = std::get_if<EventToUI_Cursor>(&item))
        return QStringLiteral("cursor:") + cursor->id;
    return QStringLiteral("texture");
}

// One window: an engine with its binding, and the items of its session stream.
struct Window
{
    // Holds an engine, a session id and the items that the session's stream delivered, in order.
    // Nothing is read from the stream until listen() is called; after that, items arrive while the
    // test waits or processes events.
    explicit Window(QLibrary &core)
        : bound(QuillonWire::lookupIn(core))
        , getRgba(reinterpret_cast<session_get_rgba_fn>(core.resolve("session_get_rgba")))
    {
    }

    QuillonImpl &api() { return bound.binding; }

    void listen(Stream<EventToUI> stream)
    {
        // The callbacks keep a pointer to this window, so it must not be moved or copied once it
        // listens. An error and a normal end both set ended.
        subscription = stream.listen(
            [this](EventToUI item) {
                // Looked at before the move, since the item must not be inspected afterwards;
                // takeFrame() gets the display from the stored copy.
                const bool frame = std::holds_alternative<EventToUI_Rgba>(item);
                items.append(std::move(item));
                if (frame && releaseFrames)
                    takeFrame(std::get<EventToUI_Rgba>(items.last()).field0);
            },
            [this](std::exception_ptr) { ended = true; }, [this] { ended = true; });
    }

    // What the app does with a frame: read its size and bytes, then release it.
    void takeFrame(int64_t display)
    {
        // Size and bytes are valid only until the release, so they are read first. Touching the
        // first and the last byte means a buffer shorter than its announced size would show up in
        // a memory checker. The release is what allows the display's next frame.
        const uint64_t size = api().sessionGetRgbaSize(sessionId, display);
        if (size) {
            const uint8_t *bytes = rgba(static_cast<int>(display));
            if (bytes)
                lastPixelSum += bytes[0] + bytes[size - 1];
        }
        api().sessionNextRgba(sessionId, display);
        ++framesTaken;
    }

    // Calls the library's exported function directly, not through the binding. The pointer leads
    // into the core's own buffer and is null when the display has no frame waiting, so callers
    // copy what they need beyond the release.
    const uint8_t *rgba(int display) { return getRgba(sessionId.toUtf8().constData(), display); }

    // Without the figures every connected session gets each second: the
    // sequences checked here must not depend on how long a test runs.
    QStringList names() const
    {
        QStringList out;
        for (const auto &item : items) {
            const QString name = nameOf(item);
            if (name != QLatin1String("update_quality_status"))
                out << name;
        }
        return out;
    }
    QString lastName() const
    {
        const QStringList all = names();
        return all.isEmpty() ? QString() : all.last();
    }
    // Goes through names(), so it gives 0 for "update_quality_status" whatever arrived; event() is
    // the way to look for that one.
    int count(const QString &name) const { return static_cast<int>(names().count(name)); }
    // The last event of that name, as an object.
    QJsonObject event(const QString &name) const
    {
        // Searches from the newest item back and looks at the raw items, quality figures included.
        // An empty object means none arrived, which lets tests wait with isEmpty().
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            if (const auto *e = std::get_if<EventToUI_Event>(&*it)) {
                const QJsonObject o = parse(e->field0);
                if (o[QStringLiteral("name")].toString() == name)
                    return o;
            }
        }
        return {};
    }

    BoundEngine bound;
    session_get_rgba_fn getRgba;
    // A fresh id for each window; streamReattachedAfterItsPortClosed() replaces it to take over
    // the session of a window that is gone.
    QString sessionId = newSessionId();
    QList<EventToUI> items;
    // Declared after bound and items and therefore destroyed before them, so the stream's
    // callbacks go first.
    StreamSubscription subscription;
    bool ended = false;
    // While false, a frame stays in flight until the test calls sessionNextRgba() itself, and
    // further steps give no frame for that display. True makes the window behave as a running app
    // does.
    bool releaseFrames = false;
    int framesTaken = 0;
    uint64_t lastPixelSum = 0;
};

// Rows follow each other without padding, four bytes per pixel in the order red, green, blue,
// alpha. For (812, 433) in a frame 1920 wide the offset is (433 * 1920 + 812) * 4 = 3,328,688.
uint32_t pixelAt(const uint8_t *frame, int width, int x, int y)
{
    const uint8_t *p = frame + (static_cast<std::size_t>(y) * width + x) * 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// In the byte order of pixelAt(): red 0xE5, green 0x39, blue 0x35, fully opaque. Clicks of the
// left button leave this colour at their position.
constexpr uint32_t kLeftClickColour = 0xE53935FF;

} // namespace

// The tests drive two sides at once: the binding, as a window of the app does, and the control
// function, which describes peers, steps frames and reports the core's state. Results come through
// a Window's item list, so a test waits for an item and then reads what the core keeps.
class TstSimulatedPeers : public QObject
{
    Q_OBJECT

private:
    QLibrary m_core{libraryPath("quillon")};
    quillon_sim_control_fn m_control = nullptr;
    quillon_sim_free_fn m_free = nullptr;

    QJsonObject control(const QJsonObject &request)
    {
        // The core allocates the answer and takes it back through m_free; it is parsed in between,
        // so out does not point into freed memory.
        char *answer = m_control(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        m_free(answer);
        return out;
    }

    // Test peers answer at once and draw frames only when stepped.
    void setPeers(const QJsonArray &peers)
    {
        QJsonArray described;
        for (const auto &p : peers) {
            QJsonObject peer = p.toObject();
            for (const char *key : {"latency_ms", "fps"}) {
                // Defaults fill in just what a description leaves out, so a test that is about
                // latency or a running frame rate can still set its own.
                if (!peer.contains(QLatin1String(key)))
                    peer[QLatin1String(key)] = 0;
            }
            described.append(peer);
        }
        const QJsonObject answer = control({{"op", "set_peers"}, {"peers", described}});
        // A description with a mistake is skipped by the core without failing the call. Checking
        // the count here keeps a typo in a test's peer from showing up later as a puzzling offline
        // error.
        QCOMPARE(answer[QStringLiteral("skipped")].toInt(), 0);
    }

    // Returns how many frames were handed out, counted over the displays the session shows: 3 for
    // one step with three displays, 0 while the earlier frame is unreleased or the connection is
    // down.
    int step(const Window &w, int count = 1)
    {
        return control({{"op", "step"}, {"session", w.sessionId}, {"count", count}})[QStringLiteral("frames")].toInt();
    }

    // The simulated desktop's own state, such as pointer, clicks, held buttons, typed text and
    // cursor. Input tests compare this to see what the peer made of the events.
    QJsonObject desktop(const Window &w) { return control({{"op", "desktop"}, {"session", w.sessionId}}); }

    // An empty object means the core has no such session, so each field read from it is empty or
    // false.
    QJsonObject sessionInfo(const QString &sessionId)
    {
        for (const auto &s : control({{"op", "sessions"}})[QStringLiteral("sessions")].toArray()) {
            if (s[QStringLiteral("session")].toString() == sessionId)
                return s.toObject();
        }
        return {};
    }

    // Everything the peers had due by now has reached the window.
    void settle()
    {
        // Used before checks that nothing more arrived, which no wait for an item could prove.
        // Several rounds are processed because handling one event can queue another.
        control({{"op", "sessions"}});
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void open(Window &w, const QString &peer, const QString &password = {}, bool forceRelay = false, bool fileTransfer = false)
    {
        // The add registers the session with its kind and password, and the start hands out its
        // stream. Listening begins right away, so the first item is not missed.
        w.api().sessionAddSync(w.sessionId, peer, fileTransfer, false, false, false, false, QString(), forceRelay, password, false,
                               std::nullopt, QString());
        w.listen(w.api().sessionStart(w.sessionId, peer));
    }

    // Opens a session and waits until the peer sent its cursor position:
    // connected, ready for frames.
    void connect(Window &w, const QString &peer)
    {
        // The cursor position closes the connecting sequence of a desktop session. File transfers
        // never send it, so those tests call open() and wait for another item. A timeout fails the
        // test but returns from this helper alone.
        open(w, peer);
        QTRY_VERIFY(w.names().contains(QStringLiteral("cursor_position")));
    }

    void sendMouse(Window &w, const char *json)
    {
        // Waits for the call to complete, so successive moves and clicks reach the peer in the
        // order they are written.
        await(w.api().sessionSendMouse(w.sessionId, QString::fromUtf8(json)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_core.load(), qPrintable(m_core.errorString()));
        m_control = reinterpret_cast<quillon_sim_control_fn>(m_core.resolve("quillon_sim_control"));
        // A missing export resolves to null, and the check below then stops the run before a test
        // could call it.
        m_free = reinterpret_cast<quillon_sim_free_fn>(m_core.resolve("quillon_sim_free"));
        QVERIFY(m_control && m_free);
    }

    void init() { control({{"op", "reset"}}); }
    // Also runs after a failed test, so a journal that was switched on does not keep recording
    // into the next one.
    void cleanup() { control({{"op", "journal"}, {"enable", false}}); }
    void cleanupTestCase() { control({{"op", "reset"}}); }

    void connectingOrder_data()
    {
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<QString>("addPassword");
        QTest::addColumn<bool>("fileTransfer");
        // The answers are used up in order, one for each prompt that appears in the expected list,
        // so the two columns have to agree in number and kind.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        // The order in which a connection comes up, whatever preceded it. The rows add prompts
        // between these two lists.
        const QStringList connected{"peer_info", "fingerprint", "permission", "msgbox:success", "cursor:1001", "cursor_position"};
        const QStringList start{"msgbox:connecting", "connection_ready"};
        QTest::newRow("open peer") << QJsonObject{{"id", "300000001"}} << QString() << false << QStringList() << start + connected;
        // The first prompt is answered with "bad", which brings the re-input prompt; that takes
        // "pw", and the sequence goes on with peer_info.
        QTest::newRow("right password after a wrong one")
            << QJsonObject{{"id", "300000002"}, {"password", "pw"}} << QString() << false << QStringList{"login:bad", "login:pw"}
            << start + QStringList{"msgbox:input-password", "msgbox:re-input-password"} + connected;
        QTest::newRow("password given with the add")
            << QJsonObject{{"id", "300000002"}, {"password", "pw"}} << QStringLiteral("pw") << false << QStringList() << start + connected;
        // The wrong code 654321 brings the same prompt a second time, and 123456 then lets the
        // session in. The password is not asked for again.
        QTest::newRow("second factor, a wrong code first")
            << QJsonObject{{"id", "300000003"}, {"password", "pw"}, {"two_factor", "123456"}} << QString() << false
            << QStringList{"login:pw", "2fa:654321", "2fa:123456"}
            << start + QStringList{"msgbox:input-password", "msgbox:input-2fa", "msgbox:input-2fa"} + connected;
        QTest::newRow("acceptance") << QJsonObject{{"id", "300000004"}, {"accept_after_ms", 5}} << QString() << false << QStringList()
                                    << start + QStringList{"msgbox:wait-remote-accept-nook"} + connected;
        // The wait box comes first and the refusal after 5 ms. No peer_info may follow.
        QTest::newRow("refusal, no peer info")
            << QJsonObject{{"id", "300000005"}, {"accept_after_ms", 5}, {"refuse", true}} << QString() << false << QStringList()
            << start + QStringList{"msgbox:wait-remote-accept-nook", "msgbox:error:The remote side refused your session request"};
        // The "connection_ready" event is missing here and in the next row: both fail before a
        // connection is made.
        QTest::newRow("offline id") << QJsonObject{{"id", "300000006"}} << QString() << false << QStringList()
                                    << QStringList{"msgbox:connecting", "msgbox:error:Remote desktop is offline"};
        QTest::newRow("error instead of connecting")
            << QJsonObject{{"id", "300000007"}, {"error", QJsonObject{{"text", "Connection Error"}}}} << QString() << false << QStringList()
            << QStringList{"msgbox:connecting", "msgbox:error:Connection Error"};
        QTest::newRow("file transfer: no image, no cursor")
            << QJsonObject{{"id", "300000008"}} << QString() << true << QStringList()
            << start + QStringList{"peer_info", "fingerprint", "permission"};
    }
    void connectingOrder()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(QString, addPassword);
        QFETCH(bool, fileTransfer);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        const QString id = peer[QStringLiteral("id")].toString();
        // The offline row connects to an id that nobody describes.
        if (id != QLatin1String("300000006"))
            setPeers({peer});
        Window w(m_core);
        open(w, id, addPassword, false, fileTransfer);
        for (int i = 0; i < expected.size(); ++i) {
            // Items are awaited one by one, since a prompt has to be answered before the next item
            // can come. A timeout prints the names received so far.
            QTRY_VERIFY2(w.items.size() > i, qPrintable(w.names().join(QLatin1Char(' '))));
            QCOMPARE(nameOf(w.items[i]), expected[i]);
            const QJsonObject box = w.event(QStringLiteral("msgbox"));
            // Every text a peer shows is a key of the core's language table.
            for (const char *field : {"title", "text"}) {
                const QString text = box[QLatin1String(field)].toString();
                // The translation function gives an unknown key back unchanged, so a German text
                // equal to the key means that the key is missing.
                QVERIFY2(box.isEmpty() || w.api().translate(text, QStringLiteral("de")) != text, qPrintable(text));
            }
            // The prefix covers the password and the second-factor prompt; the repeated password
            // prompt starts differently and is named on its own.
            const bool prompt = expected[i].startsWith(QLatin1String("msgbox:input")) || expected[i] == QLatin1String("msgbox:re-input-password");
            if (!prompt)
                continue;
            QVERIFY(!answers.isEmpty());
            const QString answer = answers.takeFirst();
            // The prefix selects the call and is cut off: "login:pw" sends "pw" and "2fa:123456"
            // sends "123456".
            if (answer.startsWith(QLatin1String("login:")))
                await(w.api().sessionLogin(w.sessionId, QString(), QString(), answer.mid(6), false));
            else
                await(w.api().sessionSend2Fa(w.sessionId, answer.mid(4), false));
        }
        // The loop proves just that the expected items came first. Settling and comparing the
        // whole list shows that nothing followed.
        settle();
        QCOMPARE(w.names(), expected);
        QVERIFY(answers.isEmpty());
        const QString phase = sessionInfo(w.sessionId)[QStringLiteral("phase")].toString();
        // An error box ends the attempt in phase "failed", which differs from "lost", the phase
        // after an established connection drops.
        QCOMPARE(phase, expected.last().startsWith(QLatin1String("msgbox:error")) ? QStringLiteral("failed") : QStringLiteral("connected"));
        const QJsonObject lastBox = w.event(QStringLiteral("msgbox"));
        if (expected.contains(QStringLiteral("msgbox:success")))
            QCOMPARE(lastBox[QStringLiteral("text")].toString(), QStringLiteral("Connected, waiting for image..."));
    }

    void peerInfoDescribesThePeer()
    {
        // Each field departs from what the core would fill in by itself, so a value that is not
        // passed on would be noticed. The first display has a scaled width and the second does
        // not, and the start display is 1, not 0.
        setPeers({QJsonObject{
            {"id", "300000010"},
            {"platform", "Linux"},
            {"version", "1.1.9"},
            {"hostname", "lab"},
            {"username", "ann"},
            {"displays",
             QJsonArray{QJsonObject{{"width", 2560}, {"height", 1440}, {"scaled_width", 1280}},
                        QJsonObject{{"x", 1280}, {"y", 0}, {"width", 800}, {"height", 600}, {"cursor_embedded", true}}}},
            {"current_display", 1},
            {"resolutions", QJsonArray{QJsonObject{{"width", 1280}, {"height", 720}}}},
            {"permissions", QJsonObject{{"clipboard", false}}},
            {"platform_additions", QJsonObject{{"is_wayland", true}}},
            {"stream_type", "test"},
        }});
        Window w(m_core);
        // The fourth argument forces the relay, which the "direct" field below has to reflect.
        open(w, QStringLiteral("300000010"), QString(), true);
        QTRY_VERIFY(w.names().contains(QStringLiteral("cursor_position")));

        const QJsonObject ready = w.event(QStringLiteral("connection_ready"));
        QCOMPARE(ready[QStringLiteral("direct")].toString(), QStringLiteral("false")); // forced relay
        QCOMPARE(ready[QStringLiteral("secure")].toString(), QStringLiteral("true"));
        QCOMPARE(ready[QStringLiteral("stream_type")].toString(), QStringLiteral("test"));

        const QJsonObject info = w.event(QStringLiteral("peer_info"));
        QCOMPARE(info[QStringLiteral("platform")].toString(), QStringLiteral("Linux"));
        QCOMPARE(info[QStringLiteral("version")].toString(), QStringLiteral("1.1.9"));
        QCOMPARE(info[QStringLiteral("hostname")].toString(), QStringLiteral("lab"));
        QCOMPARE(info[QStringLiteral("username")].toString(), QStringLiteral("ann"));
        QCOMPARE(info[QStringLiteral("current_display")].toString(), QStringLiteral("1"));
        // Displays, additions, features and resolutions are JSON texts inside string fields, so
        // each is parsed a second time.
        const QJsonArray displays = QJsonDocument::fromJson(info[QStringLiteral("displays")].toString().toUtf8()).array();
        QCOMPARE(displays.size(), 2);
        QCOMPARE(displays[0][QStringLiteral("scaled_width")].toInt(), 1280);
        QCOMPARE(displays[0][QStringLiteral("original_width")].toInt(), 2560);
        // A scaled width is passed on only when described; the receiver can tell its absence from
        // a value equal to the width.
        QVERIFY(!displays[1].toObject().contains(QStringLiteral("scaled_width")));
        QCOMPARE(displays[1][QStringLiteral("x")].toInt(), 1280);
        // The description gives a boolean, the event the number 1.
        QCOMPARE(displays[1][QStringLiteral("cursor_embedded")].toInt(), 1);
        QCOMPARE(parse(info[QStringLiteral("platform_additions")].toString())[QStringLiteral("is_wayland")].toBool(), true);
        QCOMPARE(parse(info[QStringLiteral("features")].toString()).keys(), QStringList{QStringLiteral("privacy_mode")});
        const QJsonArray resolutions = QJsonDocument::fromJson(info[QStringLiteral("resolutions")].toString().toUtf8()).array();
        QCOMPARE(resolutions, (QJsonArray{QJsonObject{{"width", 1280}, {"height", 720}}}));

        // One permission event with every key; the description's refusal stays.
        const QJsonObject permission = w.event(QStringLiteral("permission"));
        for (const char *key : {"keyboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"})
            QCOMPARE(permission[QLatin1String(key)].toString(), QStringLiteral("true"));
        QCOMPARE(permission[QStringLiteral("clipboard")].toString(), QStringLiteral("false"));
        QVERIFY(!w.event(QStringLiteral("fingerprint"))[QStringLiteral("fingerprint")].toString().isEmpty());
        QCOMPARE(await(w.api().sessionGetPlatform(w.sessionId, true)), QStringLiteral("Linux"));

        // Display 1 shows first: the start display, announced before its frame.
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.names().mid(w.names().indexOf(QStringLiteral("cursor_position")) + 1),
                     (QStringList{"switch_display:1", "frame:1"}));
        const QJsonObject sw = w.event(QStringLiteral("switch_display"));
        QCOMPARE(sw[QStringLiteral("width")].toString(), QStringLiteral("800"));
        QCOMPARE(sw[QStringLiteral("x")].toString(), QStringLiteral("1280"));
        QCOMPARE(sw[QStringLiteral("cursor_embedded")].toString(), QStringLiteral("1"));
        // This display draws the arrow into its frames, its tip at the pointer
        // (the middle of the display): one pixel in, it is white.
        QCOMPARE(pixelAt(w.rgba(1), 800, 400 + 1, 300 + 2), 0xFFFFFFFFu);
    }

    // A connected session records its peer first among the recent ones and
    // notes it as newly stored; a session that never connects records nothing.
    void connectedPeerBecomesRecent()
    {
        setPeers({QJsonObject{{"id", "300000015"}, {"platform", "Linux"}, {"hostname", "lab"}, {"username", "ann"}},
                  QJsonObject{{"id", "300000016"}, {"hostname", "files"}},
                  QJsonObject{{"id", "300000017"}, {"accept_after_ms", 5}, {"refuse", true}}});
        Window refused(m_core);
        // Reading the list of newly stored peers also empties it. This first call drops what
        // earlier tests left, so the later comparisons see their own entries alone.
        await(refused.api().mainGetNewStoredPeers());
        open(refused, QStringLiteral("300000017"));
        // Waits for the refusal, the end of this attempt, before checking that it recorded
        // nothing.
        QTRY_COMPARE(refused.lastName(), QStringLiteral("msgbox:error:The remote side refused your session request"));
        QCOMPARE(await(refused.api().mainGetNewStoredPeers()), QString());

        Window desktop(m_core);
        connect(desktop, QStringLiteral("300000015"));
        // Asked once the app saw the connection: no wait needed.
        QCOMPARE(await(desktop.api().mainGetNewStoredPeers()), QStringLiteral("[\"300000015\"]"));
        // The second read is empty, as the one before took the entry.
        QCOMPARE(await(desktop.api().mainGetNewStoredPeers()), QString());
        // A list of ids restricts the answer to those peers; the empty string used further down
        // asks for all of them.
        const QJsonArray recorded =
            QJsonDocument::fromJson(await(desktop.api().mainLoadRecentPeersForAb(QStringLiteral("[\"300000015\"]"))).toUtf8()).array();
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0][QStringLiteral("username")].toString(), QStringLiteral("ann"));
        QCOMPARE(recorded[0][QStringLiteral("hostname")].toString(), QStringLiteral("lab"));
        QCOMPARE(recorded[0][QStringLiteral("platform")].toString(), QStringLiteral("Linux"));

        // Every kind of session counts; the latest stands first.
        Window files(m_core);
        open(files, QStringLiteral("300000016"), QString(), false, true);
        // A file transfer ends its sequence with the permission event, so that is what is awaited
        // in place of the cursor position.
        QTRY_VERIFY(files.names().contains(QStringLiteral("permission")));
        QCOMPARE(await(files.api().mainGetNewStoredPeers()), QStringLiteral("[\"300000016\"]"));
        const QJsonArray recent = QJsonDocument::fromJson(await(files.api().mainLoadRecentPeersForAb(QString())).toUtf8()).array();
        // Peers recorded by earlier tests may still be there, so just the first two places are
        // checked.
        QVERIFY(recent.size() >= 2);
        QCOMPARE(recent[0][QStringLiteral("id")].toString(), QStringLiteral("300000016"));
        QCOMPARE(recent[1][QStringLiteral("id")].toString(), QStringLiteral("300000015"));
        // The description of this peer names no platform, and the record shows the default.
        QCOMPARE(recent[0][QStringLiteral("platform")].toString(), QStringLiteral("Windows"));
        // A new main window offers the peer connected to last.
        QCOMPARE(await(files.api().mainGetLastRemoteId()), QStringLiteral("300000016"));
    }

    // What the network tells about the peers: the rendezvous server's online
    // answer to each query, and discovery of the peers on this network.
    void onlineStatesAndLanDiscovery()
    {
        setPeers({QJsonObject{{"id", "300000160"}, {"lan", true}, {"mac", "02:00:00:00:01:60"}, {"latency_ms", 30}},
                  QJsonObject{{"id", "300000161"}, {"online", false}},
                  QJsonObject{{"id", "300000162"}, {"lan", true}, {"online", false}, {"latency_ms", 10}}});
        Window w(m_core);
        QStringList events;
        auto subscription = w.api().startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { events.append(e); });
        // Collects the events of one name in the order of arrival, so a test can count them and
        // look at a certain one by its index.
        auto named = [&events](const char *name) {
            QList<QJsonObject> out;
            for (const QString &e : std::as_const(events)) {
                if (parse(e)[QStringLiteral("name")].toString() == QLatin1String(name))
                    out.append(parse(e));
            }
            return out;
        };
        // An id that nobody describes, 999, counts as offline just like a peer described with
        // "online" false. Both lists keep the order of the query, joined by commas.
        await(w.api().queryOnlines({QStringLiteral("300000160"), QStringLiteral("300000161"), QStringLiteral("999")}));
        QTRY_COMPARE(named("callback_query_onlines").size(), 1);
        QCOMPARE(named("callback_query_onlines")[0][QStringLiteral("onlines")].toString(), QStringLiteral("300000160"));
        QCOMPARE(named("callback_query_onlines")[0][QStringLiteral("offlines")].toString(), QStringLiteral("300000161,999"));

        // Each found after its latency; a second round finding the same set raises nothing.
        await(w.api().mainDiscover());
        // Peer 300000162 answers after 10 ms and 300000160 after 30, which makes two events. The
        // second holds the whole set, with 300000160 first although it was found last. Being
        // offline at the rendezvous server does not keep a peer from being discovered.
        QTRY_COMPARE(named("load_lan_peers").size(), 2);
        const QJsonArray lan = QJsonDocument::fromJson(named("load_lan_peers")[1][QStringLiteral("peers")].toString().toUtf8()).array();
        QCOMPARE(lan.size(), 2);
        QCOMPARE(lan[0][QStringLiteral("id")].toString(), QStringLiteral("300000160"));
        QCOMPARE(lan[0][QStringLiteral("mac")].toString(), QStringLiteral("02:00:00:00:01:60"));
        await(w.api().mainDiscover());
        QTest::qWait(100); // the round is over
        QCOMPARE(named("load_lan_peers").size(), 2);
        // Loading raises the event even when nothing changed, unlike a discovery round.
        await(w.api().mainLoadLanPeers());
        QTRY_COMPARE(named("load_lan_peers").size(), 3);

        // A peer gone from the network leaves the kept set.
        setPeers({QJsonObject{{"id", "300000160"}, {"lan", true}, {"mac", "02:00:00:00:01:60"}, {"latency_ms", 30}}});
        // The round starts from the new description, and the set shrinks to the one peer left.
        // That change is what raises the fourth event.
        await(w.api().mainDiscover());
        QTRY_COMPARE(named("load_lan_peers").size(), 4);
        const QJsonArray left = QJsonDocument::fromJson(named("load_lan_peers")[3][QStringLiteral("peers")].toString().toUtf8()).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0][QStringLiteral("id")].toString(), QStringLiteral("300000160"));

        // Recent ids: every one in "ids", records only where the core has one.
        control({{"op", "record_recent"}, {"id", "300000163"}, {"hostname", "kept"}});
        await(w.api().mainLoadRecentPeers());
        QTRY_COMPARE(named("load_recent_peers").size(), 1);
        const QJsonObject recent = named("load_recent_peers")[0];
        QVERIFY(recent[QStringLiteral("ids")].toString().startsWith(QStringLiteral("300000163")));
        const QJsonArray records = QJsonDocument::fromJson(recent[QStringLiteral("peers")].toString().toUtf8()).array();
        QCOMPARE(records[0][QStringLiteral("hostname")].toString(), QStringLiteral("kept"));
        subscription.cancel();
    }

    // What a peer card's menu asks of the core: a discovered peer forgotten
    // until the next round, the magic packet only to the device's
    // "wol_address", and the journal of those operations.
    void cardOperations()
    {
        // Port 0 makes the system choose; the test passes the chosen port to the core below and
        // receives the packet itself.
        QUdpSocket target;
        QVERIFY(target.bind(QHostAddress::LocalHost, 0));
        setPeers({QJsonObject{{"id", "300000170"}, {"lan", true}, {"mac", "02:00:00:00:01:70"}},
                  QJsonObject{{"id", "300000171"}, {"lan", true}}});
        Window w(m_core);
        QStringList events;
        auto subscription = w.api().startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { events.append(e); });
        // The list is cleared at each matching event, so the ids of the latest one remain.
        auto lastLan = [&events] {
            QStringList ids;
            for (const QString &e : std::as_const(events)) {
                if (parse(e)[QStringLiteral("name")].toString() != QLatin1String("load_lan_peers"))
                    continue;
                ids.clear();
                for (const QJsonValue &p : QJsonDocument::fromJson(parse(e)[QStringLiteral("peers")].toString().toUtf8()).array())
                    ids.append(p[QStringLiteral("id")].toString());
            }
            return ids;
        };
        await(w.api().mainDiscover());
        QTRY_COMPARE(lastLan(), (QStringList{"300000170", "300000171"}));
        control({{"op", "journal"}, {"enable", true}});
        // Removal changes the kept set and not the peer, so loading shows one id while the next
        // discovery finds both again.
        await(w.api().mainRemoveDiscovered(QStringLiteral("300000171")));
        await(w.api().mainLoadLanPeers());
        QTRY_COMPARE(lastLan(), QStringList{"300000170"});
        await(w.api().mainDiscover());
        QTRY_COMPARE(lastLan(), (QStringList{"300000170", "300000171"}));

        // No address: nothing is sent.
        await(w.api().mainWol(QStringLiteral("300000170")));
        control({{"op", "device"}, {"wol_address", QStringLiteral("127.0.0.1:%1").arg(target.localPort())}});
        await(w.api().mainWol(QStringLiteral("300000171"))); // no MAC
        await(w.api().mainWol(QStringLiteral("300000170")));
        QTRY_VERIFY(target.hasPendingDatagrams());
        const QByteArray packet = target.receiveDatagram().data();
        // The standard Wake-on-LAN payload: six bytes of 0xFF and then the MAC sixteen times, 6 +
        // 16 * 6 = 102 bytes.
        QByteArray expected(6, char(0xFF));
        for (int i = 0; i < 16; ++i)
            expected += QByteArray::fromHex("020000000170");
        QCOMPARE(packet, expected);
        QVERIFY(!target.hasPendingDatagrams());
        control({{"op", "device"}, {"reset", true}});

        await(w.api().mainStoreFav({QStringLiteral("300000170")}));
        await(w.api().mainLoadFavPeers());
        await(w.api().mainRemovePeer(QStringLiteral("300000170")));
        QStringList ops;
        for (const QJsonValue &entry : control({{"op", "journal"}, {"clear", true}})[QStringLiteral("entries")].toArray())
            ops.append(entry[QStringLiteral("op")].toString());
        // The journal was switched on after the first discovery, so one "main_discover" shows. The
        // three "main_wol" entries include the two calls that sent nothing: operations are noted
        // whatever comes of them.
        QCOMPARE(ops, (QStringList{"main_remove_discovered", "main_load_lan_peers", "main_discover", "main_wol", "main_wol", "main_wol",
                                   "main_store_fav", "main_load_fav_peers", "main_remove_peer"}));
        control({{"op", "journal"}, {"enable", false}});
        subscription.cancel();
    }

    // Desktop shortcuts: written into QUILLON_DESKTOP_DIR for a peer ID only;
    // a folder that cannot be written fails with the system's error.
    void desktopShortcuts()
    {
        QTemporaryDir desktop;
        // The core looks the folder up at the time of the call, which is why changing the variable
        // further down has an effect in the same process.
        qputenv("QUILLON_DESKTOP_DIR", desktop.path().toUtf8());
        Window w(m_core);
        await(w.api().mainCreateShortcut(QStringLiteral("300000180")));
        QFile file(desktop.filePath(QStringLiteral("300000180.desktop")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=tavelin --connect 300000180\n"));
        // Written unchecked, the first would add a line to the entry, the second an argument to
        // its command, and the third would leave the folder. All of them have to fail, as does the
        // empty id.
        for (const QString &bad : {QStringLiteral("1\nExec=x"), QStringLiteral("1 --x"), QStringLiteral("../1"), QString()}) {
            bool failed = false;
            try {
                await(w.api().mainCreateShortcut(bad));
            } catch (const std::exception &) {
                failed = true;
            }
            QVERIFY2(failed, qPrintable(bad));
        }
        // One file in the folder shows that the refused ids left nothing behind, not even a
        // partial file.
        QCOMPARE(QDir(desktop.path()).entryList(QDir::Files), QStringList{"300000180.desktop"});
        qputenv("QUILLON_DESKTOP_DIR", desktop.filePath(QStringLiteral("missing")).toUtf8());
        QString error;
        try {
            await(w.api().mainCreateShortcut(QStringLiteral("300000180")));
        } catch (const CoreCallError &e) {
            error = e.message();
        }
        // The error names the missing folder, not only the system's words.
        QVERIFY2(error.contains(QStringLiteral("no desktop folder at ")) && error.contains(QStringLiteral("missing")), qPrintable(error));
        qunsetenv("QUILLON_DESKTOP_DIR");
    }

    // This device as the simulated world sees it ("device"): the service's
    // start and connection, the core's error, the installation, the update.
    void deviceState()
    {
        Window w(m_core);
        QStringList events;
        auto subscription = w.api().startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { events.append(e); });
        auto status = [&w] { return parse(await(w.api().mainGetConnectStatus())); };
        // The option reads "Y" while the service is stopped and is empty while it runs, so it
        // serves as the service's state here.
        auto stopService = [&w] { return w.api().mainGetOptionSync(QStringLiteral("stop-service")); };
        // A reset in the same request clears what an earlier test set before the new values apply.
        control({{"op", "device"}, {"reset", true}, {"connecting_ms", 150}, {"error", "oops"}, {"installed", true},
                  {"new_version", "1.5.0"}, {"update_url", "https://example.org/tavelin.exe"}, {"video_conn_count", "x"},
                  {"public_server", false}});
        QCOMPARE(await(w.api().mainGetError()), QStringLiteral("oops"));
        QVERIFY(w.api().mainIsInstalled());
        QVERIFY(!w.api().mainIsInstalledLowerVersion());
        QCOMPARE(w.api().mainGetNewVersion(), QStringLiteral("1.5.0"));
        QVERIFY(!await(w.api().mainIsUsingPublicServer()));
        await(w.api().mainGetSoftwareUpdateUrl());
        // The update address comes as a global event, not as the call's result, so the stream had
        // to be listened to before asking.
        QTRY_VERIFY(events.contains(QStringLiteral("{\"name\":\"check_software_update_finish\",\"url\":\"https://example.org/tavelin.exe\"}")));

        // Connecting for connecting_ms after the start, then ready; a stop ends it.
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
        await(w.api().mainStartService());
        // Starting the service while the stop option is set leaves the status at -1; clearing the
        // option is what starts it.
        QCOMPARE(status()[QStringLiteral("status_num")].toInt(), -1);
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QString()));
        // Status 0 means connecting and lasts 150 ms here, until the waiting comparison below sees
        // 1. An unreachable rendezvous server brings it back to -1.
        QCOMPARE(status()[QStringLiteral("status_num")].toInt(), 0);
        QCOMPARE(status()[QStringLiteral("video_conn_count")].toString(), QStringLiteral("x"));
        QTRY_COMPARE(status()[QStringLiteral("status_num")].toInt(), 1);
        control({{"op", "device"}, {"rendezvous", "unreachable"}});
        QCOMPARE(status()[QStringLiteral("status_num")].toInt(), -1);
        // The count is taken before the query. Without a server there is no event to wait for, so
        // the test waits a fixed 100 ms and compares.
        const int before = int(events.size());
        await(w.api().queryOnlines({QStringLiteral("100000001")}));
        QTest::qWait(100);
        QCOMPARE(int(events.size()), before); // nobody answers

        // A start that takes its time, and one that never comes.
        control({{"op", "device"}, {"reset", true}, {"service_start_ms", 100}});
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QString()));
        QCOMPARE(stopService(), QStringLiteral("Y"));
        QTRY_COMPARE(stopService(), QString());
        // A null in place of the time stands for a start that never comes. The wait of 200 ms is
        // twice the delay used just before.
        control({{"op", "device"}, {"service_start_ms", QJsonValue()}});
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QString()));
        QTest::qWait(200);
        QCOMPARE(stopService(), QStringLiteral("Y"));

        // Installing and upgrading are journaled and install nothing.
        control({{"op", "device"}, {"reset", true}});
        // The case before left the service stopped, so the option is cleared here for the tests
        // that follow.
        await(w.api().mainSetOption(QStringLiteral("stop-service"), QString()));
        control({{"op", "journal"}, {"enable", true}});
        QVERIFY(!w.api().mainGotoInstall());
        QVERIFY(!w.api().mainUpdateMe());
        await(w.api().mainUpdateTemporaryPassword());
        QStringList ops;
        for (const QJsonValue &entry : control({{"op", "journal"}, {"clear", true}})[QStringLiteral("entries")].toArray())
            ops.append(entry[QStringLiteral("op")].toString());
        QCOMPARE(ops, (QStringList{"main_goto_install", "main_update_me", "main_update_temporary_password"}));
        QVERIFY(!w.api().mainIsInstalled());
        subscription.cancel();
    }

    // Checks that several displays in one session have separate buffers of their own size, and
    // that each is announced before its first frame.
    void framesOfThreeDisplays()
    {
        setPeers({QJsonObject{{"id", "300000020"},
                              {"displays", QJsonArray{QJsonObject{{"width", 1920}, {"height", 1080}},
                                                      QJsonObject{{"x", 1920}, {"y", 56}, {"width", 1280}, {"height", 1024}},
                                                      QJsonObject{{"x", 3200}, {"width", 640}, {"height", 480}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000020"));
        // Replaces the default of showing one display. From here a step draws for all three.
        await(w.api().sessionSwitchDisplay(true, w.sessionId, {0, 1, 2}));
        QCOMPARE(step(w), 3);
        QTRY_COMPARE(w.count(QStringLiteral("frame:2")), 1);
        QCOMPARE(w.names().mid(w.names().indexOf(QStringLiteral("cursor_position")) + 1),
                 (QStringList{"switch_display:0", "frame:0", "switch_display:1", "frame:1", "switch_display:2", "frame:2"}));
        const QList<QPair<int, int>> sizes{{1920, 1080}, {1280, 1024}, {640, 480}};
        for (int d = 0; d < 3; ++d) {
            // For the first display this is 1920 * 1080 * 4 = 8,294,400 bytes. The frames of all
            // three are in flight at the same time.
            QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, d), uint64_t(sizes[d].first) * sizes[d].second * 4);
            QVERIFY(w.rgba(d) != nullptr);
        }
        // No cursor drawn in where the peer does not embed it.
        QVERIFY(pixelAt(w.rgba(0), 1920, 960 + 1, 540 + 2) != 0xFFFFFFFFu);
        // A display the peer lacks has no frame.
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 3), uint64_t(0));
        // "All displays" is no display of its own when a frame is read, so it has no size either.
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, kAllDisplays), uint64_t(0));
        QVERIFY(w.rgba(3) == nullptr);
    }

    void noSecondFrameBeforeRelease()
    {
        setPeers({QJsonObject{{"id", "300000030"}, {"displays", QJsonArray{QJsonObject{{"width", 640}, {"height", 400}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000030"));
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 1);
        const uint64_t size = w.api().sessionGetRgbaSize(w.sessionId, 0);
        QCOMPARE(size, uint64_t(640 * 400 * 4));
        const uint8_t *inPlace = w.rgba(0);
        // A real copy, to compare with later. The in-place pointer could not serve, as it would
        // show the same memory both times.
        const QByteArray handedOut(reinterpret_cast<const char *>(inPlace), static_cast<qsizetype>(size));

        // The peer's desktop changes, yet the frame in flight is neither
        // written nor followed by another one.
        await(w.api().sessionInputString(w.sessionId, QStringLiteral("changed")));
        // Three steps give no frame because the first was not released. The change to the desktop
        // is not lost; it appears in the frame after the release.
        QCOMPARE(step(w, 3), 0);
        settle();
        QCOMPARE(w.count(QStringLiteral("frame:0")), 1);
        QCOMPARE(w.rgba(0), inPlace);
        // fromRawData() wraps the core's buffer without copying, so this compares the memory as it
        // is now with the copy made before the input.
        QVERIFY(QByteArray::fromRawData(reinterpret_cast<const char *>(inPlace), static_cast<qsizetype>(size)) == handedOut);

        w.api().sessionNextRgba(w.sessionId, 0);
        // Once released, the display reports size 0 and a null pointer until its next frame; the
        // app cannot read an old picture by mistake.
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 0), uint64_t(0));
        QVERIFY(w.rgba(0) == nullptr);
        // One frame follows, not four: steps refused earlier are not made up for.
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 2);
        QVERIFY(QByteArray(reinterpret_cast<const char *>(w.rgba(0)), static_cast<qsizetype>(size)) != handedOut);
        // Only the first frame of the display was announced.
        QCOMPARE(w.count(QStringLiteral("switch_display:0")), 1);
    }

    void idleFramesChangeOnlyTheCounter()
    {
        setPeers({QJsonObject{{"id", "300000035"}, {"displays", QJsonArray{QJsonObject{{"width", 640}, {"height", 400}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000035"));
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 1);
        // Copied before the release, since the buffer does not stay readable after it.
        const QByteArray first(reinterpret_cast<const char *>(w.rgba(0)), 640 * 400 * 4);
        w.api().sessionNextRgba(w.sessionId, 0);
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 2);
        const uint8_t *second = w.rgba(0);
        int changed = 0;
        // The counter's box covers x from 24 to 343 and y from 348 to 379 in this 640 by 400
        // frame. A changed pixel outside it would mean that something else on the idle desktop
        // moves.
        const QRect counter(24, 400 - 52, 320, 32);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                const auto i = (y * 640 + x) * 4;
                if (std::memcmp(first.constData() + i, second + i, 4) != 0) {
                    ++changed;
                    QVERIFY2(counter.contains(x, y), qPrintable(QStringLiteral("(%1, %2) changed").arg(x).arg(y)));
                }
            }
        }
        // Without a changed pixel the loop above would pass on two identical frames, so this
        // proves that the counter does advance.
        QVERIFY(changed > 0);
    }

    void clickShowsOnTheNextFrame()
    {
        setPeers({QJsonObject{{"id", "300000040"}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000040"));
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 1);
        QVERIFY(pixelAt(w.rgba(0), 1920, 812, 433) != kLeftClickColour);
        // The release is needed before the input: otherwise the later step would give no frame and
        // the click could not be seen.
        w.api().sessionNextRgba(w.sessionId, 0);

        // A move carries the position; the press and release carry 0, 0.
        sendMouse(w, R"({"buttons":"","type":"","x":"812","y":"433"})");
        sendMouse(w, R"({"buttons":"left","type":"down","x":"0","y":"0"})");
        sendMouse(w, R"({"buttons":"left","type":"up","x":"0","y":"0"})");
        sendMouse(w, R"({"buttons":"","type":"","x":"1300","y":"900"})");
        sendMouse(w, R"({"buttons":"right","type":"down","x":"0","y":"0"})");
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 2);
        QCOMPARE(pixelAt(w.rgba(0), 1920, 812, 433), kLeftClickColour);

        const QJsonObject state = desktop(w);
        QCOMPARE(state[QStringLiteral("pointer")].toObject(), (QJsonObject{{"x", 1300}, {"y", 900}}));
        QCOMPARE(state[QStringLiteral("clicks")][QStringLiteral("left")].toObject(), (QJsonObject{{"x", 812}, {"y", 433}}));
        QCOMPARE(state[QStringLiteral("clicks")][QStringLiteral("right")].toObject(), (QJsonObject{{"x", 1300}, {"y", 900}}));
        // The left button was released and the right one never was, so it alone is still held.
        QCOMPARE(state[QStringLiteral("buttons")].toArray(), QJsonArray{QStringLiteral("right")});
        // Text that is not a JSON object and a move without a position change nothing.
        sendMouse(w, "not json");
        sendMouse(w, R"({"type":"","x":"a"})");
        QCOMPARE(desktop(w)[QStringLiteral("pointer")].toObject(), (QJsonObject{{"x", 1300}, {"y", 900}}));
    }

    void typing_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QString>("typed");
        // "s:" input string, "u:" UI key down with that character, "b" UI
        // backspace by its key code, "k:" named key press, "K:" named key up.
        QTest::newRow("string and UI keys") << QStringList{"s:ab", "u:c"} << QStringLiteral("abc");
        // "abcd" loses its d to the backspace character and its c to the key code, which leaves
        // "ab".
        QTest::newRow("backspace as character and as key code")
            << QStringList{"s:abcd", "u:\b", "b"} << QStringLiteral("ab");
        // The steps give "x", then "x ", then "x [VK_F1]" as a key without a character is written
        // by name. Return adds a line break, which the backspace takes away again, and a key up
        // types nothing.
        QTest::newRow("named keys") << QStringList{"k:x", "k:VK_SPACE", "k:VK_F1", "k:VK_RETURN", "k:VK_BACK", "K:y"}
                                    << QStringLiteral("x [VK_F1]");
        // A carriage return is stored as a line feed, and the control character 0x01 is dropped.
        QTest::newRow("enter and control characters") << QStringList{"u:a", "u:\r", "u:\x01", "u:b"} << QStringLiteral("a\nb");
        // The last character takes two bytes in UTF-8; removing a single byte would leave broken
        // text.
        QTest::newRow("backspace removes a whole character") << QStringList{"s:aé", "u:\b"} << QStringLiteral("a");
    }
    void typing()
    {
        QFETCH(QStringList, input);
        QFETCH(QString, typed);
        setPeers({QJsonObject{{"id", "300000050"}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000050"));
        for (const QString &action : input) {
            const QString value = action.mid(2);
            // A lower-case "k" sets both the down and the press flag, an upper-case "K" neither,
            // which makes it a key up. The value starts after the two-character prefix; the bare
            // "b" has none.
            const bool press = action.startsWith(QLatin1Char('k'));
            if (action.startsWith(QLatin1String("s:")))
                await(w.api().sessionInputString(w.sessionId, value));
            else if (action.startsWith(QLatin1String("u:")))
                await(w.api().sessionHandleUiKeyEvent(w.sessionId, value, 0, 0, true));
            else if (action == QLatin1String("b"))
                await(w.api().sessionHandleUiKeyEvent(w.sessionId, QString(), 0x2A, 0, true));
            else
                await(w.api().sessionInputKey(w.sessionId, value, press, press, false, false, false, false));
        }
        QCOMPARE(desktop(w)[QStringLiteral("typed")].toString(), typed);
    }

    void cursorShapes()
    {
        setPeers({QJsonObject{{"id", "300000060"}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000060"));
        // Into the text box: the I-beam's image; out and in again: ids only.
        sendMouse(w, R"({"buttons":"","type":"","x":"100","y":"120"})");
        sendMouse(w, R"({"buttons":"","type":"","x":"900","y":"600"})");
        sendMouse(w, R"({"buttons":"","type":"","x":"101","y":"121"})");
        // An image is sent the first time a shape is shown on a connection. After that its id is
        // enough, because the receiver is expected to keep the picture; 1001 was already sent
        // while connecting.
        QTRY_COMPARE(w.names().mid(w.names().indexOf(QStringLiteral("cursor_position")) + 1),
                     (QStringList{"cursor:1002", "cursor_id:1001", "cursor_id:1002"}));
        // A copy: items that arrive while the test awaits can move the list.
        // names() leaves quality updates out, so its positions are not the items'.
        const auto cursorItem = std::find_if(w.items.cbegin(), w.items.cend(),
                                             [](const EventToUI &item) { return nameOf(item) == QLatin1String("cursor:1002"); });
        QVERIFY(cursorItem != w.items.cend());
        const EventToUI_Cursor ibeam = std::get<EventToUI_Cursor>(*cursorItem);
        // Four bytes per pixel, with no padding at the end of a row.
        QCOMPARE(ibeam.colors.size(), ibeam.width * ibeam.height * 4);

        // A window that did not see the image can ask for it by id and gets the same picture and
        // hot spot, but just for shapes already sent on the connection.
        const auto shape = await(w.api().sessionGetCursorShape(w.sessionId, QStringLiteral("1002")));
        QVERIFY(shape.has_value());
        QCOMPARE(shape->colors, ibeam.colors);
        QCOMPARE(shape->hotx, ibeam.hotx);
        // The hand was never sent on this connection.
        QVERIFY(!await(w.api().sessionGetCursorShape(w.sessionId, QStringLiteral("1003"))).has_value());
        QVERIFY(!await(w.api().sessionGetCursorShape(w.sessionId, QStringLiteral("nothing"))).has_value());

        // The peer moves its own cursor onto its title: position, then the hand.
        control({{"op", "move_cursor"}, {"session", w.sessionId}, {"x", 30}, {"y", 30}});
        QTRY_COMPARE(w.lastName(), QStringLiteral("cursor:1003"));
        QCOMPARE(w.event(QStringLiteral("cursor_position")), (QJsonObject{{"name", "cursor_position"}, {"x", "30"}, {"y", "30"}}));
        QCOMPARE(desktop(w)[QStringLiteral("cursor")].toString(), QStringLiteral("1003"));
    }

    void dropAndReconnect()
    {
        setPeers({QJsonObject{{"id", "300000070"}, {"password", "pw"}}});
        Window w(m_core);
        // Added with an empty password, so the peer has to ask. The password is then given with
        // "remember" off, which makes the silent reconnect below the work of the session itself
        // and not of a stored password.
        w.api().sessionAddSync(w.sessionId, QStringLiteral("300000070"), false, false, false, false, false, QString(), false, QString(), false,
                               std::nullopt, QString());
        w.listen(w.api().sessionStart(w.sessionId, QStringLiteral("300000070")));
        QTRY_VERIFY(w.names().contains(QStringLiteral("msgbox:input-password")));
        await(w.api().sessionLogin(w.sessionId, QString(), QString(), QStringLiteral("pw"), false));
        QTRY_VERIFY(w.names().contains(QStringLiteral("cursor_position")));
        const QString firstConnection = w.api().sessionGetConnSessionId(w.sessionId);
        QVERIFY(!firstConnection.isEmpty());

        control({{"op", "drop"}, {"session", w.sessionId}});
        QTRY_COMPARE(w.lastName(), QStringLiteral("msgbox:error:Connection lost"));
        const QJsonObject lost = w.event(QStringLiteral("msgbox"));
        QCOMPARE(lost[QStringLiteral("title")].toString(), QStringLiteral("Connection Error"));
        QCOMPARE(lost[QStringLiteral("hasRetry")].toString(), QStringLiteral("true"));
        QCOMPARE(step(w), 0); // frames stopped

        // The accepted password is not asked for again.
        w.items.clear();
        await(w.api().sessionReconnect(w.sessionId, false));
        QTRY_VERIFY(w.names().contains(QStringLiteral("cursor_position")));
        QVERIFY(!w.names().contains(QStringLiteral("msgbox:input-password")));
        QCOMPARE(w.names().first(), QStringLiteral("msgbox:connecting"));
        QVERIFY(w.names().contains(QStringLiteral("peer_info")));
        const QString secondConnection = w.api().sessionGetConnSessionId(w.sessionId);
        QVERIFY(!secondConnection.isEmpty());
        // The session id stays, while each connection made under it gets an id of its own.
        QVERIFY(secondConnection != firstConnection);
        QCOMPARE(step(w), 1);

        // Dropped and unreachable: reconnecting finds the peer offline until it is restored.
        control({{"op", "drop"}, {"session", w.sessionId}, {"offline", true}});
        QTRY_COMPARE(w.lastName(), QStringLiteral("msgbox:error:Connection lost"));
        w.items.clear();
        await(w.api().sessionReconnect(w.sessionId, true));
        QTRY_COMPARE(w.names(), (QStringList{"msgbox:connecting", "msgbox:error:Remote desktop is offline"}));
        control({{"op", "restore"}, {"session", w.sessionId}});
        w.items.clear();
        // The last argument asks for the relay, so the new connection must report that it is not
        // direct.
        await(w.api().sessionReconnect(w.sessionId, true));
        QTRY_VERIFY(w.names().contains(QStringLiteral("cursor_position")));
        QCOMPARE(w.event(QStringLiteral("connection_ready"))[QStringLiteral("direct")].toString(), QStringLiteral("false"));
    }

    void dropAfterItsTime()
    {
        // The timeline event is due after 1 ms and the drop after 20, so the toast has to arrive
        // once before the connection is lost.
        setPeers({QJsonObject{{"id", "300000071"}, {"drop_after_ms", 20},
                              {"timeline", QJsonArray{QJsonObject{{"at_ms", 1}, {"event", QJsonObject{{"name", "toast"}, {"text", "hi"}}}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000071"));
        QTRY_COMPARE(w.lastName(), QStringLiteral("msgbox:error:Connection lost"));
        QCOMPARE(w.count(QStringLiteral("toast")), 1);
        QCOMPARE(sessionInfo(w.sessionId)[QStringLiteral("phase")].toString(), QStringLiteral("lost"));
    }

    void resolutionChange()
    {
        setPeers({QJsonObject{{"id", "300000080"}, {"resolutions", QJsonArray{QJsonObject{{"width", 1280}, {"height", 720}}}}}});
        Window w(m_core);
        // Frames are released as they arrive, because the test needs a second one without handling
        // the first itself. The awaited calls below also give the first frame time to be
        // delivered.
        w.releaseFrames = true;
        connect(w, QStringLiteral("300000080"));
        QCOMPARE(step(w), 1);
        // Sizes not offered, and displays the peer lacks, change nothing.
        await(w.api().sessionChangeResolution(w.sessionId, 0, 1000, 1000));
        await(w.api().sessionChangeResolution(w.sessionId, 1, 1280, 720));
        await(w.api().sessionChangeResolution(w.sessionId, -1, 1280, 720));
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.framesTaken, 2);
        // Still the first announcement alone: the refused changes must not make the core announce
        // the display anew.
        QCOMPARE(w.count(QStringLiteral("switch_display:0")), 1);

        await(w.api().sessionChangeResolution(w.sessionId, 0, 1280, 720));
        // Switched off so that the third frame stays in flight and its size can be read at the
        // end: 1280 * 720 * 4 = 3,686,400 bytes.
        w.releaseFrames = false;
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 3);
        QCOMPARE(w.names().mid(w.names().size() - 2), (QStringList{"switch_display:0", "frame:0"}));
        const QJsonObject sw = w.event(QStringLiteral("switch_display"));
        QCOMPARE(sw[QStringLiteral("width")].toString(), QStringLiteral("1280"));
        QCOMPARE(sw[QStringLiteral("height")].toString(), QStringLiteral("720"));
        // The original size stays that of the display before the change, so the receiver can offer
        // to go back to it.
        QCOMPARE(sw[QStringLiteral("original_width")].toString(), QStringLiteral("1920"));
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 0), uint64_t(1280 * 720 * 4));
    }

    void windowsShareAConnection()
    {
        setPeers({QJsonObject{{"id", "300000090"},
                              {"displays", QJsonArray{QJsonObject{{"width", 800}, {"height", 600}}, QJsonObject{{"x", 800}, {"width", 640}, {"height", 480}},
                                                      QJsonObject{{"x", 1440}, {"width", 320}, {"height", 200}}}}}});
        Window first(m_core);
        connect(first, QStringLiteral("300000090"));
        const QString peer = QStringLiteral("300000090");
        const auto remote = static_cast<int32_t>(ConnType::defaultConn);
        QCOMPARE(first.api().peerGetSessionsCount(peer, remote), uint64_t(1));
        // Tells whether closing this window would end the connection. It is true while the window
        // is alone, false once a second joined, and true again after that one closed.
        QVERIFY(first.api().willSessionCloseCloseSession(first.sessionId));

        Window second(m_core);
        // Joining does not connect again: the window is added to the open session with the
        // displays it wants. The result is an error text, empty on success.
        QCOMPARE(second.api().sessionAddExistedSync(peer, second.sessionId, {1}, false), QString());
        second.listen(second.api().sessionStartWithDisplays(second.sessionId, peer, {1}));
        QCOMPARE(first.api().peerGetSessionsCount(peer, remote), uint64_t(2));
        QCOMPARE(first.api().peerGetSessionsCount(peer, static_cast<int32_t>(ConnType::fileTransfer)), uint64_t(0));
        QVERIFY(!first.api().willSessionCloseCloseSession(first.sessionId));
        QVERIFY(first.api().sessionIsMultiUiSession(first.sessionId));
        // Two session ids with one connection between them is what sharing means here.
        QCOMPARE(sessionInfo(second.sessionId)[QStringLiteral("connection")], sessionInfo(first.sessionId)[QStringLiteral("connection")]);

        QCOMPARE(step(second), 1);
        // The joining window gets no connecting sequence, just the announcement and frame of its
        // own display.
        QTRY_COMPARE(second.names(), (QStringList{"switch_display:1", "frame:1"}));
        QCOMPARE(second.api().sessionGetRgbaSize(second.sessionId, 1), uint64_t(640 * 480 * 4));
        // What the peer says reaches both windows.
        control({{"op", "set_permissions"}, {"session", first.sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        // The event names the changed permission alone, not the full set as while connecting, so a
        // receiver has to merge it into what it knows.
        QTRY_COMPARE(second.event(QStringLiteral("permission")), (QJsonObject{{"name", "permission"}, {"keyboard", "false"}}));
        QTRY_COMPARE(first.event(QStringLiteral("permission"))[QStringLiteral("keyboard")].toString(), QStringLiteral("false"));

        // Joins that cannot be made answer why.
        Window third(m_core);
        // A display the peer lacks, a peer without an open session, and a join with the last flag
        // set each have to be refused with a text.
        QVERIFY(!third.api().sessionAddExistedSync(peer, third.sessionId, {7}, false).isEmpty());
        QVERIFY(!third.api().sessionAddExistedSync(QStringLiteral("999999999"), third.sessionId, {0}, false).isEmpty());
        QVERIFY(!third.api().sessionAddExistedSync(peer, third.sessionId, {0}, true).isEmpty());

        // Closing one window ends its stream only; the last ends the connection.
        await(second.api().sessionClose(second.sessionId));
        QTRY_COMPARE(second.lastName(), QStringLiteral("close"));
        QCOMPARE(first.api().peerGetSessionsCount(peer, remote), uint64_t(1));
        QVERIFY(first.api().willSessionCloseCloseSession(first.sessionId));
        // The first window's session must be untouched by the other's closing; its own close then
        // brings the count to 0.
        QCOMPARE(sessionInfo(first.sessionId)[QStringLiteral("phase")].toString(), QStringLiteral("connected"));
        await(first.api().sessionClose(first.sessionId));
        QTRY_COMPARE(first.lastName(), QStringLiteral("close"));
        QCOMPARE(first.api().peerGetSessionsCount(peer, remote), uint64_t(0));
    }

    void streamReattachedAfterItsPortClosed()
    {
        setPeers({QJsonObject{{"id", "300000100"}, {"displays", QJsonArray{QJsonObject{{"width", 320}, {"height", 200}}}}}});
        QString sessionId;
        QString connection;
        {
            // The inner scope destroys the window without closing the session, with a frame still
            // unreleased. The session id and connection id are kept outside to find it again.
            Window old(m_core);
            sessionId = old.sessionId;
            connect(old, QStringLiteral("300000100"));
            QCOMPARE(step(old), 1); // in flight when the window goes
            connection = old.api().sessionGetConnSessionId(sessionId);
        }
        // The next item finds the stream gone: the frame in flight is given
        // up, and the session lives on.
        control({{"op", "move_cursor"}, {"session", sessionId}, {"x", 5}, {"y", 5}});
        QCOMPARE(sessionInfo(sessionId)[QStringLiteral("stream")].toBool(), false);
        QCOMPARE(sessionInfo(sessionId)[QStringLiteral("phase")].toString(), QStringLiteral("connected"));

        // The moved tab's window attaches a new stream, without connecting again.
        Window moved(m_core);
        moved.sessionId = sessionId;
        moved.listen(moved.api().sessionStart(sessionId, QStringLiteral("300000100")));
        // Gives a frame although the earlier one was never released, because it was given up
        // together with the stream. The display is also announced again, as the new window has not
        // seen it.
        QCOMPARE(step(moved), 1);
        QTRY_COMPARE(moved.names(), (QStringList{"switch_display:0", "frame:0"}));
        QCOMPARE(moved.api().sessionGetConnSessionId(sessionId), connection);
        moved.api().sessionNextRgba(sessionId, 0);

        moved.items.clear();
        await(moved.api().sessionRequestNewDisplayInitMsgs(sessionId, 0));
        QTRY_COMPARE(moved.names(), (QStringList{"switch_display:0", "cursor:1001", "cursor_position"}));
        moved.items.clear();
        // Together the two calls bring one set of messages. The second value names no display,
        // although its low 32 bits are 0: cut down to 32 bits, it would pass for display 0 and
        // bring another set.
        await(moved.api().sessionRequestNewDisplayInitMsgs(sessionId, kAllDisplays));
        await(moved.api().sessionRequestNewDisplayInitMsgs(sessionId, uint64_t(1) << 32));
        QTRY_COMPARE(moved.names(), (QStringList{"switch_display:0", "cursor:1001", "cursor_position"}));

        // A stream for another peer's session, or an unknown one, ends at once.
        Window stray(m_core);
        // The id exists but belongs to another peer. The stream must end without touching the
        // session that the moved window is using.
        stray.listen(stray.api().sessionStart(sessionId, QStringLiteral("300000999")));
        QTRY_VERIFY(stray.ended);
        Window unknown(m_core);
        unknown.listen(unknown.api().sessionStart(newSessionId(), QStringLiteral("300000100")));
        QTRY_VERIFY(unknown.ended);
        QVERIFY(unknown.items.isEmpty());
    }

    void checkedArguments()
    {
        setPeers({QJsonObject{{"id", "300000110"}, {"displays", QJsonArray{QJsonObject{{"width", 320}, {"height", 200}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000110"));
        // Displays the peer lacks are ignored, never used as indices.
        await(w.api().sessionSwitchDisplay(true, w.sessionId, {-1, 5}));
        await(w.api().sessionRefresh(w.sessionId, uint64_t(1) << 32));
        await(w.api().sessionRefresh(w.sessionId, kAllDisplays));
        // Neither the negative nor the too large index was taken over, so the session still shows
        // display 0 alone.
        QCOMPARE(sessionInfo(w.sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{0});
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 1);
        // Releasing with a wrong display must not release the real frame: its 320 * 200 * 4 =
        // 256,000 bytes are still there.
        w.api().sessionNextRgba(w.sessionId, kAllDisplays);
        w.api().sessionNextRgba(w.sessionId, 3);
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 0), uint64_t(320 * 200 * 4));

        // Unknown session ids answer empty values.
        const QString nobody = newSessionId();
        // A window can still call with an id whose session is gone, so these calls have to return
        // quietly with 0, an empty text or no value.
        QCOMPARE(w.api().sessionGetRgbaSize(nobody, 0), uint64_t(0));
        w.api().sessionNextRgba(nobody, 0);
        await(w.api().sessionLogin(nobody, QString(), QString(), QStringLiteral("x"), true));
        QVERIFY(!await(w.api().sessionGetRemember(nobody)).has_value());
        await(w.api().sessionClose(nobody));
        QCOMPARE(w.api().sessionGetConnSessionId(nobody), QString());
        QVERIFY(w.getRgba(nobody.toUtf8().constData(), 0) == nullptr);
        // Called past the binding, with text that is no id at all and a negative display. Both
        // have to be checked in the exported function itself.
        QVERIFY(w.getRgba("not a session", -1) == nullptr);
    }

    void rememberedPassword()
    {
        setPeers({QJsonObject{{"id", "300000120"}, {"password", "pw"}}});
        const QString peer = QStringLiteral("300000120");
        Window w(m_core);
        open(w, peer);
        QTRY_VERIFY(w.names().contains(QStringLiteral("msgbox:input-password")));
        // An existing session answers false, unlike an unknown one, which gives no value.
        QCOMPARE(await(w.api().sessionGetRemember(w.sessionId)), std::optional<bool>(false));
        // A wrong password is never remembered.
        await(w.api().sessionLogin(w.sessionId, QString(), QString(), QStringLiteral("bad"), true));
        QTRY_VERIFY(w.names().contains(QStringLiteral("msgbox:re-input-password")));
        QCOMPARE(await(w.api().sessionGetRemember(w.sessionId)), std::optional<bool>(false));
        // The flag is the same as with the wrong password before; it takes effect now because the
        // peer accepted this one.
        await(w.api().sessionLogin(w.sessionId, QString(), QString(), QStringLiteral("pw"), true));
        QTRY_VERIFY(w.names().contains(QStringLiteral("peer_info")));
        QCOMPARE(await(w.api().sessionGetRemember(w.sessionId)), std::optional<bool>(true));
        QVERIFY(await(w.api().mainPeerHasPassword(peer)));
        await(w.api().sessionClose(w.sessionId));

        // The next session to the peer is not asked.
        Window next(m_core);
        connect(next, peer);
        QVERIFY(!next.names().contains(QStringLiteral("msgbox:input-password")));
        // Removes the stored password, which the open session then reports as not remembered. It
        // also keeps the password from later tests.
        await(next.api().mainForgetPassword(peer));
        QCOMPARE(await(next.api().sessionGetRemember(next.sessionId)), std::optional<bool>(false));
    }

    // A live connection's token lets a sibling connection to the same peer in
    // without the password or the second factor; nothing else does.
    void connectionToken_data()
    {
        // One column selects the token, the other says whether it lets the sibling in. Just the
        // token of a connection still open to the same peer may do so.
        QTest::addColumn<QString>("tokenOf"); // whose token the sibling offers
        QTest::addColumn<bool>("admitted");
        QTest::newRow("the peer's live connection") << "live" << true;
        QTest::newRow("none") << "none" << false;
        QTest::newRow("a made-up one") << "made-up" << false;
        QTest::newRow("another peer's") << "other" << false;
        QTest::newRow("a closed connection's") << "closed" << false;
    }
    void connectionToken()
    {
        QFETCH(QString, tokenOf);
        QFETCH(bool, admitted);
        setPeers({QJsonObject{{"id", "300000130"}, {"password", "pw"}, {"two_factor", "123456"}},
                  QJsonObject{{"id", "300000131"}}});
        const QString peer = QStringLiteral("300000130");
        Window first(m_core);
        first.api().sessionAddSync(first.sessionId, peer, false, false, false, false, false, QString(), false, QStringLiteral("pw"),
                                   false, std::nullopt, QStringLiteral("account"));
        // No token exists before the start, nor while the second factor is outstanding. A sibling
        // could otherwise use it to skip the check that the first connection has not passed yet.
        QCOMPARE(first.api().sessionGetConnToken(first.sessionId), std::optional<QString>());
        first.listen(first.api().sessionStart(first.sessionId, peer));
        QTRY_VERIFY(first.names().contains(QStringLiteral("msgbox:input-2fa")));
        QCOMPARE(first.api().sessionGetConnToken(first.sessionId), std::optional<QString>());
        await(first.api().sessionSend2Fa(first.sessionId, QStringLiteral("123456"), false));
        QTRY_VERIFY(first.names().contains(QStringLiteral("cursor_position")));
        const std::optional<QString> token = first.api().sessionGetConnToken(first.sessionId);
        QVERIFY(token && token->size() >= 32);
        // The login method is the last argument of the add, kept for the session and read back by
        // this key.
        QCOMPARE(first.api().sessionGetCommonSync(first.sessionId, QStringLiteral("login_method"), QString()), std::optional<QString>(QStringLiteral("account")));

        std::optional<QString> offered;
        if (tokenOf == QLatin1String("live"))
            offered = token;
        else if (tokenOf == QLatin1String("made-up"))
            offered = QString(token->size(), QLatin1Char('0'));
        Window other(m_core);
        if (tokenOf == QLatin1String("other")) {
            connect(other, QStringLiteral("300000131"));
            offered = other.api().sessionGetConnToken(other.sessionId);
            // The other peer's token is itself valid, so a refusal shows that tokens are tied to a
            // peer.
            QVERIFY(offered && *offered != *token);
        }
        if (tokenOf == QLatin1String("closed")) {
            offered = token;
            await(first.api().sessionClose(first.sessionId));
            QTRY_VERIFY(first.ended);
        }

        Window camera(m_core);
        // The fourth argument makes this a camera session. It comes without a password, so being
        // let in can be due to the token alone.
        camera.api().sessionAddSync(camera.sessionId, peer, false, true, false, false, false, QString(), false, QString(), false,
                                    offered, QStringLiteral("account"));
        camera.listen(camera.api().sessionStart(camera.sessionId, peer));
        if (admitted) {
            QTRY_VERIFY(camera.names().contains(QStringLiteral("cursor_position")) || camera.names().contains(QStringLiteral("peer_info")));
            // The peer requires both a password and a second factor, and neither prompt may have
            // appeared on the way.
            QVERIFY(!camera.names().contains(QStringLiteral("msgbox:input-password")));
            QVERIFY(!camera.names().contains(QStringLiteral("msgbox:input-2fa")));
            QCOMPARE(camera.api().sessionGetCommonSync(camera.sessionId, QStringLiteral("login_method"), QString()),
                     std::optional<QString>(QStringLiteral("account")));
        } else {
            QTRY_VERIFY(camera.names().contains(QStringLiteral("msgbox:input-password")));
            QVERIFY(!camera.names().contains(QStringLiteral("peer_info")));
        }
        // Closing is harmless for a session that was closed before, as in the "closed" row, or was
        // never added, as "other" in most rows.
        await(camera.api().sessionClose(camera.sessionId));
        await(other.api().sessionClose(other.sessionId));
        await(first.api().sessionClose(first.sessionId));
    }

    void injectedItems()
    {
        setPeers({QJsonObject{{"id", "300000130"}, {"displays", QJsonArray{QJsonObject{{"width", 320}, {"height", 200}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000130"));
        w.items.clear();
        // Puts items into the stream that a well-behaved peer would not send, so tests of the app
        // can rely on them arriving unaltered. The array has no name and shows by its text.
        control({{"op", "inject_event"}, {"session", w.sessionId}, {"event", "[1,2]"}});
        control({{"op", "inject_event"}, {"session", w.sessionId}, {"event", QJsonObject{{"name", "foo"}}}});
        // The picture claims 2000 by 10 pixels, which would take 80,000 bytes, but has 100. Both
        // figures have to pass through as they are.
        control({{"op", "inject_cursor"}, {"session", w.sessionId}, {"id", "77"}, {"width", 2000}, {"height", 10}, {"bytes", 100}});
        QCOMPARE(control({{"op", "inject_frame"}, {"session", w.sessionId}, {"display", 0}, {"width", 10}, {"height", 10}})[QStringLiteral("posted")],
                 QJsonValue(true));
        QTRY_COMPARE(w.names(), (QStringList{"[1,2]", "foo", "cursor:77", "frame:0"}));
        const auto &cursor = std::get<EventToUI_Cursor>(w.items[2]);
        QCOMPARE(cursor.width, 2000);
        QCOMPARE(cursor.colors.size(), 100);
        QCOMPARE(await(w.api().sessionGetCursorShape(w.sessionId, QStringLiteral("77")))->colors.size(), 100);

        // The frame's size disagrees with the display until it is released.
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 0), uint64_t(400));
        // The injected frame counts as in flight like any other, so the peer draws nothing until
        // it is released.
        QCOMPARE(step(w), 0);
        w.api().sessionNextRgba(w.sessionId, 0);
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 2);
        QCOMPARE(w.api().sessionGetRgbaSize(w.sessionId, 0), uint64_t(320 * 200 * 4));

        // Mistakes in a request answer with an "error" field. A display the peer lacks is a
        // different case: the request is valid and reports that nothing was posted.
        QVERIFY(control({{"op", "inject_event"}, {"session", newSessionId()}, {"event", "x"}}).contains(QStringLiteral("error")));
        QVERIFY(control({{"op", "no such op"}}).contains(QStringLiteral("error")));
        QVERIFY(control({{"op", "inject_frame"}, {"session", w.sessionId}, {"display", 4}, {"width", 10}, {"height", 10}})[QStringLiteral("posted")]
                == QJsonValue(false));
    }

    void journal()
    {
        setPeers({QJsonObject{{"id", "300000140"}, {"password", "pw"}}});
        Window w(m_core);
        open(w, QStringLiteral("300000140"));
        // Off: nothing is kept.
        w.api().sessionGetConnSessionId(w.sessionId);
        // One operation was made since the session opened, and none is listed as the journal is
        // off by default.
        QCOMPARE(control({{"op", "journal"}})[QStringLiteral("entries")].toArray().size(), 0);

        control({{"op", "journal"}, {"enable", true}});
        await(w.api().sessionLogin(w.sessionId, QStringLiteral("os"), QString(), QStringLiteral("pw"), true));
        w.api().peerGetSessionsCount(QStringLiteral("300000140"), 0);
        w.api().translate(QStringLiteral("OK"), QStringLiteral("de")); // not a session operation
        w.api().mainReloadKeyboardShortcuts(); // reaches the sessions' key matching
        // Reading with "clear" also empties the journal, so the next reading holds just the
        // network operations. The translation is not among the three entries.
        const QJsonArray entries = control({{"op", "journal"}, {"clear", true}})[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 3);
        // What the home tab asks of the network.
        await(w.api().mainHandleRelayId(QStringLiteral("123/r")));
        await(w.api().queryOnlines({QStringLiteral("300000140")}));
        await(w.api().mainDiscover());
        await(w.api().mainLoadLanPeers());
        await(w.api().mainLoadRecentPeers());
        QStringList networkOps;
        for (const QJsonValue &entry : control({{"op", "journal"}, {"clear", true}})[QStringLiteral("entries")].toArray())
            networkOps.append(entry[QStringLiteral("op")].toString());
        QCOMPARE(networkOps, (QStringList{"main_handle_relay_id", "query_onlines", "main_discover", "main_load_lan_peers",
                                          "main_load_recent_peers"}));
        control({{"op", "journal"}, {"enable", true}});
        QCOMPARE(entries[0][QStringLiteral("op")].toString(), QStringLiteral("session_login"));
        // The arguments are kept in the order of the call and with their JSON types, the flag as a
        // boolean and not as text.
        QCOMPARE(entries[0][QStringLiteral("args")].toArray(), (QJsonArray{w.sessionId, "os", "", "pw", true}));
        QCOMPARE(entries[1][QStringLiteral("args")].toArray(), (QJsonArray{"300000140", 0}));
        QCOMPARE(entries[2][QStringLiteral("op")].toString(), QStringLiteral("main_reload_keyboard_shortcuts"));
        QCOMPARE(control({{"op", "journal"}})[QStringLiteral("entries")].toArray().size(), 0);

        // Bounded: the newest entries stay.
        control({{"op", "journal"}, {"enable", true}, {"limit", 2}});
        for (int i = 0; i < 5; ++i)
            w.api().sessionGetRgbaSize(w.sessionId, i);
        const QJsonObject bounded = control({{"op", "journal"}});
        // Five calls with a limit of 2 drop three entries. Those for displays 3 and 4 remain, so
        // the entry at index 1 is the one for display 4.
        QCOMPARE(bounded[QStringLiteral("dropped")].toInt(), 3);
        QCOMPARE(bounded[QStringLiteral("entries")].toArray()[1][QStringLiteral("args")].toArray(), (QJsonArray{w.sessionId, 4}));
    }

    void peerDescriptions_data()
    {
        // Typed as a JSON value, not an object, because one row is a bare number.
        QTest::addColumn<QJsonValue>("entry");
        QTest::newRow("no id") << QJsonValue(QJsonObject{{"password", "x"}});
        QTest::newRow("not an object") << QJsonValue(42);
        QTest::newRow("display of width 0") << QJsonValue(QJsonObject{{"id", "1"}, {"displays", QJsonArray{QJsonObject{{"width", 0}}}}});
        QTest::newRow("display too large") << QJsonValue(QJsonObject{{"id", "1"}, {"displays", QJsonArray{QJsonObject{{"height", 100000}}}}});
        QTest::newRow("no displays") << QJsonValue(QJsonObject{{"id", "1"}, {"displays", QJsonArray{}}});
        // Without a "displays" list the peer has a single default display, so index 1 is already
        // outside.
        QTest::newRow("current display outside") << QJsonValue(QJsonObject{{"id", "1"}, {"current_display", 1}});
        QTest::newRow("password not a text") << QJsonValue(QJsonObject{{"id", "1"}, {"password", 123}});
        QTest::newRow("fps of a fraction") << QJsonValue(QJsonObject{{"id", "1"}, {"fps", 2.5}});
        QTest::newRow("permission not a flag") << QJsonValue(QJsonObject{{"id", "1"}, {"permissions", QJsonObject{{"keyboard", "yes"}}}});
        QTest::newRow("timeline event without a name") << QJsonValue(QJsonObject{{"id", "1"}, {"timeline", QJsonArray{QJsonObject{{"at_ms", 1}, {"event", QJsonObject{}}}}}});
        QTest::newRow("error box without a text") << QJsonValue(QJsonObject{{"id", "1"}, {"error", QJsonObject{{"title", "x"}}}});
        QTest::newRow("mac of another form") << QJsonValue(QJsonObject{{"id", "1"}, {"mac", "aa-bb-cc-dd-ee-ff"}});
        QTest::newRow("lan not a flag") << QJsonValue(QJsonObject{{"id", "1"}, {"lan", "yes"}});
    }
    void peerDescriptions()
    {
        QFETCH(QJsonValue, entry);
        // A bad entry is skipped; the good ones around it stay.
        const QJsonObject answer = control({{"op", "set_peers"}, {"peers", QJsonArray{QJsonObject{{"id", "300000150"}}, entry}}});
        QCOMPARE(answer[QStringLiteral("count")].toInt(), 1);
        QCOMPARE(answer[QStringLiteral("skipped")].toInt(), 1);
    }

    void peersFileReplacesTheDemoSet()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The second entry has a number as its id and is skipped, while the first still loads.
        // Latency and frame rate are given in the file, as setPeers() plays no part here.
        file.write(R"({"peers": [{"id": "400000001", "latency_ms": 0, "fps": 0, "hostname": "from-file"}, {"id": 5}]})");
        file.close();
        qputenv("QUILLON_PEERS_FILE", path.toUtf8());
        // The file is read at a reset, so the variable has to be set before it.
        control({{"op", "reset"}});
        Window fromFile(m_core);
        connect(fromFile, QStringLiteral("400000001"));
        QCOMPARE(fromFile.event(QStringLiteral("peer_info"))[QStringLiteral("hostname")].toString(), QStringLiteral("from-file"));
        Window demo(m_core);
        open(demo, QStringLiteral("100000001"));
        // 100000001 belongs to the built-in demo set, which the file replaces as a whole and does
        // not add to.
        QTRY_COMPARE(demo.lastName(), QStringLiteral("msgbox:error:Remote desktop is offline"));

        // A file that is not JSON leaves no peers at all.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{not json");
        file.close();
        control({{"op", "reset"}});
        // Neither the peers of the earlier file nor the demo set step in for a file that cannot be
        // parsed.
        Window broken(m_core);
        open(broken, QStringLiteral("400000001"));
        QTRY_COMPARE(broken.lastName(), QStringLiteral("msgbox:error:Remote desktop is offline"));
        // The variable goes first and the reset second: in the other order the broken file would
        // be read again and later tests would have no demo peers.
        qunsetenv("QUILLON_PEERS_FILE");
        control({{"op", "reset"}});
    }

    void demoPeers()
    {
        // The demo set answers with its own latency.
        Window three(m_core);
        connect(three, QStringLiteral("100000006"));
        const QJsonArray displays =
            QJsonDocument::fromJson(three.event(QStringLiteral("peer_info"))[QStringLiteral("displays")].toString().toUtf8()).array();
        QCOMPARE(displays.size(), 3);
        QCOMPARE(displays[1][QStringLiteral("y")].toInt(), 56);
        QCOMPARE(displays[2][QStringLiteral("scaled_width")].toInt(), 1706);
        Window wayland(m_core);
        connect(wayland, QStringLiteral("100000008"));
        const QJsonObject info = wayland.event(QStringLiteral("peer_info"));
        QCOMPARE(info[QStringLiteral("version")].toString(), QStringLiteral("1.1.9"));
        QCOMPARE(parse(info[QStringLiteral("platform_additions")].toString())[QStringLiteral("is_wayland")].toBool(), true);
        Window phone(m_core);
        connect(phone, QStringLiteral("100000011"));
        QCOMPARE(phone.event(QStringLiteral("peer_info"))[QStringLiteral("platform")].toString(), QStringLiteral("Android"));
        Window locked(m_core);
        // This demo peer requires a password. It is given with the add, so no prompt may show.
        open(locked, QStringLiteral("100000002"), QStringLiteral("demo123"));
        QTRY_VERIFY(locked.names().contains(QStringLiteral("peer_info")));
        QVERIFY(!locked.names().contains(QStringLiteral("msgbox:input-password")));
    }

    // Run in the sanitizer build too: nothing may leak or race.
    void closedWhileThreeDisplaysRunAt60Fps()
    {
        setPeers({QJsonObject{{"id", "300000160"},
                              {"fps", 60},
                              {"displays", QJsonArray{QJsonObject{{"width", 640}, {"height", 480}}, QJsonObject{{"x", 640}, {"width", 800}, {"height", 600}},
                                                      QJsonObject{{"x", 1440}, {"width", 320}, {"height", 240}}}}}});
        const QString peer = QStringLiteral("300000160");
        Window first(m_core);
        first.releaseFrames = true;
        connect(first, peer);
        // The first window shows all three displays and the second joins for display 2 alone, so
        // that display's frames go to two receivers.
        await(first.api().sessionSwitchDisplay(true, first.sessionId, {0, 1, 2}));
        Window second(m_core);
        second.releaseFrames = true;
        QCOMPARE(second.api().sessionAddExistedSync(peer, second.sessionId, {2}, false), QString());
        second.listen(second.api().sessionStartWithDisplays(second.sessionId, peer, {2}));
        // Five frames on both windows need repeated releases from each, so the sessions are well
        // under way when they are closed.
        QTRY_VERIFY(first.count(QStringLiteral("frame:2")) >= 5 && second.count(QStringLiteral("frame:2")) >= 5);
        // Input keeps the frames changing while they run.
        await(first.api().sessionInputString(first.sessionId, QStringLiteral("typing")));
        sendMouse(first, R"({"buttons":"","type":"","x":"700","y":"100"})");

        await(second.api().sessionClose(second.sessionId));
        await(first.api().sessionClose(first.sessionId));
        QTRY_COMPARE(first.lastName(), QStringLiteral("close"));
        QTRY_COMPARE(second.lastName(), QStringLiteral("close"));
        // Frames are still being drawn when the close is asked for. After settling, "close" has to
        // be the last item still, so no frame may come behind it.
        settle();
        QCOMPARE(first.lastName(), QStringLiteral("close"));
        // Each frame item was taken exactly once, none skipped during the closing.
        QCOMPARE(first.framesTaken, first.count(QStringLiteral("frame:0")) + first.count(QStringLiteral("frame:1")) + first.count(QStringLiteral("frame:2")));
        QVERIFY(control({{"op", "sessions"}})[QStringLiteral("sessions")].toArray().isEmpty());
    }

    void windowsGoneWithoutClose()
    {
        setPeers({QJsonObject{{"id", "300000170"}, {"fps", 60},
                              {"displays", QJsonArray{QJsonObject{{"width", 640}, {"height", 480}}, QJsonObject{{"x", 640}, {"width", 320}, {"height", 240}}}}}});
        QStringList sessions;
        for (int i = 0; i < 3; ++i) {
            Window w(m_core);
            connect(w, QStringLiteral("300000170"));
            await(w.api().sessionSwitchDisplay(true, w.sessionId, {0, 1}));
            // Frames are not released in this test, so both displays have one in flight when the
            // window is destroyed at the end of the round.
            QTRY_VERIFY(w.count(QStringLiteral("frame:1")) >= 1); // frames in flight as it goes
            sessions << w.sessionId;
        }
        // The sessions live on without streams; their threads end at exit.
        for (const QString &id : sessions) {
            // The move makes the core deliver something and so find out that the stream is gone;
            // the connection itself has to stay up.
            control({{"op", "move_cursor"}, {"session", id}, {"x", 1}, {"y", 1}});
            QCOMPARE(sessionInfo(id)[QStringLiteral("stream")].toBool(), false);
            QCOMPARE(sessionInfo(id)[QStringLiteral("phase")].toString(), QStringLiteral("connected"));
        }
    }

    // The screenshot is the frame last handed out, written as a PNG file;
    // a path that cannot be written answers the error and keeps the picture.
    void screenshotWrittenAsPng()
    {
        setPeers({QJsonObject{{"id", "300000180"}, {"displays", QJsonArray{QJsonObject{{"width", 320}, {"height", 200}}}}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000180"));
        QCOMPARE(step(w), 1);
        QTRY_COMPARE(w.count(QStringLiteral("frame:0")), 1);
        // Copied before the release for the pixel comparison at the end. The release comes before
        // the screenshot is asked for, so the picture must not depend on a frame in flight.
        const QByteArray frame(reinterpret_cast<const char *>(w.rgba(0)), 320 * 200 * 4);
        w.api().sessionNextRgba(w.sessionId, 0);
        QCOMPARE(w.api().sessionGetCommonSync(w.sessionId, QStringLiteral("is_screenshot_supported"), QString()),
                 std::optional<QString>(QStringLiteral("true")));

        await(w.api().sessionTakeScreenshot(w.sessionId, 0));
        QTRY_VERIFY(!w.event(QStringLiteral("screenshot")).isEmpty());
        QCOMPARE(w.event(QStringLiteral("screenshot"))[QStringLiteral("msg")].toString(), QString());
        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("missing/shot.png"));
        // The text before the colon selects the action, here saving, and the rest is the path. An
        // empty answer means success, any other text is the error.
        const QString error = await(w.api().sessionHandleScreenshot(w.sessionId, QStringLiteral("0:") + bad));
        QVERIFY2(error.contains(bad), qPrintable(error));
        const QString path = dir.filePath(QStringLiteral("shot.png"));
        // Works after the failed attempt without a new screenshot, which shows that the picture
        // was kept.
        QCOMPARE(await(w.api().sessionHandleScreenshot(w.sessionId, QStringLiteral("0:") + path)), QString());
        QImage saved(path, "PNG");
        QCOMPARE(saved.size(), QSize(320, 200));
        // The image may load in another pixel format, so it is converted to the byte order of the
        // frames. A row takes 320 * 4 = 1,280 bytes without padding, so both can be compared as
        // one block.
        saved = saved.convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(saved.constBits()), frame.size()), frame);
        // Handled once: nothing is kept after a save.
        QVERIFY(!await(w.api().sessionHandleScreenshot(w.sessionId, QStringLiteral("2"))).isEmpty());

        // The peer has no display 3. The event comes all the same, with the reason in "msg", so a
        // window waiting for it is not left hanging.
        await(w.api().sessionTakeScreenshot(w.sessionId, 3));
        QTRY_VERIFY(!w.event(QStringLiteral("screenshot"))[QStringLiteral("msg")].toString().isEmpty());
    }

    // Figures of a connected session once a second; recording is reported
    // to every window of the connection and read back.
    void qualityAndRecording()
    {
        setPeers({QJsonObject{{"id", "300000190"}, {"latency_ms", 0}, {"fps", 0}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000190"));
        // Looked up with event(), as names() and count() leave these figures out. They come once a
        // second, so the wait spans several rounds.
        QTRY_VERIFY_WITH_TIMEOUT(!w.event(QStringLiteral("update_quality_status")).isEmpty(), 5000);
        const QJsonObject quality = w.event(QStringLiteral("update_quality_status"));
        // A JSON text that maps each display to its rate: display 0 at 0 frames, since this peer
        // draws none by itself.
        QCOMPARE(quality[QStringLiteral("fps")].toString(), QStringLiteral("{\"0\":0}"));
        QCOMPARE(quality[QStringLiteral("delay")].toString(), QStringLiteral("0"));
        QVERIFY(!quality[QStringLiteral("codec_format")].toString().isEmpty());

        QVERIFY(!w.api().sessionGetIsRecording(w.sessionId));
        await(w.api().sessionRecordScreen(w.sessionId, true));
        // The state is reported by an event and can be read at any time as well; both have to
        // agree after each change.
        QTRY_COMPARE(w.event(QStringLiteral("record_status"))[QStringLiteral("start")].toString(), QStringLiteral("true"));
        QVERIFY(w.api().sessionGetIsRecording(w.sessionId));
        await(w.api().sessionRecordScreen(w.sessionId, false));
        QTRY_COMPARE(w.event(QStringLiteral("record_status"))[QStringLiteral("start")].toString(), QStringLiteral("false"));
    }

    // The audit server follows the API server; the id is kept per session.
    void auditServerAndGuid()
    {
        setPeers({QJsonObject{{"id", "300000200"}}});
        Window w(m_core);
        connect(w, QStringLiteral("300000200"));
        await(w.api().mainSetOption(QStringLiteral("api-server"), QString()));
        // Without an API server there is no audit address, so the answer is empty.
        QCOMPARE(w.api().sessionGetAuditServerSync(w.sessionId, QStringLiteral("conn/active")), QString());
        await(w.api().mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
        QCOMPARE(w.api().sessionGetAuditServerSync(w.sessionId, QStringLiteral("conn/active")),
                 QStringLiteral("http://127.0.0.1:9/api/audit/conn/active"));
        // Options belong to the device and not to the session, so the server is taken out again
        // for the tests that follow.
        await(w.api().mainSetOption(QStringLiteral("api-server"), QString()));
        QCOMPARE(w.api().sessionGetAuditGuid(w.sessionId), QString());
        await(w.api().sessionSetAuditGuid(w.sessionId, QStringLiteral("g-7")));
        QCOMPARE(w.api().sessionGetAuditGuid(w.sessionId), QStringLiteral("g-7"));
        const QString before = w.api().sessionGetConnSessionId(w.sessionId);
        await(w.api().sessionReconnect(w.sessionId, false));
        // The reconnect has to lead to a connection with a new id; the wait ends as soon as the
        // two differ.
        QTRY_VERIFY(w.api().sessionGetConnSessionId(w.sessionId) != before);
    }

    // Printers come from the peers file's "printers" list.
    void printersOfThePeersFile()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("peers.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"printers": ["A4 Laser", "Tavelin Printer"], "peers": []})");
        file.close();
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is set for the child process alone, so this process keeps its own
        // environment and needs no reset afterwards.
        env.insert(QStringLiteral("QUILLON_PEERS_FILE"), file.fileName());
        probe.setProcessEnvironment(env);
        // The probe program loads the same library and prints its answer as JSON. A fresh process
        // reads the peers file from the start.
        probe.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), {libraryPath("quillon"), QStringLiteral("--printers")});
        QVERIFY(probe.waitForFinished(30000));
        const QJsonObject out = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        // The list is itself a JSON text inside a string field, and it keeps the order of the
        // file.
        QCOMPARE(out[QStringLiteral("printers")].toString(), QStringLiteral("[\"A4 Laser\",\"Tavelin Printer\"]"));
    }
};

TAVELIN_TEST(TstSimulatedPeers)
#include "tst_simulated_peers.moc"
