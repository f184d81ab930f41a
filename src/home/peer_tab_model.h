// The state of the peer directory's five tabs for one window: which tabs the
// build offers and the user shows, their order, the current tab, and the
// multi-selection (selected peers, the peers the current tab lists, the
// left Shift key). Visibility, order and the current tab persist in the
// core's UI options.
#pragma once

#include "directory/peer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

namespace quillon {
class QuillonImpl;
}

namespace quillon::home {

using directory::PeerTabIndex;

// The card style of the peer lists; the number is what "peer-card-ui-type" stores.
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

// The switches of the build that decide which tabs exist.
struct PeerTabBuild
{
    bool disableDiscoveryPanel = false; // local option "disable-discovery-panel" is "Y"
    bool disableAb = false;
    bool disableAccount = false;
    bool disableGroupPanel = false;
};

// Where the model reads and writes its options (the core's UI options in
// the program).
struct PeerTabOptions
{
    std::function<QString(const QString &key)> get;
    std::function<void(const QString &key, const QString &value)> set;
};

// The core's UI options.
PeerTabOptions corePeerTabOptions(QuillonImpl &core);

class PeerTabModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTabCount = 5;
    using Flags = std::array<bool, kTabCount>;

    PeerTabModel(PeerTabBuild build, PeerTabOptions options, QObject *parent = nullptr);

    int currentTab() const { return m_currentTab; }
    const Flags &tabEnabled() const { return m_tabEnabled; }
    const Flags &tabVisible() const { return m_tabVisible; }
    const std::array<int, kTabCount> &tabOrder() const { return m_tabOrder; }
    Flags isVisibleEnabled() const;
    QList<int> visibleEnabledOrderedIndexs() const;

    const QList<directory::PeerPtr> &selectedPeers() const { return m_selectedPeers; }
    bool multiSelectionMode() const { return m_multiSelectionMode; }
    const QList<directory::PeerPtr> &currentTabCachedPeers() const { return m_currentTabCachedPeers; }
    bool isShiftDown() const { return m_isShiftDown; }
    const QString &lastId() const { return m_lastId; }

    void setCurrentTab(int index);
    void setTabVisible(int index, bool visible);
    // Positions in visibleEnabledOrderedIndexs; newIndex is counted before
    // the moved tab is taken out.
    void reorder(int oldIndex, int newIndex);
    // The translated tab name; another number in decimal.
    static QString tabTooltipKey(int index);
    void setMultiSelectionMode(bool on);
    void select(const directory::PeerPtr &peer);
    bool isPeerSelected(const QString &id) const;
    void selectAll();
    // Applied on a zero timer: lists report while they build; the last report wins.
    void setCurrentTabCachedPeers(QList<directory::PeerPtr> peers);
    void setShiftDown(bool down);

Q_SIGNALS:
    void changed();

private:
    void trySetCurrentTabToFirstVisibleEnabled();
    void applyCachedPeers();

    PeerTabOptions m_options;
    int m_currentTab = 0;
    Flags m_tabEnabled{true, true, true, true, true};
    Flags m_tabVisible{true, true, true, true, true};
    std::array<int, kTabCount> m_tabOrder{0, 1, 2, 3, 4};
    QList<directory::PeerPtr> m_selectedPeers;
    bool m_multiSelectionMode = false;
    QList<directory::PeerPtr> m_currentTabCachedPeers;
    QList<directory::PeerPtr> m_pendingCachedPeers;
    bool m_cachedPending = false;
    bool m_isShiftDown = false;
    QString m_lastId;
};

} // namespace quillon::home
