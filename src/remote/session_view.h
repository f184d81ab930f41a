// The peer's screen in a session tab: the session's current image, or in
// texture mode one view per shown display painting its pixel-buffer texture,
// placed and scaled by the session's canvas, with scroll bars when the image
// is larger than the view and the scroll style keeps them. It paints only
// what was damaged, straight from the model's image or the texture's front
// buffer, never a copy of its own.
#pragma once

#include "remote/image_paint.h"
#include "remote/scroll_bar_controller.h"

#include "engine/object_registry.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QScrollBar;

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

class DisplayTextureView;
class QualityMonitor;
class ViewStyleUpdater;

class SessionView : public QWidget
{
    Q_OBJECT

public:
    using Flag = engine::Observable<bool>;

    // The flags the cursor depends on. Those left unset follow the peer's
    // shared states once the session has its peer, else their defaults:
    // zoom off, the pointer over the image, control as the peer allows it,
    // the cursor not moved by the peer, the peer's cursor not shown.
    struct CursorFlags
    {
        std::shared_ptr<Flag> zoomCursor;
        std::shared_ptr<Flag> cursorOverImage;
        std::shared_ptr<Flag> keyboardEnabled;
        std::shared_ptr<Flag> remoteCursorMoved;
        std::shared_ptr<Flag> showRemoteCursor;
    };

    // The camera's form draws no cursor of the peer, chooses no system cursor
    // and asks for a view-style update after every layout.
    enum class Form { remote, camera };

    SessionView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, QWidget *parent = nullptr, Form form = Form::remote);
    ~SessionView() override;

    void setCursorFlags(CursorFlags flags);

    // Texture rendering is on or every display is shown.
    bool textureMode() const;
    Form form() const { return m_form; }
    // The custom cursor shown as the mouse cursor; none defers to the default.
    const std::optional<QString> &mouseCursorKey() const { return m_mouseCursorKey; }
    CursorChoice cursorChoice() const { return m_cursorChoice; }
    // The scale of the peer's cursor image as the system cursor.
    double desktopCursorScale() const;
    double cursorDisplayScale() const { return m_cursorDisplayScale; }
    // Where the peer's cursor image is drawn; empty when it is not. It is
    // drawn only while "Show remote cursor" is on and the peer moved its
    // cursor since the user last moved the mouse.
    QRectF cursorOverlayRect();
    const ImagePaint::Plan &plan() const { return m_plan; }
    // One per shown display in texture mode, by texture index.
    QList<DisplayTextureView *> textureViews() const;
    QualityMonitor *qualityMonitor() const { return m_qualityMonitor; }
    QScrollBar *horizontalScrollBar() const { return m_horizontalBar; }
    QScrollBar *verticalScrollBar() const { return m_verticalBar; }
    // Where the painted area's top-left corner lies in the view.
    QPointF areaOrigin() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    class CursorLayer;
    friend class CursorLayer;

    void relayout();
    void placeScrollBars();
    void scheduleViewStyleUpdate();
    void textureDamaged(int textureId, const QRegion &damage);
    void cursorChanged();
    void updateMouseCursor();
    void bindSharedFlags();
    void listenTo(const std::shared_ptr<Flag> &flag);
    bool flagOr(const std::shared_ptr<Flag> &flag, bool fallback) const;
    void trackCursorDisplay(QPointF position);
    std::optional<CursorPlacement> cursorPlacement() const;

    engine::Engine &m_engine;
    std::shared_ptr<session::FFI> m_ffi;
    Form m_form = Form::remote;
    int m_imageListener = -1;
    int m_canvasListener = -1;
    int m_textureListener = -1;
    int m_cursorListener = -1;
    int m_ffiListener = -1;
    int m_overflowListener = -1;
    CursorFlags m_flags;
    std::map<std::shared_ptr<Flag>, int> m_flagListeners;
    double m_cursorDisplayScale = 1.0;
    ImagePaint::Plan m_plan;
    std::map<int, DisplayTextureView *> m_textureViews;
    CursorLayer *m_cursorLayer = nullptr;
    QualityMonitor *m_qualityMonitor = nullptr;
    QScrollBar *m_horizontalBar = nullptr;
    QScrollBar *m_verticalBar = nullptr;
    ScrollBarController m_horizontalController;
    ScrollBarController m_verticalController;
    ViewStyleUpdater *m_viewStyleUpdater = nullptr;
    QRect m_lastCursorRect;
    std::optional<QString> m_mouseCursorKey;
    CursorChoice m_cursorChoice = CursorChoice::beneath;
    bool m_relayingOut = false;
};

} // namespace quillon::remote
