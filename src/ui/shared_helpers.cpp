/*
 * Turns raw values into what pages show: sizes, durations and connection kinds become texts, and
 * names become colours that stay the same from run to run. Two classes keep state between calls.
 * TimeoutStringBuffer weighs new input against the time and text of the last one, and
 * WakelockManager collects keys and calls the platform only when its set starts or stops being
 * empty. Both copy functions end in one shared path that answers with a toast.
 */
#include "shared_helpers.h"

#include "msg_box.h"
#include "quillon_impl.h"
#include "translate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTextDocument>
#include <QTimer>

namespace quillon::shell {

// Only text that Qt would take for markup is escaped. The span then makes it rich text, so the
// entities are decoded again and "<b>x</b>" appears literally, with its spaces and line breaks
// kept. Plain text must pass unchanged, or its escapes would show.
QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? QStringLiteral("<span style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</span>") : text;
}

QString toCapitalized(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Each limit belongs to the larger unit: 1024 gives "1.00 KB" and 1536 gives "1.50 KB".
QString readableFileSize(double size)
{
    if (size < 1024)
        return QString::number(size, 'f', 2) + QStringLiteral(" B");
    if (size < 1048576)
        return QString::number(size / 1024, 'f', 2) + QStringLiteral(" KB");
    if (size < 1073741824)
        return QString::number(size / 1048576, 'f', 2) + QStringLiteral(" MB");
    return QString::number(size / 1073741824, 'f', 2) + QStringLiteral(" GB");
}

QString formatDurationToTime(std::chrono::milliseconds duration)
{
    // Parts of a second are cut off, not rounded: 3725999 ms is 3725 s, which gives 1, 62 % 60 = 2
    // and 5, so "01:02:05".
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    auto two = [](qint64 n) -> QString { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
}

QString getConnectionText(engine::Engine &engine, bool secure, bool direct, const QString &streamType)
{
    QString key;
    if (secure)
        key = direct ? uiKey("Direct and encrypted connection") : uiKey("Relayed and encrypted connection");
    else
        key = direct ? uiKey("Direct and unencrypted connection")
                     : uiKey("Relayed and unencrypted connection");
    QString text = translate(engine, key);
    const QString type = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
    if (!type.isEmpty())
        text += QStringLiteral(" (") + type + QLatin1Char(')');
    return text;
}

int64_t versionCmp(const QString &a, const QString &b, const VersionToNumber &versionToNumber)
{
    return versionToNumber(a) - versionToNumber(b);
}

int64_t versionCmp(QuillonImpl &core, const QString &a, const QString &b)
{
    return versionCmp(a, b, [&core](const QString &v) { return core.versionToNumber(v); });
}

QColor str2color(const QString &text, int alpha)
{
    quint64 hash = 0;
    for (QChar unit : text)
        hash = hash * 31 + unit.unicode();
    // The mask clears the top bit of green, so green stays below 128. For "ab" the hash is 97 * 31
    // + 98 = 3105, or 0x000C21: red 0, green 12, blue 33.
    const quint32 rgb = quint32(hash & 0xFF7FFF);
    return QColor::fromRgba((quint32(alpha & 0xFF) << 24) | rgb);
}

QColor str2color2(const QString &text, const QList<QRgb> &existing)
{
    static const QList<std::pair<QString, QRgb>> named{
        {QStringLiteral("red"), 0xFFF44336},   {QStringLiteral("green"), 0xFF4CAF50},
        {QStringLiteral("blue"), 0xFF2196F3},  {QStringLiteral("orange"), 0xFFFF9800},
        {QStringLiteral("purple"), 0xFF9C27B0}, {QStringLiteral("grey"), 0xFF9E9E9E},
        {QStringLiteral("cyan"), 0xFF00BCD4},  {QStringLiteral("lime"), 0xFFCDDC39},
        {QStringLiteral("teal"), 0xFF009688},  {QStringLiteral("pink"), 0xFFF48FB1},
        {QStringLiteral("indigo"), 0xFF3F51B5}, {QStringLiteral("brown"), 0xFF795548},
    };
    // A colour's own name wins whatever its case, even if that colour is already in existing.
    const QString lower = text.toLower();
    if (lower == QLatin1String("yellow"))
        return QColor::fromRgba(0xFFFFEB3B);
    for (const auto &[name, rgb] : named) {
        if (name == lower)
            return QColor::fromRgba(rgb);
    }
    quint64 sum = 0;
    for (QChar unit : text)
        sum += unit.unicode();
    // "ab" sums to 195, and 195 % 12 = 3 picks orange. Yellow is not in the table, so this path
    // never yields it.
    QRgb picked = named.at(int(sum % 12)).second;
    // A taken colour gives way to the first free one in table order. When all twelve are taken,
    // the duplicate stays.
    if (existing.contains(picked)) {
        for (const auto &[name, rgb] : named) {
            if (!existing.contains(rgb)) {
                picked = rgb;
                break;
            }
        }
    }
    return QColor::fromRgba(picked);
}

// All four edges count as inside, so an empty rect at (5, 5) still contains that point.
bool isPointInRect(const QPointF &point, const QRectF &rect)
{
    return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y()
           && point.y() <= rect.bottom();
}

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text)
{
    // Read before setText, which drops the selection; both are -1 when nothing is selected.
    const int start = field->selectionStart();
    const int end = field->selectionEnd();
    const bool hadRange = start >= 0 && end >= 0 && start < end;
    field->setText(text);
    field->deselect();
    if (hadRange)
        field->selectAll();
}

// The task holds core by reference, so core must outlive it.
QCoro::Task<bool> callMainCheckSuperUserPermission(QuillonImpl &core)
{
    co_return co_await core.mainCheckSuperUserPermission();
}

QTimer *periodicImmediate(std::chrono::milliseconds interval, std::function<void()> action, QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(interval);
    // The timer and the first run hold separate copies of action, so state they share must be
    // captured by pointer or reference.
    QObject::connect(timer, &QTimer::timeout, timer, [action] { action(); });
    // The first run belongs to no timer, so stopping the timer leaves it.
    QTimer::singleShot(0, parent ? parent : qApp, [action] { action(); });
    timer->start();
    return timer;
}

TimeoutStringBuffer::TimeoutStringBuffer(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        // Shared because std::function copies its closure; the copies then read one running timer.
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        m_clock = [elapsed] { return std::chrono::milliseconds(elapsed->elapsed()); };
    }
    m_lastInput = m_clock();
}

