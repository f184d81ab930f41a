/*
 * Turns JSON from the server, the core and the caches into peer records and back, and decides
 * which peers a search finds. A device-group entry is first read as a PeerPayload, whose toPeer()
 * builds a JSON object and hands it to Peer::fromJson, so its names pass the same type checks as
 * other records. Text lists go through jsonArrayOf first. Type errors are thrown as JsonTypeError;
 * peersOfRecentSessions catches them and gives an empty list. Searching works on lower-cased
 * copies of the fields, which a caller can prepare once and reuse.
 */
#include "directory/peer.h"

#include "directory/directory_api.h"
#include "directory/directory_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

namespace quillon::directory {

namespace {

// A missing or null list is an untagged peer, but a single tag of another type fails the whole
// record: for ["a", 3] nothing is returned, not even "a".
QStringList tagList(const QJsonObject &json)
{
    const QJsonValue value = json.value(QLatin1String("tags"));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw JsonTypeError("\"tags\" is not a list");
    QStringList tags;
    for (const QJsonValue &tag : value.toArray()) {
        if (!tag.isString())
            throw JsonTypeError("a tag of \"tags\" is not a text");
        tags.append(tag.toString());
    }
    return tags;
}

// Keeps three states apart: true, false and not stated. Absent and null both become nullopt, which
// toJson() writes as null again, so the state survives a round trip.
std::optional<bool> optionalBool(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        throw JsonTypeError(std::string("\"") + key + "\" is not a boolean");
    return value.toBool();
}

} // namespace

Peer Peer::fromJson(const QJsonObject &json)
{
    Peer peer;
    peer.id = textOrEmpty(json, "id");
    peer.hash = textOrEmpty(json, "hash");
    peer.password = textOrEmpty(json, "password");
    peer.username = textOrEmpty(json, "username");
    peer.hostname = textOrEmpty(json, "hostname");
    peer.platform = textOrEmpty(json, "platform");
    peer.alias = textOrEmpty(json, "alias");
    peer.tags = tagList(json);
    // Compared as a text because toJson() writes the texts "true" and "false". A JSON boolean true
    // is a different value and reads as false here.
    peer.forceAlwaysRelay = json.value(QLatin1String("forceAlwaysRelay")) == QJsonValue(QStringLiteral("true"));
    peer.rdpPort = textOrEmpty(json, "rdpPort");
    peer.rdpUsername = textOrEmpty(json, "rdpUsername");
    peer.loginName = textOrEmpty(json, "loginName");
    peer.deviceGroupName = textOrEmpty(json, "device_group_name");
    peer.note = json.value(QLatin1String("note")).toString();
    peer.sameServer = optionalBool(json, "same_server");
    return peer;
}

QJsonObject Peer::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("hash"), hash},
        {QStringLiteral("password"), password},
        {QStringLiteral("username"), username},
        {QStringLiteral("hostname"), hostname},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("alias"), alias},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("forceAlwaysRelay"), forceAlwaysRelay ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("rdpPort"), rdpPort},
        {QStringLiteral("rdpUsername"), rdpUsername},
        {QStringLiteral("loginName"), loginName},
        {QStringLiteral("device_group_name"), deviceGroupName},
        {QStringLiteral("note"), note},
        {QStringLiteral("same_server"), sameServer ? QJsonValue(*sameServer) : QJsonValue(QJsonValue::Null)},
    };
}

// The password, relay, RDP, login name, group and note fields are left out, so a peer read back
// from this form has them empty or at their defaults.
QJsonObject Peer::toCustomJson(bool includingHash) const
{
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("username"), username},
        {QStringLiteral("hostname"), hostname},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("alias"), alias},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
    };
    if (includingHash)
        json.insert(QStringLiteral("hash"), hash);
    return json;
}

QJsonObject Peer::toGroupCacheJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("username"), username},
        {QStringLiteral("hostname"), hostname},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("loginName"), loginName},
        {QStringLiteral("device_group_name"), deviceGroupName},
    };
}

PeerPtr copyPeer(const Peer &other)
{
    // QStringList copies on write: the new record's tags change alone.
    return std::make_shared<Peer>(other);
}

// Callers should move the list in. Qt containers share their data, so while the caller keeps a
// copy, clearing this one drops only a reference and the records are freed later on the caller's
// thread.
void releaseOffThread(QList<PeerPtr> peers, QHash<QString, PeerPtr> index)
{
    // Below this the hand-over costs about what the frees do.
    constexpr qsizetype kShortList = 512;
    // List and index are counted together: 300 peers with an index of 300 make 600 and go to a
    // worker, while 300 peers alone are freed right here as the parameters go out of scope.
    if (peers.size() + index.size() < kShortList)
        return;
    // The lambda is mutable because clearing changes its captures. Reference counts of shared_ptr
    // are atomic, so records still held by a model can be let go of from the worker.
    QThreadPool::globalInstance()->start([peers = std::move(peers), index = std::move(index)]() mutable {
        peers.clear();
        index.clear();
    });
}

