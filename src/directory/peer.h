// The one in-memory form of a remote peer that every peer list shares:
// recent sessions, favourites, discovered peers, address books and groups.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillon::directory {

// A peer record. Lists, books and groups share the very same records
// (PeerPtr), so an online flag set by a list shows in the book and a name
// changed by a sync shows in the list. Records have no value equality:
// peers are matched by id.
struct Peer
{
    QString id;
    QString hash;     // password hash kept in the personal address book
    QString password; // shared password of a peer in a shared address book
    QString username;
    QString hostname;
    QString platform;
    QString alias;
    QStringList tags;
    bool forceAlwaysRelay = false;
    QString rdpPort;
    QString rdpUsername;
    bool online = false; // never read from or written to JSON
    QString loginName;
    QString deviceGroupName;
    QString note;
    std::optional<bool> sameServer;

    // Absent and null members give their empty value; a present member of
    // another type fails with JsonTypeError. "forceAlwaysRelay" is true only
    // for the text "true"; a "note" that is not a text reads as empty.
    static Peer fromJson(const QJsonObject &json);
    // Every field but online; "forceAlwaysRelay" as "true" or "false",
    // "same_server" null when absent.
    QJsonObject toJson() const;
    // The address-book cache form; "hash" only when asked.
    QJsonObject toCustomJson(bool includingHash) const;
    // The group cache form, which fromJson reads back.
    QJsonObject toGroupCacheJson() const;

    // The alias when set, else the id: what views show and search.
    QString getId() const { return alias.isEmpty() ? id : alias; }
};

using PeerPtr = std::shared_ptr<Peer>;

// A new record with every field of other, online included.
PeerPtr copyPeer(const Peer &other);

// Lets go of a list (and an index of it) that is being replaced. A long one
// is let go of on a worker: freeing thousands of records would hold the
// window's thread for milliseconds. Records still held elsewhere stay.
void releaseOffThread(QList<PeerPtr> peers, QHash<QString, PeerPtr> index = {});

// The core's recent sessions for the address book (mainLoadRecentPeersForAb):
// the empty text is none; elements that are not objects are skipped; a
// list that cannot be read, or a record of wrong types, gives none
// (logged as "getRecentPeers: ").
QList<PeerPtr> peersOfRecentSessions(const QString &text);

// The JSON array a text holds; throws JsonTypeError naming the parse error,
// or "not a list" for another JSON value.
QJsonArray jsonArrayOf(const QString &text);

// One peer of the server's device-group listing.
struct PeerPayload
{
    QString id;
    QJsonObject info; // the device's details
    QString userName;
    QString deviceGroupName;
    QString note;

    // "status" (integer or null) and "user" (text) are checked and not kept;
    // a member of another type fails with JsonTypeError.
    static PeerPayload fromJson(const QJsonObject &json);
    // Throws JsonTypeError when the details hold a name of another type.
    Peer toPeer() const;
};

// The platform name of a listing's "os" text: "Windows", "Linux",
// "Mac OS", "Android" or the empty text.
QString platformOfOs(const QJsonValue &os);

// The tabs of the peer directory, in their default order; the number of a
// value is the tab's number in options. The home window's views own the
// tabs; the peer search needs to tell the book and group tabs apart.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

// True for an empty search text, or when the lower-cased id, host name,
// user name or alias holds it; in the book and group tabs also the note.
// The search text comes lower-cased.
bool matchPeer(const QString &searchText, const Peer &peer, PeerTabIndex tab);

// The lower-cased fields the search reads, made once per load so that a
// search typed key by key does not lower-case every peer again.
struct PeerSearchFields
{
    QString id;
    QString hostname;
    QString username;
    QString alias;
    QString note;

    static PeerSearchFields of(const Peer &peer);
};
bool matchPeer(const QString &searchText, const PeerSearchFields &fields, PeerTabIndex tab);

} // namespace quillon::directory
