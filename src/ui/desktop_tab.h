// The frame of every window: the app's own title bar (icon and title, the
// strip of tabs, the window action panel) over a page view that shows the
// selected tab's page. It moves, maximizes, minimizes and closes the
// window, keeps the window state up to date, and decides what closing the
// window means.
#pragma once

#include "desktop_tab_controller.h"

#include "engine/object_registry.h"

#include <QColor>
#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QLabel;
class QVariantAnimation;

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
class WindowManager;
enum class WindowEvent;
} // namespace engine
} // namespace quillon

namespace quillon::shell {

class ActionIcon;
class OverlayDialogManager;
class TabStrip;
class TabItem;

struct TabThemeConf
{
    int iconSize = 18;
};

using ObservableText = std::shared_ptr<engine::Observable<QString>>;

// Answers the window's close button by handle of page (false refuses), or
// by whenGone once page is gone.
template<typename Page>
QCoro::Task<std::optional<bool>> askPageToClose(QPointer<Page> page, QCoro::Task<bool> (Page::*handle)(), bool whenGone)
{
    if (!page)
        co_return std::optional<bool>(whenGone);
    const bool close = co_await (page.data()->*handle)();
    co_return std::optional<bool>(close);
}

// A frame's onWindowCloseButton that asks page (askPageToClose).
template<typename Page>
std::function<QCoro::Task<std::optional<bool>>()> closeButtonAsking(Page *page, QCoro::Task<bool> (Page::*handle)(), bool whenGone)
{
    return [self = QPointer<Page>(page), handle, whenGone] { return askPageToClose(self, handle, whenGone); };
}

// The frame's inputs.
struct DesktopTabOptions
{
    bool showTitle = false;
    QString title = QStringLiteral("Quillon");
    // None: the app's brand icon at size 16.
    QWidget *titleIcon = nullptr;
    bool showTabList = true;
    bool showMaximize = true;
    // Wraps the page view.
    std::function<QWidget *(QWidget *pageView)> pageViewBuilder;
    // The menu of a mouse's right click on a tab, given the function that
    // closes it; null: no menu.
    std::function<QWidget *(const QString &key, std::function<void()> close)> tabMenuBuilder;
    // Placed in the action panel before the window buttons.
    QWidget *tail = nullptr;
    // Asked before the window closes; false refuses, none or true closes.
    std::function<QCoro::Task<std::optional<bool>>()> onWindowCloseButton;
    // A tab's content instead of the icon-and-label row (the icon is null
    // for a tab without icons).
    std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label, TabThemeConf conf)> tabBuilder;
    // Turns a tab's label into the text shown.
    std::function<ObservableText(const QString &label)> labelGetter;
    std::optional<double> maxLabelWidth;
    std::optional<QColor> selectedBorderColor;
};

// What the frame needs of its window and of the parts of the app that
// other folders build. Unset functions do nothing.
struct DesktopTabWindow
{
    // This window: the window manager of a main-engine window, the
    // multi-window plug-in's controller of a session window. Must outlive
    // the frame.
    engine::WindowManager *window = nullptr;
    // This window's id among the session windows (-1 elsewhere).
    int64_t thisWindowId = -1;
    // The compatible mode of Windows 7 keeps the system title bar.
    bool compatibleUiMode = false;

    // The window state; the frame keeps its own while these are unset.
    engine::Observable<bool> *showTabBar = nullptr;
    engine::Observable<bool> *isMaximized = nullptr;
    engine::Observable<bool> *isFocused = nullptr;
    std::function<void(bool)> setMaximized;
    std::function<void(bool)> setMinimized;

    // The system's double-click time in milliseconds (the core's).
    std::function<int()> doubleClickTime;
    // An incoming-only build with its home tab selected: taps on the bar and
    // the maximize button do nothing.
    std::function<bool()> inIncomingOnlyHome;

    // Saves the window frame (under the main kind for a main frame, else
    // under this window's kind and id); flush writes at once.
    std::function<QCoro::Task<void>(bool flush)> saveWindowPosition;

    // The multi-window manager.
    std::function<QList<int>()> activeWindowIds;
    std::function<void(int windowId)> unregisterActiveWindow;
    std::function<QCoro::Task<void>(QString method, QVariant argument)> callMainWindow;
};

class DesktopTab : public QWidget
{
    Q_OBJECT

public:
    DesktopTab(engine::Engine &engine, std::shared_ptr<DesktopTabController> controller, DesktopTabWindow window,
               DesktopTabOptions options = {}, QWidget *parent = nullptr);
    ~DesktopTab() override;

    DesktopTabController &controller() { return *m_controller; }
    // Main, install and connection-manager windows (the runner's engine).
    bool isMainWindow() const;

    // Keys of tabs less than three quarters visible in the strip.
    engine::Observable<QStringList> invisibleTabKeys;

    // Test and wiring access to the parts.
    QWidget *bar() const { return m_bar; }
    QStackedWidget *pageView() const { return m_pageView; }
    TabStrip *strip() const { return m_strip; }
    QList<TabItem *> tabItems() const;
    ActionIcon *dropDownButton() const { return m_dropDown; }
    ActionIcon *minimizeButton() const { return m_minimize; }
    ActionIcon *maximizeButton() const { return m_maximize; }
    ActionIcon *closeButton() const { return m_close; }
    bool isBarShown() const;

    // A tap on the bar's free area (time in milliseconds).
    void tapBar(qint64 nowMs);
    // The Close button of the action panel.
    QCoro::Task<void> closeButtonPressed();
    // The window's close event.
    QCoro::Task<void> handleWindowClose();
    // Keys of the invisible tabs that still have a tab, in tab order.
    QStringList dropDownKeys() const;
    // The entries of the hidden-tabs menu ("n. label") for dropDownKeys.
    QStringList dropDownTexts() const;

