/*
 * Drives one remote terminal: it asks the core to open, resize and close it, writes the core's
 * events into a local QuillonTerminal and sends typed input back. Output is first cut at whole
 * UTF-8 characters, waits as text until the view has a size, and then reaches the parser in
 * slices. Input waits in m_inputBuffer until an opened event arrives. Coroutines hold a shared
 * pointer to the model and timers a weak one, so a shared_ptr must own it. After dispose, events,
 * input and queued slices are ignored.
 */
#include "terminal/terminal_model.h"

#include "terminal/terminal_log.h"
#include "terminal/terminal_mouse.h"
#include "terminal/terminal_view.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/first_of.h"
#include "engine/multi_window.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace quillon::terminal {

namespace {

using namespace std::chrono_literals;

void log(const QString &text)
{
    qCInfo(lcTerminal).noquote() << text;
}

// Supplies the type names for the log lines about unexpected event values.
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("Null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    // JSON has one number type, so a value without a fraction counts as int: 3.0 gives int, 3.5
    // gives double.
    case QJsonValue::Double: return value.toDouble() == double(qint64(value.toDouble())) ? QStringLiteral("int") : QStringLiteral("double");
    case QJsonValue::String: return QStringLiteral("String");
    case QJsonValue::Array: return QStringLiteral("List");
    case QJsonValue::Object: return QStringLiteral("Map");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("Null");
}

// Besides the log, this makes the message text that is shown in the terminal, so strings come back
// without quotes.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

// The integer rule shared by the terminal id and the exit code.
int intFromEvt(const QJsonObject &evt, const QString &key)
{
    // Each failure below is logged and yields 0, so a caller gets the same result for an
    // unreadable field as for a real 0.
    const auto it = evt.constFind(key);
    if (it == evt.constEnd()) {
        log(QStringLiteral("[TerminalModel] Event does not contain ") + key);
        return 0;
    }
    const QJsonValue value = *it;
    // toInt gives 0 for a fraction or a number outside int, and comparing back catches that: 7.0
    // passes, while 1.5 is compared with 0 and falls through to the log line.
    if (value.isDouble() && value.toDouble() == double(value.toInt()))
        return value.toInt();
    if (value.isString()) {
        bool ok = false;
        // The whole string must be a number: "12" gives 12, while "12a" clears ok and ends in 0.
        const int n = value.toString().toInt(&ok);
        if (ok)
            return n;
        log(QStringLiteral("[TerminalModel] Failed to parse ") + key + QStringLiteral(" as integer: ") + value.toString() +
            QStringLiteral(". Expected a numeric string."));
        return 0;
    }
    log(QStringLiteral("[TerminalModel] Unexpected ") + key + QStringLiteral(" type: ") + typeName(value) + QStringLiteral(", value: ") +
        valueText(value) + QStringLiteral(". Expected int or String."));
    return 0;
}

// A type of its own lets openTerminal tell a time-out from a failure of the call itself.
struct TimeoutError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A core call raced against the window's clock: the call's failure, or
// the time-out's text once the clock passed the limit first.
QCoro::Task<void> withTimeout(QCoro::Task<void> call, session::SessionClock &clock, session::SessionClock::Duration limit, const char *message)
{
    const std::shared_ptr<engine::FirstOf<void>> race = engine::raceTask(std::move(call));
    // The timer callback shares ownership of the race, so the race still exists if the timer fires
    // late.
    const std::shared_ptr<session::SessionTimer> timer = clock.singleShot(limit, [race] { race->expire(); });
    const std::optional<std::monostate> done = co_await *race;
    timer->cancel();
    // An empty result means that the timer expired the race first; a call that finished in time
    // gives a monostate.
    if (!done)
        throw TimeoutError(message);
}

// Bytes of an incomplete UTF-8 sequence at the end of bytes.
qsizetype incompleteTail(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    // Three bytes are enough to look at: the longest sequence has four, so a lead byte four places
    // back already has all its bytes.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        int need = 0;
        if ((c & 0xE0) == 0xC0)
            need = 2;
        else if ((c & 0xF0) == 0xE0)
            need = 3;
        else if ((c & 0xF8) == 0xF0)
            need = 4;
        // The lead byte is back places from the end and needs need bytes. E2 82 gives need 3 and
        // back 2, so two bytes are held back; E2 82 AC gives 3 and 3, so none are. An ASCII byte
        // leaves need at 0.
        return need > back ? back : 0;
    }
    // Nothing but continuation bytes in reach, or no bytes at all: there is no started character
    // to wait for.
    return 0;
}

} // namespace

