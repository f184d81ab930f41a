/*
 * Runs a remote desktop session over one web socket. The socket's signals become queued messages,
 * which pump handles one at a time and in order: texts go to control, binary frames to
 * handleFrame, and the close to socketEnded. Screen sizes and decoded tiles update the composer,
 * and setPhase tells listeners about each change. Input methods send frames straight to the
 * socket, mostly only while the phase is connected. Failures, timeouts and closes all meet in
 * disconnectSession, which also completes the future that run waits on. A listener may destroy the
 * session, so code that continues after a signal or a wait checks the shared alive flag.
 */
#include "cloud/account_desktop.h"

#include "account/account_log.h"
#include "cloud/cloud_frames.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <deque>

namespace quillon::cloud {

namespace {

// Decoding a small tile here costs less than a hop to a worker thread.
constexpr qint64 kInlineDecodePixels = 128 * 128;

// One received text, binary message or close. The close travels in the same queue, so whatever
// arrived before it is handled first.
struct QueuedMessage
{
    enum class Kind { text, binary, end };
    Kind kind = Kind::text;
    // Tells pump which connection the message came from, and turns null if that socket is deleted.
    QPointer<QWebSocket> socket;
    QByteArray data;
    QString text; // of a text; the close reason of an end
    int closeCode = 0;

