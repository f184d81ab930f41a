/*
 * Narrows a list of peers to those that pass both the selected tags and the search text, and
 * serves the result as rows of a Qt list model. The setters store their input and end in
 * refilter(), which rebuilds the shown list from the full one, so a peer hidden by one filter
 * comes back once that filter is lifted.
 */
#include "directory/ab_peer_filter.h"

#include "ui/remote_id.h"

namespace quillon::directory {

namespace {

const QString kUntaggedFilterName = QStringLiteral("Untagged");

} // namespace

bool abTagFilterAccepts(const Peer &peer, const QStringList &selectedTags, bool intersect)
{
    if (selectedTags.isEmpty())
        return true;
    const bool untagged = selectedTags.contains(kUntaggedFilterName);
    if (untagged && peer.tags.isEmpty())
        return true;
    // Stays false when "Untagged" is the only selection: a tagged peer then reaches the last
    // return and fails in both modes. With "Untagged" and "a" selected, a peer tagged "b" fails in
    // the loop under intersect and at the end under union.
    bool anyOther = false;
    for (const QString &tag : selectedTags) {
        if (tag == kUntaggedFilterName)
            continue;
        anyOther = true;
        const bool carries = peer.tags.contains(tag);
        if (intersect && !carries)
            return false;
        if (!intersect && carries)
            return true;
    }
    // Intersect: every other tag was carried. Union: none was.
    return anyOther && intersect;
}

AbPeerFilterModel::AbPeerFilterModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void AbPeerFilterModel::setPeers(QList<PeerPtr> peers)
{
    m_peers = std::move(peers);
    refilter();
}

void AbPeerFilterModel::setSelectedTags(QStringList tags)
{
    m_tags = std::move(tags);
    refilter();
}

void AbPeerFilterModel::setIntersect(bool intersect)
{
    m_intersect = intersect;
    refilter();
}

void AbPeerFilterModel::setSearchText(const QString &text)
{
    m_search = text.toLower();
    refilter();
}

void AbPeerFilterModel::update(QList<PeerPtr> peers, QStringList tags, bool intersect, const QString &searchText)
{
    m_peers = std::move(peers);
    m_tags = std::move(tags);
    m_intersect = intersect;
    m_search = searchText.toLower();
    refilter();
}

void AbPeerFilterModel::refilter()
{
    // Built aside, so that the rows change only between beginResetModel() and endResetModel().
    // Null entries are dropped here, which is why shownIds() and data() can dereference without a
    // check.
    QList<PeerPtr> shown;
    shown.reserve(m_peers.size());
    for (const PeerPtr &peer : std::as_const(m_peers)) {
        if (peer && abTagFilterAccepts(*peer, m_tags, m_intersect) && matchPeer(m_search, *peer, PeerTabIndex::ab))
            shown.append(peer);
    }
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
}

QStringList AbPeerFilterModel::shownIds() const
{
    QStringList ids;
    ids.reserve(m_shown.size());
    for (const PeerPtr &peer : m_shown)
        ids.append(peer->id);
    return ids;
}

int AbPeerFilterModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant AbPeerFilterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const Peer &peer = *m_shown[index.row()];
    switch (role) {
    case Qt::DisplayRole: {
        // Names from the server are shown as plain text by the list view.
        QString text = peer.alias.isEmpty() ? shell::formatID(peer.id) : peer.alias + QStringLiteral("  ") + shell::formatID(peer.id);
        if (!peer.hostname.isEmpty())
            text += QStringLiteral("  ") + peer.hostname;
        return text;
    }
    case IdRole:
        return peer.id;
    default:
        return {};
    }
}

} // namespace quillon::directory
