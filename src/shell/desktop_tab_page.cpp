/*
 * Builds the main window's content and gives the rest of the app its entry points for moving
 * between tabs. The page fills a tab controller, files it in the engine's registry, then wraps it
 * in a frame, a painted background and, outside the compatible UI mode, strips that resize the
 * window by dragging. In the normal build a navigation rail is redrawn from the controller's state
 * at each change; the incoming-only build has a tab list instead and resizes the window per tab.
 * The static functions hold no page: they look up the controller and settings state in the
 * registry, so they work once a page exists.
 */
#include "desktop_tab_page.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "ui/desktop_controls.h"
#include "ui/desktop_workspace.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/msg_box.h"
#include "shell/app_parts.h"
#include "shell/options.h"
#include "shell/shared_states.h"
#include "shell/placeholder_pages.h"
#include "ui/shared_helpers.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <chrono>

namespace quillon::settings {

// The names are also the text the settings placeholder shows, and switch2page finds the label to
// rewrite by comparing with them. Each key therefore needs a name of its own.
QString settingsTabName(SettingsTabKey key)
{
    switch (key) {
    case SettingsTabKey::general: return QStringLiteral("general");
    case SettingsTabKey::safety: return QStringLiteral("safety");
    case SettingsTabKey::network: return QStringLiteral("network");
    case SettingsTabKey::display: return QStringLiteral("display");
    case SettingsTabKey::account: return QStringLiteral("account");
    case SettingsTabKey::printer: return QStringLiteral("printer");
    case SettingsTabKey::about: return QStringLiteral("about");
    }
    // Reached for a value outside the enum, which an int cast back to the enum could produce. With
    // no default case above, a compiler can still warn when a new key is not handled.
    return QString();
}

} // namespace quillon::settings