QJsonArray jsonArrayOf(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A parse error leaves the document empty, so this one test catches both cases: a broken text
    // reports the parser's message, while "{}" parses well and reports "not a list".
    if (!document.isArray())
        throw JsonTypeError(error.error != QJsonParseError::NoError ? error.errorString().toStdString() : "not a list");
    return document.array();
}

QList<PeerPtr> peersOfRecentSessions(const QString &text)
{
    if (text.isEmpty())
        return {};
    try {
        QList<PeerPtr> peers;
        for (const QJsonValue &item : jsonArrayOf(text)) {
            // Only elements that are not objects are passed over. An object with a member of a
            // wrong type throws out of the loop, and the peers gathered so far are dropped with
            // it.
            if (item.isObject())
                peers.append(std::make_shared<Peer>(Peer::fromJson(item.toObject())));
        }
        return peers;
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("getRecentPeers: ") + QString::fromUtf8(error.what());
        return {};
    }
}

PeerPayload PeerPayload::fromJson(const QJsonObject &json)
{
    PeerPayload payload;
    payload.id = textOrEmpty(json, "id");
    // Details that are missing or not an object become an empty object here, which toPeer() turns
    // into empty names and an empty platform.
    payload.info = json.value(QLatin1String("info")).toObject();
    const QJsonValue status = json.value(QLatin1String("status"));
    if (!status.isUndefined() && !status.isNull() && !status.isDouble())
        throw JsonTypeError("\"status\" is not a number");
    optionalText(json, "user");
    payload.userName = textOrEmpty(json, "user_name");
    payload.deviceGroupName = textOrEmpty(json, "device_group_name");
    payload.note = textOrEmpty(json, "note");
    return payload;
}

// A detail the device did not send is an undefined value, which fromJson treats as absent and so
// reads as empty.
Peer PeerPayload::toPeer() const
{
    return Peer::fromJson({
        {QStringLiteral("id"), id},
        {QStringLiteral("loginName"), userName},
        {QStringLiteral("username"), info.value(QLatin1String("username"))},
        {QStringLiteral("platform"), platformOfOs(info.value(QLatin1String("os")))},
        {QStringLiteral("hostname"), info.value(QLatin1String("device_name"))},
        {QStringLiteral("device_group_name"), deviceGroupName},
        {QStringLiteral("note"), note},
    });
}

QString platformOfOs(const QJsonValue &os)
{
    if (os.isUndefined() || os.isNull())
        return {};
    // Going through QVariant also accepts values that are not texts, so an odd "os" gives an empty
    // platform and no error.
    const QString text = os.toVariant().toString();
    // Only the part before the first " / " is compared: "Windows / 11 Pro" gives "windows" and so
    // "Windows". A text without the separator is compared whole.
    const QString first = text.section(QStringLiteral(" / "), 0, 0).toLower();
    if (first == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (first == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (first == QLatin1String("macos"))
        return QStringLiteral("Mac OS");
    if (first == QLatin1String("android"))
        return QStringLiteral("Android");
    // Comes last, as it searches the whole text: "Debian GNU/Linux 12" has no " / " and is found
    // only here, while "Android / Linux 5" has already been answered as Android.
    if (text.toLower().contains(QLatin1String("linux")))
        return QStringLiteral("Linux");
    return {};
}

bool matchPeer(const QString &searchText, const Peer &peer, PeerTabIndex tab)
{
    // Tested before the fields are made, so an empty search does not lower-case five texts for
    // each peer.
    if (searchText.isEmpty())
        return true;
    return matchPeer(searchText, PeerSearchFields::of(peer), tab);
}

PeerSearchFields PeerSearchFields::of(const Peer &peer)
{
    // The values are matched to the members by position. All are QString, so a changed order would
    // still compile and put the texts in the wrong fields.
    return {peer.id.toLower(), peer.hostname.toLower(), peer.username.toLower(), peer.alias.toLower(), peer.note.toLower()};
}

bool matchPeer(const QString &searchText, const PeerSearchFields &fields, PeerTabIndex tab)
{
    if (searchText.isEmpty())
        return true;
    for (const QString *field : {&fields.id, &fields.hostname, &fields.username, &fields.alias}) {
        if (field->contains(searchText))
            return true;
    }
    // With the note "rack 4", the search "rack" finds the peer in the book and group tabs, but not
    // under recent, favourites or discovered peers unless another field holds it.
    return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && fields.note.contains(searchText);
}

} // namespace quillon::directory
