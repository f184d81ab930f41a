// Message boxes of sessions, the plain titled dialog, dialog buttons, the
// count-down button and toasts.
#pragma once

#include <QColor>

#include "overlay_dialog_manager.h"

#include <QPointF>
#include <QPushButton>
#include <QRgb>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// The window services a message box needs. Installed per window; until
// then links open in the system browser and the rest does nothing.
struct MsgBoxServices
{
    std::function<QCoro::Task<void>(QString sessionId, QString key, QString value)> sessionSetCommon;
    std::function<void()> closeConnection;
    std::function<bool()> isPortForwardWindow;
    std::function<void(const QUrl &url)> openUrl;
};
void setMsgBoxServices(engine::Engine &engine, MsgBoxServices services);
MsgBoxServices msgBoxServices(engine::Engine &engine);

// A web link as the user may open it: an http or https URL with a host,
// else nothing.
std::optional<QUrl> parseWebLink(const QString &text);
// Opens a web link through the window's services; false when it is not one.
bool openWebLink(engine::Engine &engine, const QString &text);

enum class MsgBoxButton { JumpLink, Reconnect, Close, Cancel, Ok };
// The buttons of a message box, left to right (not for "insecure-connection").
QList<MsgBoxButton> msgBoxButtons(const QString &type, const QString &title, const QString &link, bool canReconnect);

enum class MsgBoxIcon { None, Cancel, Hourglass, CheckCircle, AdminShield, Info };
MsgBoxIcon msgboxIconKind(const QString &type);
QRgb msgboxColor(const QString &type);

// A message text in the user's language: failures part by part, a leading
// "..._tip" key apart from the rest.
QString translateMessageText(engine::Engine &engine, const QString &text);

QWidget *msgboxIcon(const QString &type);
QWidget *msgboxContent(engine::Engine &engine, const QString &type, const QString &title, const QString &text);
// The text with its http(s) runs as links; trailing punctuation is left out
// of the opened address.
QWidget *createDialogContent(engine::Engine &engine, const QString &text);
// Sets such a content's text anew.
void setDialogContentText(QLabel *label, const QString &text);

struct MsgBoxOptions
{
    std::function<void(OverlayDialogManager &manager, const QString &sessionId, bool forceRelay)> reconnect;
    std::optional<int> reconnectTimeout; // seconds
    std::function<void()> onSubmit;
    std::optional<int> submitTimeout; // seconds
};
void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});

QCoro::Task<DialogValue> msgBoxCommon(OverlayDialogManager &dialogManager, const QString &titleKey, QWidget *content,
                                      QList<QWidget *> buttons);

struct DialogButtonOptions
{
    std::optional<QPixmap> icon;
    bool isOutline = false;
    QString buttonStyle; // style sheet merged over the filled look
    std::optional<QFont> style; // the label's font
};
QPushButton *dialogButton(engine::Engine &engine, const QString &textKey, std::function<void()> action,
                          DialogButtonOptions options = {});

// An outlined button labelled "text (ns)" that counts n down once a second.
class CountDownButton : public QPushButton
{
    Q_OBJECT

public:
    CountDownButton(engine::Engine &engine, const QString &textKey, int submitTimeout,
                    std::function<void()> onPressed, bool submitOnTimeout, QWidget *parent = nullptr);

    int remaining() const { return m_remaining; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void tick();
    void updateLabel();

    engine::Engine *m_engine;
    QString m_textKey;
    QString m_text;
    int m_remaining;
    std::function<void()> m_onPressed;
    bool m_submitOnTimeout;
    QTimer m_timer;
};

// A note in the window's root overlay for duration; dropped when there is none.
// alignment: (-1,-1) top left .. (1,1) bottom right; an invalid colour is the
// theme's toast text.
void showToast(engine::Engine &engine, const QString &text, QPointF alignment = QPointF(0.0, 0.8), QColor textColor = QColor(),
               std::chrono::milliseconds duration = std::chrono::milliseconds(3000));

} // namespace quillon::shell
