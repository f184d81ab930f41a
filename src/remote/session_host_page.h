// The page of a remote-control or camera tab until the remote view exists:
// it runs the tab's session behind a page that names the kind and the peer.
// The page makes the session object with the session id of its window
// arguments, files it in the window's registry under the peer id, starts
// it and installs its event dispatch as the window's fallback; when the
// page goes it closes the session (leaving the core's session open when
// the tab was handed to another window) and removes it.
#pragma once

#include "engine/object_registry.h"
#include "shell/window_names.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
class SessionTimer;
struct StartArguments;
} // namespace quillon::session

namespace quillon::input {
class RawKeyFocusScope;
class RawPointerMouseRegion;
} // namespace quillon::input

namespace quillon::remote {

class ChatOverlay;

// What every page that runs a tab's session offers its window and the input
// code: the session, the key scope, the pointer region and the view.
class SessionPage : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual const std::shared_ptr<session::FFI> &ffi() const = 0;
    virtual input::RawKeyFocusScope *keyScope() const = 0;
    virtual input::RawPointerMouseRegion *pointerRegion() const = 0;
    virtual class SessionView *view() const = 0;
    virtual const QString &peerId() const = 0;
    // The tab goes to another window, which takes the session over.
    virtual void keepSessionOpen() = 0;
};

// The camera tab's page.
class SessionHostPage : public SessionPage
{
    Q_OBJECT

public:
    // type: RemoteDesktop or ViewCamera.
    SessionHostPage(engine::Engine &engine, shell::WindowType type, const QJsonObject &arguments, QWidget *parent = nullptr);
    ~SessionHostPage() override;

    const std::shared_ptr<session::FFI> &ffi() const override { return m_ffi; }
    // Holds the keyboard focus over the view.
    input::RawKeyFocusScope *keyScope() const override { return m_keyScope; }
    // Takes the view's mouse events.
    input::RawPointerMouseRegion *pointerRegion() const override { return m_pointerRegion; }
    class SessionView *view() const override { return m_view; }
    const QString &peerId() const override { return m_peerId; }
    void keepSessionOpen() override { m_closeSession = false; }

    // What a tab's window arguments ask start for.
    static session::StartArguments startArguments(shell::WindowType type, const QJsonObject &arguments);

protected:
    // The view takes the keyboard whenever its tab shows.
    void showEvent(QShowEvent *event) override;
    // The window's blur, minimize and focus reach the input model.
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    engine::Engine &m_engine;
    QString m_peerId;
    std::shared_ptr<session::FFI> m_ffi;
    bool m_closeSession = true;
    class SessionView *m_view = nullptr;
    std::shared_ptr<engine::Observable<int>> m_currentDisplay;
    int m_currentDisplayListener = -1;
    int m_firstImageListener = -1;
    input::RawKeyFocusScope *m_keyScope = nullptr;
    input::RawPointerMouseRegion *m_pointerRegion = nullptr;
    // The window lost the focus and no press has taken it back yet.
    bool m_blurred = false;
    ChatOverlay *m_chat = nullptr;
    // The pending re-centre of the pointer lock after a layout change.
    std::shared_ptr<session::SessionTimer> m_recenterTimer;
    QPointer<QWidget> m_watchedWindow;
    void restartPointerLockRecenter();
    void followActivation();
    std::optional<bool> m_wasActive;
};

inline constexpr std::chrono::milliseconds kPointerLockRecenterDelay{100};

// The page of a session window's tab, none for the kinds these pages do not host.
QWidget *sessionHostPage(engine::Engine &engine, shell::WindowType type, const QJsonObject &arguments, QWidget *parent);

// The cached peer data of the session a tab's page runs; none when the page
// runs none. keepOpen: the tab is handed over, its session stays open.
std::optional<QString> cachedSessionData(QWidget *page, bool keepOpen);

// The answer of a remote window whose current tab shows this page to
// "remote_window_coords": the JSON text of its coordinates, or none.
std::optional<QString> remoteWindowCoords(QWidget *page);
// The same for the page's session.
std::optional<QString> sessionWindowCoords(const std::shared_ptr<session::FFI> &ffi);

} // namespace quillon::remote