    // What it holds in memory: a text's UTF-16 counts as much as its bytes would.
    qint64 bytes() const { return data.size() + text.size() * qint64(sizeof(QChar)); }
};

std::optional<DesktopPhase> desktopCreditPhase(const QString &reason)
{
    if (reason == QLatin1String("exhausted"))
        return DesktopPhase::creditExhausted;
    if (reason == QLatin1String("alreadyactive"))
        return DesktopPhase::creditInUse;
    if (reason == QLatin1String("unavailable"))
        return DesktopPhase::creditUnavailable;
    return std::nullopt;
}

// Maps close codes to the words desktopCreditPhase knows, so that a close and a credit text share
// applyCredit: 4409 gives alreadyactive and then creditInUse. Other codes match no phase.
QString desktopCloseReason(int code)
{
    switch (code) {
    case 4408:
        return QStringLiteral("exhausted");
    case 4409:
        return QStringLiteral("alreadyactive");
    case 4503:
        return QStringLiteral("unavailable");
    default:
        return {};
    }
}

// A socket the session let go of is deleted once its close handshake ends.
void closeDesktopSocket(QWebSocket *socket, std::chrono::milliseconds wait)
{
    // An unconnected socket will not emit disconnected again, so waiting for that signal would
    // leak it.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the timer goes with it when the handshake ends in
    // time. Otherwise the connection is dropped after the wait.
    QTimer::singleShot(wait, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

} // namespace

struct AccountDesktop::Private
{
    account::AccountTimeouts timeouts;
    DesktopPhase phase = DesktopPhase::opening;
    ScreenComposer composer;
    QPointer<QWebSocket> socket;
    QTimer connectTimer;
    QTimer pingTimer;
    QTimer silenceTimer;
    // Only a computer known to answer pings can be told apart from a quiet one.
    bool computerAnswers = false;
    // Set by the start text; binary messages are dropped until then.
    bool channelReady = false;
    bool disposed = false;
    bool dragging = false;
    // The last position sent, already clamped to the screen; endDrag releases the button there.
    int lastX = 0;
    int lastY = 0;
    QString endReason;
    DesktopEnd endCause = DesktopEnd::none;
    std::deque<QueuedMessage> queue;
    // The sum of bytes() over the queue. A message leaves the count when pump takes it out, so the
    // one being handled is not included.
    qint64 queuedBytes = 0;
    bool pumping = false;
    // Present while a run is waiting; finish completes it once and clears it, so further calls do
    // nothing.
    std::unique_ptr<QPromise<void>> finished;
    // Outlives the session: every wait checks it before touching the session.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void finish()
    {
        if (finished) {
            finished->finish();
            finished.reset();
        }
    }
};

AccountDesktop::AccountDesktop(account::AccountTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->timeouts = timeouts;
    // Started by run and stopped by the first tile that is drawn, so it limits the wait for a
    // picture, not just for a connection.
    d->connectTimer.setSingleShot(true);
    connect(&d->connectTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcAccount) << "cloud desktop: no image in time";
        disconnectSession();
    });
    connect(&d->pingTimer, &QTimer::timeout, this,
            [this] { sendText(QStringLiteral(R"({"ctrlChannel":"498459","type":"ping"})")); });
    // Armed by the first pong and restarted by each later text or binary message, so any traffic
    // counts as a sign of life.
    d->silenceTimer.setSingleShot(true);
    connect(&d->silenceTimer, &QTimer::timeout, this, [this] {
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(d->timeouts.desktopSilence).count();
        fail(QStringLiteral("The computer stopped answering."), QStringLiteral("nothing received for %1 s").arg(seconds),
             DesktopEnd::silent);
    });
}

AccountDesktop::~AccountDesktop()
{
    *d->alive = false;
    // Stops setPhase from emitting while the session is being torn down.
    d->disposed = true;
    d->finish();
    if (QWebSocket *socket = d->socket.data()) {
        // Signals are cut before close, which can emit at once, so that no handler runs on a
        // session being destroyed.
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

DesktopPhase AccountDesktop::phase() const
{
    return d->phase;
}

QSize AccountDesktop::screenSize() const
{
    return d->composer.screen();
}

const QImage &AccountDesktop::screenImage() const
{
    return d->composer.image();
}

// Filled only by fail, and only by the first one. A connect timeout, an ordinary close or refused
// consent leaves it empty and the cause at none.
QString AccountDesktop::endReason() const
{
    return d->endReason;
}

DesktopEnd AccountDesktop::endCause() const
{
    return d->endCause;
}

bool AccountDesktop::disposed() const
{
    return d->disposed;
}

// Takes ownership of an open socket and returns when the session lets go of it. A second socket,
// or one handed to a disposed session, is closed and deleted without disturbing the current one.
QCoro::Task<> AccountDesktop::run(QWebSocket *socket)
{
    if (!socket)
        co_return;
    if (d->disposed || d->socket) {
        // Without a parent the socket can finish its close handshake even if the session is
        // destroyed meanwhile.
        socket->setParent(nullptr);
        closeDesktopSocket(socket, d->timeouts.socketClose);
        co_return;
    }
    d->socket = socket;
    socket->setParent(this);
    d->finish();
    d->finished = std::make_unique<QPromise<void>>();
    d->finished->start();
    const QFuture<void> done = d->finished->future();
    const QPointer<QWebSocket> from(socket);
    auto enqueue = [this](QueuedMessage message) {
        // The timer restarts on arrival, not on handling, so a slow decode does not look like
        // silence. A close is no sign of life and does not restart it.
        if (d->computerAnswers && message.kind != QueuedMessage::Kind::end)
            d->silenceTimer.start(d->timeouts.desktopSilence);
        d->queuedBytes += message.bytes();
        d->queue.push_back(std::move(message));
        // Checked before pumping, because messages pile up here while pump waits for a tile to be
        // decoded.
        if (d->queuedBytes > kMaxQueuedBytes) {
            fail(QStringLiteral("The messages waiting to be handled exceed 64 MiB."), QString(), DesktopEnd::tooLarge);
            return;
        }
        pump();
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, from, enqueue](const QString &text) {
        if (d->socket == from)
            enqueue({QueuedMessage::Kind::text, from, {}, text, 0});
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, from, enqueue](const QByteArray &data) {
        if (d->socket == from)
            enqueue({QueuedMessage::Kind::binary, from, data, {}, 0});
    });
    // The cap on one message is the session's own, counted frame by frame, so that it can say why it
    // ended: the socket's refusal of the same message reads as a protocol error as often as not. The
    // socket's own limit stays above it, as a backstop.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes) * 2);
    auto partial = std::make_shared<qint64>(0);
    auto countFrame = [this, from, partial](qint64 size, bool last) {
        *partial += size;
        // Evaluated before the reset, so the last frame still counts. Frames of 40 and 30 MiB make
        // 70 MiB and end the session, though each alone is under the 64 MiB cap.
        const bool over = *partial > kMaxMessageBytes;
        if (last)
            *partial = 0;
        if (over && d->socket == from)
            fail(QStringLiteral("The computer sent a message over 64 MiB."), QString(), DesktopEnd::tooLarge);
    };
    connect(socket, &QWebSocket::binaryFrameReceived, this,
            [countFrame](const QByteArray &frame, bool last) { countFrame(frame.size(), last); });
    connect(socket, &QWebSocket::textFrameReceived, this,
            [countFrame](const QString &frame, bool last) { countFrame(frame.size(), last); });
    // The first close tells why: after a frame over its own limit the socket reports what follows as a
    // protocol error, whose code replaces the first.
    auto firstClose = std::make_shared<std::optional<std::pair<int, QString>>>();
    connect(socket, &QWebSocket::aboutToClose, this, [from, firstClose] {
        if (from && !*firstClose)
            *firstClose = std::make_pair(int(from->closeCode()), from->closeReason());
    });
    connect(socket, &QWebSocket::disconnected, this, [this, from, enqueue, firstClose] {
        if (d->socket != from)
            return;
        const auto [code, reason] = firstClose->value_or(std::make_pair(int(from->closeCode()), from->closeReason()));
        enqueue({QueuedMessage::Kind::end, from, {}, reason, code});
    });
    d->connectTimer.start(d->timeouts.desktopConnect);
    d->pingTimer.start(d->timeouts.desktopPing);
    // A socket that is already closed will not emit disconnected, so its end is queued by hand;
    // otherwise run would wait for the connect timer. A socket still connecting is treated the
    // same way, so callers must hand over a connected one.
    if (socket->state() != QAbstractSocket::ConnectedState)
        enqueue({QueuedMessage::Kind::end, from, {}, {}, 0});
    // Nothing after this wait may use the session, as its destructor also completes the future.
    co_await done;
}

// Handles queued messages until none are left. Decoding can suspend it, and messages that arrive
// then only join the queue, because pumping is still set; this keeps tiles and texts in the order
// they were received.
QCoro::Task<> AccountDesktop::pump()
{
    if (d->pumping)
        co_return;
    d->pumping = true;
    const std::shared_ptr<bool> alive = d->alive;
    while (!d->queue.empty()) {
        // Moved out before it is handled, since handling may call disconnectSession, which clears
        // the queue.
        QueuedMessage message = std::move(d->queue.front());
        d->queue.pop_front();
        d->queuedBytes -= message.bytes();
        // Skips messages of a socket that was replaced or deleted.
        if (d->socket != message.socket || !message.socket)
            continue;
        switch (message.kind) {
        case QueuedMessage::Kind::text:
            control(message.text);
            break;
        case QueuedMessage::Kind::end:
            socketEnded(message.socket, message.closeCode, message.text);
            break;
        case QueuedMessage::Kind::binary:
            if (d->channelReady)
                co_await handleFrame(std::move(message.data));
            break;
        }
        // The handler may have led to the session's destruction; d, and with it the pumping flag,
        // is gone then.
        if (!*alive)
            co_return;
    }
    d->pumping = false;
}

void AccountDesktop::socketEnded(QWebSocket *socket, int closeCode, const QString &closeReason)
{
    const std::shared_ptr<bool> alive = d->alive;
    // The credit phase is set first because disconnectSession leaves it alone: code 4408 ends in
    // creditExhausted, not in disconnected.
    if (d->socket == socket)
        applyCredit(desktopCloseReason(closeCode));
    if (!*alive)
        return;
    // A single frame over the socket's own limit: it closes with 1009 itself.
    if (closeCode == QWebSocketProtocol::CloseCodeTooMuchData) {
        fail(QStringLiteral("The computer sent a message over 64 MiB."), closeReason, DesktopEnd::tooLarge);
        return;
    }
    disconnectSession();
}

// Handles one binary message: a screen size resets the picture, a tile is checked, decoded and
// drawn. Tiles that do not fit the screen and other kinds are skipped, while a bad header or a
// failed decode ends the session.
QCoro::Task<> AccountDesktop::handleFrame(QByteArray message)
{
    const CloudFrame frame = readCloudFrame(message);
    const QString where = QStringLiteral("command %1, size %2").arg(frame.command).arg(frame.size);
    if (frame.kind == CloudFrame::Kind::screenSize) {
        if (!cloudScreenAccepted(frame.width, frame.height)) {
            fail(QStringLiteral("Unsupported desktop dimensions."),
                 where + QStringLiteral(", screen %1 × %2").arg(frame.width).arg(frame.height));
            co_return;
        }
        const QSize screen(frame.width, frame.height);
        // A repeated size changes nothing; resetting here would wipe the picture.
        if (screen == d->composer.screen())
            co_return;
        d->composer.reset(screen);
        for (int which = 1; which <= 3; ++which)
            send(cloudSettingsFrame(which));
        // Listeners learn that the picture is gone until the next tile.
        if (d->phase == DesktopPhase::connected)
            setPhase(DesktopPhase::connected);
        co_return;
    }
    if (frame.kind != CloudFrame::Kind::tile || !tileOnScreen(frame, d->composer.screen()))
        co_return;
    const QSize screen = d->composer.screen();
    const TileHeader header = checkTile(frame.image, screen);
    const QString tileWhere = where + QStringLiteral(", tile at %1,%2 of %3 × %4")
                                          .arg(frame.x)
                                          .arg(frame.y)
                                          .arg(header.size.width())
                                          .arg(header.size.height());
    if (!header.error.isEmpty()) {
        fail(header.error, tileWhere);
        co_return;
    }
    // Kept as an offset so that the worker can find the tile again in its own reference to the
    // message.
    const qsizetype offset = frame.image.data() - message.constData();
    const qsizetype length = frame.image.size();
    DecodedTile tile;
    // 128 × 128 is 16384 pixels and is decoded here; 129 × 128 is 16512 and goes to a worker.
    if (qint64(header.size.width()) * header.size.height() <= kInlineDecodePixels) {
        tile = decodeTile(QByteArray::fromRawData(message.constData() + offset, length), header.format, header.size);
    } else {
        // Copied to locals because the members may be gone once the wait below is over.
        const std::shared_ptr<bool> alive = d->alive;
        const QPointer<QWebSocket> socket = d->socket;
        auto promise = std::make_shared<QPromise<DecodedTile>>();
        QFuture<DecodedTile> future = promise->future();
        // The captured message keeps the buffer alive; fromRawData only points into it.
        QThreadPool::globalInstance()->start([promise, message, offset, length, format = header.format, size = header.size] {
            promise->start();
            promise->addResult(decodeTile(QByteArray::fromRawData(message.constData() + offset, length), format, size));
            promise->finish();
        });
        tile = co_await future;
        // The alive flag has to be tested first, since the other tests read d. A tile of a session
        // that ended or changed sockets meanwhile is dropped.
        if (!*alive || d->disposed || !socket || d->socket != socket)
            co_return;
    }
    if (!tile.error.isEmpty()) {
        fail(tile.error, tileWhere);
        co_return;
    }
    const QRect touched = d->composer.apply(tile.image, QPoint(frame.x, frame.y));
    // Frees the decoded pixels before listeners run; the composer has already drawn them.
    tile.image = QImage();
    d->connectTimer.stop();
    setPhase(DesktopPhase::connected, touched);
}

void AccountDesktop::control(const QString &text)
{
    const ControlText message = readControlText(text, d->channelReady);
    switch (message.kind) {
    case ControlText::Kind::ignored:
        break;
    case ControlText::Kind::start:
        d->channelReady = true;
        sendText(QStringLiteral("2"));
        break;
    case ControlText::Kind::credit:
        applyCredit(message.reason);
        break;
    case ControlText::Kind::ping:
        sendText(QStringLiteral(R"({"ctrlChannel":"498459","type":"pong"})"));
        break;
    case ControlText::Kind::pong:
        // Only the first pong arms the timer here; the restarts after it happen as messages arrive
        // in run.
        if (!d->computerAnswers && d->socket) {
            d->computerAnswers = true;
            d->silenceTimer.start(d->timeouts.desktopSilence);
        }
        break;
    case ControlText::Kind::consent:
        // 0 ends a wait for consent, 1 starts one, and any other number counts as a refusal.
        if (message.msgid == 0) {
            if (d->phase == DesktopPhase::waitingForConsent)
                setPhase(DesktopPhase::opening);
        } else if (message.msgid == 1) {
            setPhase(DesktopPhase::waitingForConsent);
        } else {
            // The changed signal may destroy the session. If it survives, disconnectSession keeps
            // the denied phase.
            const std::shared_ptr<bool> alive = d->alive;
            setPhase(DesktopPhase::denied);
            if (*alive)
                disconnectSession();
        }
        break;
    }
}

void AccountDesktop::applyCredit(const QString &reason)
{
    const std::optional<DesktopPhase> phase = desktopCreditPhase(reason);
    if (phase && *phase != d->phase)
        setPhase(*phase);
}

// Emits even when the phase stays the same, which is how each new tile is announced while
// connected.
void AccountDesktop::setPhase(DesktopPhase phase, QRect tile)
{
    d->phase = phase;
    if (!d->disposed)
        Q_EMIT changed(tile);
}

// The first failure sets the reason and cause and is logged; later ones only make sure that the
// session is disconnected.
void AccountDesktop::fail(const QString &reason, const QString &where, DesktopEnd cause)
{
    if (d->endReason.isEmpty()) {
        d->endReason = reason;
        d->endCause = cause;
        qCWarning(lcAccount).noquote() << "cloud desktop ended:" << reason << where;
    }
    disconnectSession();
}

// The common end of a session, harmless to repeat. It works through the timers, socket, queue and
// waiting run before setPhase, whose listeners may destroy the session.
void AccountDesktop::disconnectSession()
{
    // Comes first, since releasing the button needs the socket and the connected phase.
    endDrag();
    d->connectTimer.stop();
    d->pingTimer.stop();
    d->silenceTimer.stop();
    if (QWebSocket *socket = d->socket.data()) {
        // Cleared before closing, so that late frames and queued messages no longer match the
        // current socket.
        d->socket = nullptr;
        socket->disconnect(this);
        closeDesktopSocket(socket, d->timeouts.socketClose);
    }
    d->queue.clear();
    d->queuedBytes = 0;
    d->finish();
    // Phases that already say why the session ended, such as denied or creditInUse, are kept.
    if (d->phase == DesktopPhase::opening || d->phase == DesktopPhase::waitingForConsent
        || d->phase == DesktopPhase::connected)
        setPhase(DesktopPhase::disconnected);
}

void AccountDesktop::dispose()
{
    // Set first, so that disconnecting emits no change; run refuses new sockets from here on.
    d->disposed = true;
    disconnectSession();
    d->composer.release();
}

void AccountDesktop::send(const QByteArray &frame)
{
    if (d->socket && d->socket->state() == QAbstractSocket::ConnectedState)
        d->socket->sendBinaryMessage(frame);
}

void AccountDesktop::sendText(const QString &text)
{
    if (d->socket && d->socket->state() == QAbstractSocket::ConnectedState)
        d->socket->sendTextMessage(text);
}

// Presses the modifiers in order, then presses and releases the key, then releases the modifiers
// in reverse, so that none stays held.
void AccountDesktop::key(int code, const QList<int> &modifiers)
{
    if (d->phase != DesktopPhase::connected)
        return;
    for (int modifier : modifiers)
        send(cloudKeyFrame(0, modifier));
    // Codes 37 to 40 are sent with 4 for down and 3 for up, where other keys use 0 and 1; keyState
    // leaves that choice to its caller.
    const bool extended = code >= 37 && code <= 40;
    send(cloudKeyFrame(extended ? 4 : 0, code));
    send(cloudKeyFrame(extended ? 3 : 1, code));
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        send(cloudKeyFrame(1, *it));
}

void AccountDesktop::keyState(int code, bool down, bool extended)
{
    if (d->phase != DesktopPhase::connected)
        return;
    send(cloudKeyFrame(down ? (extended ? 4 : 0) : (extended ? 3 : 1), code));
}

void AccountDesktop::typeText(const QString &text)
{
    if (d->phase != DesktopPhase::connected)
        return;
    // Counts UTF-16 units, so a character outside the basic plane takes two of them and is sent as
    // two down and up pairs.
    qsizetype count = std::min<qsizetype>(text.size(), kMaxTextUnits);
    // A cut never leaves half a character.
    if (text.size() > count && text.at(count - 1).isHighSurrogate())
        --count;
    for (qsizetype i = 0; i < count; ++i) {
        send(cloudTextUnitFrame(0, text.at(i).unicode()));
        send(cloudTextUnitFrame(1, text.at(i).unicode()));
    }
}

void AccountDesktop::mouse(int button, int x, int y, std::optional<int> wheel)
{
    const QSize screen = d->composer.screen();
    // An empty screen must be refused, as the clamps below would get an upper bound of -1, under
    // their lower bound.
    if (d->phase != DesktopPhase::connected || screen.isEmpty())
        return;
    // On a screen 1920 wide, x = 2000 becomes 1919.
    d->lastX = std::clamp(x, 0, screen.width() - 1);
    d->lastY = std::clamp(y, 0, screen.height() - 1);
    send(cloudMouseFrame(button, d->lastX, d->lastY, wheel ? std::optional<quint16>(cloudWheelField(*wheel)) : std::nullopt));
}

void AccountDesktop::movePointer(int x, int y)
{
    mouse(0, x, y);
}

void AccountDesktop::scroll(int x, int y, int notches)
{
    if (notches == 0)
        return;
    // 273 × 120 is 32760, the largest multiple of 120 that fits in a signed 16-bit number; 274
    // notches would give 32880.
    mouse(0, x, y, std::clamp(notches, -273, 273) * 120);
}

void AccountDesktop::click(int x, int y, bool right)
{
    const int down = int(right ? AccountDesktopButton::right : AccountDesktopButton::left);
    mouse(down, x, y);
    // A release is sent as twice the value of the press, here and in endDrag.
    mouse(down * 2, x, y);
}

void AccountDesktop::startDrag(int x, int y)
{
    // A drag begun while not connected is not recorded, so the later moves and the release send
    // nothing.
    d->dragging = d->phase == DesktopPhase::connected;
    if (d->dragging)
        mouse(int(AccountDesktopButton::left), x, y);
}

void AccountDesktop::moveDrag(int x, int y)
{
    if (d->dragging)
        mouse(0, x, y);
}

void AccountDesktop::endDrag()
{
    if (!d->dragging)
        return;
    // Released at the last position sent, because this also runs when the session ends and no
    // pointer position is at hand.
    mouse(int(AccountDesktopButton::left) * 2, d->lastX, d->lastY);
    d->dragging = false;
}

} // namespace quillon::cloud
