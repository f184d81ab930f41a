/*
 * Turns the local key events and pointer requests of one session into calls on the core. A key
 * event passes a row of gates in handleKeyEvent; what gets through updates the modifier flags and
 * pending releases, is noted as held, and goes out through newKeyboardMode. The mouse senders
 * build a small JSON text, add the modifiers from those same flags, and await the core. When the
 * pointer enters or leaves the view, enterOrLeave uses the noted keys and pending releases to lift
 * what the peer still holds. Coroutines that touch the model after an await first check that the
 * session is still alive.
 */
#include "input/input_model.h"

#include "input/input_log.h"
#include "input/lock_modes.h"
#include "input/shortcut_model.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"
#include "shell/state_global.h"
#include "ui/shared_helpers.h"

#include <QJsonDocument>

#include <cmath>

#include <coroutine>

namespace quillon::input {

namespace {

// The input source under which handleKeyEvent sends keys itself. Under another one it sends
// nothing, and enterOrLeave tells the core about the pointer instead. The comparison is by exact
// text.
const QString kInputSource2 = QStringLiteral("Input source 2");

// Starts a core call nobody waits for; its failure is logged and never
// reaches the key path.
QCoro::Task<void> detached(QCoro::Task<void> call, const char *what)
{
    // The task is a by-value parameter, so it lives in this coroutine's frame until it finishes,
    // although callers drop the returned task at once.
    try {
        co_await std::move(call);
    } catch (...) {
        qCWarning(lcInput).noquote() << QLatin1String(what) + QStringLiteral(" failed: ") + errorText(std::current_exception());
    }
}

// Waits on the window's session clock, so tests step the delay.
struct ClockDelay
{
    session::SessionClock &clock;
    session::SessionClock::Duration delay;
    // Never ready, so even a zero delay goes through the clock and the waiter resumes from the
    // timer's callback.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { clock.singleShot(delay, [waiter] { waiter.resume(); }); }
    void await_resume() const noexcept {}
};

bool isMeta(uint32_t usage)
{
    return usage == hid::leftMeta || usage == hid::rightMeta;
}

UiKeyEvent keyUpOf(const UiKeyEvent &down)
{
    // Copying the whole event keeps its usage and Qt key, so slotOf finds the same slot for the
    // release as for the press.
    UiKeyEvent up = down;
    up.kind = KeyKind::up;
    up.text.clear();
    return up;
}

} // namespace

// The physical usage decides first. The super slot is only for a key whose usage is none of the
// eight but whose Qt key is Super; a Super key reporting the left Meta usage lands in leftMeta.
std::optional<ToReleaseKeys::Slot> ToReleaseKeys::slotOf(const UiKeyEvent &key)
{
    switch (key.usage) {
    case hid::leftShift: return leftShift;
    case hid::rightShift: return rightShift;
    case hid::leftControl: return leftControl;
    case hid::rightControl: return rightControl;
    case hid::leftAlt: return leftAlt;
    case hid::rightAlt: return rightAlt;
    case hid::leftMeta: return leftMeta;
    case hid::rightMeta: return rightMeta;
    default: break;
    }
    if (key.qtKey == Qt::Key_Super_L || key.qtKey == Qt::Key_Super_R)
        return super;
    return std::nullopt;
}

void ToReleaseKeys::fill(Slot slot, const UiKeyEvent &keyDown)
{
    // A second down of the same key overwrites its slot, so a key has at most one pending release.
    m_slots[slot] = keyUpOf(keyDown);
}

bool ToReleaseKeys::isEmpty() const
{
    for (const auto &slot : m_slots) {
        if (slot)
            return false;
    }
    return true;
}

void ToReleaseKeys::release(const std::function<void(const UiKeyEvent &)> &handler) const
{
    QList<UiKeyEvent> ups;
    for (const auto &slot : m_slots) {
        if (slot)
            ups.append(*slot);
    }
    for (const auto &up : ups)
        handler(up);
}

QString mouseButtonName(MouseButtons button)
{
    switch (button) {
    case MouseButtons::left: return QStringLiteral("left");
    case MouseButtons::right: return QStringLiteral("right");
    case MouseButtons::wheel: return QStringLiteral("wheel");
    case MouseButtons::back: return QStringLiteral("back");
    case MouseButtons::forward: return QStringLiteral("forward");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new button is not handled.
    return QStringLiteral("left");
}

InputModel::InputModel(std::weak_ptr<session::FFI> session)
    : ffi(std::move(session))
{
    // The session must be alive during construction, because its id and engine are read right
    // here. Afterwards only the weak link is kept.
    auto owner = ffi.lock();
    Q_ASSERT(owner);
    m_sessionId = owner->sessionId;
    m_lockModes = LockModeSource::of(owner->engine());
    m_shortcutWindow = LocalShortcutWindowState::of(owner->engine());

    RelativeMouseModel::Callbacks callbacks;
    callbacks.keyboardPerm = [this] { return keyboardPerm(); };
    callbacks.isViewCamera = [this] { return isViewCamera(); };
    callbacks.peerVersion = [this] { return peerVersion(); };
    callbacks.peerPlatform = [this]() -> std::optional<QString> {
        auto s = this->session();
        return s ? std::optional<QString>(s->ffiModel->pi.platform) : std::nullopt;
    };
    callbacks.modify = [this](QString message) { return modify(message); };
    callbacks.getPointerInView = [this] { return pointerInView; };
    callbacks.setPointerInView = [this](bool value) { pointerInView = value; };
    // Until the host page sets isWindowActive, the window counts as active.
    callbacks.isWindowActive = [this] { return !isWindowActive || isWindowActive(); };
    m_relativeMouse = std::make_unique<RelativeMouseModel>(relativeMouseMode, m_sessionId, std::move(callbacks), ffi);
    m_relativeMouse->onDisabled = [this] {
        if (cancelPointerLockRecenter)
            cancelPointerLockRecenter();
    };
    // Mirrors each change of the mode into the global map under the peer's id. Without an id there
    // is no key to file it under, so the change is skipped.
    relativeModeWorker = relativeMouseMode.listen([this](const bool &on) {
        auto s = this->session();
        if (!s || s->peerId().isEmpty())
            return;
        const QString peerId = s->peerId();
        shell::StateGlobal::instance(s->engine()).relativeMouseModeState.update([&](QHash<QString, bool> &map) { map.insert(peerId, on); });
    });
}

InputModel::~InputModel()
{
    // disposeRelativeMouseMode sets the id to -1 once it has removed the listener, so it is not
    // removed a second time here.
    if (relativeModeWorker >= 0)
        relativeMouseMode.unlisten(relativeModeWorker);
}

LocalUiShortcutDispatcher &InputModel::localUiShortcuts()
{
    // Built on first use. The callback holds the session weakly and checks isClosed, so an action
    // that fires late, after the session has closed, is dropped.
    if (!m_localUiShortcuts) {
        m_localUiShortcuts = std::make_unique<LocalUiShortcutDispatcher>(m_shortcutWindow, [weak = ffi](const QString &action) {
            auto s = weak.lock();
            if (s && !s->isClosed())
                s->shortcutModel->onTriggered(action);
        });
    }
    return *m_localUiShortcuts;
}

bool InputModel::isViewCamera() const
{
    auto s = session();
    return s && s->connType() == ConnType::viewCamera;
}

bool InputModel::keyboardPerm() const
{
    auto s = session();
    // False when the session is gone, so callers that pass this check know that a session exists.
    return s && s->ffiModel->keyboard();
}

QString InputModel::peerVersion() const
{
    auto s = session();
    return s ? s->ffiModel->pi.version : QString();
}

bool InputModel::handleKeyEvent(const UiKeyEvent &event)
{
    auto s = session();
    if (!s)
        return true;
    // Comes before the other gates, so local shortcuts also work in view-only mode, on a camera
    // and under another input source.
    if (localUiShortcuts().tryDispatch(event))
        return true;
    // In view-only mode an event can only trigger a bound shortcut. It returns before the flags,
    // slots and held list are updated, which is why the modifiers are synchronised again further
    // down once view-only ends.
    if (s->ffiModel->viewOnly) {
        _tryDispatchUiShortcut(event);
        return true;
    }
    if (s->connType() == ConnType::viewCamera)
        return true;
    if (shell::StateGlobal::instance(s->engine()).getInputSource() != kInputSource2)
        return true;
    _syncUiShortcutModifiersAfterViewOnly(event.usage);
    // Never sent from this client: the peer would open its start menu.
    if (isMeta(event.usage))
        return true;
    // Must run before the modifier handlers below: the flags passed here do not yet include this
    // event's own press or release.
    if (m_relativeMouse->handleKeyEvent(event, alt, command, ctrl))
        return true;
    // An event that is neither up nor down, such as a repeat, leaves flags and slots alone but is
    // still sent below as a down.
    if (event.kind == KeyKind::up)
        handleKeyUpEventModifiers(event);
    else if (event.kind == KeyKind::down)
        handleKeyDownEventModifiers(event);
    // Sent ahead of the event itself, so the peer has these modifiers down by the time the key
    // arrives.
    _restoreUiShortcutModifiers(event);
    noteSent(event);
    // Only the low 16 bits of the usage go out: 0x00070004 would be sent as 0x0004.
    newKeyboardMode(event.text, static_cast<int32_t>(event.usage & 0xFFFF), event.kind != KeyKind::up);
    return true;
}

bool InputModel::_tryDispatchUiShortcut(const UiKeyEvent &event)
{
    auto s = session();
    const bool viewOnly = s && s->ffiModel->viewOnly;
    const auto match = [this](const UiKeyEvent &key) -> std::optional<QString> {
        // AltGr combinations type characters; they are never shortcuts.
        if (m_shortcutWindow->isLogicalKeyHeld(Qt::Key_AltGr))
            return std::nullopt;
        const auto &held = *m_shortcutWindow;
        // Takes the modifiers from the window's held keys and not from the model's flags, because
        // view-only events return before those flags are updated. Either side of a modifier
        // counts.
        return _matchUiShortcut(key.usage, held.isHeld(hid::leftAlt) || held.isHeld(hid::rightAlt),
                                held.isHeld(hid::leftMeta) || held.isHeld(hid::rightMeta),
                                held.isHeld(hid::leftControl) || held.isHeld(hid::rightControl),
                                held.isHeld(hid::leftShift) || held.isHeld(hid::rightShift));
    };
    return localUiShortcuts().tryDispatch(event, match, viewOnly);
}

// Finds the action bound to a key with exactly the held modifiers. With Ctrl and Shift down, held
// is [primary, shift]; a binding with only primary does not match, nor does one that adds alt. The
// first matching binding in the list wins. Meta is ignored, so holding it neither helps nor
// prevents a match.
std::optional<QString> InputModel::_matchUiShortcut(uint32_t usage, bool alt, bool /*meta*/, bool ctrl, bool shift) const
{
    auto s = session();
    if (!s || s->connType() == ConnType::viewCamera)
        return std::nullopt;
    const auto name = physicalKeyName(usage);
    if (!name)
        return std::nullopt;
    const auto config = ShortcutModel::config(s->engine(), true);
    if (!config->enabled() || config->passThrough())
        return std::nullopt;
    // The lists are compared element by element, so the order built here has to agree with the one
    // canonicalShortcutModsForSave returns.
    QStringList held;
    if (ctrl)
        held << QStringLiteral("primary");
    if (alt)
        held << QStringLiteral("alt");
    if (shift)
        held << QStringLiteral("shift");
    for (const ShortcutBinding &binding : config->bindings()) {
        const QJsonValue action = binding.value(QStringLiteral("action"));
        if (!action.isString() || binding.value(QStringLiteral("key")).toString() != *name)
            continue;
        // The set folds a modifier listed twice into one, and entries that are not strings are
        // skipped.
        QSet<QString> mods;
        for (const QJsonValue &mod : binding.value(QStringLiteral("mods")).toArray()) {
            if (mod.isString())
                mods.insert(mod.toString());
        }
        const QStringList canonical = canonicalShortcutModsForSave(mods);
        // A binding without modifiers never fires here.
        if (!canonical.isEmpty() && canonical == held)
            return action.toString();
    }
    return std::nullopt;
}

void InputModel::_syncUiShortcutModifiersAfterViewOnly(uint32_t usage)
{
    auto s = session();
    if (!s || shell::StateGlobal::instance(s->engine()).getInputSource() != kInputSource2)
        return;
    const auto &window = *m_shortcutWindow;
    // The dispatcher decides whether there is anything to resume; if not, the flags stay as the
    // key path left them.
    if (!localUiShortcuts().resumeModifiersAfterViewOnly(usage, window.physicalKeysHeld()))
        return;
    // Rebuilt from the keys physically held, since a modifier pressed during view-only never
    // reached the flags: Ctrl pressed then leaves ctrl false until this runs.
    ctrl = window.isHeld(hid::leftControl) || window.isHeld(hid::rightControl);
    alt = window.isHeld(hid::leftAlt) || window.isHeld(hid::rightAlt);
    shift = window.isHeld(hid::leftShift) || window.isHeld(hid::rightShift);
    command = window.isHeld(hid::leftMeta) || window.isHeld(hid::rightMeta);
}

void InputModel::_restoreUiShortcutModifiers(const UiKeyEvent &event)
{
    for (const uint32_t usage : localUiShortcuts().takeModifiersToRestore(event, m_shortcutWindow->physicalKeysHeld()))
        newKeyboardMode(QString(), static_cast<int32_t>(usage & 0xFFFF), true);
}

void InputModel::noteSent(const UiKeyEvent &event)
{
    // Keys with a slot are left out, or enterOrLeave and releaseHeldKeys would lift them twice.
    if (ToReleaseKeys::slotOf(event))
        return; // released through its slot
    // Matched by usage and not by text, because the text of a key can differ between press and
    // release when Shift changes in between.
    const auto held = std::find_if(m_keysDown.begin(), m_keysDown.end(), [&](const UiKeyEvent &k) { return k.usage == event.usage; });
    if (event.kind == KeyKind::up) {
        if (held != m_keysDown.end())
            m_keysDown.erase(held);
    } else if (held == m_keysDown.end()) {
        // Only the first down is added, so repeats neither duplicate a key nor change its place. A
        // down, A repeated, B down, A up leaves just B.
        m_keysDown.append(event);
    }
}

void InputModel::handleKeyDownEventModifiers(const UiKeyEvent &event)
{
    const auto slot = ToReleaseKeys::slotOf(event);
    if (!slot)
        return;
    switch (*slot) {
    case ToReleaseKeys::leftAlt:
    case ToReleaseKeys::rightAlt: alt = true; break;
    case ToReleaseKeys::leftControl:
    case ToReleaseKeys::rightControl: ctrl = true; break;
    case ToReleaseKeys::leftShift:
    case ToReleaseKeys::rightShift: shift = true; break;
    // Covers the two Meta slots and super. Through handleKeyEvent only super gets here, because
    // that method stops the Meta usages earlier.
    default: command = true; break;
    }
    toReleaseKeys.fill(*slot, event);
}

void InputModel::handleKeyUpEventModifiers(const UiKeyEvent &event)
{
    const auto slot = ToReleaseKeys::slotOf(event);
    if (!slot)
        return;
    // The flags do not tell the sides apart.
    switch (*slot) {
    case ToReleaseKeys::leftAlt:
    case ToReleaseKeys::rightAlt: alt = false; break;
    case ToReleaseKeys::leftControl:
    case ToReleaseKeys::rightControl: ctrl = false; break;
    case ToReleaseKeys::leftShift:
    case ToReleaseKeys::rightShift: shift = false; break;
    default: command = false; break;
    }
    // Empties this side only: with both Shifts down, lifting the left one keeps the right one's
    // release pending.
    toReleaseKeys.empty(*slot);
}

void InputModel::newKeyboardMode(const QString &character, int32_t usbHid, bool down)
{
    auto s = session();
    if (!s)
        return;
    // The lock modes are read while the call is being built, so the peer gets the state that
    // belongs to this key. The call itself is not awaited.
    detached(s->core().sessionHandleUiKeyEvent(m_sessionId, character, usbHid, _buildLockModes(), down), "sessionHandleUiKeyEvent");
}

int InputModel::_buildLockModes() const
{
    // The mask drops any bit other than the three locks; without a source all of them count as
    // off.
    return m_lockModes ? m_lockModes->lockModes() & (lock::capsLock | lock::numLock | lock::scrollLock) : 0;
}

void InputModel::releaseHeldKeys()
{
    QList<UiKeyEvent> ups;
    // Taking the list out first leaves m_keysDown empty before anything is sent.
    for (const auto &key : std::exchange(m_keysDown, {}))
        ups.append(keyUpOf(key));
    toReleaseKeys.release([&ups](const UiKeyEvent &up) { ups.append(up); });
    for (const auto &up : ups) {
        // Clears flag and slot directly, because handleKeyEvent would stop at the view-only gate.
        // Keys without a slot pass through unchanged.
        handleKeyUpEventModifiers(up);
        newKeyboardMode(up.text, static_cast<int32_t>(up.usage & 0xFFFF), false);
    }
}

void InputModel::enterOrLeave(bool enter)
{
    // Every key the peer was told is down goes up: the other keys in press
    // order, then the modifier slots. View-only stops every key but these.
    auto viewing = session();
    if (viewing && viewing->ffiModel->viewOnly) {
        releaseHeldKeys();
    } else {
        // Iterates over a copy, because each up passed to handleKeyEvent can remove its key from
        // m_keysDown through noteSent.
        const QList<UiKeyEvent> held = m_keysDown;
        for (const auto &key : held)
            handleKeyEvent(keyUpOf(key));
        // Needed for ups that a gate stopped before noteSent, for example when the input source
        // changed while the key was down.
        m_keysDown.clear();
        toReleaseKeys.release([this](const UiKeyEvent &up) { handleKeyEvent(up); });
    }
    viewing.reset();
    movedSinceEnter = false;
    pointerInView = enter;
    lastWheelTime = 0;
    // Lowers the flags even where an up sent above was stopped before it reached
    // handleKeyUpEventModifiers.
    if (!enter)
        resetModifiers();
    m_relativeMouse->onEnterOrLeaveImage(enter);
    if (flingTimer) {
        flingTimer->cancel();
        flingTimer.reset();
    }
    auto s = session();
    if (!s)
        return;
    QuillonImpl &core = s->core();
    if (shell::StateGlobal::instance(s->engine()).getInputSource() != kInputSource2) {
        // A failure is caught here so that, on entering, the current session id is still set
        // below.
        try {
            core.sessionEnterOrLeave(m_sessionId, enter);
        } catch (const std::exception &e) {
            qCWarning(lcInput) << "sessionEnterOrLeave failed:" << e.what();
        }
    }
    if (enter)
        detached(core.setCurSessionId(m_sessionId), "setCurSessionId");
}

void InputModel::resetModifiers()
{
    shift = ctrl = alt = command = false;
    auto s = session();
    // The dispatcher is cleared only once the session is closed; merely leaving the view keeps its
    // state. Testing the pointer avoids building a dispatcher just to clear it.
    if (s && s->isClosed() && m_localUiShortcuts)
        m_localUiShortcuts->clear();
}

QCoro::Task<void> InputModel::updateKeyboardMode()
{
    auto s = session();
    if (!s)
        co_return;
    QuillonImpl &core = s->core();
    const std::weak_ptr<session::FFI> weak = ffi;
    // Drops the strong reference before waiting, so a slow answer does not keep a closed session
    // alive.
    s.reset();
    std::optional<QString> mode;
    try {
        mode = co_await core.sessionGetKeyboardMode(m_sessionId);
    } catch (const std::exception &e) {
        qCWarning(lcInput) << "sessionGetKeyboardMode failed:" << e.what();
    }
    // The model dies with its session, which may close while the core answers.
    if (weak.expired())
        co_return;
    // A failed call and an empty answer both end up as legacy.
    keyboardMode = mode.value_or(QStringLiteral("legacy"));
}

void InputModel::inputKey(const QString &name, bool down, bool press)
{
    if (!keyboardPerm() || isViewCamera())
        return;
    // Not null: keyboardPerm has just returned true, which takes a live session.
    auto s = session();
    detached(s->core().sessionInputKey(m_sessionId, name, down, press, alt, ctrl, shift, command), "sessionInputKey");
}

QCoro::Task<void> InputModel::tapHidKey(int32_t usage)
{
    auto s = session();
    if (!s)
        co_return;
    session::SessionClock &clock = session::SessionClock::of(s->engine());
    std::weak_ptr<session::FFI> weak = ffi;
    s.reset();
    // Passes the fixed text ui_key in place of a character; the up after the delay must carry the
    // same usage to end this press.
    newKeyboardMode(QStringLiteral("ui_key"), usage, true);
    // Named: GCC 12 destroys a braced temporary in a co_await twice.
    ClockDelay delay{clock, std::chrono::milliseconds(100)};
    co_await delay;
    // The model dies with its session; check before touching it again.
    if (weak.expired())
        co_return;
    newKeyboardMode(QStringLiteral("ui_key"), usage, false);
}

void InputModel::onMobileHome()
{
    detached(tap(MouseButtons::wheel), "tap");
}

void InputModel::onMobileApps()
{
    auto s = session();
    if (!s)
        return;
    // Holds the wheel button for 500 ms, where onMobileHome only taps it. The callback keeps just
    // a weak link, so the up is skipped if the session ends first.
    detached(sendMouse(QStringLiteral("down"), MouseButtons::wheel), "sendMouse");
    session::SessionClock::of(s->engine()).singleShot(std::chrono::milliseconds(500), [weak = ffi] {
        auto alive = weak.lock();
        if (!alive)
            return;
        // The session stores the model by its base type, so it is cast back; another
        // implementation yields null and nothing is sent.
        if (auto model = std::dynamic_pointer_cast<InputModel>(alive->inputModel))
            detached(model->sendMouse(QStringLiteral("up"), MouseButtons::wheel), "sendMouse");
    });
}

void InputModel::onMobileBack()
{
    auto s = session();
    if (!s)
        return;
    // A negative result means an older peer: 1.3.7 gets the right button, 1.3.8 and later get the
    // back button.
    const bool old = shell::versionCmp(s->core(), peerVersion(), QStringLiteral("1.3.8")) < 0;
    detached(tap(old ? MouseButtons::right : MouseButtons::back), "tap");
}

void InputModel::onMobilePower()
{
    detached(tapHidKey(102), "tapHidKey");
}

void InputModel::onMobileVolumeUp()
{
    detached(tapHidKey(128), "tapHidKey");
}

void InputModel::onMobileVolumeDown()
{
    detached(tapHidKey(129), "tapHidKey");
}

QCoro::Task<void> InputModel::sendMouse(QString type, MouseButtons button)
{
    if (!keyboardPerm() || isViewCamera())
        co_return;
    co_await _sendMouseUnchecked(std::move(type), button);
}

QCoro::Task<void> InputModel::_sendMouseUnchecked(QString type, MouseButtons button)
{
    auto s = session();
    if (!s)
        co_return;
    // Built before the await, so it carries the modifiers held at the time of the call. A left
    // press with Ctrl gives {"type":"down","buttons":"left","ctrl":"true"}.
    const QString text = modify(QStringLiteral("{\"type\":\"%1\",\"buttons\":\"%2\"}").arg(type, mouseButtonName(button)));
    QuillonImpl &core = s->core();
    s.reset();
    co_await core.sessionSendMouse(m_sessionId, text);
}

QCoro::Task<void> InputModel::tap(MouseButtons button)
{
    std::weak_ptr<session::FFI> weak = ffi;
    co_await sendMouse(QStringLiteral("down"), button);
    // The up starts only after the call for the down has finished, so it cannot overtake it.
    if (weak.expired())
        co_return;
    co_await sendMouse(QStringLiteral("up"), button);
}

QCoro::Task<void> InputModel::moveMouse(double x, double y)
{
    if (!keyboardPerm() || isViewCamera())
        co_return;
    auto s = session();
    if (!s)
        co_return;
    // For example, x 12.9 and y -3.7 go out as 12 and -3.
    const QString text = modify(QStringLiteral("{\"x\":\"%1\",\"y\":\"%2\"}").arg(qint64(std::trunc(x))).arg(qint64(std::trunc(y))));
    QuillonImpl &core = s->core();
    s.reset();
    co_await core.sessionSendMouse(m_sessionId, text);
}

QCoro::Task<void> InputModel::scroll(int y)
{
    if (isViewCamera())
        co_return;
    auto s = session();
    if (!s)
        co_return;
    const QString text = modify(QStringLiteral("{\"id\":\"%1\",\"type\":\"wheel\",\"y\":\"%2\"}").arg(s->peerId()).arg(y));
    QuillonImpl &core = s->core();
    s.reset();
    co_await core.sessionSendMouse(m_sessionId, text);
}

QCoro::Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy)
{
    if (!keyboardPerm() || isViewCamera() || !m_relativeMouse->isSupported() || !relativeMouseMode.value())
        co_return;
    // Adds what earlier moves left over. Two moves of 0.6 give 0.6, which sends nothing, then 1.2,
    // which sends 1 and keeps 0.2. Truncation works alike for negative moves: -1.5 sends -1 and
    // keeps -0.5.
    const double rx = mobileMoveRemainderX + dx;
    const double ry = mobileMoveRemainderY + dy;
    const double ix = std::trunc(rx);
    const double iy = std::trunc(ry);
    // Stored before the early return below; otherwise a slow pan made of moves smaller than one
    // step would never add up.
    mobileMoveRemainderX = rx - ix;
    mobileMoveRemainderY = ry - iy;
    if (ix == 0 && iy == 0)
        co_return;
    auto s = session();
    if (!s)
        co_return;
    const QString text = modify(QStringLiteral("{\"type\":\"move_relative\",\"x\":\"%1\",\"y\":\"%2\"}").arg(qint64(ix)).arg(qint64(iy)));
    QuillonImpl &core = s->core();
    s.reset();
    co_await core.sessionSendMouse(m_sessionId, text);
}

QCoro::Task<void> InputModel::tapDown(MouseButtons button)
{
    co_await sendMouse(QStringLiteral("down"), button);
}

QCoro::Task<void> InputModel::tapUp(MouseButtons button)
{
    co_await sendMouse(QStringLiteral("up"), button);
}

QJsonObject InputModel::modify(QJsonObject message) const
{
    // QJsonObject keeps its keys sorted; the order of the members is the
    // text's business, not the object's.
    const QString on = QStringLiteral("true");
    if (ctrl)
        message.insert(QStringLiteral("ctrl"), on);
    if (shift)
        message.insert(QStringLiteral("shift"), on);
    if (alt)
        message.insert(QStringLiteral("alt"), on);
    if (command)
        message.insert(QStringLiteral("command"), on);
    return message;
}

QCoro::Task<void> InputModel::updateTrackpadSpeed()
{
    auto s = session();
    if (!s)
        co_return;
    QuillonImpl &core = s->core();
    const std::weak_ptr<session::FFI> weak = ffi;
    s.reset();
    std::optional<int32_t> speed;
    try {
        speed = co_await core.sessionGetTrackpadSpeed(m_sessionId);
    } catch (const std::exception &e) {
        qCWarning(lcInput) << "sessionGetTrackpadSpeed failed:" << e.what();
    }
    if (weak.expired())
        co_return;
    // No answer counts as 100. A value outside 10 to 1000 also becomes 100 and is not clamped to
    // the nearer limit: 1500 gives 100, not 1000.
    int value = speed.value_or(100);
    if (value < 10 || value > 1000)
        value = 100;
    trackpadSpeed = value;
    // The speed is a percentage: 250 gives a factor of 2.5.
    trackpadSpeedFactor = value / 100.0;
}

bool InputModel::isRelativeMouseModeSupported() const
{
    return m_relativeMouse->isSupported();
}

bool InputModel::setRelativeMouseMode(bool on)
{
    return m_relativeMouse->setRelativeMouseMode(on);
}

void InputModel::toggleRelativeMouseMode()
{
    m_relativeMouse->toggleRelativeMouseMode();
}

QCoro::Task<void> InputModel::updatePointerLockCenter()
{
    return m_relativeMouse->updatePointerLockCenter();
}

void InputModel::disposeRelativeMouseMode()
{
    // Runs while the listener and the recenter callback are still in place, so a mode change made
    // during dispose can still reach both.
    m_relativeMouse->dispose();
    cancelPointerLockRecenter = nullptr;
    relativeMouseMode.unlisten(relativeModeWorker);
    // Tells the destructor that the listener is already gone.
    relativeModeWorker = -1;
    auto s = session();
    if (!s || s->peerId().isEmpty())
        return;
    const QString peerId = s->peerId();
    // Done after unlistening, so a later change of the mode cannot put the peer's entry back.
    shell::StateGlobal::instance(s->engine()).relativeMouseModeState.update([&](QHash<QString, bool> &map) { map.remove(peerId); });
}

void InputModel::exitRelativeMouseModeWithKeyRelease()
{
    if (!relativeMouseMode.value())
        return;
    auto s = session();
    if (s) {
        // The peer may still hold a modifier the local side let go of while the lock held the pointer.
        static const char *const names[] = {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"};
        // Calls the core directly because inputKey would check the permission and attach the
        // current flags. Both sides of each modifier are lifted whatever the flags say, with every
        // modifier argument false.
        for (const char *name : names)
            detached(s->core().sessionInputKey(m_sessionId, QLatin1String(name), false, false, false, false, false, false), "sessionInputKey");
    }
    resetModifiers();
    m_relativeMouse->setRelativeMouseMode(false);
}

std::shared_ptr<session::SessionInputModel> makeInputModel(std::weak_ptr<session::FFI> session)
{
    // Returned as the base type the session works with.
    return std::make_shared<InputModel>(std::move(session));
}

} // namespace quillon::input