// Empty input gives an empty array; nullopt means that the text is not valid Base64, and
// handleTerminalData then shows it as plain text.
std::optional<QByteArray> decodeTerminalData(QStringView base64)
{
    static const std::array<int8_t, 128> values = [] {
        std::array<int8_t, 128> out;
        out.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            out[static_cast<std::size_t>(alphabet[i])] = static_cast<int8_t>(i);
        return out;
    }();
    // Whole groups of four alphabet characters here; from the first other
    // group on (padding, anything refused) Qt's decoder, which sees the same
    // length left over and starts at a group's start as it would have.
    const qsizetype size = base64.size();
    const char16_t *text = base64.utf16();
    // Room for every whole group, three bytes for four characters; the truncate after the loop
    // cuts off what an early break left unfilled.
    QByteArray out(size / 4 * 3, Qt::Uninitialized);
    char *to = out.data();
    qsizetype at = 0;
    for (; at + 4 <= size; at += 4) {
        const char16_t a = text[at], b = text[at + 1], c = text[at + 2], d = text[at + 3];
        // Joining the four units with OR needs one comparison to find any of 128 or more, which
        // would index past the table.
        if ((a | b | c | d) >= 128)
            break;
        const int va = values[a], vb = values[b], vc = values[c], vd = values[d];
        // A refused character has the value -1, whose sign bit survives the OR, so a single bad
        // one makes the result negative. The padding sign is refused here too.
        if ((va | vb | vc | vd) < 0)
            break;
        // Four 6-bit values make 24 bits: TWFu is 19, 22, 5 and 46, joined to 0x4D616E, the bytes
        // of "Man".
        const uint32_t group = uint32_t(va) << 18 | uint32_t(vb) << 12 | uint32_t(vc) << 6 | uint32_t(vd);
        *to++ = static_cast<char>(group >> 16);
        *to++ = static_cast<char>(group >> 8);
        *to++ = static_cast<char>(group);
    }
    out.truncate(to - out.constData());
    if (at == size)
        return out;
    // Decoding resumes at the group where the loop stopped: for TWFuTQ== the first group is done
    // above and TQ== here adds one more byte, "M".
    const auto rest = QByteArray::fromBase64Encoding(base64.mid(at).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!rest)
        return std::nullopt;
    out += *rest;
    return out;
}

TerminalModel::TerminalModel(const std::shared_ptr<session::FFI> &ffi, int terminalId)
    : peerId(ffi ? ffi->peerId() : QString())
    , terminalId(terminalId)
    , m_ffi(ffi)
    , m_sessionId(ffi ? ffi->sessionId : QString())
{
    // The hooks capture this without ownership, since the model itself owns the terminal that
    // calls them. The clipboard callbacks are tested at each call because they may be unset, as
    // they are after dispose.
    QuillonTerminal::Hooks hooks;
    hooks.clipboardPermission = [this] { return clipboardWritePermission(); };
    hooks.clipboardBlocked = [this](const QString &text) {
        if (onClipboardWriteBlocked)
            onClipboardWriteBlocked(text);
    };
    hooks.clipboardSucceeded = [this](const QString &text) {
        if (onClipboardWriteSucceeded)
            onClipboardWriteSucceeded(text);
    };
    hooks.clipboardWriter = [this](const QString &text) { return writeTerminalClipboard(text, clipboard); };
    // Replayed output was shown (and its writes asked) before the reattach.
    hooks.replaying = [this] { return m_suppressOutput; };
    m_terminal = std::make_unique<QuillonTerminal>(std::move(hooks));
    // What the terminal emits goes to the remote side as input. While replayed output is written
    // it is dropped, so that old output does not send its answers a second time.
    m_terminal->onOutput = [this](const QString &text) {
        if (!m_suppressOutput)
            handleInput(text);
    };
    m_terminal->onResize = [this](int cols, int rows, int w, int h) { onResize(cols, rows, w, h); };
    m_terminal->setMouseHandler(std::make_shared<WheelButtonFixMouseHandler>());
}

