/*
 * Configures the general connection window for camera sessions. viewCameraKind fills a traits
 * object with names, switches and callbacks, and the tab page passes it to its ConnectionTabPage
 * base. The callbacks receive plain widgets and cast them back to camera pages to reach the
 * session. The screen widget creates the tab page through the shared setup function and keeps a
 * pointer to it.
 */
#include "remote/view_camera_tab_page.h"

#include "remote/camera_page.h"
#include "remote/session_host_page.h"

#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"

namespace quillon::remote {

WindowKindTraits viewCameraKind()
{
    WindowKindTraits kind;
    kind.windowType = shell::WindowType::ViewCamera;
    kind.tabType = shell::DesktopTabType::viewCamera;
    kind.openingMethod = QStringLiteral("new_view_camera");
    kind.callLogName = QStringLiteral("[View Camera Page]");
    kind.relativeMouseMode = false;
    kind.controlTabEntries = false;
    kind.makePage = [](engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbar,
                       std::shared_ptr<shell::DesktopTabController> controller) -> QWidget * {
        return new ViewCameraPage(engine, arguments, std::move(toolbar), std::move(controller));
    };
    // qobject_cast gives null for a null pointer or another kind of page. The callbacks then
    // answer with no session, false or no coordinates.
    kind.sessionOf = [](QWidget *page) -> std::shared_ptr<session::FFI> {
        auto *camera = qobject_cast<ViewCameraPage *>(page);
        return camera ? camera->ffi() : nullptr;
    };
    kind.showsDisplay = [](QWidget *page, int display) {
        auto *camera = qobject_cast<ViewCameraPage *>(page);
        // Compares with the page's current display only, so a page showing all displays (-1) does
        // not match display 0.
        return camera && camera->ffi()->ffiModel->pi.currentDisplay == display;
    };
    kind.windowCoords = [](QWidget *page) -> std::optional<QString> {
        auto *camera = qobject_cast<ViewCameraPage *>(page);
        return camera ? sessionWindowCoords(camera->ffi()) : std::nullopt;
    };
    return kind;
}

ViewCameraTabPage::ViewCameraTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent)
    : ConnectionTabPage(engine, std::move(arguments), viewCameraKind(), parent)
{
}

DesktopViewCameraScreen::DesktopViewCameraScreen(engine::Engine &engine, const QJsonObject &arguments, const SessionFrameBuilder &frameBuilder,
                                                 QWidget *parent)
    : QWidget(parent)
{
    // The cast relies on setUpSessionScreen returning the object that the lambda creates. The tab
    // page gets this screen as its parent.
    m_tabPage = static_cast<ViewCameraTabPage *>(setUpSessionScreen(
        engine, this, [&] { return new ViewCameraTabPage(engine, arguments, this); }, frameBuilder));
}

} // namespace quillon::remote
