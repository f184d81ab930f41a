// A session's remote cursor: where it is in the peer's display coordinates,
// the origin of the shown displays, who moved it last, and the images the
// peer sent for it (drawn over the picture, or registered as the local
// mouse cursor over the view).
#pragma once

#include "session/change_notifier.h"
#include "session/model_slots.h"
#include "session/session_clock.h"

#include "bridge/event_to_ui.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class FFI;

// One cursor's pixels: the unscaled raster, kept to rescale, and the bytes
// at the scale last asked for (blue, green, red, alpha).
class CursorData
{
public:
    QString peerId;
    QString id;
    int width = 0;
    int height = 0;
    double hotxOrigin = 0;
    double hotyOrigin = 0;
    std::optional<QImage> raster;
    double scale = 1;
    int scaledWidth = 0;
    int scaledHeight = 0;
    std::optional<QByteArray> data;
    double hotx = 0;
    double hoty = 0;
    bool _scaleRejectionLogged = false;

    // The native key of the data at a scale, after rescaling it:
    // peer_id_round(w*s*1e7)_round(h*s*1e7)_ceil(w*s)_ceil(h*s).
    QString updateGetKey(double scale);
    double _checkUpdateScale(double scale);
    double _limitScale(double scale);
    void releasePixels();

    static constexpr int kMaxRasterSide = 512;
    static constexpr int kMinScaledSide = 12;
};

// A built-in cursor: its PNG, id and hot spot, decoded when made.
class PredefinedCursor
{
public:
    using HotSpot = std::function<double(int side)>;

    PredefinedCursor(QByteArray pngBase64, QString id, HotSpot hotxFromWidth = {}, HotSpot hotyFromHeight = {});

    const QString &id() const { return m_id; }
    const std::optional<QImage> &raster() const { return m_raster; }
    // The image for the overlay.
    const std::optional<QImage> &image() const { return m_image; }
    // None when the PNG could not be decoded.
    const std::shared_ptr<CursorData> &cache() const { return m_cache; }

private:
    void init();

    QByteArray m_pngBase64;
    QString m_id;
    HotSpot m_hotxFromWidth;
    HotSpot m_hotyFromHeight;
    std::optional<QImage> m_raster;
    std::optional<QImage> m_image;
    std::shared_ptr<CursorData> m_cache;
};

// The translucent blue disc shown while no remote cursor is known ("-1"),
// and the prohibition sign shown while input is not allowed ("-2").
PredefinedCursor &preDefaultCursor();
PredefinedCursor &preForbiddenCursor();

class CursorModel : public ChangeNotifier, public std::enable_shared_from_this<CursorModel>
{
public:
    CursorModel(engine::Engine &engine, std::weak_ptr<FFI> parent);

    // --- position, mapping and timing

    // The peer id of the session shown.
    QString peerId;
    // The cursor in peer coordinates; it starts off every display.
    double x = -10000;
    double y = -10000;
    double displayOriginX = 0;
    double displayOriginY = 0;
    // False after the peer moved its cursor, until the local pointer moves
    // far enough from where it was held back.
    bool gotLocalControl = true;
    // The last move was refused by shouldBlock.
    bool blocked = false;
    // Filled while a touch pan runs.
    std::optional<QRect> _windowRect;
    QList<RemoteWindowCoords> _remoteWindowCoords;

    QPointF offset() const { return QPointF(x, y); }
    double scale() const;
    double devicePixelRatio() const;

    // The part of the peer's coordinates the view shows.
    QRectF getVisibleRect() const;
    QPointF _getNewPos(double viewX, double viewY) const;
    // The peer point under a view point, none outside the visible part or
    // the shown displays (all four edges inside).
    std::optional<QPointF> getRemotePosInRect(QPointF viewPoint) const;
    bool isInRemoteRect(QPointF viewPoint) const { return getRemotePosInRect(viewPoint).has_value(); }

    QCoro::Task<bool> move(double viewX, double viewY);
    void moveLocal();
    QCoro::Task<void> updatePan(QPointF delta, QPointF localPosition, bool touchMode);
    // No area of the view refuses touch input.
    bool shouldBlock(double viewX, double viewY) const
    {
        Q_UNUSED(viewX)
        Q_UNUSED(viewY)
        return false;
    }
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();
    bool _isInCurrentWindow(double localX, double localY) const;

    // The peer's "cursor_position" event ("x", "y": decimal texts); throws
    // std::invalid_argument for a missing, non-numeric or non-finite one.
    QCoro::Task<void> updateCursorPosition(QJsonObject event, QString peerId);
    // True for the first 2 whole seconds after its first call since clear.
    bool isConnIn2Secs();
    // The peer moved its cursor less than 1000 ms ago.
    bool isPeerControlProtected() const;