TerminalModel::~TerminalModel() = default;

// Asked anew by the terminal's hook, so a changed option or permission counts from the next
// request on. A session that is gone or closed denies.
TerminalClipboardWritePermission TerminalModel::clipboardWritePermission() const
{
    const std::shared_ptr<session::FFI> ffi = m_ffi.lock();
    if (!ffi || ffi->isClosed())
        return TerminalClipboardWritePermission::denied;
    // A missing model or a missing clipboard entry counts as allowed by the peer; an explicit
    // false is what takes it away.
    const bool peerAllows = !ffi->ffiModel || ffi->ffiModel->permissions().value(QStringLiteral("clipboard"), true);
    return terminalClipboardWritePermission(ffi->core().mainGetLocalOption(kTerminalClipboardOption), bool(onClipboardWriteBlocked), peerAllows);
}

int TerminalModel::addListener(std::function<void()> listener)
{
    const int handle = m_nextListener++;
    m_listeners[handle] = std::move(listener);
    return handle;
}

void TerminalModel::removeListener(int handle)
{
    m_listeners.erase(handle);
}

void TerminalModel::notifyListeners()
{
    // The loop runs over a copy so that a listener may add or remove listeners. One removed during
    // the pass is still called in that pass.
    const auto listeners = m_listeners;
    for (const auto &[handle, listener] : listeners) {
        if (listener)
            listener();
    }
}

void TerminalModel::onReady()
{
    if (auto ffi = m_ffi.lock())
        ffi->dialogManager().dismissAll();
    // The model is passed as a parameter because parameters are kept in the coroutine's frame,
    // while a capture would end with this temporary lambda at the first suspension.
    [](std::shared_ptr<TerminalModel> self) -> QCoro::Task<void> {
        try {
            // Passing m_opened as force makes a repeated ready event open the terminal again: when
            // it is already open, force is true and gets past the check in openTerminal.
            co_await self->openTerminal(self->m_opened);
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error opening terminal: ") + errorText(std::current_exception()));
        }
    }(shared_from_this());
}

