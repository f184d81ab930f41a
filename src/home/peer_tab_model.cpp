/*
 * Holds the state behind the tabs of the peer lists: which are enabled by the build, which the
 * user shows, their order, the current one, and the peers picked in multi-selection. The
 * constructor reads stored choices through the option functions and keeps the defaults where a
 * value is missing or malformed. Changes to visibility and order are written back the same way
 * before changed() tells the views. Selecting works on a cached copy of the current tab's peers,
 * which arrives one event-loop turn after it is set, so ranges follow the order of that copy.
 */
#include "home/peer_tab_model.h"

#include "bridge/quillon_impl.h"
#include "home/home_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace quillon::home {

namespace {

// The user's choices are stored under these keys; renaming one would make the saved value
// unreachable.
const QString kVisibleKey = QStringLiteral("peer-tab-visible");
const QString kOrderKey = QStringLiteral("peer-tab-order");
const QString kIndexKey = QStringLiteral("peer-tab-index");

// The JSON list a text holds; an error text otherwise.
QJsonArray parseList(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        // Callers recognise failure by the error text, not by the empty result, since "[]" is a
        // valid list. On success error is left untouched, so it must be empty on entry.
        return {};
    }
    // Valid JSON can still be an object, which the parser accepts without an error.
    if (!doc.isArray()) {
        *error = QStringLiteral("not a list");
        return {};
    }
    return doc.array();
}

// An integer JSON value in int's range, or -1.
int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // Out of range, converting would be undefined; such a value is no tab anyway.
    if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
        return -1;
    // A fraction fails the comparison: 2.5 becomes 2, which differs, so the result is -1.
    return d == double(int(d)) ? int(d) : -1;
}

} // namespace

PeerTabOptions corePeerTabOptions(QuillonImpl &core)
{
    // Both functions keep a bare pointer, so the core must outlive every model that uses these
    // options.
    QuillonImpl *bind = &core;
    return {[bind](const QString &key) { return bind->getLocalUiOption(key); },
            [bind](const QString &key, const QString &value) { bind->setLocalUiOption(key, value); }};
}

PeerTabModel::PeerTabModel(PeerTabBuild build, PeerTabOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_tabEnabled[int(PeerTabIndex::lan)] = !build.disableDiscoveryPanel;
    // Address book and group need an account, so a build without accounts loses both tabs.
    m_tabEnabled[int(PeerTabIndex::ab)] = !build.disableAb && !build.disableAccount;
    m_tabEnabled[int(PeerTabIndex::group)] = !build.disableGroupPanel && !build.disableAccount;
    auto option = [this](const QString &key) { return m_options.get ? m_options.get(key) : QString(); };

    const QString visible = option(kVisibleKey);
    if (!visible.isEmpty()) {
        QString error;
        const QJsonArray list = parseList(visible, &error);
        if (!error.isEmpty()) {
            qCDebug(lcHome).noquote() << "failed to get peer tab visible list:" + error;
        } else if (list.size() == kTabCount) {
            // Entries count by tab number. One that is not a boolean leaves that tab at its
            // default instead of spoiling the whole list.
            for (int i = 0; i < kTabCount; ++i) {
                if (list.at(i).isBool())
                    m_tabVisible[i] = list.at(i).toBool();
            }
        }
    }

    const QString order = option(kOrderKey);
    if (!order.isEmpty()) {
        QString error;
        const QJsonArray list = parseList(order, &error);
        if (!error.isEmpty()) {
            qCDebug(lcHome).noquote() << "failed to get peer tab order list: " + error;
        } else if (list.size() == kTabCount) {
            std::array<int, kTabCount> stored{};
            for (int i = 0; i < kTabCount; ++i)
                stored[i] = wholeNumber(list.at(i));
            // The order is accepted only if each tab occurs exactly once: sorted, it must read 0,
            // 1, 2 and so on. A duplicate or a -1 from wholeNumber breaks that, and the default
            // order stays. Other code indexes the flags with these numbers unchecked.
            std::array<int, kTabCount> sorted = stored;
            std::sort(sorted.begin(), sorted.end());
            bool permutation = true;
            for (int i = 0; i < kTabCount; ++i)
                permutation = permutation && sorted[i] == i;
            if (permutation)
                m_tabOrder = stored;
        }
    }

    bool ok = false;
    const int index = option(kIndexKey).toInt(&ok);
    m_currentTab = ok && index >= 0 && index < kTabCount ? index : 0;
    // The stored tab may since have been hidden or disabled, so it is checked once flags and order
    // are final.
    trySetCurrentTabToFirstVisibleEnabled();
}

