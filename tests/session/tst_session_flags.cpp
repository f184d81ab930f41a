// The session flags over the simulated peers: grants, privacy mode, blocked
// input, view-only, the display the peer follows, keyboard modes, the
// renderer switch and the elevation state.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "session/image_model.h"
#include "session/session_flag_models.h"
#include "shell/shared_states.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

const QString kFlagsPeer = QStringLiteral("330000001");

QJsonObject twoDisplays(QJsonObject peer)
{
    peer[QStringLiteral("id")] = kFlagsPeer;
    peer[QStringLiteral("displays")] = QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                                  QJsonObject{{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}}};
    return peer;
}

QStringList keyboardModesSet(const SimControl &sim, const QString &sessionId)
{
    QStringList modes;
    for (const QJsonValue &entry : sim.entriesOf(QStringLiteral("session_set_keyboard_mode"), sessionId))
        modes.append(entry[QStringLiteral("args")].toArray().last().toString());
    return modes;
}

} // namespace

class TstSessionFlags : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // A remote-control session of the peer with its tab's states made.
    std::shared_ptr<FFI> connect(TestWindow &window, const QJsonObject &peer = {})
    {
        if (!m_sim.setPeers(QJsonArray{twoDisplays(peer)}))
            return nullptr;
        // The peer's options outlive its sessions; each case starts from none.
        for (const char *key : {"keyboard_mode", "privacy-mode", "privacy-mode-impl-key", "show-remote-cursor", "view-only", "show-my-cursor"})
            await(window.core().mainSetPeerOption(kFlagsPeer, QLatin1String(key), QString()));
        shell::initSharedStates(window.engine.registry(), kFlagsPeer);
        auto ffi = window.open(kFlagsPeer);
        if (!waitConnected(*ffi))
            return nullptr;
        window.barrier();
        return ffi;
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Only "true" grants; losing the keyboard ends relative mouse mode with a note.
    void permissions_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("granted");
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("1 is not true") << QStringLiteral("1") << false;
        QTest::newRow("true") << QStringLiteral("true") << true;
    }
    void permissions()
    {
        QFETCH(QString, value);
        QFETCH(bool, granted);
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        QWidget overlay;
        overlay.resize(800, 600);
        shell::setRootOverlay(window.engine, &overlay);
        auto *input = dynamic_cast<input::InputModel *>(ffi->inputModel.get());
        QVERIFY(input);
        input->relativeMouseMode.set(true);
        const auto keyboardState = shell::KeyboardEnabledState::find(window.engine.registry(), kFlagsPeer);
        QVERIFY(keyboardState->value());
        QVERIFY(ffi->ffiModel->permissions().value(QStringLiteral("clipboard")));

        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "permission"}, {"keyboard", value}}));
        window.barrier();
        QCOMPARE(ffi->ffiModel->keyboard(), granted);
        QCOMPARE(keyboardState->value(), granted);
        QCOMPARE(input->relativeMouseMode.value(), granted);
        QLabel *toast = overlay.findChild<QLabel *>(QStringLiteral("toast"));
        QCOMPARE(toast != nullptr, !granted);
        if (toast)
            QCOMPARE(toast->text(), shell::translate(window.engine, QStringLiteral("rel-mouse-permission-lost-tip")));
        // The other grants stay, in the map the cached peer data shares.
        QVERIFY(ffi->ffiModel->permissions().value(QStringLiteral("clipboard")));
        QCOMPARE(ffi->ffiModel->cachedPeerData.permissions->value(QStringLiteral("keyboard")), granted);

        // A second loss does not end the mode again: it was not granted before.
        if (!granted) {
            input->relativeMouseMode.set(true);
            QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "permission"}, {"keyboard", "false"}}));
            window.barrier();
            QVERIFY(input->relativeMouseMode.value());
        }

        ffi->ffiModel->clearPermissions();
        QVERIFY(ffi->ffiModel->keyboard());
        for (const char *key : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"})
            QVERIFY(ffi->ffiModel->permissions().value(QLatin1String(key), true));
        input->relativeMouseMode.set(false);
        shell::setRootOverlay(window.engine, nullptr);
    }

    // The toggle and the core's own call answer with "update_privacy_mode";
    // the state names the implementation, the default one when the core has none.
    void privacyMode()
    {
        TestWindow window;
        auto ffi = connect(window, QJsonObject{{"features", QJsonObject{{"privacy_mode", true}}}});
        QVERIFY(ffi);
        const auto state = shell::PrivacyModeState::find(window.engine.registry(), kFlagsPeer);
        QCOMPARE(state->value(), QString());
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("privacy-mode")));
        QTRY_COMPARE(state->value(), QStringLiteral("privacy_mode_impl_mag"));
        await(window.core().sessionTogglePrivacyMode(ffi->sessionId, QStringLiteral("privacy_mode_impl_virtual_display"), true));
        QTRY_COMPARE(state->value(), QStringLiteral("privacy_mode_impl_virtual_display"));
        await(window.core().sessionTogglePrivacyMode(ffi->sessionId, QStringLiteral("privacy_mode_impl_virtual_display"), false));
        QTRY_COMPARE(state->value(), QString());
        window.barrier();

        // Without its tab's states the event is still taken.
        shell::removeSharedStates(window.engine.registry(), kFlagsPeer);
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "update_privacy_mode"}}));
        window.barrier();
        window.barrier();
    }

    void blockInput()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const auto state = shell::BlockInputState::find(window.engine.registry(), kFlagsPeer);
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("block-input")));
        QTRY_VERIFY(state->value());
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("unblock-input")));
        QTRY_VERIFY(!state->value());
        // Answers, not toggles: nothing of them is kept.
        QVERIFY(!window.core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("block-input")));
    }

    // The peer's view-only comes back as "sync_peer_option"; peers before
    // 1.2.0 know none, and a "v" that is not a boolean is dropped.
    void viewOnly_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QJsonValue>("v");
        QTest::addColumn<bool>("applied");
        QTest::newRow("1.2.0") << QStringLiteral("1.2.0") << QJsonValue(true) << true;
        QTest::newRow("1.1.9") << QStringLiteral("1.1.9") << QJsonValue(true) << false;
        QTest::newRow("v a text") << QStringLiteral("1.2.0") << QJsonValue(QStringLiteral("true")) << false;
    }
    void viewOnly()
    {
        QFETCH(QString, version);
        QFETCH(QJsonValue, v);
        QFETCH(bool, applied);
        int notified = 0; // outlives the window, whose close still notifies
        TestWindow window;
        auto ffi = connect(window, QJsonObject{{"version", version}});
        QVERIFY(ffi);
        const auto cursor = shell::ShowRemoteCursorState::find(window.engine.registry(), kFlagsPeer);
        QVERIFY(!ffi->ffiModel->viewOnly);
        QVERIFY(!cursor->value());
        ffi->ffiModel->addListener([&notified] { ++notified; });
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", v}}));
        window.barrier();
        QCOMPARE(ffi->ffiModel->viewOnly, applied);
        QCOMPARE(cursor->value(), applied);
        QCOMPARE(notified, applied ? 1 : 0);
        if (!applied)
            return;
        // Off again: the cursor follows the session's own toggle.
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("show-remote-cursor")));
        ffi->ffiModel->setViewOnly(kFlagsPeer, false);
        QVERIFY(cursor->value());
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("show-remote-cursor")));
        ffi->ffiModel->setViewOnly(kFlagsPeer, false);
        QVERIFY(!cursor->value());
        QCOMPARE(notified, 2);
    }

    // The peer's user moves to another display: the session follows it,
    // unless all displays are shown or the display is not the peer's.
    void followCurrentDisplay()
    {
        LogCapture log;
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        FfiModel &model = *ffi->ffiModel;
        const auto display = shell::CurrentDisplayState::find(window.engine.registry(), kFlagsPeer);
        m_sim.entries(true);
        QCOMPARE(m_sim({{"op", "follow_display"}, {"id", kFlagsPeer}, {"display", 1}})[QStringLiteral("posted")].toInt(), 1);
        QTRY_COMPARE(model.pi.currentDisplay, 1);
        QCOMPARE(display->value(), 1);
        window.barrier();
        const QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), 1);
        QCOMPARE(switches.first()[QStringLiteral("args")].toArray(), (QJsonArray{true, ffi->sessionId, QJsonArray{1}}));

        for (const char *index : {"9", "-1", "one"}) {
            QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "follow_current_display"}, {"display_idx", index}}));
            window.barrier();
            QCOMPARE(model.pi.currentDisplay, 1);
            QVERIFY(log.contains(QStringLiteral("follow_current_display for display \"%1\" of 2 was ignored").arg(QLatin1String(index))));
        }
        model.pi.currentDisplay = -1;
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "follow_current_display"}, {"display_idx", "0"}}));
        window.barrier();
        QCOMPARE(model.pi.currentDisplay, -1);
        QCOMPARE(display->value(), 1);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_switch_display"), ffi->sessionId), 1);
    }

    // At peer info the first supported mode is chosen, unless the one set is
    // supported; with the toolkit's own input source "translate" never is.
    void keyboardMode_data()
    {
        QTest::addColumn<QString>("inputSource");
        QTest::addColumn<QJsonArray>("supported");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("set");
        const QString ui = QStringLiteral("Input source 2");
        const QString system = QStringLiteral("Input source 1");
        QTest::newRow("ui, translate only") << ui << QJsonArray{"translate"} << QString() << QStringList();
        QTest::newRow("ui, map first") << ui << QJsonArray{"legacy", "map", "translate"} << QStringLiteral("legacy") << QStringList{"map"};
        QTest::newRow("system, translate") << system << QJsonArray{"translate", "legacy"} << QString() << QStringList{"translate"};
        QTest::newRow("system, current kept") << system << QJsonArray{"legacy", "map"} << QStringLiteral("legacy") << QStringList();
        QTest::newRow("system, none") << system << QJsonArray{} << QString() << QStringList();
    }
    void keyboardMode()
    {
        QFETCH(QString, inputSource);
        QFETCH(QJsonArray, supported);
        QFETCH(QString, current);
        QFETCH(QStringList, set);
        TestWindow window;
        // The stand-in keeps the device's input source in this local option.
        const QString option = QStringLiteral("input-source");
        const QString before = window.core().mainGetLocalOption(option);
        await(window.core().mainSetLocalOption(option, inputSource));
        QCOMPARE(window.core().mainGetInputSource(), inputSource);
        QJsonObject peer{{"keyboard_modes", supported}};
        if (!current.isEmpty())
            peer[QStringLiteral("keyboard_mode")] = current;
        auto ffi = connect(window, peer);
        QVERIFY(ffi);
        for (int i = 0; i < 3; ++i)
            window.barrier();
        QCOMPARE(keyboardModesSet(m_sim, ffi->sessionId), set);
        await(window.core().mainSetLocalOption(option, before));
    }

    // Switching the renderer reaches every running session, which waits for a
    // first image again; the frames then take the other path.
    void useTextureRender()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const QString before = window.core().mainGetLocalOption(QStringLiteral("use-texture-render"));
        QVERIFY(ffi->imageModel->useTextureRender());
        ffi->ffiModel->waitingForFirstImage.set(false);
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
        QTRY_VERIFY(!ffi->imageModel->useTextureRender());
        QVERIFY(ffi->ffiModel->waitingForFirstImage.value());
        QVERIFY(ffi->ffiModel->waitingAfterRenderSwitch);
        // The same value again sends nothing.
        ffi->ffiModel->waitingAfterRenderSwitch = false;
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
        window.barrier();
        QVERIFY(!ffi->ffiModel->waitingAfterRenderSwitch);
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), before));
        QTRY_VERIFY(ffi->imageModel->useTextureRender());
    }

    // Elevation: a Windows peer without secure-attention support can be asked;
    // each peer info forgets the portable service.
    void elevation()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        const ElevationModel &elevation = *ffi->elevationModel;
        QVERIFY(elevation.canElevate);
        QVERIFY(!elevation.portableServiceRunning);
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "portable_service_running"}, {"running", "true"}}));
        window.barrier();
        QVERIFY(elevation.portableServiceRunning);
        PeerInfo linuxPeer;
        linuxPeer.platform = QStringLiteral("Linux");
        ffi->elevationModel->onPeerInfo(linuxPeer);
        QVERIFY(!elevation.canElevate);
        QVERIFY(!elevation.portableServiceRunning);
    }
};

TAVELIN_TEST(TstSessionFlags)

#include "tst_session_flags.moc"
