// The main window's page: its tab controller with the account workspace and
// the home tab (the settings open as a third tab), the dark navigation rail
// of the normal build, the small fixed window of an incoming-only build, and
// the poll of whether the local service is stopped.
#pragma once

#include "ui/desktop_tab.h"

#include "engine/object_registry.h"
#include "shell/settings_tab_key.h"

#include <QCoroTask>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QVariantAnimation;

namespace quillon {
class QuillonImpl;
namespace account {
class AccountCenterSession;
}
} // namespace quillon

namespace quillon::shell {

class NavItem;
class OverlayDialogManager;

// The build queries the page depends on; asked once per page.
struct DesktopTabPageBuild
{
    bool incomingOnly = false;
    bool outgoingOnly = false;
    bool disableSettings = false;
    bool customClient = false;
    bool disableInstallation = false;
    // The built-in option "hide-help-cards" is "Y".
    bool hideHelpCards = false;
    // The peer directory's tabs: the local option "disable-discovery-panel"
    // is "Y"; the address book, the account or the group panel is off.
    bool disableDiscoveryPanel = false;
    bool disableAb = false;
    bool disableAccount = false;
    bool disableGroupPanel = false;

    static DesktopTabPageBuild fromCore(QuillonImpl &bind);
};

// What the tab page gives the home tab (AppParts::homePage).
struct HomePageArgs
{
    // The workspace layout; false: the incoming-only build's narrow pane.
    bool workspaceLayout = true;
    // The tab page's "stop-service" flag, which it keeps in the registry
    // and refreshes; none in an incoming-only build (the home tab owns it).
    std::shared_ptr<engine::Observable<bool>> svcStopped;
    // This window.
    engine::WindowManager *window = nullptr;
    DesktopTabPageBuild build;
};

// The signed-in account of the workspace, shared with the pages inside.
using AccountSessionHolder = engine::Observable<std::shared_ptr<account::AccountCenterSession>>;

// What the settings tab's page is made with.
struct SettingsPageArgs
{
    settings::SettingsTabKey initialPage = settings::SettingsTabKey::general;
    // The workspace look; false: the classic one (an incoming-only build).
    bool workspace = false;
    std::shared_ptr<AccountSessionHolder> accountSession;
    // Brings the main window's account tab forward; none in the classic look.
    std::function<void()> openAccountTab;
};

// The window's settings pages, computed once (tabKeys) and kept under this tag.
inline constexpr const char *kSettingsTabKeysTag = "settingsTabKeys";
// A live settings page registers these while it lives: its selected tab
// (an Observable<SettingsTabKey>) and the mover of its pages.
inline constexpr const char *kSettingPageTabKeyTag = "settingPageTabKey";
inline constexpr const char *kSettingPageControllerTag = "settingPageController";
struct SettingsPageController
{
    // Shows the page at that index of tabKeys.
    std::function<void(int index)> jumpTo;
};

inline constexpr const char *kAccountTabKey = "tavelin-account";
inline constexpr const char *kHomeTabKey = "Home";
inline constexpr const char *kSettingsTabKey = "Settings";
inline constexpr const char *kStopServiceTag = "stop-service";

class DesktopTabPage : public QWidget
{
    Q_OBJECT

public:
    // window: the frame's seams to this window. build: the build queries,
    // asked from the window's core when not given.
    DesktopTabPage(engine::Engine &engine, DesktopTabWindow window, std::optional<DesktopTabPageBuild> build = std::nullopt,
                   QWidget *parent = nullptr);
    ~DesktopTabPage() override;

    // Opens the settings tab of this window's page (selects it when open).
    static void onAddSetting(engine::Engine &engine, settings::SettingsTabKey initialPage = settings::SettingsTabKey::general);
    // The settings pages of this build, in order (the build's flags and
    // built-in options hide some).
    static QList<settings::SettingsTabKey> tabKeys(engine::Engine &engine);
    // Opens the settings tab at page, or moves an open one there; nothing
    // for a page this build does not have.
    static void switch2page(engine::Engine &engine, settings::SettingsTabKey page);
    // The page the settings tab shows; none while it is closed.
    static std::optional<settings::SettingsTabKey> settingsPage(engine::Engine &engine);