    // The shown displays' top-left corner; with updateCursorPos the cursor
    // moves just inside it and the peer's mouse to it. The canvas is
    // centred again.
    void updateDisplayOrigin(double originX, double originY, bool updateCursorPos = true);

    // The session's close runs it: the cursor goes off the displays (y
    // stays), a new two-second window, and every image and registration is dropped.
    void clear();

    // --- images and cache

    // The current cursor id; a change lifts the unavailable mark.
    const QString &id() const { return m_id; }
    void setId(const QString &id);
    // The current overlay image; starts a fetch when only its data is cached.
    const std::optional<QImage> &image();
    // Without starting a fetch.
    const std::optional<QImage> &currentImage() const { return m_image; }
    double hotx = 0;
    double hoty = 0;

    // One cursor image of the stream or of a fetch.
    QCoro::Task<void> updateCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height, QByteArray rgba);
    // After the id changed ("cursor_id"): shows what is cached for it, or fetches it.
    void updateCursorId();
    bool showsRemoteCursor() const;
    int _imageLimit() const { return showsRemoteCursor() ? kImageLimit : 1; }
    // Fetches the current id's image from the core, once at a time.
    void restorePixels(const QString &id);
    QCoro::Task<std::optional<CursorShape>> fetchCursorShape(QString id);

    QString nativeKey(CursorData &data, double scale);
    void registered(const std::shared_ptr<CursorData> &data);
    void shown(const CursorData &data, const QString &key);
    void addKey(const QString &key);
    void disposeImages();
    void _clearCache();

    const std::shared_ptr<CursorData> &currentData() const { return m_currentData; }
    std::shared_ptr<CursorData> cursorData(const QString &id) const { return m_cursorData.value(id); }
    // Least recently used first.
    QStringList imageIds() const;
    // Least recently shown first.
    const QStringList &registeredKeys() const { return m_registeredKeys; }
    const QSet<QString> &registeredIds() const { return m_registeredIds; }
    const QStringList &keptIds() const { return m_keptIds; }
    const std::optional<QString> &shownKey() const { return m_shownKey; }
    const std::optional<QString> &unavailableId() const { return m_unavailableId; }
    int generation() const { return m_generation; }
    int instanceNumber() const { return m_instanceNumber; }
    engine::Engine &engine() const { return m_engine; }

    static constexpr int kImageLimit = 64;
    static constexpr int kKeptIdsLimit = 64;
    static constexpr int kRegisteredKeysLimit = 128;
    static constexpr int kMaxImageSide = 1024;

private:
    struct ImageEntry
    {
        QString id;
        QImage image;
        double hotx = 0;
        double hoty = 0;
    };

    std::shared_ptr<FFI> session() const { return m_parent.lock(); }
    SessionClock &clock() const;
    void moveMouseDetached(double px, double py);
    QCoro::Task<void> restorePixelsTask(QString id);
    bool _updateCache(int generation, const QImage &raster, const QString &id, int width, int height, double hx, double hy);
    bool _updateCurData();
    void _evictImages();
    void _switchedAway(const std::shared_ptr<CursorData> &data);
    void _markUnavailable(int generation, const QString &id);
    std::list<ImageEntry>::iterator findImage(const QString &id);

    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    std::optional<SessionClock::Duration> m_firstPositionTime;
    // None until the peer first moves its cursor: long enough ago. The
    // window's clock is not asked for at construction, so a test can still
    // file its own.
    std::optional<SessionClock::Duration> m_lastPeerMoveTime;

    QString m_id = QStringLiteral("-1");
    std::optional<QImage> m_image;
    std::list<ImageEntry> m_images;
    QHash<QString, std::shared_ptr<CursorData>> m_cursorData;
    std::shared_ptr<CursorData> m_currentData;
    QStringList m_registeredKeys;
    QSet<QString> m_registeredIds;
    QStringList m_keptIds;
    QSet<QString> m_pendingFetches;
    std::optional<QString> m_shownKey;
    std::optional<QString> m_unavailableId;
    int m_generation = 0;
    const int m_instanceNumber;
};

// The mouse cursor to show over the view for data at a scale: the key of
// a custom cursor, registered on first use; none defers to the widgets
// below. Without data, or while its pixels are being fetched again, the
// cursor shown last stays.
std::optional<QString> buildCursorOfCache(CursorModel &model, const std::shared_ptr<CursorData> &data, double scale);
std::optional<QString> _shownCursor(const CursorModel &model);

} // namespace quillon::session
