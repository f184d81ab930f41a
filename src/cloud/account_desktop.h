// One cloud desktop session over the account service's relay socket: the
// computer's screen composed from tiles, its phase, and the key, text and
// mouse frames sent back.
#pragma once

#include "account/account_gateway.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QWebSocket;

namespace quillon::cloud {

enum class DesktopPhase {
    opening,
    waitingForConsent,
    connected,
    denied,
    creditExhausted,
    creditInUse,
    creditUnavailable,
    disconnected,
};

// What ended a session, when the session itself can tell: the computer's
// data it could not use, a message over the socket's 64 MiB cap, or the
// silence of a computer that had answered pings.
enum class DesktopEnd { none, badData, tooLarge, silent };

// Down codes; the up code is the down code doubled.
enum class AccountDesktopButton { left = 2, right = 8, middle = 32 };

class AccountDesktop : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxQueuedBytes = qint64(64) * 1024 * 1024;
    static constexpr qint64 kMaxMessageBytes = qint64(64) * 1024 * 1024;
    static constexpr int kMaxTextUnits = 4096;

    explicit AccountDesktop(account::AccountTimeouts timeouts = {}, QObject *parent = nullptr);
    ~AccountDesktop() override;

    // Takes the socket; completes when the session has finished with it.
    QCoro::Task<> run(QWebSocket *socket);

    DesktopPhase phase() const;
    QSize screenSize() const;
    // Read when painting; a kept copy would detach on every tile.
    const QImage &screenImage() const;
    // Why the session ended it (in English, as logged), or empty.
    QString endReason() const;
    DesktopEnd endCause() const;
    bool disposed() const;

    void key(int code, const QList<int> &modifiers = {});
    void keyState(int code, bool down, bool extended = false);
    void typeText(const QString &text);
    void mouse(int button, int x, int y, std::optional<int> wheel = std::nullopt);
    void movePointer(int x, int y);
    void scroll(int x, int y, int notches);
    void click(int x, int y, bool right = false);
    void startDrag(int x, int y);
    void moveDrag(int x, int y);
    void endDrag();
    void disconnectSession();
    void dispose();
    // One binary frame, or one text, while the socket is open.
    void send(const QByteArray &frame);
    void sendText(const QString &text);

Q_SIGNALS:
    // On every phase set; tile is the screen area a composed tile touched.
    void changed(QRect tile);

private:
    struct Private;
    QCoro::Task<> pump();
    QCoro::Task<> handleFrame(QByteArray message);
    void control(const QString &text);
    void setPhase(DesktopPhase phase, QRect tile = {});
    void applyCredit(const QString &reason);
    void fail(const QString &reason, const QString &where, DesktopEnd cause = DesktopEnd::badData);
    void socketEnded(QWebSocket *socket, int closeCode, const QString &closeReason);

    std::unique_ptr<Private> d;
};

} // namespace quillon::cloud
