// The tabs of one window: the model that the tab frame draws and the one
// object through which pages add, select, close and look up tabs.
#pragma once

#include "engine/object_registry.h"

#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// The kind of a window's tab frame.
enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal };

// One tab; immutable once built.
struct TabInfo
{
    // Unique within the window.
    QString key;
    QString label;
    // The tab shows an icon only when both are set.
    QIcon activeIcon;
    QIcon inactiveIcon;
    bool canClose = true;
    // Runs when the user closes the tab; without it the close button just
    // removes the tab.
    std::function<void()> onCloseRequest;
    // Runs after a click has selected the tab.
    std::function<void()> onClick;
    // The page shown while the tab is selected; the frame owns it.
    QPointer<QWidget> page;

    bool hasIcons() const { return !activeIcon.isNull() && !inactiveIcon.isNull(); }
};

// The scroll controller of the tab strip, attached by the frame.
class TabScrollController
{
public:
    int itemCount = 0;
    // Counts the user's own scrolls of the strip (wheel); a selection's
    // follow-up scroll that a user scroll overtook is dropped.
    int userScrolls = 0;
    // Set by the strip while it is shown: scrolls item i fully into view.
    std::function<void(int index)> scrollToItem;
    bool isAttached() const { return static_cast<bool>(scrollToItem); }
};

// The controller of the page view, attached by the frame.
class TabPageController
{
public:
    int page = 0;
    std::function<void(int index)> jumpToPage;
    bool hasClients() const { return static_cast<bool>(jumpToPage); }
};

struct DesktopTabState
{
    QList<TabInfo> tabs;
    int selected = 0;
    std::shared_ptr<TabScrollController> scrollController = std::make_shared<TabScrollController>();
    std::shared_ptr<TabPageController> pageController = std::make_shared<TabPageController>();

    // The tab in front; none while selected is not a tab (an empty list,
    // or after clear).
    std::optional<TabInfo> selectedTabInfo() const;
};

class DesktopTabController
{
public:
    // Whether the build is incoming-only or outgoing-only (the core's build
    // queries); such builds tell onSelected of every selection.
    using OneWayBuild = std::function<bool()>;

    explicit DesktopTabController(DesktopTabType tabType, OneWayBuild oneWayBuild = {});

    DesktopTabType tabType() const { return m_tabType; }
    // Observers rebuild on every update.
    engine::Observable<DesktopTabState> state;

    std::function<void(const QString &key)> onSelected;
    std::function<void(int index, const QString &key)> onRemoved;
    // Set by the terminal window: closing a connection closes the window.
    std::function<void()> onCloseWindow;

    // Appends the tab unless its key is present; selects it (without telling
    // onSelected) when select.
    void add(TabInfo tab, bool select = true);
    // False for a negative index; an index past the end selects the last tab.
    bool jumpTo(int index, bool callOnSelected = true);
    bool jumpToByKey(const QString &key);
    // Selects the first tab with key for which showsDisplay(page) holds (the
    // page's session shows that display); the session pages supply it.
    bool jumpToByKeyAndDisplay(const QString &key, const std::function<bool(QWidget *page)> &showsDisplay);
    // Removes the tab with key, or the selected tab without a key.
    void closeBy(const std::optional<QString> &key = std::nullopt);
    // Removes a tab. The selection stays on the tab that was selected; when
    // that tab goes its left neighbour is selected (the new first tab when
    // it was the first).
    void remove(int index);
    // Drops every tab; calls no hook.
    void clear();
    int length() const { return static_cast<int>(state.value().tabs.size()); }
    QWidget *widget(const QString &key) const;
    int indexOf(const QString &key) const;

    // Delay before the page view and the strip follow a selection.
    static constexpr int kFollowDelayMs = 100;
    // Selections whose follow-up has not run yet.
    int pendingFollows() const { return *m_pendingFollows; }

private:
    DesktopTabType m_tabType;
    OneWayBuild m_oneWayBuild;
    // The delayed steps of jumpTo run only while the controller lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<int> m_pendingFollows = std::make_shared<int>(0);
};

// Files controller in engine's registry as its window's (in place of any
// filed before it), and answers it; unfileTabController takes it out where
// it is still the one filed.
std::shared_ptr<DesktopTabController> fileTabController(engine::Engine &engine, std::shared_ptr<DesktopTabController> controller);
void unfileTabController(engine::Engine &engine, const std::shared_ptr<DesktopTabController> &controller);

// The window id a tab window's arguments name ("windowId"), else its engine's.
int64_t windowIdArgument(const QJsonObject &arguments, engine::Engine &engine);

} // namespace quillon::shell
