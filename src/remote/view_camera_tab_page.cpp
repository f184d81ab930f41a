#include "remote/view_camera_tab_page.h"

#include "remote/session_host_page.h"

#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"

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
    kind.makePage = [](engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState>,
                       std::shared_ptr<shell::DesktopTabController> controller) -> QWidget * {
        auto *page = new SessionHostPage(engine, shell::WindowType::ViewCamera, arguments.raw);
        const std::weak_ptr<shell::DesktopTabController> tabs = controller;
        auto selectedOnce = std::make_shared<bool>(false);
        page->ffi()->imageModel->addCallbackOnFirstImage([tabs, selectedOnce](const QString &peerId) {
            auto controller = tabs.lock();
            if (!*selectedOnce && controller && controller->onSelected) {
                *selectedOnce = true;
                controller->onSelected(peerId);
            }
        });
        return page;
    };
    kind.sessionOf = [](QWidget *page) -> std::shared_ptr<session::FFI> {
        auto *host = qobject_cast<SessionHostPage *>(page);
        return host ? host->ffi() : nullptr;
    };
    kind.showsDisplay = [](QWidget *page, int display) {
        auto *host = qobject_cast<SessionHostPage *>(page);
        return host && host->ffi()->ffiModel->pi.currentDisplay == display;
    };
    kind.windowCoords = [](QWidget *page) -> std::optional<QString> {
        auto *host = qobject_cast<SessionHostPage *>(page);
        return host ? sessionWindowCoords(host->ffi()) : std::nullopt;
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
    m_tabPage = static_cast<ViewCameraTabPage *>(setUpSessionScreen(
        engine, this, [&] { return new ViewCameraTabPage(engine, arguments, this); }, frameBuilder));
}

} // namespace quillon::remote
