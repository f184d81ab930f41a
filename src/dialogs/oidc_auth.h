// Sign-in through an identity provider that the directory server offers:
// the core runs the sign-in, the entries of the sign-in dialog start it and
// poll its state once a second, and show the provider's URL in case the
// browser did not open.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QFrame>
#include <QJsonObject>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace shell {
class DialogCompleter;
}
} // namespace quillon

namespace quillon::directory {

// A timer of the sign-in dialogs; stops when its handle goes.
class SignInTimer
{
public:
    virtual ~SignInTimer() = default;
};

// Where the sign-in dialogs get their timers from (the 100 ms focus and the
// 1 s polling); tests move time by hand.
class SignInClock
{
public:
    virtual ~SignInClock() = default;
    virtual std::shared_ptr<SignInTimer> start(std::chrono::milliseconds interval, bool repeat, std::function<void()> onTimeout) = 0;
};

// What the sign-in dialogs reach outside the window: the browser and the
// clock. Per window; until set, the system browser and Qt's timers.
struct SignInServices
{
    std::function<bool(const QUrl &url)> launchUrl;
    std::shared_ptr<SignInClock> clock;
};
void setSignInServices(engine::Engine &engine, SignInServices services);
SignInServices signInServices(engine::Engine &engine);

// Keeps the core's sign-in operations of one dialog in order, one after
// another, and tells a late result from a current one.
class OidcAuthController : public std::enable_shared_from_this<OidcAuthController>
{
public:
    // "quillon" during a password sign-in.
    static const QString kPasswordOp;

    explicit OidcAuthController(QuillonImpl &core);

    // The sign-in in progress: kPasswordOp, a provider's name, or empty.
    engine::Observable<QString> currentOp;
    engine::Observable<bool> cancelling{false};

    bool canStart() const { return !m_closed && !cancelling.value(); }
    bool isClosed() const { return m_closed; }
    // True when the core started the sign-in and it is still the current
    // one afterwards. Throws the core's failure.
    QCoro::Task<bool> start(QString name);
    // True when the cancellation ran and the attempt is still current.
    QCoro::Task<bool> cancelCurrent(QString name);
    // Once, when the dialog ends: a provider sign-in is cancelled before and
    // after the queued operations.
    QCoro::Task<void> close();

private:
    bool isCurrent(quint64 attempt, const QString &name) const;
    // The end of the chain; the caller completes the new link when done.
    std::shared_ptr<shell::DialogCompleter> chainLink(std::shared_ptr<shell::DialogCompleter> &previous);
    QCoro::Task<void> cancelBackend();

    QuillonImpl &m_core;
    std::shared_ptr<shell::DialogCompleter> m_backendChain;
    quint64 m_generation = 0;
    bool m_closed = false;
};

// One provider as the server lists it.
struct ConfigOP
{
    QString name;
    std::optional<QString> icon; // an SVG document