namespace quillon::shell {

namespace {

// The app fixes the text scale at a linear factor of 1.
constexpr double kTextScale = 1.0;
const QColor kRailBackground = QColor::fromRgba(0xFF24304B);

enum class PageIcon { computer, desktopWindowsOutlined, homeSharp, homeOutlined, buildSharp, buildOutlined, devices, supportAgent, settings };

// Every body is drawn for the same 24 by 24 view box added at the end, so a new icon has to use
// those coordinates. A value with no case leaves the body empty and gives an SVG without shapes.
QByteArray pageIconSvg(PageIcon icon)
{
    const char *body = "";
    switch (icon) {
    case PageIcon::computer:
        body = "<rect x='2' y='4' width='20' height='13' rx='1.5' fill='#000'/><rect x='7' y='19' width='10' height='2' fill='#000'/>";
        break;
    case PageIcon::desktopWindowsOutlined:
        body = "<rect x='3' y='3' width='18' height='13' rx='1.5' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M12 16 V20 M7 20 H17' stroke='#000' stroke-width='2'/>";
        break;
    case PageIcon::homeSharp:
        body = "<path d='M12 3 L2 12 H5 V21 H10 V15 H14 V21 H19 V12 H22 Z' fill='#000'/>";
        break;
    case PageIcon::homeOutlined:
        body = "<path d='M12 4 L4 11 V20 H10 V15 H14 V20 H20 V11 Z' fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/>";
        break;
    case PageIcon::buildSharp:
        body = "<path d='M21 7 L17 11 L13 7 L17 3 A6 6 0 0 0 9.5 10.5 L2 18 L6 22 L13.5 14.5 A6 6 0 0 0 21 7 Z' fill='#000'/>";
        break;
    case PageIcon::buildOutlined:
        body = "<path d='M20 7.5 L16.5 11 L13 7.5 L16.5 4 A5 5 0 0 0 10.3 10.7 L3.5 17.5 L6.5 20.5 L13.3 13.7 A5 5 0 0 0 20 7.5 Z' "
               "fill='none' stroke='#000' stroke-width='1.8' stroke-linejoin='round'/>";
        break;
    case PageIcon::devices:
        body = "<rect x='2' y='5' width='14' height='10' rx='1' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M5 19 H13' stroke='#000' stroke-width='2'/>"
               "<rect x='17' y='8' width='5' height='11' rx='1' fill='none' stroke='#000' stroke-width='2'/>";
        break;
    case PageIcon::supportAgent:
        body = "<circle cx='12' cy='11' r='4.5' fill='#000'/>"
               "<path d='M4 12 A8 8 0 0 1 20 12' fill='none' stroke='#000' stroke-width='2'/>"
               "<rect x='2.5' y='11' width='3' height='5' rx='1' fill='#000'/><rect x='18.5' y='11' width='3' height='5' rx='1' fill='#000'/>"
               "<path d='M5 21 C6 17.5 9 16.5 12 16.5 C15 16.5 18 17.5 19 21 Z' fill='#000'/>";
        break;
    case PageIcon::settings:
        body = "<circle cx='12' cy='12' r='3.2' fill='none' stroke='#000' stroke-width='2'/>"
               "<path d='M12 2.5 V5.5 M12 18.5 V21.5 M2.5 12 H5.5 M18.5 12 H21.5 M5.3 5.3 L7.4 7.4 M16.6 16.6 L18.7 18.7 "
               "M5.3 18.7 L7.4 16.6 M16.6 7.4 L18.7 5.3' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>"
               "<circle cx='12' cy='12' r='6.5' fill='none' stroke='#000' stroke-width='2'/>";
        break;
    }
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
}

// Rendered at 48 pixels, twice the view box, so that smaller sizes are scaled down from it rather
// than up.
QIcon pageIcon(PageIcon icon, const QColor &color = QColor(0x80, 0x80, 0x80))
{
    return QIcon(renderSvg(pageIconSvg(icon), QSize(48, 48), color));
}

// An unset factory and a factory that returns null end the same way, in the text page, so a part
// may decline to build its page.
QWidget *accountPlaceholder(engine::Engine &engine, const std::shared_ptr<AccountSessionHolder> &holder)
{
    if (appParts().accountPage)
        if (QWidget *page = appParts().accountPage(engine, holder))
            return page;
    return textPlaceholderPage(engine, QStringLiteral("我的电脑"), QString());
}

// Shows the page it was opened at ("settingsPage" names it), until the
// settings folder builds the page.
QWidget *settingsPlaceholder(engine::Engine &engine, const SettingsPageArgs &args)
{
    QWidget *page = textPlaceholderPage(engine, uiKey("Settings"), settings::settingsTabName(args.initialPage));
    page->setObjectName(QStringLiteral("settingsPlaceholder"));
    // Kept as a property because the page is changed in place later: settingsPage reads this value
    // back and switch2page overwrites it.
    page->setProperty("settingsPage", int(args.initialPage));
    // The safety page's one working control until its page is built.
    if (appParts().setPasswordDialog
        && PlatformFFI::instance(engine).ffiBind().mainGetBuildinOption(QStringLiteral("disable-change-permanent-password"))
               != QLatin1String("Y")) {
        auto *button = new QPushButton(translate(engine, QStringLiteral("Set permanent password")), page);
        button->setObjectName(QStringLiteral("setPermanentPassword"));
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("filled", true);
        // Made whichever page is opened first and merely hidden elsewhere, since switch2page turns
        // the same widget into another page and then only flips this visibility.
        button->setVisible(args.initialPage == settings::SettingsTabKey::safety);
        engine::Engine *window = &engine;
        // The button is the connection's context, so the handler goes with it. The engine is held
        // as a plain pointer and has to outlive the button.
        QObject::connect(button, &QPushButton::clicked, button, [window] { appParts().setPasswordDialog(*window, {}); });
        if (auto *layout = qobject_cast<QVBoxLayout *>(page->layout()))
            layout->insertWidget(2, button, 0, Qt::AlignLeft);
    }
    return page;
}

// Null when the window has no controller or no settings tab: both become index -1, so the tab list
// is not read at a bad index.
QWidget *settingsPageOf(engine::Engine &engine)
{
    auto controller = engine.registry().find<DesktopTabController>();
    const int index = controller ? controller->indexOf(QString::fromLatin1(kSettingsTabKey)) : -1;
    return index < 0 ? nullptr : controller->state.value().tabs.at(index).page.data();
}

// The page's background: the theme's, read at paint time since palettes do
// not pass down under the theme's style sheet.
class Scaffold : public QWidget
{
public:
    Scaffold() { setObjectName(QStringLiteral("DesktopTabPageScaffold")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), MyTheme::of(this).scaffoldBackground);
    }
};

// The service flag is null in the incoming-only build, so a home page has to cope without it. The
// workspace layout is the reverse of that same build switch.
QWidget *homePage(engine::Engine &engine, std::shared_ptr<engine::Observable<bool>> serviceStopped, engine::WindowManager *window,
                  const DesktopTabPageBuild &build)
{
    if (!appParts().homePage)
        return textPlaceholderPage(engine, uiKey("Home"), QString());
    HomePageArgs args;
    args.workspaceLayout = !build.incomingOnly;
    args.svcStopped = std::move(serviceStopped);
    args.window = window;
    args.build = build;
    return appParts().homePage(engine, args);
}

// The value a window's session pages count from (none open yet).
void initRemoteCount(engine::Engine &engine)
{
    RemoteCountState::init(engine.registry());
}

// One reading of the stop-service option. Both pointers are weak, so a reading under way does not
// keep the page or its flag alive. The engine is used before the first suspension and not after
// it. Failures end here in the log because the poll drops the task and nobody else would see them;
// the flag then keeps its last value.
QCoro::Task<void> readStopService(engine::Engine &engine, std::weak_ptr<int> alive, std::weak_ptr<engine::Observable<bool>> flag)
{
    try {
        const bool stopped = co_await Options::instance(engine).mainGetBoolOption(QString::fromLatin1(kStopServiceTag));
        // The page may have gone while the core answered.
        if (alive.expired())
            co_return;
        if (auto observable = flag.lock())
            observable->set(stopped);
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "read stop-service:" << error.what();
    }
}

} // namespace

