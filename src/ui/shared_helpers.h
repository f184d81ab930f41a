// Small helpers that pages of many subsystems share: text and number
// formatting, colours from texts, type-to-search, keep-awake bookkeeping.
#pragma once

#include "ui/ui_types.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QLineEdit;
class QTimer;

namespace quillon {
class QuillonImpl;
}
namespace quillon::engine {
class Engine;
}

namespace quillon::shell {


// A mutable value shared between closures.
template<typename T>
struct SimpleWrapper
{
    T value;
};

QString toCapitalized(const QString &text);
// "1023.00 B", "1.00 KB", "1.00 MB", "1.00 GB".
QString readableFileSize(double size);
// "hh:mm:ss", hours not wrapped at 24.
QString formatDurationToTime(std::chrono::milliseconds duration);
QString getConnectionText(engine::Engine &engine, bool secure, bool direct, const QString &streamType);

using VersionToNumber = std::function<int64_t(const QString &version)>;
// Negative when a is older than b, 0 when equal.
int64_t versionCmp(const QString &a, const QString &b, const VersionToNumber &versionToNumber);
int64_t versionCmp(QuillonImpl &core, const QString &a, const QString &b);

// A tooltip that shows text as it is: names from servers and peers are
// never read as markup.
QString plainToolTip(const QString &text);

QColor str2color(const QString &text, int alpha = 255);
QColor str2color2(const QString &text, const QList<QRgb> &existing = {});

bool isPointInRect(const QPointF &point, const QRectF &rect);
void updateTextAndPreserveSelection(QLineEdit *field, const QString &text);

QCoro::Task<bool> callMainCheckSuperUserPermission(QuillonImpl &core);

// Runs action on the next turn of the event loop and then every interval.
// Stopping or deleting the returned timer ends the periodic runs only.
QTimer *periodicImmediate(std::chrono::milliseconds interval, std::function<void()> action, QObject *parent);

// The typed text of type-to-search in a list.
class TimeoutStringBuffer
{
public:
    using Clock = std::function<std::chrono::milliseconds()>; // a monotonic now

    explicit TimeoutStringBuffer(Clock clock = {});
    ListSearchAction input(const QString &text);
    QString buffer() const { return m_buffer; }

private:
    Clock m_clock;
    QString m_buffer;
    std::chrono::milliseconds m_lastInput;
};

// The platform's keep-display-awake switch.
class KeepAwake
{
public:
    virtual ~KeepAwake() = default;
    virtual void setKeepDisplayAwake(bool on) = 0;
};

// Keeps the display awake while any outgoing session page holds a key.
// One per window.
class WakelockManager
{
public:
    // optionOn: whether "keep-awake-during-outgoing-sessions" is on.
    WakelockManager(KeepAwake &platform, std::function<bool()> optionOn);
    // The same, keeping the platform's keep-awake for its own life.
    WakelockManager(std::shared_ptr<KeepAwake> platform, std::function<bool()> optionOn);

    void enable(const void *key);
    void disable(const void *key);
    bool isOn() const { return m_on; }
    int keyCount() const { return m_keys.size(); }

private:
    std::shared_ptr<KeepAwake> m_owned;
    KeepAwake &m_platform;
    std::function<bool()> m_optionOn;
    QSet<const void *> m_keys;
    bool m_on = false;
};

// Copy to the clipboard with a toast in the window.
void onCopyId(engine::Engine &engine, const QString &id);
void onCopyFingerprint(engine::Engine &engine, const QString &fingerprint);

} // namespace quillon::shell