QCoro::Task<void> TerminalModel::openTerminal(bool force)
{
    // Keeps the model alive while the coroutine is suspended in the core call.
    auto self = shared_from_this();
    if (m_disposed || (m_opened && !force))
        co_return;
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    int rows = m_terminal->rows();
    int cols = m_terminal->columns();
    // Before the view is laid out the size may be zero, so each missing dimension falls back to
    // the usual 80 by 24.
    if (rows <= 0)
        rows = 24;
    if (cols <= 0)
        cols = 80;
    log(QStringLiteral("[TerminalModel] Opening terminal %1, sessionId: %2, size: %3x%4").arg(terminalId).arg(m_sessionId).arg(cols).arg(rows));
    // Remembered so that handleTerminalOpened can see whether the view changed size while the open
    // was under way.
    m_requestedSize = {cols, rows};
    session::SessionClock &clock = session::SessionClock::of(ffi->engine());
    try {
        co_await withTimeout(ffi->core().sessionOpenTerminal(m_sessionId, terminalId, uint32_t(rows), uint32_t(cols)), clock, 5s,
                             "sessionOpenTerminal timed out after 5 seconds");
        // The call returning does not make the terminal open; m_opened is set when the opened
        // event reports success.
        log(QStringLiteral("[TerminalModel] sessionOpenTerminal called successfully"));
    } catch (const TimeoutError &e) {
        log(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") + QString::fromUtf8(e.what()));
        // A time-out is shown to the user as well, while other failures just go to the log.
        // Neither reaches the caller.
        writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
    } catch (...) {
        log(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> TerminalModel::closeTerminal()
{
    auto self = shared_from_this();
    if (!m_opened)
        co_return;
    auto ffi = m_ffi.lock();
    if (ffi) {
        session::SessionClock &clock = session::SessionClock::of(ffi->engine());
        try {
            co_await withTimeout(ffi->core().sessionCloseTerminal(m_sessionId, terminalId), clock, 3s,
                                 "sessionCloseTerminal timed out after 3 seconds");
            log(QStringLiteral("[TerminalModel] sessionCloseTerminal called successfully"));
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: ") + errorText(std::current_exception()));
        }
    }
    // Reached whether the call succeeded, failed, timed out or had no session to go to, so the
    // terminal counts as closed here in each case.
    m_opened = false;
    notifyListeners();
}

void TerminalModel::handleTerminalResponse(const QJsonObject &evt)
{
    if (m_disposed)
        return;
    const QJsonValue type = evt.value(QLatin1String("type"));
    const int id = getTerminalIdFromEvt(evt);
    // Events carry the id of their terminal, and one meant for another terminal must not reach
    // this screen.
    if (id != terminalId) {
        log(QStringLiteral("[TerminalModel] Ignoring event for terminal %1 (not mine)").arg(id));
        return;
    }
    // A type that is not a string becomes an empty name, which matches no branch, so the event is
    // dropped like one of an unknown type.
    const QString name = type.isString() ? type.toString() : QString();
    if (name == u"opened")
        handleTerminalOpened(evt);
    else if (name == u"data")
        handleTerminalData(evt);
    else if (name == u"closed")
        handleTerminalClosed(evt);
    else if (name == u"error")
        handleTerminalError(evt);
}

int TerminalModel::getTerminalIdFromEvt(const QJsonObject &evt)
{
    return intFromEvt(evt, QStringLiteral("terminal_id"));
}

int TerminalModel::getExitCodeFromEvt(const QJsonObject &evt)
{
    return intFromEvt(evt, QStringLiteral("exit_code"));
}

bool TerminalModel::getSuccessFromEvt(const QJsonObject &evt)
{
    const auto it = evt.constFind(QLatin1String("success"));
    if (it == evt.constEnd()) {
        log(QStringLiteral("[TerminalModel] Event does not contain success"));
        return false;
    }
    if (it->isBool())
        return it->toBool();
    // Case does not matter, so "True" counts as success, but other texts such as "1" do not. A
    // missing field or another type is logged and counts as failure.
    if (it->isString())
        return it->toString().toLower() == u"true";
    log(QStringLiteral("[TerminalModel] Unexpected success type: ") + typeName(*it) + QStringLiteral(", value: ") + valueText(*it) +
        QStringLiteral(". Expected bool or String."));
    return false;
}

void TerminalModel::handleTerminalOpened(const QJsonObject &evt)
{
    const bool success = getSuccessFromEvt(evt);
    const QString message = evt.contains(QLatin1String("message")) ? valueText(evt.value(QLatin1String("message"))) : QString();
    log(QStringLiteral("[TerminalModel] Terminal opened response: success=%1, message=%2, service_id=%3")
            .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message, valueText(evt.value(QLatin1String("service_id")))));
    if (!success) {
        writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
        return;
    }
    // Set before the buffered input is sent, so that text typed from now on is no longer put into
    // m_inputBuffer.
    m_opened = true;
    // A resize while the open was under way was not sent: the terminal
    // opened at the size asked for then, not the view's.
    const QSize size(m_terminal->columns(), m_terminal->rows());
    // If the open asked for 80x24 and the view has since become 120x40, the sizes differ and
    // 120x40 is sent now.
    if (size.width() >= 1 && size.height() >= 1 && size != m_requestedSize)
        sendSize(size.width(), size.height());
    const QJsonValue replay = evt.value(QLatin1String("replay_terminal_output"));
    // Marks the next data event as a replay. handleTerminalData clears the mark with the first
    // event that carries data.
    m_suppressNextData = (replay.isBool() && replay.toBool()) || message == u"Reconnected to existing terminal with pending output";
    if (!m_viewReady && m_terminal->columns() >= 1 && m_terminal->rows() >= 1)
        scheduleMarkViewReady();
    [](std::shared_ptr<TerminalModel> self) -> QCoro::Task<void> {
        try {
            // Sends what was typed before the terminal opened; the listeners are told after that
            // pass ends, unless the model was disposed meanwhile.
            co_await self->processBufferedInputAsync();
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error processing buffered input: ") + errorText(std::current_exception()));
        }
        if (!self->m_disposed)
            self->notifyListeners();
    }(shared_from_this());

    QList<int> kept;
    auto ffi = m_ffi.lock();
    for (const QJsonValue &item : evt.value(QLatin1String("persistent_sessions")).toArray()) {
        if (!item.isDouble() || item.toDouble() != double(item.toInt()))
            continue;
        const int id = item.toInt();
        // Sessions that already have a model here need no restoring: with ids 1, 3 and 5 and a
        // model for 1, the list kept is 3 and 5.
        if (ffi && ffi->terminalModels().count(id))
            continue;
        kept.append(id);
    }
    if (kept.isEmpty() || !ffi)
        return;
    engine::Engine &engine = ffi->engine();
    const int64_t windowId = engine.windowId();
    engine::MultiWindow *multiWindow = engine::MultiWindow::of(engine);
    // Restoring goes through a call to a window, so without a positive window id or the
    // multi-window object the kept ids are left alone.
    if (windowId <= 0 || !multiWindow)
        return;
    QJsonArray ids;
    for (int id : kept)
        ids.append(id);
    const QString argument =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"peer_id", peerId}, {"persistent_sessions", ids}}).toJson(QJsonDocument::Compact));
    [](engine::MultiWindow *plugin, int64_t window, QString argument) -> QCoro::Task<void> {
        try {
            co_await plugin->invokeMethod(window, window, QStringLiteral("restore_terminal_sessions"), argument);
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error restoring terminal sessions: ") + errorText(std::current_exception()));
        }
    }(multiWindow, windowId, argument);
}

