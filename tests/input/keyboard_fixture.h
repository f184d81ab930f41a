// Keys at a session's view over the stand-in core: real Qt key events
// sent to the focus scope, and what the simulated peer received.
#pragma once

#include "../session/session_fixture.h"

#include "input/input_model.h"
#include "input/lock_modes.h"
#include "input/raw_key_focus_scope.h"
#include "session/model_slots.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QVBoxLayout>

namespace tavelin::test {

// One key event as plain data, so that test rows can list keys and KeyView::send can build the
// QKeyEvent. press and release fill it by position, so the order of the fields matters.
struct Key
{
    QEvent::Type type;
    quint32 native;
    int qtKey;
    QString text;
    bool autoRepeat = false;
};
inline Key press(quint32 native, int qtKey, const QString &text = {}, bool autoRepeat = false)
{
    return {QEvent::KeyPress, native, qtKey, text, autoRepeat};
}
// A release carries no text, unlike a press.
inline Key release(quint32 native, int qtKey, bool autoRepeat = false)
{
    return {QEvent::KeyRelease, native, qtKey, QString(), autoRepeat};
}

// What reached the peer: usage, text, down.
struct Sent
{
    int usage;
    QString text;
    bool down;
    bool operator==(const Sent &) const = default;
};

// Found by QCOMPARE for a differing element.
inline char *toString(const Sent &s)
{
    // QCOMPARE frees this string with delete[], which is why it is made by qstrdup. Usage 4, text
    // "a", down gives 0x4 "a" down. Text and state go in through one arg call, so a "%3" inside
    // the text is not taken for a placeholder.
    return qstrdup(qPrintable(QStringLiteral("0x%1 \"%2\" %3").arg(s.usage, 0, 16).arg(s.text, s.down ? QStringLiteral("down") : QStringLiteral("up"))));
}

// A session window's view: a scope over a page, beside a line edit that
// would take keys, and a window action on Ctrl+W.
struct KeyView
{
    explicit KeyView(const std::shared_ptr<quillon::session::FFI> &ffi)
    {
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        other = new QLineEdit;
        layout->addWidget(other);
        auto *page = new QWidget;
        scope = new quillon::input::RawKeyFocusScope(std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel), page);
        layout->addWidget(scope);
        // The window takes ownership of the central widget and its children here, so the raw
        // pointers last only as long as the window.
        window.setCentralWidget(central);
        closeAction = new QAction(&window);
        closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        // A QAction's shortcut is live only once the action is added to a widget; being the
        // window's child is not enough.
        window.addAction(closeAction);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the view's window did not become active");
        // Comes after the wait, because a widget gets real keyboard focus only in an active
        // window.
        scope->setFocus(Qt::OtherFocusReason);
    }
    void send(const Key &key)
    {
        // The native code goes in the scan code's place; the virtual key and both kinds of
        // modifiers stay empty. The event goes to whichever widget has the focus, not straight to
        // the scope, so moving the focus changes who gets the key.
        QKeyEvent event(key.type, key.qtKey, Qt::NoModifier, key.native, 0, 0, key.text, key.autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    QMainWindow window;
    QLineEdit *other = nullptr;
    quillon::input::RawKeyFocusScope *scope = nullptr;
    QAction *closeAction = nullptr;
};

// Sets up the peer's shared states before opening the session, then waits up to 10 seconds for the
// peer info to be set. Returns null on a timeout, so callers check the result before using it.
inline std::shared_ptr<quillon::session::FFI> connectKeysPeer(TestWindow &window, const QString &peer, quillon::session::StartArguments arguments = {})
{
    quillon::shell::initSharedStates(window.engine.registry(), peer);
    auto ffi = window.open(peer, std::move(arguments));
    if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
        return nullptr;
    window.barrier();
    return ffi;
}

// Reads the recorded key calls back as Sent values, in the order of the entries: argument 2 is the
// usage, 1 the text and 4 the down flag.
inline QList<Sent> sentKeys(const SimControl &sim, TestWindow &window, const QString &sessionId)
{
    window.barrier();
    QList<Sent> out;
    for (const auto &entry : sim.entriesOf(QStringLiteral("session_handle_ui_key_event"), sessionId)) {
        const QJsonArray args = entry[QStringLiteral("args")].toArray();
        out.append({args[2].toInt(), args[1].toString(), args[4].toBool()});
    }
    return out;
}

// Asks for the keys of the session's desktop as they stand now, not the history sentKeys gives. It
// calls no barrier itself.
inline QJsonArray heldByPeer(const SimControl &sim, const QString &sessionId)
{
    return sim({{"op", "desktop"}, {"session", sessionId}})[QStringLiteral("keys")].toArray();
}

// The session's model must be an InputModel. The cast's shared pointer ends with this statement,
// so the reference is good only while the session keeps the model.
inline quillon::input::InputModel &inputModelOf(const std::shared_ptr<quillon::session::FFI> &ffi)
{
    return *std::dynamic_pointer_cast<quillon::input::InputModel>(ffi->inputModel);
}

} // namespace tavelin::test

// Lets lists of keys and of results be columns of data-driven tests. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(QList<tavelin::test::Key>)
Q_DECLARE_METATYPE(QList<tavelin::test::Sent>)
