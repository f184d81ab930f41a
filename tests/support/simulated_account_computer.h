// An account computer behind the local account service's relay: it dials the
// relay like an agent, runs a consent script, streams its painted desktop as
// PNG or JPEG tiles and applies the key, text and mouse frames it receives.
#pragma once

#include "account_service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace tavelin::test {

struct ComputerDescription
{
    QString name = QStringLiteral("Account computer");
    int width = 1920;
    int height = 1080;
    QString encoding = QStringLiteral("auto"); // "jpeg", "png" or "auto" (PNG for few colours)
    int jpegQuality = 70;
    int tile = 128;
    int fps = 10; // 0: a frame on input or step()
    int latencyMs = 0;
    QString consent = QStringLiteral("none"); // "none", "ask", "deny"
    int consentAfterMs = 3000;
    std::optional<QSize> resize;
    int resizeAtMs = 0;
    int dropAfterMs = -1;
    int stallAfterMs = -1;
    bool answersPings = true; // answers the app's pings with pongs
    QString creditReason;
    int creditAtMs = -1;
    QList<std::pair<int, QString>> faults; // at ms, kind

    // Every member optional; false with the reason for a malformed one.
    static std::optional<ComputerDescription> fromJson(const QJsonObject &object, QString *error = nullptr);
};

// What the computer has received and applied.
struct ComputerState
{
    QString typed;
    QList<std::pair<int, bool>> keysHeld; // code, extended
    QList<int> buttonsHeld; // down codes
    QPoint pointer;
    QHash<int, QPoint> clicks; // last down position by down code
    std::optional<QRect> drag;
    int wheelTotal = 0;
    QString lastCombination;
    QList<QList<QByteArray>> settingsAfterSize; // the frames received after each size sent
};

class SimulatedAccountComputer : public RelayAgent
{
    Q_OBJECT

public:
    struct Entry
    {
        bool received = false; // from the app; else sent by the computer
        bool binary = false;
        QByteArray data; // cut to its first 64 bytes
        qint64 size = 0;
        QString meaning;
    };
    static constexpr int kMaxJournal = 20000;

    SimulatedAccountComputer(const QUrl &address, const QList<QSslCertificate> &cas, ComputerDescription description,
                             QObject *parent = nullptr);
    ~SimulatedAccountComputer() override;

    const ComputerState &state() const { return m_state; }
    const QList<Entry> &journal() const { return m_journal; }
    // The binary frames received from the app, whole, as hex.
    QStringList receivedFrames() const;
    const QImage &desktop() const { return m_desktop; }
    void send(const QByteArray &frame);
    void sendText(const QString &text);
    // Sends one malformed case by name (malformedMessage's kinds).
    void fault(const QString &kind);
    void drop(); // TCP aborted
    void close(int code);
    void stall(); // nothing more is sent
    void step(); // paints and sends what changed
    bool ended() const { return m_ended; }
    static int connections(); // relay connections opened by simulated computers in this process

    // A malformed or hostile message for a screen of this size, or nothing for an unknown kind:
    // "short", "oversize", "size3", "sizeBeyond", "jumboShort", "jumboBeyond", "offScreen", "unknownCommand",
    // "zeroScreen", "hugeScreen", "gif", "svg", "bomb", "wideTile", "garbage", "20MiB", "65MiB".
    static std::optional<QByteArray> malformedMessage(const QString &kind, QSize screen);
    static QStringList malformedKinds();
    // Frames as the computer sends them.
    static QByteArray sizeFrame(int width, int height);
    static QByteArray tileFrame(int x, int y, const QByteArray &image); // jumbo above 65535 bytes
    static QByteArray encodeTile(const QImage &image, const QString &encoding, int jpegQuality);

Q_SIGNALS:
    void journalGrew();
    void stateChanged();
    void endedNow();

private:
    void onText(const QString &text);
    void onBinary(const QByteArray &data);
    void startDesktop();
    void sendSize();
    void paint();
    void sendChanges(bool all);
    void out(const QByteArray &data, bool binary, const QString &meaning);
    void record(bool received, bool binary, const QByteArray &data, const QString &meaning);
    void later(int ms, std::function<void()> action);

    ComputerDescription m_description;
    ComputerState m_state;
    QList<Entry> m_journal;
    QImage m_desktop;
    QImage m_sent; // what the app has been sent
    QTimer m_clock;
    QElapsedTimer m_since;
    int m_ticks = 0;
    bool m_relayReady = false;
    bool m_started = false;
    bool m_stalled = false;
    bool m_ended = false;
    bool m_stepPending = false;
    QList<QByteArray> m_settings;
};

} // namespace tavelin::test