void TerminalModel::handleTerminalData(const QJsonObject &evt)
{
    const QJsonValue data = evt.value(QLatin1String("data"));
    if (data.isUndefined() || data.isNull())
        return;
    // Read and cleared in one step, after the check for missing data, so an event without data
    // does not use up the replay mark.
    const bool suppress = std::exchange(m_suppressNextData, false);
    // The bytes go to the parser as they came: no round trip through text.
    if (data.isString()) {
        const QString text = data.toString();
        const std::optional<QByteArray> decoded = decodeTerminalData(text);
        // Text that is not Base64 is written as it stands and skips completeOutput, since it is
        // already decoded characters.
        if (decoded)
            writeToTerminal(completeOutput(*decoded), suppress);
        else
            writeToTerminal(text, suppress);
    } else if (data.isArray()) {
        const QJsonArray values = data.toArray();
        QByteArray bytes;
        bytes.reserve(values.size());
        // The array form holds one number per byte, and the mask keeps the low eight bits.
        for (const QJsonValue &v : values)
            bytes.append(static_cast<char>(v.toInt() & 0xFF));
        writeToTerminal(completeOutput(bytes), suppress);
    } else {
        log(QStringLiteral("[TerminalModel] Unknown data type: ") + typeName(data));
    }
}

void TerminalModel::handleTerminalClosed(const QJsonObject &evt)
{
    // No more bytes will come, so a character still waiting for its end is shown as a replacement
    // character ahead of the closing line.
    const QString leftover = takeDecoderLeftover();
    if (!leftover.isEmpty())
        writeToTerminal(leftover);
    writeToTerminal(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(getExitCodeFromEvt(evt)));
    // Cleared before the listeners and onTerminalClosed run, so that they see the terminal as
    // closed.
    m_opened = false;
    notifyListeners();
    if (onTerminalClosed)
        onTerminalClosed();
}