// Takes a snapshot: later changes in the core do not reach a page already built. For the two text
// options exactly "Y" switches them on; an empty value, "N" or "y" leaves them off. One of them is
// a built-in option, the other a local one.
DesktopTabPageBuild DesktopTabPageBuild::fromCore(QuillonImpl &bind)
{
    DesktopTabPageBuild build;
    build.incomingOnly = bind.isIncomingOnly();
    build.outgoingOnly = bind.isOutgoingOnly();
    build.disableSettings = bind.isDisableSettings();
    build.customClient = bind.isCustomClient();
    build.disableInstallation = bind.isDisableInstallation();
    build.hideHelpCards = bind.mainGetBuildinOption(QStringLiteral("hide-help-cards")) == QLatin1String("Y");
    build.disableDiscoveryPanel = bind.mainGetLocalOption(QStringLiteral("disable-discovery-panel")) == QLatin1String("Y");
    build.disableAb = bind.isDisableAb();
    build.disableAccount = bind.isDisableAccount();
    build.disableGroupPanel = bind.isDisableGroupPanel();
    return build;
}

// The order matters here. The controller is filed before the pages are made, so that they can find
// it; the callbacks on the window description are set before it is moved into the frame; and the
// rail's listener comes after the frame, whose page view builder creates the rail. A given build
// replaces the core's answers.
DesktopTabPage::DesktopTabPage(engine::Engine &engine, DesktopTabWindow window, std::optional<DesktopTabPageBuild> build,
                               QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_build(build ? *build : DesktopTabPageBuild::fromCore(PlatformFFI::instance(engine).ffiBind()))
    , m_window(window.window)
{
    const bool incomingOnly = m_build.incomingOnly;
    const bool oneWay = m_build.incomingOnly || m_build.outgoingOnly;
    // The flag is captured by value, so the controller, which others may hold longer than the
    // page, does not refer back to it.
    m_controller = std::make_shared<DesktopTabController>(DesktopTabType::main, [oneWay] { return oneWay; });
    // Counts as running until the first reading from the core arrives.
    m_serviceStopped = std::make_shared<engine::Observable<bool>>(false);
    m_accountSession = std::make_shared<AccountSessionHolder>();
    initRemoteCount(engine);
    engine.registry().put(m_controller, QString(), true);
    // The home tab's status bar finds it when it is made.
    if (!incomingOnly)
        engine.registry().put(m_serviceStopped, QString::fromLatin1(kStopServiceTag), true);

    if (!incomingOnly) {
        TabInfo account;
        account.key = QString::fromLatin1(kAccountTabKey);
        account.label = uiKey("我的电脑");
        account.activeIcon = pageIcon(PageIcon::computer);
        account.inactiveIcon = pageIcon(PageIcon::desktopWindowsOutlined);
        account.canClose = false;
        account.page = accountPlaceholder(engine, m_accountSession);
        m_controller->add(std::move(account));
    }
    TabInfo home;
    home.key = QString::fromLatin1(kHomeTabKey);
    home.label = incomingOnly ? uiKey("Home") : uiKey("远程协助");
    home.activeIcon = pageIcon(PageIcon::homeSharp);
    home.inactiveIcon = pageIcon(PageIcon::homeOutlined);
    home.canClose = false;
    home.page = homePage(engine, incomingOnly ? nullptr : m_serviceStopped, window.window, m_build);
    // The account tab stays in front in the normal build.
    m_controller->add(std::move(home), incomingOnly);

    if (incomingOnly) {
        // The controller is shared and can outlive the page, while the callback holds a plain
        // this. The weak token tells it whether the page is still there.
        std::weak_ptr<int> alive = m_alive;
        m_controller->onSelected = [this, alive](const QString &key) {
            if (!alive.expired())
                onTabSelected(key);
        };
        // Filled in only when the caller gave no test of its own. The answer goes by the selected
        // tab's key and is false when nothing is selected or the controller is gone.
        if (!window.inIncomingOnlyHome) {
            std::weak_ptr<DesktopTabController> controller = m_controller;
            window.inIncomingOnlyHome = [controller] {
                auto c = controller.lock();
                const auto selected = c ? c->state.value().selectedTabInfo() : std::nullopt;
                return selected && selected->key == QLatin1String(kHomeTabKey);
            };
        }
    } else {
        engine.registry().put(m_accountSession, QString(), true);
        std::weak_ptr<int> alive = m_alive;
        std::weak_ptr<engine::Observable<bool>> flag = m_serviceStopped;
        engine::Engine *eng = &engine;
        // The task is dropped on purpose: a QCoro task starts at once and runs on without its
        // handle. The page is the timer's parent, and m_poll being set also tells the destructor
        // that this is the normal build.
        m_poll = periodicImmediate(std::chrono::milliseconds(kStopServicePollMs),
                                   [eng, alive, flag] {
                                       if (!alive.expired())
                                           readStopService(*eng, alive, flag);
                                   },
                                   this);
    }

    DesktopTabOptions options;
    options.title = QStringLiteral("Tavelin");
    if (incomingOnly) {
        options.showTitle = false;
        options.showTabList = true;
    } else {
        options.showTitle = true;
        options.titleIcon = new DesktopWorkspaceBrandMark(17);
        options.showTabList = false;
        // Run by the frame to wrap its page view. It is what sets m_rail, so with the tab list
        // shown instead, m_rail stays null and the rail functions return early.
        options.pageViewBuilder = [this](QWidget *pageView) { return buildNavigation(pageView); };
    }
    // Copied out first, because the next line moves the window description away.
    const bool compatibleUiMode = window.compatibleUiMode;
    m_frame = new DesktopTab(engine, m_controller, std::move(window), std::move(options));

    // The page scaffold: the window's background (the theme's) behind the frame.
    auto *scaffold = new Scaffold;
    auto *scaffoldLayout = new QVBoxLayout(scaffold);
    scaffoldLayout->setContentsMargins(0, 0, 0, 0);
    scaffoldLayout->addWidget(m_frame);
    QWidget *body = scaffold;
    if (!compatibleUiMode) {
        // Called for its effect alone: the state is looked up and dereferenced right after, so it
        // has to be in the registry by then.
        StateGlobal::instance(engine);
        auto state = engine.registry().find<StateGlobal>();
        // Shares the window state's ownership, whichever of the two goes first.
        body = new DragToResizeArea(scaffold, std::shared_ptr<engine::Observable<double>>(state, &state->resizeEdgeSize()));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);

    if (m_rail) {
        // Any change of the tab state redraws the rail, which is how the highlighted entry follows
        // a selection made elsewhere, such as a jump from another part of the app.
        std::weak_ptr<int> alive = m_alive;
        m_stateListener = m_controller->state.listen([this, alive](const DesktopTabState &) {
            if (!alive.expired())
                rebuildRail();
        });
    }
}

// Undoes what the constructor filed. The child widgets are deleted later, by QWidget's destructor,
// when this class's members are already gone, so every callback into the page has to be cut off
// here.
DesktopTabPage::~DesktopTabPage()
{
    // First, so that callbacks and readings still under way find the token expired before anything
    // else is taken down.
    m_alive.reset();
    if (m_stateListener >= 0)
        m_controller->state.unlisten(m_stateListener);
    auto &registry = m_engine.registry();
    // Set in the normal build alone, the one that filed the flag and the account session. Each
    // entry is removed only if it is still this page's own object, so a newer page's entries stay.
    if (m_poll) {
        m_poll->stop();
        if (registry.findValue<bool>(QString::fromLatin1(kStopServiceTag)) == m_serviceStopped)
            registry.remove<engine::Observable<bool>>(QString::fromLatin1(kStopServiceTag));
        if (registry.find<AccountSessionHolder>() == m_accountSession)
            registry.remove<AccountSessionHolder>();
    }
    m_accountSession->set(nullptr);
    // A rebuilt page may have put its own controller there already.
    if (registry.find<DesktopTabController>() == m_controller)
        registry.remove<DesktopTabController>();
    // Others may still hold the controller; it must not keep a callback made for this page.
    m_controller->onSelected = nullptr;
}

// Only direct children count, so nothing nested inside an entry is returned. Without a rail the
// list is empty. The pointers last until the next rebuildRail, which replaces every entry.
QList<NavItem *> DesktopTabPage::railEntries() const
{
    if (!m_railEntries)
        return {};
    return m_railEntries->findChildren<NavItem *>(QString(), Qt::FindDirectChildrenOnly);
}

// Places the rail left of the page view, which takes all remaining width. The rail's layout has to
// exist before rebuildRail runs, since that function fills it.
QWidget *DesktopTabPage::buildNavigation(QWidget *pageView)
{
    auto *area = new QWidget;
    auto *row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new QWidget;
    m_rail->setObjectName(QStringLiteral("NavigationRail"));
    m_rail->setFixedWidth(kRailWidth);
    m_rail->setAutoFillBackground(true);
    QPalette palette = m_rail->palette();
    palette.setColor(QPalette::Window, kRailBackground);
    m_rail->setPalette(palette);
    auto *railLayout = new QVBoxLayout(m_rail);
    railLayout->setContentsMargins(8, 14, 8, 14);
    railLayout->setSpacing(0);
    // The one lasting item of this layout. The header and entries are inserted ahead of it at 0
    // and 1, so the free height gathers at the bottom.
    railLayout->addStretch(1);

    m_railAnimation = new QVariantAnimation(this);
    m_railAnimation->setDuration(kRailAnimationMs);
    // The rail's width is fixed, so each step of the animation sets a new fixed width and the row
    // layout gives the rest to the page view. With the rail as context, the connection ends when
    // the rail goes.
    connect(m_railAnimation, &QVariantAnimation::valueChanged, m_rail,
            [this](const QVariant &value) { m_rail->setFixedWidth(value.toInt()); });

    row->addWidget(m_rail);
    row->addWidget(pageView, 1);
    rebuildRail();
    return area;
}

// Replaces the header and all entries instead of updating them, so that one path serves a new
// selection, a language change and a switch between the wide and compact rail. It does nothing
// before the rail exists.
void DesktopTabPage::rebuildRail()
{
    if (!m_rail)
        return;
    auto *railLayout = static_cast<QVBoxLayout *>(m_rail->layout());
    // The old parts may be running a tap right now: they go on the next turn.
    for (QWidget *old : {m_railHeader, m_railEntries}) {
        if (!old)
            continue;
        // Deletion waits for the event loop, so the old part is taken out of the layout and hidden
        // now; otherwise old and new would show together until then.
        railLayout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }

    m_railHeader = new QWidget;
    auto *header = new QHBoxLayout(m_railHeader);
    header->setContentsMargins(m_compact ? 4 : 9, 5, 4, 17);
    header->setSpacing(0);
    header->addWidget(new DesktopWorkspaceBrandMark(35));
    if (!m_compact) {
        header->addSpacing(10);
        auto *title = new QLabel(QStringLiteral("Tavelin"));
        QFont font = title->font();
        font.setPixelSize(19);
        font.setBold(true);
        title->setFont(font);
        // The theme's style sheet names the text colour of every widget.
        title->setStyleSheet(QStringLiteral("color: white;"));
        header->addWidget(title);
    }
    header->addStretch(1);

    m_railEntries = new QWidget;
    auto *entries = new QVBoxLayout(m_railEntries);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(0);
    // With no tab selected the key is empty and no entry is highlighted.
    const auto selected = m_controller->state.value().selectedTabInfo();
    const QString current = selected ? selected->key : QString();
    const int padding = m_compact ? 4 : 11;
    // The entries' handlers hold the controller weakly, so a widget waiting for deletion does not
    // keep it alive, and a late tap on one does nothing.
    std::weak_ptr<DesktopTabController> weakController = m_controller;
    auto entry = [&](PageIcon icon, const QString &label, const char *key, std::function<void()> onTap) {
        auto *item = new NavItem(pageIcon(icon), label, m_compact, current == QLatin1String(key), std::move(onTap), m_railEntries);
        item->setHorizontalPadding(padding);
        entries->addWidget(item);
    };
    // The handler keeps the key as a plain pointer without copying the text, so it suits the tab
    // key constants but not a temporary string.
    auto select = [weakController](const char *key) {
        return [weakController, key] {
            if (auto controller = weakController.lock())
                controller->jumpToByKey(QString::fromLatin1(key));
        };
    };
    entry(PageIcon::devices, translate(m_engine, QStringLiteral("我的电脑")), kAccountTabKey, select(kAccountTabKey));
    entries->addSpacing(5);
    entry(PageIcon::supportAgent, translate(m_engine, QStringLiteral("远程协助")), kHomeTabKey, select(kHomeTabKey));
    if (!m_build.disableSettings) {
        engine::Engine *engine = &m_engine;
        // Opens the first settings page this build offers, not a fixed one. For example, with the
        // general page hidden in an outgoing-only build that changes nothing else, the first is
        // network. The list always ends with about, so first() has an element.
        entry(PageIcon::settings, translate(m_engine, QStringLiteral("设置")), kSettingsTabKey, [engine] { switch2page(*engine, tabKeys(*engine).first()); });
    }
    if (!m_compact) {
        // The labels show whole: when one would be cut at the rail's width,
        // all take the size at which it is not.
        const QList<NavItem *> items = m_railEntries->findChildren<NavItem *>(QString(), Qt::FindDirectChildrenOnly);
        QStringList labels;
        for (const NavItem *item : items)
            labels.append(item->label());
        const QMargins margins = m_rail->layout()->contentsMargins();
        // Measured against the full rail width less the layout's 8 pixels on each side, not the
        // current width, which may still be in the middle of the animation. One size for all
        // labels keeps the entries alike.
        const int size = NavItem::fittingPixelSize(labels, m_railEntries->font(), kRailWidth - margins.left() - margins.right(), padding);
        for (NavItem *item : items) {
            QFont font = item->font();
            font.setPixelSize(size);
            item->setFont(font);
        }
    }

    // The old parts have left the layout, so the stretch is back at index 0 and these two
    // positions put the header on top and the entries below it.
    railLayout->insertWidget(0, m_railHeader);
    railLayout->insertWidget(1, m_railEntries);
}

void DesktopTabPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCompact();
}

void DesktopTabPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The rail's entries are built with their texts translated.
    if (event->type() == QEvent::LanguageChange)
        rebuildRail();
}

// Runs at every resize but acts only when the width crosses the limit, so the rail is not rebuilt
// at each pixel of a drag. A width equal to the limit still counts as wide.
void DesktopTabPage::updateCompact()
{
    if (!m_rail)
        return;
    const bool compact = width() < kCompactBelowWidth * kTextScale;
    if (compact == m_compact)
        return;
    m_compact = compact;
    const int target = compact ? kCompactRailWidth : kRailWidth;
    // Stopped in both branches, since a running animation would overwrite a width set directly. A
    // new one starts from the present width, so turning back halfway does not jump. A page not yet
    // visible takes its final width at once.
    m_railAnimation->stop();
    if (isVisible()) {
        m_railAnimation->setStartValue(m_rail->width());
        m_railAnimation->setEndValue(target);
        m_railAnimation->start();
    } else {
        m_rail->setFixedWidth(target);
    }
    // The entries change form right away, while the width may still be moving towards its target.
    rebuildRail();
}

// Connected in the incoming-only build. The home tab gives the window a fixed size; any other key,
// such as settings, gives it the larger one and lets the user resize it. Without a window manager
// nothing happens.
void DesktopTabPage::onTabSelected(const QString &key)
{
    if (!m_window)
        return;
    if (key == QLatin1String(kHomeTabKey)) {
        m_window->setSize(getIncomingOnlyHomeSize());
        m_window->setResizable(false);
    } else {
        m_window->setSize(getIncomingOnlySettingsSize());
        m_window->setResizable(true);
    }
}