    // The text a tab shows.
    QString labelText(const QString &key) const;

    // Starts the system's move of the window.
    void startDragging();
    // Maximizes or restores; true when now maximized.
    bool toggleMaximize();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TabStrip;
    friend class TabItem;

    void buildBar();
    void rebuild();
    void syncTabs();
    void syncPages();
    void updateActionPanel();
    void updateInvisibleKeys();
    // updateInvisibleKeys once the current turn's changes are laid out.
    void scheduleInvisibleKeys();
    // The text a tab shows.
    QString shownLabel(const TabInfo &tab) const;
    void onWindowEvent(engine::WindowEvent event);
    void saveFrame(bool flush);
    void setMaximizedState(bool value);
    void closeTab(int index);
    void tabTapped(int index);
    void showTabMenu(const QString &key, QPoint globalPos);
    void showDropDown(QPoint globalPos);
    ObservableText labelOf(const TabInfo &tab);

    engine::Engine &m_engine;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTabWindow m_window;
    DesktopTabOptions m_options;
    // Used while the window state is not wired.
    engine::Observable<bool> m_ownShowTabBar{true};
    engine::Observable<bool> m_ownIsMaximized{false};
    engine::Observable<bool> m_ownIsFocused{false};

    QWidget *m_bar = nullptr;
    QWidget *m_titleBlock = nullptr;
    TabStrip *m_strip = nullptr;
    QWidget *m_panel = nullptr;
    ActionIcon *m_dropDown = nullptr;
    ActionIcon *m_minimize = nullptr;
    ActionIcon *m_maximize = nullptr;
    ActionIcon *m_close = nullptr;
    QStackedWidget *m_pageView = nullptr;
    QList<QPointer<QWidget>> m_pages;
    struct Label
    {
        ObservableText text;
        int listener = -1;
    };
    QHash<QString, Label> m_labels;
    QHash<QString, TabItem *> m_items;
    // The items in the strip's row, in its order.
    QList<TabItem *> m_rowOrder;
    bool m_invisibleKeysPending = false;
    std::vector<std::pair<engine::Observable<bool> *, int>> m_listening;
    int m_stateListener = -1;
    QPoint m_pressPos;
    bool m_pressOnBar = false;
    qint64 m_lastTapMs = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// One tab of the strip.
class TabItem : public QWidget
{
    Q_OBJECT

public:
    TabItem(DesktopTab &frame, const QString &key, QWidget *parent);

    QString key() const { return m_key; }
    int index() const { return m_index; }
    bool isSelected() const;
    bool isHovered() const { return m_hover; }
    bool closeButtonVisible() const;
    // Runs the tab's close action as the close button does.
    void pressClose();
    void setTab(int index, const TabInfo &tab, const QString &text);
    // Whether the item shows this already, with the selection at selected.
    bool shows(int index, const TabInfo &tab, const QString &text, int selected) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    void changeEvent(QEvent *event) override;

private:
    QRect closeRect() const;
    void rebuildContent();
    // The label's text colour and the icon's tint for the theme and selection now.
    std::pair<QColor, QColor> contentColours() const;

    DesktopTab &m_frame;
    QString m_key;
    int m_index = -1; // none until the first setTab
    TabInfo m_tab;
    QString m_text;
    int m_shownSelection = -1; // the selected index when last set
    bool m_hover = false;
    bool m_closeHover = false;
    bool m_pressed = false;
    QWidget *m_custom = nullptr;
    // The colours m_custom was built with: the content is built anew when
    // the theme or the selection asks for others.
    std::pair<QColor, QColor> m_customColours;
};

// The horizontal strip of tabs.
class TabStrip : public QWidget
{
    Q_OBJECT

public:
    explicit TabStrip(DesktopTab &frame, QWidget *parent);

    QScrollArea *scrollArea() const { return m_scroll; }
    QHBoxLayout *row() const { return m_row; }
    // The fraction of the tab at index that the strip shows.
    double visibleFraction(QWidget *item) const;
    int maxScroll() const;
    // A wheel movement waits for the wheel to rest, then animates.
    bool isScrolling() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    DesktopTab &m_frame;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QHBoxLayout *m_row;
    QVariantAnimation *m_animation;
    double m_pendingDelta = 0;
    int m_debounceTimer = 0;
};

// The label of a peer's tab: its alias, else the peer id, with "@" and the
// host name when that is known and not already part of it.
QString getDesktopTabLabel(QuillonImpl &bind, const QString &peerId, const QString &alias);
// The label as an observable, for DesktopTabOptions::labelGetter.
ObservableText tablabelGetter(QuillonImpl &bind, const QString &peerId);

// Shows the element builder makes as a popup at a point of window, opening
// to its right, for at most 300 seconds. The returned function closes it;
// builder gets it too. Nothing shows when builder makes nothing.
std::function<void()> showRightMenu(QWidget *window, const std::function<QWidget *(std::function<void()> close)> &builder,
                                    QPoint windowPos);

// Asks before a session window closes several tabs, in dialogManager: a
// warning with the check box "Confirm before closing multiple tabs" (on at
// first). OK or Enter stores the box as the local option
// "enable-confirm-closing-tabs" (through bool2option) and answers true;
// Cancel or Escape answers false.
QCoro::Task<bool> closeConfirmDialog(OverlayDialogManager &dialogManager,
                                     std::function<QCoro::Task<void>(QString key, QString value)> setLocalOption,
                                     std::function<QString(QString key, bool on)> bool2option);

} // namespace quillon::shell
