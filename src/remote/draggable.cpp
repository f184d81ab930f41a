/*
 * Keeps the positions of floating panels and computes where such panels may lie. A
 * DraggableKeyPosition reads its text once in load(), changes in memory with each update(), and
 * writes back through a delayed store that flush() or the destructor can bring forward.
 * DraggablePositions groups three of them over the core's local options, one group per engine
 * registry. The free functions below are pure geometry and text, without access to the stored
 * state.
 */
#include "remote/draggable.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/quality_monitor_model.h"
#include "session/run_detached.h"
#include "bridge/platform_ffi.h"

#include <QStringList>

#include <charconv>
#include <cmath>

namespace quillon::remote {

namespace {

// 20 becomes "20.0" and 80.5 stays "80.5". Text with an exponent, such as "1e+30", is left alone,
// since a suffix after the exponent would make it unreadable as a number.
QString shortestNumber(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // Whole numbers keep a fractional part, so that "20.0" reads as written.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QLatin1String(".0");
    return text;
}

} // namespace

DraggableKeyPosition::DraggableKeyPosition(QString key, session::SessionClock &clock, Reader read, Writer write)
    : m_key(std::move(key))
    , m_clock(clock)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
}

DraggableKeyPosition::~DraggableKeyPosition()
{
    // Besides saving the last move, this cancels the timer, whose callback holds a bare pointer to
    // this object.
    flush();
}

QPointF DraggableKeyPosition::parse(const QString &text)
{
    if (text.isEmpty())
        return invalidMarker();
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return invalidMarker();
    bool xOk = false;
    bool yOk = false;
    const double x = parts[0].trimmed().toDouble(&xOk);
    const double y = parts[1].trimmed().toDouble(&yOk);
    if (!xOk || !yOk || !std::isfinite(x) || !std::isfinite(y))
        return invalidMarker();
    return QPointF(x, y);
}

QString DraggableKeyPosition::storedForm(QPointF position)
{
    return shortestNumber(position.x()) + QLatin1Char(',') + shortestNumber(position.y());
}

void DraggableKeyPosition::load()
{
    m_position = parse(m_read ? m_read(m_key) : QString());
}

void DraggableKeyPosition::update(QPointF position)
{
    m_position = position;
    // Each move restarts the delay.
    if (m_pendingStore)
        m_pendingStore->cancel();
    m_pendingStore = m_clock.singleShot(kStoreDelay, [this] {
        // Cleared before the write, so that a later flush() finds nothing pending and does not
        // store the same position twice.
        m_pendingStore.reset();
        store();
    });
}

void DraggableKeyPosition::flush()
{
    if (!m_pendingStore)
        return;
    m_pendingStore->cancel();
    m_pendingStore.reset();
    store();
}

void DraggableKeyPosition::store()
{
    if (m_write)
        m_write(m_key, storedForm(m_position));
}

void DraggableKeyPosition::tryAdjust(QSizeF windowSize, double width, double height, double scale)
{
    // The invalid marker is treated like any other position here and comes out as (0, 0), after
    // which isInvalid() is false. A panel that already fits causes no update, so resizing the
    // window around it starts no store.
    const QPointF next = draggable::adjusted(m_position, windowSize, QSizeF(width * scale, height * scale));
    if (next != m_position)
        update(next);
}

DraggablePositions::DraggablePositions(session::SessionClock &clock, DraggableKeyPosition::Reader read,
                                       DraggableKeyPosition::Writer write)
    : chat(QStringLiteral("draggablePositionChat"), clock, read, write)
    , mobile(QStringLiteral("draggablePositionMobile"), clock, read, write)
    , iOS(QStringLiteral("draggablePositionIOS"), clock, read, write)
{
}