ListSearchAction TimeoutStringBuffer::input(const QString &text)
{
    const QString typed = text.toLower();
    const auto now = m_clock();
    ListSearchAction action;
    // A gap of exactly 1500 ms still continues the word. "a" and then "a" in time asks for the
    // next match, "a" and then "b" searches for "ab", and after a longer pause the text starts
    // afresh.
    if (now - m_lastInput > std::chrono::milliseconds(1500)) {
        m_buffer = typed;
        action = ListSearchAction::search;
    } else if (typed == m_buffer) {
        action = ListSearchAction::next;
    } else {
        m_buffer += typed;
        action = ListSearchAction::search;
    }
    m_lastInput = now;
    return action;
}

WakelockManager::WakelockManager(KeepAwake &platform, std::function<bool()> optionOn)
    : m_platform(platform), m_optionOn(std::move(optionOn))
{
}

// m_owned is declared before m_platform and so is set first; the pointer must not be null, as it
// is dereferenced here.
WakelockManager::WakelockManager(std::shared_ptr<KeepAwake> platform, std::function<bool()> optionOn)
    : m_owned(std::move(platform)), m_platform(*m_owned), m_optionOn(std::move(optionOn))
{
}

void WakelockManager::enable(const void *key)
{
    // The option is read on each enable, but not in disable, so a key taken earlier can still be
    // released after the option is turned off.
    if (!m_optionOn || !m_optionOn())
        return;
    // Keys form a set, not a count: enabling twice with one key is undone by a single disable. The
    // pointers are only compared, never followed.
    m_keys.insert(key);
    if (!m_on) {
        m_platform.setKeepDisplayAwake(true);
        m_on = true;
    }
}

void WakelockManager::disable(const void *key)
{
    m_keys.remove(key);
    if (m_keys.isEmpty() && m_on) {
        m_platform.setKeepDisplayAwake(false);
        m_on = false;
    }
}

namespace {

void copyWithToast(engine::Engine &engine, const QString &text, const QString &emptyKey)
{
    // An empty text leaves the clipboard as it was.
    if (text.isEmpty()) {
        showToast(engine, translate(engine, emptyKey));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    showToast(engine, text + QLatin1Char('\n') + translate(engine, QStringLiteral("Copied")));
}

} // namespace

void onCopyId(engine::Engine &engine, const QString &id)
{
    copyWithToast(engine, id, uiKey("Invalid ID"));
}

void onCopyFingerprint(engine::Engine &engine, const QString &fingerprint)
{
    copyWithToast(engine, fingerprint, uiKey("no fingerprints"));
}

} // namespace quillon::shell
