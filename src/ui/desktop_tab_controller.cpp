/*
 * Adds, selects and removes tabs by updating one observable state that holds the list, the
 * selected index and two shared controllers. add, jumpToByKey, jumpToByKeyAndDisplay and remove
 * hand their selection to jumpTo, which moves the index at once and lets the page view and the
 * strip follow from a timer. remove shortens the list before it selects again, then reports to
 * onRemoved. The free functions at the end file a controller in the engine's registry and read a
 * window id.
 */
#include "desktop_tab_controller.h"

#include "engine/engine.h"
#include "ui/ui_log.h"

#include <QTimer>

#include <exception>

namespace quillon::shell {

std::optional<TabInfo> DesktopTabState::selectedTabInfo() const
{
    if (selected < 0 || selected >= tabs.size())
        return std::nullopt;
    return tabs[selected];
}

DesktopTabController::DesktopTabController(DesktopTabType tabType, OneWayBuild oneWayBuild)
    : m_tabType(tabType)
    , m_oneWayBuild(std::move(oneWayBuild))
{
}

int DesktopTabController::indexOf(const QString &key) const
{
    const auto &tabs = state.value().tabs;
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].key == key)
            return i;
    }
    return -1;
}

void DesktopTabController::add(TabInfo tab, bool select)
{
    int index = indexOf(tab.key);
    if (index < 0) {
        state.update([&](DesktopTabState &s) {
            s.tabs.append(std::move(tab));
            s.scrollController->itemCount = static_cast<int>(s.tabs.size());
        });
        // A new tab sits at the end; for a key already present the existing tab stays and the
        // passed one is dropped.
        index = length() - 1;
    }
    if (!select)
        return;
    try {
        jumpTo(index, false);
    } catch (const std::exception &e) {
        qCDebug(lcUi) << "Failed to jumpTo: " << e.what();
    }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected)
{
    if (index < 0)
        return false;
    const int count = length();
    // Past the end selects the last tab (0 with none).
    index = std::max(0, std::min(index, count - 1));
    state.update([&](DesktopTabState &s) {
        s.selected = index;
        // Each selection follows on its own, in call order.
        const auto scroll = s.scrollController;
        const auto pages = s.pageController;
        ++*m_pendingFollows;
        // The timer is not tied to an object, so the callback can run after the controller is
        // gone. It therefore holds the two controllers and the counter itself, counts down first
        // and uses this after the alive check.
        QTimer::singleShot(kFollowDelayMs, [this, index, scroll, pages, userScrolls = scroll->userScrolls,
                                            pending = m_pendingFollows, alive = std::weak_ptr<int>(m_alive)] {
            --*pending;
            if (alive.expired())
                return;
            pages->page = index;
            if (pages->hasClients())
                pages->jumpToPage(index);
            scroll->itemCount = length();
            // The user scrolled the strip since: where they scrolled to wins.
            if (scroll->isAttached() && index < scroll->itemCount && scroll->userScrolls == userScrolls)
                scroll->scrollToItem(index);
        });
    });
    const bool oneWay = m_oneWayBuild && m_oneWayBuild();
    // With an empty list index and count are both 0, so no hook runs and no key is read.
    if ((oneWay || callOnSelected) && index < count && onSelected)
        onSelected(state.value().tabs[index].key);
    return true;
}

bool DesktopTabController::jumpToByKey(const QString &key)
{
    // An unknown key gives -1, which jumpTo refuses with false.
    return jumpTo(indexOf(key), true);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, const std::function<bool(QWidget *page)> &showsDisplay)
{
    // A copy, so the loop's list stays the same whatever showsDisplay does to the state.
    const auto tabs = state.value().tabs;
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].key == key && showsDisplay && showsDisplay(tabs[i].page))
            return jumpTo(i, true);
    }
    return false;
}

void DesktopTabController::closeBy(const std::optional<QString> &key)
{
    if (!key) {
        const int selected = state.value().selected;
        if (selected >= 0 && selected < length())
            remove(selected);
        return;
    }
    const int index = indexOf(*key);
    if (index >= 0)
        remove(index);
}

void DesktopTabController::remove(int index)
{
    const int count = length();
    if (index < 0 || index >= count)
        return;
    // Copied now, because onRemoved gets the key after the tab has left the list.
    const QString key = state.value().tabs[index].key;
    const int selected = std::min(state.value().selected, count - 1);
    // The selected tab keeps its place in front; a removed selected tab
    // hands over to its left neighbour.
    const int toSelect = std::max(0, index <= selected ? selected - 1 : selected);
    state.update([&](DesktopTabState &s) {
        s.tabs.removeAt(index);
        s.scrollController->itemCount = static_cast<int>(s.tabs.size());
    });
    // With tabs A, B, C and C selected, removing A gives toSelect 1, where C now stands; removing
    // C gives 1 as well, which is B.
    jumpTo(toSelect, true);
    if (onRemoved)
        onRemoved(index, key);
}

void DesktopTabController::clear()
{
    // selected keeps its old number; selectedTabInfo still answers nothing, since that number lies
    // past the empty list.
    state.update([](DesktopTabState &s) { s.tabs.clear(); });
}

QWidget *DesktopTabController::widget(const QString &key) const
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : state.value().tabs[index].page.data();
}

std::shared_ptr<DesktopTabController> fileTabController(engine::Engine &engine, std::shared_ptr<DesktopTabController> controller)
{
    return engine.registry().put(std::move(controller), QString(), true);
}

void unfileTabController(engine::Engine &engine, const std::shared_ptr<DesktopTabController> &controller)
{
    if (engine.registry().find<DesktopTabController>() == controller)
        engine.registry().remove<DesktopTabController>();
}

int64_t windowIdArgument(const QJsonObject &arguments, engine::Engine &engine)
{
    const QJsonValue windowId = arguments.value(QLatin1String("windowId"));
    return windowId.isDouble() ? windowId.toInteger() : engine.windowId();
}

} // namespace quillon::shell