    const DesktopTabPageBuild &build() const { return m_build; }
    std::shared_ptr<DesktopTabController> controller() const { return m_controller; }
    DesktopTab *frame() const { return m_frame; }
    std::shared_ptr<engine::Observable<bool>> serviceStopped() const { return m_serviceStopped; }
    std::shared_ptr<AccountSessionHolder> accountSession() const { return m_accountSession; }

    // The navigation rail; none in an incoming-only build.
    QWidget *rail() const { return m_rail; }
    QList<NavItem *> railEntries() const;
    bool isRailCompact() const { return m_compact; }

    static constexpr int kRailWidth = 168;
    static constexpr int kCompactRailWidth = 60;
    static constexpr int kCompactBelowWidth = 660;
    static constexpr int kRailAnimationMs = 200;
    static constexpr int kStopServicePollMs = 1000;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildNavigation(QWidget *pageView);
    void rebuildRail();
    void updateCompact();
    void onTabSelected(const QString &key);

    engine::Engine &m_engine;
    DesktopTabPageBuild m_build;
    std::shared_ptr<DesktopTabController> m_controller;
    std::shared_ptr<engine::Observable<bool>> m_serviceStopped;
    std::shared_ptr<AccountSessionHolder> m_accountSession;
    engine::WindowManager *m_window = nullptr;
    DesktopTab *m_frame = nullptr;
    QWidget *m_rail = nullptr;
    QWidget *m_railHeader = nullptr;
    QWidget *m_railEntries = nullptr;
    QVariantAnimation *m_railAnimation = nullptr;
    QTimer *m_poll = nullptr;
    bool m_compact = false;
    int m_stateListener = -1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The first tab of this window's tab controller is selected.
bool isInHomePage(engine::Engine &engine);

// Starts or stops the local service: the global option "stop-service" is the
// negation of isStart.
QCoro::Task<void> start_service(engine::Engine &engine, bool isStart);

// The in-app update from the release at updateUrl, as the settings part
// builds it.
QCoro::Task<void> handleUpdate(engine::Engine &engine, QString updateUrl);

// What decides which settings pages a build has: its flags, and the
// built-in options that hide a page when they are "Y".
struct SettingsTabsBuild
{
    bool incomingOnly = false;
    bool outgoingOnly = false;
    bool disableSettings = false;
    bool disableAccount = false;
    bool hideGeneral = false;
    bool hideSecurity = false;
    bool hideNetwork = false;
    bool hidePrinter = false;
};
// The pages in order; about is always there.
QList<settings::SettingsTabKey> settingsTabKeys(const SettingsTabsBuild &build);

// Window sizes of an incoming-only build: the home pane as the home tab
// last measured it (280 x 300 at first), and the window that holds it, 11
// wider and 38 higher.
QSize incomingOnlyHomeSize();
void setIncomingOnlyHomeSize(QSize size);
QSize getIncomingOnlyHomeSize();
QSize getIncomingOnlySettingsSize();

// The edges and corners where a frameless window of this system is resized
// by the app's own strips: on Windows the system frame keeps the sides and
// the bottom, so only the top-left corner, the top edge and the top-right
// corner; elsewhere all four edges and corners.
QList<Qt::Edges> windowManagerEnableResizeEdges();

// The app's own drag-to-resize strips over the edges of a window whose
// system frame does not offer them; their thickness follows the window
// state (0 hides them: maximized or fullscreen).
class DragToResizeArea : public QWidget
{
    Q_OBJECT

public:
    DragToResizeArea(QWidget *child, std::shared_ptr<engine::Observable<double>> thickness,
                     QList<Qt::Edges> edges = windowManagerEnableResizeEdges(), QWidget *parent = nullptr);
    ~DragToResizeArea() override;

    QWidget *child() const { return m_child; }
    // The strips, in the order of the edges given.
    QList<QWidget *> strips() const { return m_strips; }
    // The strip of one edge or corner; null when it has none.
    QWidget *strip(Qt::Edges edges) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeStrips();

    QWidget *m_child;
    std::shared_ptr<engine::Observable<double>> m_thickness;
    int m_listener = -1;
    QList<Qt::Edges> m_edges;
    QList<QWidget *> m_strips;
};

} // namespace quillon::shell