// Callers with the same engine share one object, so a panel that is closed and opened again finds
// its position still in memory, even before the delayed store has run.
std::shared_ptr<DraggablePositions> DraggablePositions::of(engine::Engine &engine)
{
    if (auto positions = engine.registry().find<DraggablePositions>())
        return positions;
    // Weak: a store still pending when the window goes finds the core gone.
    const std::weak_ptr<PlatformFFI> platform = PlatformFFI::instance(engine).shared_from_this();
    // With the core gone the read yields an empty text, which parse() turns into the invalid
    // marker.
    auto read = [platform](const QString &key) {
        auto ffi = platform.lock();
        return ffi ? ffi->ffiBind().getLocalUiOption(key) : QString();
    };
    auto write = [platform](const QString &key, const QString &value) {
        // The write runs as a detached task: flush() returns without waiting for it to finish.
        if (auto ffi = platform.lock())
            session::runDetachedTask(ffi->ffiBind().setLocalUiOption(key, value), QStringLiteral("storing ") + key);
    };
    return engine.registry().put(std::make_shared<DraggablePositions>(session::SessionClock::of(engine), read, write));
}

void DraggablePositions::load()
{
    chat.load();
    mobile.load();
    iOS.load();
}

namespace draggable {

// A 250 x 350 panel at (700, 300) in an 800 x 600 window moves to (550, 222): 800 - 250, and 600 -
// 28 - 350. The far edges come first and the zero limit last, so in a window 200 wide x goes from
// -50 to 0.
QPointF adjusted(QPointF position, QSizeF windowSize, QSizeF panel)
{
    double x = position.x();
    double y = position.y();
    if (x + panel.width() > windowSize.width())
        x = windowSize.width() - panel.width();
    if (y + panel.height() > windowSize.height() - kBottomBand)
        y = windowSize.height() - kBottomBand - panel.height();
    // A panel larger than the window sticks to the top left.
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    return QPointF(x, y);
}

QPointF dragged(QPointF position, QPointF delta, QSizeF windowSize, QSizeF panel)
{
    // Unlike adjusted(), no bottom band is kept: in a window 600 high a panel of 350 can be
    // dragged down to y 250, where adjusted() would stop at 222.
    auto clamp = [](double value, double size, double limit) {
        if (value + size > limit)
            return limit - size;
        return value < 0 ? 0.0 : value;
    };
    return QPointF(clamp(position.x() + delta.x(), panel.width(), windowSize.width()),
                   clamp(position.y() + delta.y(), panel.height(), windowSize.height()));
}

double mobileActionsScale(double canvasScale)
{
    // A canvas scale of 1 gives 2; one of 0.3 would give 0.6 and is raised to 0.85.
    return std::max(canvasScale * 2, 0.85);
}

QSizeF mobileActionsSize(double scale)
{
    return QSizeF(200 * scale, 45 * scale);
}

QPointF mobileActionsStart(QSizeF windowSize, double scale)
{
    // At scale 1 in a 1000 x 800 window the bar starts at (400, 675). Being 45 high it ends at
    // 720, which leaves 80 free below; that gap grows with the scale. The 200 must agree with the
    // width in mobileActionsSize().
    return QPointF((windowSize.width() - 200 * scale) / 2, windowSize.height() - 125 * scale);
}

} // namespace draggable

QList<QPair<QString, QString>> qualityMonitorRows(const session::QualityMonitorData &data)
{
    auto orDash = [](const std::optional<QString> &text) { return text.value_or(QStringLiteral("-")); };
    QString delay = QStringLiteral("-");
    if (data.delay) {
        // No frames: a delay means nothing then.
        QString fps = data.fps.value_or(QString());
        // Only a text made of zeros and spaces, or a missing one, ends up empty: "0 0" makes the
        // delay 0, while "0 30" leaves "3" and keeps the measured delay. The copy is altered, so
        // the FPS row still shows the original text. Without a delay the row reads "-ms".
        fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
        delay = fps.isEmpty() ? QStringLiteral("0") : *data.delay;
    }
    return {
        {QStringLiteral("Speed"), orDash(data.speed)},
        {QStringLiteral("FPS"), orDash(data.fps)},
        {QStringLiteral("Delay"), delay + QStringLiteral("ms")},
        {QStringLiteral("Target Bitrate"), orDash(data.targetBitrate) + QStringLiteral("kb")},
        {QStringLiteral("Codec"), orDash(data.codecFormat)},
        {QStringLiteral("Chroma"), orDash(data.chroma)},
    };
}

} // namespace quillon::remote
