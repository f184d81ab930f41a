// One tab of a camera window: it runs the tab's camera session, shows the
// peer's camera picture and never hands the peer a key. The page makes the
// session object, files it under the peer id, starts it as a camera view
// and closes it when the page goes, unless the camera pages' close table
// says the session moves on in another window.
#pragma once

#include "remote/tab_arguments.h"

#include "engine/object_registry.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillon::session {
class FFI;
struct StartArguments;
} // namespace quillon::session

namespace quillon::shell {
class DesktopTabController;
}

namespace quillon::input {
class RawPointerMouseRegion;
} // namespace quillon::input

namespace quillon::remote {

class SessionView;
class ToolbarState;

class ViewCameraPage : public QWidget
{
    Q_OBJECT

public:
    ViewCameraPage(engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbarState,
                   std::shared_ptr<shell::DesktopTabController> tabController, QWidget *parent = nullptr);
    ~ViewCameraPage() override;

    const std::shared_ptr<session::FFI> &ffi() const { return m_ffi; }
    const QString &id() const { return m_id; }
    SessionView *view() const { return m_view; }
    input::RawPointerMouseRegion *pointerRegion() const { return m_pointerRegion; }
    // Takes the focus on a press over the picture; keys typed there go nowhere.
    QWidget *keyFocusNode() const { return m_keyFocus; }
    const std::shared_ptr<engine::Observable<bool>> &pointerOverView() const { return m_pointerOverView; }
    bool windowBlurred() const { return m_windowBlurred; }
    const std::shared_ptr<ToolbarState> &toolbarState() const { return m_toolbarState; }

    // The toolbar's layer over the picture, whatever the relative mouse mode:
    // the page takes the bar and keeps it on top.
    void setToolbar(QWidget *toolbar);
    QWidget *toolbar() const { return m_toolbar; }
    // The toolbar hears of the pointer entering and leaving the picture.
    void registerImageHoverListener(std::function<void(bool)> listener) { m_imageHoverListener = std::move(listener); }
    void unregisterImageHoverListener() { m_imageHoverListener = nullptr; }

    // What the page hears of its window; the window's Qt events map to these.
    enum class WindowEvent { focusLost, focusGained, restored, minimised, maximised, moved, resized };
    void onWindowEvent(WindowEvent event);

    // What the tab's arguments ask the core's start for.
    static session::StartArguments startArguments(const TabArguments &arguments);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void enterView();
    void leaveView(QPointF windowPosition);
    void setKeepAwake(bool on);

    engine::Engine &m_engine;
    QString m_id;
    std::shared_ptr<ToolbarState> m_toolbarState;
    std::weak_ptr<shell::DesktopTabController> m_tabController;
    std::shared_ptr<session::FFI> m_ffi;
    bool m_windowBlurred = false;
    std::shared_ptr<engine::Observable<bool>> m_pointerOverView = std::make_shared<engine::Observable<bool>>(false);
    std::function<void(bool)> m_imageHoverListener;
    QWidget *m_keyFocus = nullptr;
    SessionView *m_view = nullptr;
    input::RawPointerMouseRegion *m_pointerRegion = nullptr;
    QWidget *m_toolbar = nullptr;
    QPointer<QWidget> m_watchedWindow;
    std::optional<bool> m_wasActive;
};

} // namespace quillon::remote