void TerminalModel::handleTerminalError(const QJsonObject &evt)
{
    const QString message = evt.contains(QLatin1String("message")) ? valueText(evt.value(QLatin1String("message"))) : QStringLiteral("Unknown error");
    writeToTerminal(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
}

// Holds back an unfinished character until the next event. E2 82 returns nothing and is kept; when
// AC follows, the three bytes are joined and returned as one character.
QByteArray TerminalModel::completeOutput(const QByteArray &bytes)
{
    if (m_utf8Leftover.isEmpty()) {
        const qsizetype tail = incompleteTail(bytes);
        if (!tail)
            return bytes;
        m_utf8Leftover = bytes.right(tail);
        return bytes.left(bytes.size() - tail);
    }
    QByteArray all = m_utf8Leftover + bytes;
    const qsizetype tail = incompleteTail(all);
    m_utf8Leftover = all.right(tail);
    all.chop(tail);
    return all;
}

QString TerminalModel::takeDecoderLeftover()
{
    // An unfinished sequence is one malformed character.
    const QByteArray leftover = std::exchange(m_utf8Leftover, QByteArray());
    return leftover.isEmpty() ? QString() : QString(QChar::ReplacementCharacter);
}

void TerminalModel::writeToTerminal(const QByteArray &bytes, bool suppressTerminalOutput)
{
    // Bytes may be empty because completeOutput kept the whole chunk back as part of a character.
    if (bytes.isEmpty())
        return;
    if (m_viewReady)
        writeTerminalChunk(bytes, suppressTerminalOutput);
    else
        writeToTerminal(QString::fromUtf8(bytes), suppressTerminalOutput);
}

void TerminalModel::writeToTerminal(const QString &text, bool suppressTerminalOutput)
{
    if (m_viewReady) {
        writeTerminalChunk(text.toUtf8(), suppressTerminalOutput);
        return;
    }
    // One text as long as the limit fills the buffer by itself, so everything older is dropped and
    // the end of the text is kept.
    if (text.size() >= kMaxPendingOutput) {
        m_pendingOutput = {text.right(kMaxPendingOutput)};
        m_pendingOutputSuppress = {suppressTerminalOutput};
        m_pendingOutputLength = kMaxPendingOutput;
        return;
    }
    m_pendingOutput.append(text);
    m_pendingOutputSuppress.append(suppressTerminalOutput);
    m_pendingOutputLength += text.size();
    // The oldest chunks go first and the newest stays. With a limit of 10 and chunks of 4, 5 and
    // 3, the total of 12 drops the 4 and leaves 8. The suppress list must lose its first element
    // too, as both lists are read by the same index.
    while (m_pendingOutputLength > kMaxPendingOutput && m_pendingOutput.size() > 1) {
        m_pendingOutputLength -= m_pendingOutput.takeFirst().size();
        m_pendingOutputSuppress.removeFirst();
    }
}

void TerminalModel::writeTerminalChunk(const QByteArray &bytes, bool suppress)
{
    // A large chunk goes in slices with the event loop running between
    // them; whatever comes meanwhile waits behind it.
    if (m_slices.isEmpty() && bytes.size() <= kWriteSlice) {
        writeNow(bytes, suppress);
        return;
    }
    m_slices.append({bytes, 0, suppress});
    // A pump that is already scheduled will take the new chunk in its turn, after the event loop
    // has run.
    if (!m_slicePumpScheduled)
        writeNextSlice();
}

void TerminalModel::writeNextSlice()
{
    // Cleared at the start so that this turn can schedule the next one.
    m_slicePumpScheduled = false;
    if (m_disposed || m_slices.isEmpty())
        return;
    // Slices of one turn, small chunks queued meanwhile filling it up.
    qsizetype budget = kWriteSlice;
    while (budget > 0 && !m_slices.isEmpty()) {
        Slice &front = m_slices.first();
        const qsizetype left = front.bytes.size() - front.offset;
        qsizetype size = std::min(budget, left);
        if (size < left) {
            // Never inside a character: back up to the start of the one cut.
            qsizetype cut = size;
            // A continuation byte at the cut means that a character would be split. With size 10
            // and E2 82 AC at positions 8 to 10, the cut moves from 10 to 8, in front of the lead
            // byte. Three steps back are enough for a four-byte character.
            while (cut > 0 && size - cut < 3 && (static_cast<unsigned char>(front.bytes[front.offset + cut]) & 0xC0) == 0x80)
                --cut;
            // A cut at 0 would write nothing and make no progress, so the size then stays as it
            // was.
            if (cut > 0)
                size = cut;
        }
        const QByteArray slice = front.offset == 0 && size == front.bytes.size() ? front.bytes : front.bytes.mid(front.offset, size);
        const bool suppress = front.suppress;
        // The queue is brought up to date before the write, which may call back into the model.
        // After removeFirst, front is no longer valid, which is why slice and suppress were copied
        // out.
        front.offset += size;
        if (front.offset == front.bytes.size())
            m_slices.removeFirst();
        budget -= size;
        writeNow(slice, suppress);
        // A callback during the write may have disposed the model; the rest of the queue is then
        // given up.
        if (m_disposed)
            return;
    }
    if (m_slices.isEmpty())
        return;
    m_slicePumpScheduled = true;
    // The timer holds a weak pointer, so waiting slices do not keep a released model alive.
    QTimer::singleShot(0, [weak = weak_from_this()] {
        if (auto model = weak.lock())
            model->writeNextSlice();
    });
}

void TerminalModel::writeNow(const QByteArray &bytes, bool suppress)
{
    if (!suppress) {
        m_terminal->write(bytes);
        return;
    }
    // The earlier value is put back rather than false, so a suppressed write nested in another
    // does not end the outer one's suppression.
    const bool before = m_suppressOutput;
    m_suppressOutput = true;
    try {
        m_terminal->write(bytes);
    } catch (...) {
        // Without this reset an exception would leave the flag set and all later input from the
        // terminal would be dropped.
        m_suppressOutput = before;
        throw;
    }
    m_suppressOutput = before;
}

void TerminalModel::scheduleMarkViewReady()
{
    // Several resizes before the next turn lead to one scheduled check.
    if (m_disposed || m_viewReady || m_markViewReadyScheduled)
        return;
    m_markViewReadyScheduled = true;
    // After the frame in which the size became known: the next turn of the event loop.
    QTimer::singleShot(0, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_markViewReadyScheduled = false;
        // Tested again because the model may have been disposed, or the size lost, since the timer
        // was set.
        if (!self->m_disposed && !self->m_viewReady && self->m_terminal->columns() >= 1 && self->m_terminal->rows() >= 1)
            self->markViewReady();
    });
}