// Opens the settings tab, or brings the open one to the front. Errors, the thrown one included,
// are logged and not passed on, since the callers are mostly click handlers.
void DesktopTabPage::onAddSetting(engine::Engine &engine, settings::SettingsTabKey initialPage)
{
    try {
        auto controller = engine.registry().find<DesktopTabController>();
        if (!controller)
            throw std::runtime_error("no tab controller in this window");
        SettingsPageArgs args;
        args.initialPage = initialPage;
        // Only the normal build's page registers the account session.
        args.accountSession = engine.registry().find<AccountSessionHolder>();
        args.workspace = args.accountSession != nullptr;
        if (args.workspace) {
            // Weak, because the settings page keeps this callback while the controller keeps the
            // tab: a strong pointer could hold the controller alive through its own page.
            std::weak_ptr<DesktopTabController> weak = controller;
            args.openAccountTab = [weak] {
                if (auto c = weak.lock())
                    c->jumpToByKey(QString::fromLatin1(kAccountTabKey));
            };
        }
        // With the tab already open, initialPage is not applied. A caller that wants a certain
        // page has to select it itself, as switch2page does after this call.
        if (controller->indexOf(QString::fromLatin1(kSettingsTabKey)) >= 0) {
            controller->jumpToByKey(QString::fromLatin1(kSettingsTabKey));
            return;
        }
        TabInfo tab;
        tab.key = QString::fromLatin1(kSettingsTabKey);
        tab.label = uiKey("Settings");
        tab.activeIcon = pageIcon(PageIcon::buildSharp);
        tab.inactiveIcon = pageIcon(PageIcon::buildOutlined);
        tab.canClose = true;
        tab.page = appParts().settingsPage ? appParts().settingsPage(engine, args) : settingsPlaceholder(engine, args);
        controller->add(std::move(tab));
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "open settings:" << error.what();
    }
}

