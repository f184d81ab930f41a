// The peer's screen in a session tab: the session's current image, or in
// texture mode each shown display's pixel-buffer texture, placed and scaled
// by the session's canvas. It paints only what was damaged, straight from
// the model's image or the texture's front buffer, never a copy of its own.
#pragma once

#include <QPointer>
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

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followViewSize();
    QRectF imageRect() const;
    // Where a shown display lies in the view; none when it is not shown.
    std::optional<QRectF> displayTarget(int display) const;
    QList<int> shownDisplays() const;
    void textureDamaged(int textureId, const QRegion &damage);

    engine::Engine &m_engine;
    std::shared_ptr<session::FFI> m_ffi;
    int m_imageListener = -1;
    int m_canvasListener = -1;
    int m_textureListener = -1;
    QSize m_lastSize;
    qreal m_lastRatio = 0;
    bool m_viewStylePending = false;
};

} // namespace quillon::remote
