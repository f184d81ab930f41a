// One shown display of the peer, painted from its pixel-buffer texture: the
// texture model's control names the texture, the front buffer is painted as
// it is, and only the part a frame changed is repainted.
#pragma once

#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

class DisplayTextureView : public QWidget
{
    Q_OBJECT

public:
    DisplayTextureView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, int textureIndex, QWidget *parent);

    int textureIndex() const { return m_textureIndex; }
    // Where the display lies in the parent; the widget covers it in whole pixels.
    void place(const QRectF &target, bool oneToOne);
    const QRectF &target() const { return m_target; }
    // The texture id its control holds; -1 while there is none.
    int textureId() const;
    // A frame of texture changed damage (in texture pixels).
    void textureDamaged(int textureId, const QRegion &damage);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The target in the widget's own coordinates.
    QRectF localTarget() const;

    engine::Engine &m_engine;
    std::shared_ptr<session::FFI> m_ffi;
    const int m_textureIndex;
    QRectF m_target;
    bool m_oneToOne = false;
};

} // namespace quillon::remote
