// The peer's description as a session's "peer_info" gives it, and the peer
// state one window hands to another when a tab moves (CachedPeerData).
#pragma once

#include "engine/object_registry.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::session {

struct Display
{
    double x = 0;
    double y = 0;
    int width = 1080;
    int height = 720;
    bool cursorEmbedded = false;
    int originalWidth = -1;
    int originalHeight = -1;
    double scale = 1.0;

    // One entry of a "displays" list; none for geometry no display can have
    // (a corner beyond the core's offsets, a side of 0 or beyond its largest).
    static std::optional<Display> fromEvent(const QJsonObject &object);
    // The native size and the scale do not take part.
    bool operator==(const Display &other) const;
    bool isOriginalResolution() const;
};

struct Resolution
{
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &other) const = default;
    QString toString() const;
};

struct Features
{
    bool privacyMode = false;
};

struct PeerInfo
{
    QString version;
    QString username;
    QString hostname;
    QString platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    // -1: all displays at once.
    int currentDisplay = 0;
    int primaryDisplay = -1;
    QList<Display> displays;
    Features features;
    // Largest first.
    QList<Resolution> resolutions;
    QJsonObject platformAdditions;
    std::shared_ptr<engine::Observable<int>> displaysCount = std::make_shared<engine::Observable<int>>(0);
    // A "peer_info" has been handled: the session is connected.
    std::shared_ptr<engine::Observable<bool>> isSet = std::make_shared<engine::Observable<bool>>(false);

    // -1 with at least one display, or an index of a display.
    bool isValidDisplay(int display) const;
    void setDisplays(QList<Display> list);

    QList<Display> getCurDisplays() const;
    std::optional<Display> tryGetDisplay() const;
    std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
    double scaleOfDisplay(int display) const;
    bool cursorEmbedded() const;

    bool isWayland() const;
    bool isInstalled() const;
    bool isAmyuniIdd() const;
    bool isQuillonIdd() const;
    int amyuniVirtualDisplayCount() const;
    QList<int> QuillonVirtualDisplays() const;
};

// The peer's grants: a key that is absent counts as granted.
using Permissions = QMap<QString, bool>;

struct CachedPeerData
{
    QJsonObject updatePrivacyMode;
    QJsonObject peerInfo;
    QJsonObject lastCursorId;
    // Shared with the connection model, so the cached copy always shows the current grants.
    std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
    bool secure = false;
    bool direct = false;
    QString streamType;

    // The seven keys in a fixed order.
    QString toString() const;
    // None (logged) when the text is not such an object.
    static std::optional<CachedPeerData> fromString(const QString &text);
};

} // namespace quillon::session