// The stored list also fixes the numbering of the pages: switch2page passes a position in it to
// the settings page's jumpTo, so the list must not change while that page is open.
QList<settings::SettingsTabKey> DesktopTabPage::tabKeys(engine::Engine &engine)
{
    using settings::SettingsTabKey;
    // Fixed for the window's life: computed at the first use.
    const QString tag = QString::fromLatin1(kSettingsTabKeysTag);
    if (auto known = engine.registry().find<QList<SettingsTabKey>>(tag))
        return *known;
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    auto hidden = [&core](const char *key) { return core.mainGetBuildinOption(QLatin1String(key)) == QLatin1String("Y"); };
    SettingsTabsBuild build;
    build.incomingOnly = core.isIncomingOnly();
    build.outgoingOnly = core.isOutgoingOnly();
    build.disableSettings = core.isDisableSettings();
    build.disableAccount = core.isDisableAccount();
    build.hideGeneral = hidden("hide-general-settings");
    build.hideSecurity = hidden("hide-security-settings");
    build.hideNetwork = hidden("hide-network-settings");
    build.hidePrinter = hidden("hide-remote-printer-settings");
    return *engine.registry().put(std::make_shared<QList<SettingsTabKey>>(settingsTabKeys(build)), tag);
}

// The order of the checks is the order of the pages, and a hidden page moves the later ones up.
// With nothing hidden, account is at index 4; in an outgoing-only build safety drops out and
// account is at 3. Turning settings off removes safety, network and printer, while general,
// display, account and about do not depend on it.
QList<settings::SettingsTabKey> settingsTabKeys(const SettingsTabsBuild &build)
{
    using settings::SettingsTabKey;
    QList<SettingsTabKey> keys;
    if (!build.hideGeneral)
        keys.append(SettingsTabKey::general);
    if (!build.outgoingOnly && !build.disableSettings && !build.hideSecurity)
        keys.append(SettingsTabKey::safety);
    if (!build.disableSettings && !build.hideNetwork)
        keys.append(SettingsTabKey::network);
    if (!build.incomingOnly)
        keys.append(SettingsTabKey::display);
    if (!build.disableAccount)
        keys.append(SettingsTabKey::account);
    if (!build.disableSettings && !build.hidePrinter)
        keys.append(SettingsTabKey::printer);
    // Unconditional, so the list is never empty and callers may take its first element.
    keys.append(SettingsTabKey::about);
    return keys;
}

