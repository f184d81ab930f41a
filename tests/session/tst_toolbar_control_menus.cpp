// The bar's controls of the control actions, chat, voice call, recording
// and close, each built for a session on the stand-in core.
#include "session_fixture.h"
#include "test_main.h"

#include "cm/chat_model.h"
#include "input/shortcut_model.h"
#include "remote/toolbar/toolbar_control_menus.h"
#include "session/recording_model.h"

#include <QLabel>
#include <QTest>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// Runs toolbar controls against a simulated peer: a test opens a session, builds a control for it,
// clicks through its widgets and checks the shown texts, the model state or the calls the
// simulator counted. MenusWindow does the shared setup and owns the host widget that most controls
// are parented to. The simulator object is shared by all tests, so init resets it and turns its
// journal on before each one. Much of the state arrives later through the event loop, which is why
// many checks poll with QTRY macros instead of comparing at once.
const QString kMenusPeer = QStringLiteral("330000041");

struct MenusWindow
{
    // The outcome goes into connected because a QVERIFY here would only return from the
    // constructor and let the test run on. Each test therefore checks connected first.
    explicit MenusWindow(SimControl &sim, QJsonObject peer = {})
    {
        // These three keys overwrite the caller's, while extra ones such as voice_call_answer_ms
        // stay in the peer object.
        peer[QStringLiteral("id")] = kMenusPeer;
        peer[QStringLiteral("version")] = QStringLiteral("1.4.5");
        peer[QStringLiteral("platform")] = QStringLiteral("Linux");
        sim.setPeers(QJsonArray{peer});
        host.resize(900, 600);
        host.show();
        ffi = window.open(kMenusPeer);
        // The second wait, up to 10000 ms, is for the peer info and is skipped when the connection
        // already failed.
        connected = waitConnected(*ffi) && QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000);
        window.barrier();
    }
    // The texts of an open panel's items.
    static QStringList texts(IconSubmenuButton *button)
    {
        // A closed panel gives an empty list. An item with two labels becomes one string, such as
        // "Insert Ctrl + Alt + Del|" followed by its shortcut, and an item without labels becomes
        // an empty string.
        QStringList out;
        if (!button->panel())
            return out;
        for (QWidget *item : button->panel()->menu()->items()) {
            // A divider may be the item itself or sit inside a wrapping widget, so both forms are
            // tested.
            if (qobject_cast<shell::PopupMenuDivider *>(item) || item->findChild<shell::PopupMenuDivider *>()) {
                out << QStringLiteral("-");
                continue;
            }
            QStringList parts;
            for (auto *label : item->findChildren<QLabel *>())
                parts << label->text();
            out << parts.join(QLatin1Char('|'));
        }
        return out;
    }

    // The chat menu and the voice-call control on the host, the call asked
    // from the chat menu's "Voice call"; no control when it showed before.
    std::pair<IconSubmenuButton *, QWidget *> requestVoiceCall()
    {
        auto *chat = buildChatMenuControl(ffi, {});
        // In Qt, setParent hides the widget, so show has to come after it.
        chat->setParent(&host);
        chat->show();
        QWidget *control = buildVoiceCallMenuControl(ffi, {});
        control->setParent(&host);
        // isVisibleTo judges visibility relative to the host. A control showing before any call
        // was asked for is a failure, reported as nullptr for the caller's QVERIFY(control).
        if (control->isVisibleTo(&host)) {
            delete control;
            return {chat, nullptr};
        }
        chat->openPanel();
        // If the panel does not open within 5000 ms nothing is clicked, and the caller fails later
        // while waiting for the call's button.
        if (QTest::qWaitFor([chat] { return chat->panel() != nullptr; }, 5000))
            chat->panel()->findChild<MenuButton *>(QStringLiteral("voiceCallEntry"))->click();
        return {chat, control};
    }

    // Members are destroyed in reverse order: the ffi reference first, then the host with any
    // control still parented to it, then the window. An early return from a failed check thus
    // still frees those controls.
    TestWindow window;
    QWidget host;
    std::shared_ptr<session::FFI> ffi;
    bool connected = false;
};

} // namespace

