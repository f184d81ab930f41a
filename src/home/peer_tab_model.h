// The tabs of the peer directory: the current tab (the number of its
// directory::PeerTabIndex: recent 0, fav 1, lan 2, ab 3, group 4) and
// whether the left Shift key is held, which the main window reports.
#pragma once

#include "engine/object_registry.h"

namespace quillon::home {

class PeerTabModel
{
public:
    // Notifies listeners only on a change.
    void setShiftDown(bool down) { m_shiftDown.set(down); }
    engine::Observable<bool> &shiftDown() { return m_shiftDown; }

    int currentTab() const { return m_currentTab.value(); }
    void setCurrentTab(int tab) { m_currentTab.set(tab); }
    engine::Observable<int> &currentTabObservable() { return m_currentTab; }

private:
    engine::Observable<bool> m_shiftDown{false};
    engine::Observable<int> m_currentTab{0};
};

} // namespace quillon::home