// Takes one of three ways: a settings page that filed its selection and page controller is steered
// through them, an open placeholder is rewritten in place, and otherwise the tab is opened at the
// page. A page this build does not offer is ignored.
void DesktopTabPage::switch2page(engine::Engine &engine, settings::SettingsTabKey page)
{
    try {
        const QList<settings::SettingsTabKey> keys = tabKeys(engine);
        if (!keys.contains(page))
            return;
        auto selected = engine.registry().findValue<settings::SettingsTabKey>(QString::fromLatin1(kSettingPageTabKeyTag));
        auto controller = engine.registry().find<SettingsPageController>(QString::fromLatin1(kSettingPageControllerTag));
        if (selected && controller) {
            // Brings the tab to the front first, then records the choice, then moves the view.
            // jumpTo is tested because it may be unset; the recorded choice stands even then.
            onAddSetting(engine, page);
            selected->set(page);
            if (controller->jumpTo)
                controller->jumpTo(int(keys.indexOf(page)));
            return;
        }
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "switch to a settings page:" << error.what();
        return;
    }
    if (QWidget *open = settingsPageOf(engine)) {
        // Read before the property is overwritten, since the label is found by its old text. Going
        // from general to network, the label reading "general" becomes "network" and all other
        // labels stay.
        const QString before = settings::settingsTabName(settingsPage(engine).value_or(page));
        open->setProperty("settingsPage", int(page));
        if (auto *button = open->findChild<QWidget *>(QStringLiteral("setPermanentPassword")))
            button->setVisible(page == settings::SettingsTabKey::safety);
        for (QLabel *label : open->findChildren<QLabel *>()) {
            if (label->text() == before)
                label->setText(settings::settingsTabName(page));
        }
        if (auto controller = engine.registry().find<DesktopTabController>())
            controller->jumpToByKey(QString::fromLatin1(kSettingsTabKey));
        return;
    }
    onAddSetting(engine, page);
}

// The filed selection wins over the placeholder's property. The result is nullopt when no settings
// tab is open, and also when the open page carries no such property.
std::optional<settings::SettingsTabKey> DesktopTabPage::settingsPage(engine::Engine &engine)
{
    if (auto selected = engine.registry().findValue<settings::SettingsTabKey>(QString::fromLatin1(kSettingPageTabKeyTag)))
        return selected->value();
    QWidget *open = settingsPageOf(engine);
    if (!open || !open->property("settingsPage").isValid())
        return std::nullopt;
    // The number was stored from a SettingsTabKey, by settingsPlaceholder or switch2page, so
    // casting it back gives a named key.
    return settings::SettingsTabKey(open->property("settingsPage").toInt());
}

// Finishes at once, without an error, when no update handler is set. The URL is taken by value
// because a coroutine may outlive its caller's string.
QCoro::Task<void> handleUpdate(engine::Engine &engine, QString updateUrl)
{
    if (appParts().handleUpdate)
        co_await appParts().handleUpdate(engine, std::move(updateUrl));
}

// Goes by position, not by key: true when the tab at index 0 is selected. The constructor adds the
// account tab first in the normal build and the home tab first in the incoming-only one.
bool isInHomePage(engine::Engine &engine)
{
    auto controller = engine.registry().find<DesktopTabController>();
    return controller && controller->length() > 0 && controller->state.value().selected == 0;
}

// The option records that the service is stopped, hence the negation: starting stores false. A
// failure reaches the awaiting caller, and the page's flag follows at a later poll.
QCoro::Task<void> start_service(engine::Engine &engine, bool isStart)
{
    co_await Options::instance(engine).mainSetBoolOption(QString::fromLatin1(kStopServiceTag), !isStart);
}

namespace {

QSize &rememberedHomeSize()
{
    // One main window per process.
    static QSize size(280, 300);
    return size;
}

} // namespace

QSize incomingOnlyHomeSize()
{
    return rememberedHomeSize();
}

// Only stores the size. The window takes it when getIncomingOnlyHomeSize is next read, for
// instance when the home tab is selected.
void setIncomingOnlyHomeSize(QSize size)
{
    rememberedHomeSize() = size;
}

// With the initial 280 by 300 pane this gives 291 by 338.
QSize getIncomingOnlyHomeSize()
{
    // The pane with room for the Windows frame and the tab bar.
    return rememberedHomeSize() + QSize(11, 38);
}

QSize getIncomingOnlySettingsSize()
{
    return QSize(768, 600);
}

// ---------------------------------------------------------------- DragToResizeArea