class TstToolbarControlMenus : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The menu shows the control actions as built at its opening; a bound
    // shortcut shows after its entry's label.
    void controlMenu()
    {
        MenusWindow w(m_sim);
        QVERIFY(w.connected);
        // Has to finish before the panel opens, since the entries are built at that moment. The
        // end of the test turns it off again on the same engine.
        await(input::ShortcutModel::setEnabled(w.window.engine, true));
        QWidget page;
        auto *menu = buildControlMenuControl({&page, {}}, kMenusPeer, w.ffi);
        menu->setParent(&w.host);
        menu->show();
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        const QStringList texts = MenusWindow::texts(menu);
        const std::optional<QString> bound = input::ShortcutDisplay::formatFor(w.window.engine, QStringLiteral("send_ctrl_alt_del"));
        QVERIFY(bound);
        QVERIFY2(texts.contains(QStringLiteral("Insert Ctrl + Alt + Del|") + *bound), qPrintable(texts.join(u',')));
        QVERIFY(texts.contains(QStringLiteral("Insert Lock")));
        QVERIFY(texts.contains(QStringLiteral("-")));
        // The hint is seen: the row leaves it the room of its text.
        auto *hint = menu->panel()->findChild<QLabel *>(QStringLiteral("shortcutHint"));
        QVERIFY(hint);
        // The label's text would compare equal even if it were cut off on screen, so the width is
        // measured against the text's advance.
        QTRY_VERIFY(hint->width() >= hint->fontMetrics().horizontalAdvance(*bound));
        for (auto *item : menu->panel()->menu()->items()) {
            if (item->findChild<QLabel *>() && item->findChild<QLabel *>()->text() == QLatin1String("Insert Lock")) {
                // As with dividers, the button is either the item itself or a child of it.
                auto *entry = qobject_cast<MenuButton *>(item) ? qobject_cast<MenuButton *>(item) : item->findChild<MenuButton *>();
                entry->click();
            }
        }
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_lock_screen"), w.ffi->sessionId), 1);
        await(input::ShortcutModel::setEnabled(w.window.engine, false));
        delete menu;
    }

    // "Text chat" opens and closes the chat on this peer's conversation.
    void textChatTwice()
    {
        MenusWindow w(m_sim);
        QVERIFY(w.connected);
        QList<std::optional<QPointF>> starts;
        // Flips the overlay on each call, so the first click must show it and the second hide it.
        // The positions passed in are kept for the check at the end.
        auto *menu = buildChatMenuControl(w.ffi, {}, [&starts, &w](std::optional<QPointF> at) {
            starts << at;
            w.ffi->chatModel->setChatOverlayShown(!w.ffi->chatModel->isChatOverlayShown());
        });
        menu->setParent(&w.host);
        menu->move(200, 0);
        menu->show();
        for (bool shown : {true, false}) {
            menu->openPanel();
            QTRY_VERIFY(menu->panel());
            QCOMPARE(MenusWindow::texts(menu), (QStringList{"Text chat", "Voice call"}));
            menu->panel()->findChild<MenuButton *>(QStringLiteral("textChatEntry"))->click();
            // Compared without polling, so the callback has to run within the click itself.
            QCOMPARE(w.ffi->chatModel->isChatOverlayShown(), shown);
        }
        QCOMPARE(w.ffi->chatModel->currentKey(), (cm::MessageKey{kMenusPeer, cm::ChatModel::clientModeID}));
        QCOMPARE(starts.size(), 2);
        // The menu was moved to (200, 0) in the host, so the expected start is (200, 12). The
        // nonzero x distinguishes a mapped position from a default one.
        QCOMPARE(starts.first(), std::optional<QPointF>(QPointF(menu->mapTo(&w.host, QPoint(0, 0))) + QPointF(0, 12)));
        delete menu;
    }

    // Requested from the chat menu: "Waiting" while the peer's user does not
    // pick up, whose press ends the request.
    void voiceCallWaiting()
    {
        // This peer gets no voice_call_answer_ms, so the request stays unanswered.
        MenusWindow w(m_sim);
        QVERIFY(w.connected);
        auto [chat, control] = w.requestVoiceCall();
        QVERIFY(control);
        QTRY_VERIFY(control->findChild<IconMenuButton *>(QStringLiteral("voiceCallWaiting")));
        auto *waiting = control->findChild<IconMenuButton *>(QStringLiteral("voiceCallWaiting"));
        QCOMPARE(waiting->square()->toolTip(), QStringLiteral("Waiting"));
        waiting->square()->click();
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close_voice_call"), w.ffi->sessionId), 1);
        QTRY_VERIFY(!control->isVisibleTo(&w.host));
        delete control;
        delete chat;
    }

    // A peer whose user picks up: the call starts by itself, the menu has
    // both inputs and "End call", which ends it.
    void voiceCallAnswered()
    {
        // With an answer delay of 0 the peer picks up without any further step from the test.
        MenusWindow w(m_sim, QJsonObject{{"voice_call_answer_ms", 0}});
        QVERIFY(w.connected);
        auto [chat, control] = w.requestVoiceCall();
        QVERIFY(control);
        QTRY_VERIFY(control->findChild<IconSubmenuButton *>(QStringLiteral("voiceCallMenu")));
        QVERIFY(!control->findChild<IconMenuButton *>(QStringLiteral("voiceCallWaiting")));
        auto *menu = control->findChild<IconSubmenuButton *>(QStringLiteral("voiceCallMenu"));
        w.host.show();
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        QVERIFY(menu->panel()->findChild<QWidget *>(QStringLiteral("voiceCallAudioInput")));
        QTRY_COMPARE(menu->panel()->findChildren<RdoMenuButton *>(QStringLiteral("audioInputRadio")).size(), 2);
        // The inputs arrive after the panel opened: it grows to show them.
        QTRY_COMPARE(menu->panel()->menu()->size(), menu->panel()->menu()->sizeHint());
        menu->panel()->findChild<MenuButton *>(QStringLiteral("endCallEntry"))->click();
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close_voice_call"), w.ffi->sessionId), 1);
        QTRY_VERIFY(!control->isVisibleTo(&w.host));
        // A status set after the call has ended must not bring the control back. The events are
        // processed first, so that a queued update would have its chance to show it.
        w.ffi->chatModel->voiceCallStatus.set(cm::VoiceCallStatus::incoming);
        QCoreApplication::processEvents();
        QVERIFY(!control->isVisibleTo(&w.host));
        delete control;
        delete chat;
    }

    // Hidden by the option whatever the grants; a withdrawn grant hides it
    // unless a recording runs, which stays stoppable.
    void recordButton()
    {
        MenusWindow w(m_sim);
        QVERIFY(w.connected);
        QWidget *control = buildRecordMenuControl(w.ffi, {});
        control->setParent(&w.host);
        // Looks the button up afresh at each use, so no pointer is kept across a state change that
        // might replace it.
        auto button = [control] { return control->findChild<IconMenuButton *>(QStringLiteral("recordButton")); };
        QTRY_VERIFY(button());
        QCOMPARE(button()->square()->toolTip(), QStringLiteral("Start session recording"));
        w.ffi->recordingModel->updateStatus(true);
        QTRY_COMPARE(button()->square()->toolTip(), QStringLiteral("Stop session recording"));
        m_sim({{"op", "set_permissions"}, {"session", w.ffi->sessionId}, {"permissions", QJsonObject{{"recording", false}}}});
        // A missing key reads as true here, so the wait ends only on an explicit false.
        QTRY_VERIFY(!w.ffi->ffiModel->permissions().value(QStringLiteral("recording"), true));
        QVERIFY(button() && button()->square()->toolTip() == QLatin1String("Stop session recording"));
        // With the grant gone and the recording stopped, neither reason to show the control is
        // left.
        w.ffi->recordingModel->updateStatus(false);
        QTRY_VERIFY(!control->isVisibleTo(&w.host));

        // Set before the grant returns, so that the option alone accounts for the control staying
        // hidden.
        await(w.window.core().mainSetLocalOption(QStringLiteral("hide-recording-button"), QStringLiteral("Y")));
        m_sim({{"op", "set_permissions"}, {"session", w.ffi->sessionId}, {"permissions", QJsonObject{{"recording", true}}}});
        QTRY_VERIFY(w.ffi->ffiModel->permissions().value(QStringLiteral("recording"), true));
        QVERIFY(!control->isVisibleTo(&w.host));
        await(w.window.core().mainSetLocalOption(QStringLiteral("hide-recording-button"), QString()));
        delete control;
    }

    // Without a note to ask for, Close closes the peer's tab.
    void closeButton()
    {
        MenusWindow w(m_sim);
        QVERIFY(w.connected);
        QStringList closed;
        QWidget *button = buildCloseMenuControl(kMenusPeer, w.ffi, {}, [&closed](const QString &id) { closed << id; });
        // The cast relies on the returned widget being the button itself, unlike the recording
        // control, whose button is found as a child.
        auto *square = static_cast<IconMenuButton *>(button)->square();
        QCOMPARE(square->toolTip(), QStringLiteral("Close"));
        square->click();
        // Comparing the whole list checks the id passed on as well as the number of calls so far.
        QTRY_COMPARE(closed, QStringList{kMenusPeer});
        delete button;
    }
};

TAVELIN_TEST(TstToolbarControlMenus)
#include "tst_toolbar_control_menus.moc"