PeerTabModel::Flags PeerTabModel::isVisibleEnabled() const
{
    Flags out{};
    for (int i = 0; i < kTabCount; ++i)
        out[i] = m_tabVisible[i] && m_tabEnabled[i];
    return out;
}

// Returns tab numbers in display order, not positions. reorder takes positions in this list.
QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const
{
    const Flags shown = isVisibleEnabled();
    QList<int> out;
    for (int tab : m_tabOrder) {
        if (shown[tab])
            out.append(tab);
    }
    return out;
}

// Emits nothing; the caller announces the change. If no tab is shown, the current one stays as it
// is.
void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled()
{
    const QList<int> shown = visibleEnabledOrderedIndexs();
    if (!shown.contains(m_currentTab) && !shown.isEmpty())
        m_currentTab = shown.first();
}

void PeerTabModel::setCurrentTab(int index)
{
    if (index == m_currentTab)
        return;
    m_currentTab = index;
    Q_EMIT changed();
}

void PeerTabModel::setTabVisible(int index, bool visible)
{
    if (index < 0 || index >= kTabCount || m_tabVisible[index] == visible)
        return;
    // The flag has to change before the fallback below, which looks for the first tab still shown.
    m_tabVisible[index] = visible;
    if (index == m_currentTab && !visible)
        trySetCurrentTabToFirstVisibleEnabled();
    else if (visible && visibleEnabledOrderedIndexs().size() == 1)
        m_currentTab = index;
    if (m_options.set) {
        // Written by tab number, not in display order, which is how the constructor reads it back.
        QJsonArray list;
        for (bool v : m_tabVisible)
            list.append(v);
        m_options.set(kVisibleKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    }
    Q_EMIT changed();
}

// Both indexes are positions among the shown tabs, and newIndex counts the gap before the moved
// tab is taken out. With 0, 1 and 3 shown, moving position 0 to 2 gives 1, 0, 3.
void PeerTabModel::reorder(int oldIndex, int newIndex)
{
    const QList<int> shown = visibleEnabledOrderedIndexs();
    const int n = int(shown.size());
    if (oldIndex < 0 || oldIndex >= n)
        return;
    if (oldIndex < newIndex)
        --newIndex;
    if (newIndex < 0 || newIndex >= n)
        return;
    const int moved = shown[oldIndex];
    const int target = shown[newIndex];
    QList<int> order(m_tabOrder.begin(), m_tabOrder.end());
    const int from = int(order.indexOf(moved));
    // Looked up before the removal on purpose. Moving down, the target slides up one place and the
    // tab lands just after it; moving up, it lands just before. Hidden tabs keep their order among
    // themselves.
    const int to = int(order.indexOf(target));
    order.removeAt(from);
    order.insert(to, moved);
    std::copy(order.begin(), order.end(), m_tabOrder.begin());
    if (m_options.set) {
        QJsonArray list;
        for (int tab : m_tabOrder)
            list.append(tab);
        m_options.set(kOrderKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    }
    Q_EMIT changed();
}

QString PeerTabModel::tabTooltipKey(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("Recent sessions");
    case 1:
        return QStringLiteral("Favorites");
    case 2:
        return QStringLiteral("Discovered");
    case 3:
        return QStringLiteral("Address book");
    case 4:
        return QStringLiteral("Accessible devices");
    default:
        return QString::number(index);
    }
}

void PeerTabModel::setMultiSelectionMode(bool on)
{
    m_multiSelectionMode = on;
    // Leaving the mode forgets the picks and the starting point for ranges, so the next round
    // begins empty.
    if (!on) {
        m_selectedPeers.clear();
        m_lastId.clear();
    }
    Q_EMIT changed();
}

void PeerTabModel::select(const directory::PeerPtr &peer)
{
    if (!m_multiSelectionMode || !peer)
        return;
    QStringList ids;
    ids.reserve(m_currentTabCachedPeers.size());
    for (const auto &p : m_currentTabCachedPeers)
        ids.append(p->id);
    const int clicked = int(ids.indexOf(peer->id));
    // Without a last click, or if that peer has left the list, this is -1 and a Shift click acts
    // as a plain one.
    const int last = m_lastId.isEmpty() ? -1 : int(ids.indexOf(m_lastId));
    auto removeId = [this](const QString &id) {
        m_selectedPeers.removeIf([&id](const directory::PeerPtr &p) { return p->id == id; });
    };
    if (m_isShiftDown && clicked >= 0 && last >= 0) {
        // Read before the loop, which changes the selection. The clicked peer decides for the
        // whole range: with the last click at 1 and an unselected peer clicked at 4, 1 to 4 end up
        // selected; had 4 been selected, all four would be removed.
        const bool wasSelected = isPeerSelected(peer->id);
        for (int i = qMin(clicked, last); i <= qMax(clicked, last); ++i) {
            if (wasSelected)
                removeId(ids[i]);
            else if (!isPeerSelected(ids[i]))
                m_selectedPeers.append(m_currentTabCachedPeers[i]);
        }
    } else if (isPeerSelected(peer->id)) {
        removeId(peer->id);
    } else {
        m_selectedPeers.append(peer);
    }
    m_lastId = peer->id;
    Q_EMIT changed();
}

bool PeerTabModel::isPeerSelected(const QString &id) const
{
    // Compared by id, not by pointer, so a peer still counts as selected after its list has been
    // rebuilt with new objects.
    return std::any_of(m_selectedPeers.begin(), m_selectedPeers.end(), [&id](const directory::PeerPtr &p) { return p->id == id; });
}

void PeerTabModel::selectAll()
{
    m_selectedPeers = m_currentTabCachedPeers;
    Q_EMIT changed();
}

// Several calls before the event loop runs again lead to one update with the latest list. Until
// then, select and selectAll still work on the old one.
void PeerTabModel::setCurrentTabCachedPeers(QList<directory::PeerPtr> peers)
{
    m_pendingCachedPeers = std::move(peers);
    if (m_cachedPending)
        return;
    m_cachedPending = true;
    QTimer::singleShot(0, this, &PeerTabModel::applyCachedPeers);
}

void PeerTabModel::applyCachedPeers()
{
    // Cleared first, so that a handler of changed() can hand in another list and get a new timer.
    m_cachedPending = false;
    const bool wasEmpty = m_currentTabCachedPeers.isEmpty();
    m_currentTabCachedPeers = std::move(m_pendingCachedPeers);
    m_pendingCachedPeers.clear();
    // Only a switch between empty and filled is announced; other changes to the list are silent.
    if (wasEmpty != m_currentTabCachedPeers.isEmpty())
        Q_EMIT changed();
}

void PeerTabModel::setShiftDown(bool down)
{
    if (m_isShiftDown == down)
        return;
    m_isShiftDown = down;
    // Shift affects what is shown only during multi-selection, so outside it no repaint is asked
    // for.
    if (m_multiSelectionMode)
        Q_EMIT changed();
}

} // namespace quillon::home