namespace {

// Opposite corners share a diagonal: top left and bottom right get the falling cursor, top right
// and bottom left the rising one. A value without any edge would get the vertical cursor, so
// callers pass at least one.
Qt::CursorShape resizeCursor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// A strip along one edge or corner that paints nothing and turns a left-button drag into a resize
// of its top-level window. The platform is asked to do the resizing; if it declines, the strip
// follows the mouse and sets the geometry itself.
class ResizeStrip : public QWidget
{
public:
    ResizeStrip(Qt::Edges edges, QWidget *parent) : QWidget(parent), m_edges(edges)
    {
        setCursor(resizeCursor(edges));
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        event->accept();
        // The window manager resizes; without one the strip does it itself.
        QWindow *handle = window()->windowHandle();
        // startSystemResize returns false where the platform does not support it, and there may be
        // no window handle at all. Both lead to the manual way.
        m_manual = !(handle && handle->startSystemResize(m_edges));
        m_start = window()->geometry();
        // Global coordinates, because the strip moves along with the window while it is dragged
        // and local ones would shift under the mouse.
        m_pressAt = event->globalPosition().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_manual || !(event->buttons() & Qt::LeftButton))
            return;
        event->accept();
        const QPoint d = event->globalPosition().toPoint() - m_pressAt;
        QWidget *top = window();
        // A window without a layout can report an invalid size hint of -1 by -1, so the least size
        // is held at 1 by 1 or more.
        const QSize least = top->minimumSize().expandedTo(top->minimumSizeHint()).expandedTo(QSize(1, 1));
        // Computed from the geometry at the press each time, not from the last step, so the edge
        // returns to the mouse after being held at the least size.
        QRect frame = m_start;
        // QRect's right is left + width - 1, hence the ones. From left 100 and width 400, right is
        // 499; with a least width of 300 the left edge stops at 499 - 300 + 1 = 200. The opposite
        // edge stays where it was.
        if (m_edges & Qt::LeftEdge)
            frame.setLeft(qMin(m_start.left() + d.x(), m_start.right() - least.width() + 1));
        if (m_edges & Qt::RightEdge)
            frame.setRight(qMax(m_start.right() + d.x(), m_start.left() + least.width() - 1));
        if (m_edges & Qt::TopEdge)
            frame.setTop(qMin(m_start.top() + d.y(), m_start.bottom() - least.height() + 1));
        if (m_edges & Qt::BottomEdge)
            frame.setBottom(qMax(m_start.bottom() + d.y(), m_start.top() + least.height() - 1));
        top->setGeometry(frame);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_manual = false;
        event->accept();
    }

private:
    Qt::Edges m_edges;
    bool m_manual = false;
    QRect m_start;
    QPoint m_pressAt;
};

} // namespace

// On Windows the strips cover the top edge and its two corners; elsewhere they go all the way
// round, clockwise from the top left.
QList<Qt::Edges> windowManagerEnableResizeEdges()
{
#ifdef Q_OS_WIN
    return {Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge, Qt::TopEdge | Qt::RightEdge};
#else
    return {Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge,    Qt::TopEdge | Qt::RightEdge,    Qt::RightEdge,
            Qt::BottomEdge | Qt::RightEdge, Qt::BottomEdge, Qt::BottomEdge | Qt::LeftEdge, Qt::LeftEdge};
#endif
}

// Strip i belongs to edge i, and placeStrips and strip() rely on the two lists staying in step.
// The thickness is used at once and must not be null.
DragToResizeArea::DragToResizeArea(QWidget *child, std::shared_ptr<engine::Observable<double>> thickness, QList<Qt::Edges> edges,
                                   QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_thickness(std::move(thickness))
    , m_edges(std::move(edges))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    for (const Qt::Edges edge : std::as_const(m_edges))
        m_strips.append(new ResizeStrip(edge, this));
    // The listener holds a plain this, so the destructor has to remove it. Sharing ownership of
    // the thickness keeps the observable alive until then.
    m_listener = m_thickness->listen([this](const double &) { placeStrips(); });
    placeStrips();
}

DragToResizeArea::~DragToResizeArea()
{
    m_thickness->unlisten(m_listener);
}

// Matches the whole edge set: asking for the top edge does not return a corner. Null when this
// area has no such strip.
QWidget *DragToResizeArea::strip(Qt::Edges edges) const
{
    const qsizetype at = m_edges.indexOf(edges);
    return at < 0 ? nullptr : m_strips.at(at);
}

void DragToResizeArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeStrips();
}

// Corners are squares of the thickness, and edges run between them without overlap. At thickness 5
// in an 800 by 600 area, the top left corner is 5 by 5 at (0, 0) and the right edge is 5 by 590 at
// (795, 5). The lower bounds of 0 keep sizes from going negative in a very small area.
void DragToResizeArea::placeStrips()
{
    const int t = qMax(0, qRound(m_thickness->value()));
    const int w = width();
    const int h = height();
    const int innerWidth = qMax(0, w - 2 * t);
    const int innerHeight = qMax(0, h - 2 * t);
    for (qsizetype i = 0; i < m_strips.size(); ++i) {
        const Qt::Edges edge = m_edges.at(i);
        const int x = (edge & Qt::LeftEdge) ? 0 : (edge & Qt::RightEdge) ? qMax(0, w - t) : t;
        const int y = (edge & Qt::TopEdge) ? 0 : (edge & Qt::BottomEdge) ? qMax(0, h - t) : t;
        const int width = (edge & (Qt::LeftEdge | Qt::RightEdge)) ? t : innerWidth;
        const int height = (edge & (Qt::TopEdge | Qt::BottomEdge)) ? t : innerHeight;
        QWidget *strip = m_strips.at(i);
        strip->setGeometry(x, y, width, height);
        // A thickness that rounds to 0, such as 0.4, takes the strips away entirely, so they catch
        // no mouse events.
        strip->setVisible(t > 0);
        // The child fills the whole area, strips included, so the strips have to lie above it to
        // get the mouse.
        strip->raise();
    }
}

} // namespace quillon::shell
