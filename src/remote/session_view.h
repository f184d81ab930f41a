// The peer's screen in a session tab: the session's current image, or in
// texture mode each shown display's pixel-buffer texture, placed and scaled
// by the session's canvas. It paints only what was damaged, straight from
// the model's image or the texture's front buffer, never a copy of its own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QList>

#include <map>
#include <optional>
#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

class SessionView : public QWidget
{
    Q_OBJECT

public:
    SessionView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, QWidget *parent = nullptr);
    ~SessionView() override;

    // Texture rendering is on or every display is shown.
    bool textureMode() const;
    // The custom cursor shown as the mouse cursor; none defers to the default.
    const std::optional<QString> &mouseCursorKey() const { return m_mouseCursorKey; }
    // Where the peer's cursor image is drawn; empty when it is not.
    QRectF cursorOverlayRect();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void followViewSize();
    QRectF imageRect() const;
    // Where a shown display lies in the view; none when it is not shown.
    std::optional<QRectF> displayTarget(int display) const;
    QList<int> shownDisplays() const;
    void textureDamaged(int textureId, const QRegion &damage);
    void cursorChanged();
    void updateMouseCursor();

    engine::Engine &m_engine;
    std::shared_ptr<session::FFI> m_ffi;
    int m_imageListener = -1;
    int m_canvasListener = -1;
    int m_textureListener = -1;
    int m_cursorListener = -1;
    int m_ffiListener = -1;
    QRect m_lastCursorRect;
    std::optional<QString> m_mouseCursorKey;
    QSize m_lastSize;
    qreal m_lastRatio = 0;
    bool m_viewStylePending = false;
};

} // namespace quillon::remote