    bool operator==(const ConfigOP &) const = default;
};

// The label and built-in icon key of a provider.
struct OidcProviderBranding
{
    QString label;
    QString iconKey;
};
OidcProviderBranding oidcProviderBranding(const QString &name);

// A server's icon as a picture: none when it is too big, is no static SVG
// (scripts, external references) or does not render.
std::optional<QPixmap> serverIcon(const QString &svg, QSize size);
// The built-in "assets/auth-<key>.svg", "default" for a key we have none of.
QString builtinIconPath(const QString &iconKey);

class ButtonOP : public QPushButton
{
    Q_OBJECT

public:
    ButtonOP(engine::Engine &engine, const ConfigOP &config, QWidget *parent = nullptr);
    // The built-in icon's resource path, or "server" for the server's icon.
    const QString &iconSource() const { return m_iconSource; }
    // The label's pixel size: smaller for a label that would not fit.
    int labelFontSize() const { return m_fontSize; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyLook();

    QString m_iconSource;
    QColor m_background;
    int m_fontSize = 13;
    int m_lookFor = -1; // the theme the look was made for: 0 light, 1 dark
};

// The contrast of two colours (1 to 21) as the web's accessibility
// guidelines measure it.
double contrastRatio(const QColor &a, const QColor &b);

// The URL of a running sign-in, in case the browser did not open: one
// underlined line that copies it, then the whole URL as selectable text.
class OidcAuthFallback : public QWidget
{
    Q_OBJECT

public:
    OidcAuthFallback(engine::Engine &engine, QWidget *parent = nullptr);
    // Another URL folds the view again.
    void setUrl(const QString &url, const QString &tooltip, std::function<void()> copyAction);
    bool expanded() const { return m_expanded; }
    QPushButton *linkButton() const { return m_link; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showUrl();

    QString m_url;
    std::function<void()> m_copy;
    bool m_expanded = false;
    QLabel *m_hint;
    QFrame *m_box;
    QPushButton *m_link;
    QLabel *m_full;
};

class OidcAuthStatus : public QWidget
{
    Q_OBJECT

public:
    explicit OidcAuthStatus(engine::Engine &engine, QWidget *parent = nullptr);
    void setState(const QString &stateText, const QString &url, std::function<void()> copyAction);
    QLabel *stateLabel() const { return m_state; }
    OidcAuthFallback *fallback() const { return m_fallback; }

private:
    engine::Engine &m_engine;
    QLabel *m_state;
    OidcAuthFallback *m_fallback;
};

// One provider: its button and, under it, the state of its sign-in.
class WidgetOP : public QWidget
{
    Q_OBJECT

public:
    using AuthBodyAction = std::function<void(const QJsonObject &body)>;

    WidgetOP(engine::Engine &engine, QuillonImpl &core, ConfigOP config, std::shared_ptr<OidcAuthController> controller,
             AuthBodyAction onAuthBody, QWidget *parent = nullptr);
    ~WidgetOP() override;

    const ConfigOP &config() const { return m_config; }
    ButtonOP *button() const { return m_button; }
    OidcAuthStatus *status() const { return m_status; }
    // The failure line's text, empty while none is shown.
    QString shownFailure() const;
    const QString &authUrl() const { return m_authUrl; }
    bool polling() const { return m_queryTimer != nullptr; }

private:
    QCoro::Task<void> onPressed();
    bool isCurrentAuthAttempt(int attempt) const;
    void resetState();
    void beginQueryState(int attempt);
    void runAuthStatusQuery(int attempt);
    QCoro::Task<void> updateState(int attempt);
    QCoro::Task<void> handleAuthFailure(int attempt, QString error, QString action);
    void invalidateAuthAttempt();
    void launchAuthUrl(const QString &url);
    void copyAuthUrl(int attempt, const QString &url);
    void stopTimer() { m_queryTimer.reset(); }
    void rebuild();

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    ConfigOP m_config;
    std::shared_ptr<OidcAuthController> m_controller;
    AuthBodyAction m_onAuthBody;
    std::shared_ptr<SignInTimer> m_queryTimer;
    bool m_queryRunning = false;
    int m_authAttempt = 0;
    QString m_stateMsg;
    QString m_failedMsg;
    QString m_authUrl;
    ButtonOP *m_button;
    QWidget *m_area;
    OidcAuthStatus *m_status;
    QFrame *m_failure;
    QLabel *m_failureText;
    int m_opListener = -1;
    int m_cancellingListener = -1;
};

// The providers in the server's order, 200 wide, scrolling when many.
class LoginWidgetOP : public QScrollArea
{
    Q_OBJECT

public:
    LoginWidgetOP(engine::Engine &engine, QuillonImpl &core, const QList<ConfigOP> &options,
                  std::shared_ptr<OidcAuthController> controller, WidgetOP::AuthBodyAction onAuthBody, QWidget *parent = nullptr);
    const QList<WidgetOP *> &entries() const { return m_entries; }
    // As tall as the entries, up to a limit; then it scrolls.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<WidgetOP *> m_entries;
};

} // namespace quillon::directory
