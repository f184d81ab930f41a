// The address-book tab's peer list: the current book's peers that pass the
// selected tags and the peer views' search text, worked out in one pass
// over the book whenever one of them changes.
#pragma once

#include "directory/peer.h"

#include <QAbstractListModel>
#include <QStringList>

namespace quillon::directory {

// With no tag selected every peer passes. "Untagged" lets the peers without
// tags through (and, selected alone, only them); of the other selected tags
// a peer carries all (intersect) or at least one.
bool abTagFilterAccepts(const Peer &peer, const QStringList &selectedTags, bool intersect);

class AbPeerFilterModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit AbPeerFilterModel(QObject *parent = nullptr);

    // Each setter filters again; update() sets them all with one pass.
    void setPeers(QList<PeerPtr> peers);
    void setSelectedTags(QStringList tags);
    void setIntersect(bool intersect);
    void setSearchText(const QString &text);
    void update(QList<PeerPtr> peers, QStringList tags, bool intersect, const QString &searchText);

    const QList<PeerPtr> &shownPeers() const { return m_shown; }
    QStringList shownIds() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void refilter();

    QList<PeerPtr> m_peers;
    QStringList m_tags;
    bool m_intersect = false;
    QString m_search; // lower-cased
    QList<PeerPtr> m_shown;
};

} // namespace quillon::directory