void TerminalModel::markViewReady()
{
    if (m_viewReady)
        return;
    // Set before the flush so that output arriving from now on goes to the terminal instead of
    // back into the buffer being emptied.
    m_viewReady = true;
    flushOutputBuffer();
}

void TerminalModel::flushOutputBuffer()
{
    if (m_pendingOutput.isEmpty())
        return;
    log(QStringLiteral("[TerminalModel] Flushing %1 buffered chars (%2 chunks)").arg(m_pendingOutputLength).arg(m_pendingOutput.size()));
    // Buffer, flags and length are all reset before the first write, so anything the writes bring
    // in finds a consistent empty state.
    const QStringList chunks = std::exchange(m_pendingOutput, {});
    const QList<bool> flags = std::exchange(m_pendingOutputSuppress, {});
    m_pendingOutputLength = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        writeTerminalChunk(chunks[i].toUtf8(), flags.value(i));
}

void TerminalModel::handleInput(const QString &text)
{
    if (m_disposed)
        return;
    sendInputPayload(text);
}

void TerminalModel::sendInputPayload(const QString &text)
{
    if (m_disposed)
        return;
    // Input typed before the opened event is kept in order and sent by processBufferedInputAsync.
    if (!m_opened) {
        log(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input"));
        m_inputBuffer.append(text);
        return;
    }
    // While a sending pass runs, new text queues behind it, so it cannot overtake input that was
    // typed earlier.
    if (m_sending) {
        m_sendQueue.append(text);
        return;
    }
    [](std::shared_ptr<TerminalModel> self, QString text) -> QCoro::Task<void> {
        try {
            co_await self->sendOne(std::move(text));
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error sending terminal input: ") + errorText(std::current_exception()));
        }
    }(shared_from_this(), text);
}

QCoro::Task<void> TerminalModel::sendOne(QString text)
{
    auto ffi = m_ffi.lock();
    // Throwing lets the callers log the lost text in the same way as a failed core call.
    if (!ffi)
        throw std::runtime_error("the session is gone");
    co_await ffi->core().sessionSendTerminalInput(m_sessionId, terminalId, text);
}

QCoro::Task<void> TerminalModel::processBufferedInputAsync()
{
    auto self = shared_from_this();
    if (m_sending)
        co_return; // the running pass takes what is buffered now
    m_sending = true;
    // Both lists are looked at again after each send, so text added during a wait is taken in the
    // same pass. Input from before the opening goes ahead of the queue.
    while (!m_disposed && (!m_inputBuffer.isEmpty() || !m_sendQueue.isEmpty())) {
        const bool buffered = !m_inputBuffer.isEmpty();
        const QString text = buffered ? m_inputBuffer.takeFirst() : m_sendQueue.takeFirst();
        try {
            // A failed text is logged and not tried again; the pass goes on with the next one.
            co_await sendOne(text);
        } catch (...) {
            log((buffered ? QStringLiteral("[TerminalModel] Error sending buffered input: ") : QStringLiteral("[TerminalModel] Error sending terminal input: ")) +
                errorText(std::current_exception()));
        }
    }
    // Nothing suspends between the loop's last check and this line, so text queued on this thread
    // is not left behind.
    m_sending = false;
}

void TerminalModel::onResize(int cols, int rows, int cellWidth, int cellHeight)
{
    const QString sizes = QStringLiteral("%1x%2 (pixel: %3x%4)").arg(cols).arg(rows).arg(cellWidth).arg(cellHeight);
    // The cell size in pixels must be known too: a size of 80x24 with a cell width of 0 is logged
    // and ignored.
    if (cols < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
        log(QStringLiteral("[TerminalModel] Invalid terminal dimensions: ") + sizes);
        return;
    }
    log(QStringLiteral("[TerminalModel] Terminal resized to ") + sizes);
    if (onViewResized)
        onViewResized(cols, rows, cellWidth, cellHeight);
    if (!m_viewReady)
        scheduleMarkViewReady();
    // Before the opening nothing is sent; handleTerminalOpened compares the sizes and catches up.
    if (m_opened)
        sendSize(cols, rows);
}

void TerminalModel::sendSize(int cols, int rows)
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    // Kept as columns then rows, while the core's calls take rows first; the two orders are easily
    // mixed up.
    m_requestedSize = {cols, rows};
    [](QuillonImpl &core, QString sessionId, int id, int rows, int cols) -> QCoro::Task<void> {
        try {
            co_await core.sessionResizeTerminal(sessionId, id, uint32_t(rows), uint32_t(cols));
        } catch (...) {
            log(QStringLiteral("[TerminalModel] Error resizing terminal: ") + errorText(std::current_exception()));
        }
    }(ffi->core(), m_sessionId, terminalId, rows, cols);
}

// Ends the model's work while others may still hold it. A second call does nothing.
void TerminalModel::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that whatever the steps below set off already finds the model disposed.
    m_disposed = true;
    // The terminal object itself stays, because coroutines still holding the model may use it;
    // just its ways back into the model are cut.
    m_terminal->onOutput = nullptr;
    m_terminal->onResize = nullptr;
    onViewResized = nullptr;
    onTerminalClosed = nullptr;
    onClipboardWriteBlocked = nullptr;
    onClipboardWriteSucceeded = nullptr;
    m_inputBuffer.clear();
    m_sendQueue.clear();
    m_pendingOutput.clear();
    m_pendingOutputSuppress.clear();
    m_pendingOutputLength = 0;
    m_markViewReadyScheduled = false;
    m_suppressNextData = false;
    m_utf8Leftover.clear();
    // writeNextSlice may be in the middle of its loop when this happens, so it tests m_disposed
    // after each write before going on.
    m_slices.clear();
    m_listeners.clear();
}

} // namespace quillon::terminal
