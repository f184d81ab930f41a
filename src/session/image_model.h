// A session's current frame image. Frames are read in place from the core,
// copied once into an image the raster painter blits as it is, and always
// handed back with the next-frame call.
#pragma once

#include "session/change_notifier.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class FFI;

// The frame's RGBA bytes as an image of Format_RGB32, converted while
// copied on a worker thread. The size must account for every byte: a frame
// of another size is refused and logged ("ImageDescriptor.raw failed: ").
// reuse: an image whose buffer may be written over when nothing else holds
// it and its size fits.
QCoro::Task<std::optional<QImage>> decodeImageFromPixels(QByteArrayView rgba, int width, int height, QImage reuse = {});

// The plain conversion, on the caller's thread; false when the sizes disagree.
bool copyRgbaToRgb32(QByteArrayView rgba, QImage &out);

class ImageModel : public ChangeNotifier
{
public:
    using FirstImageCallback = std::function<void(const QString &peerId)>;

    ImageModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId);

    // One frame of a display, valid until the next-frame call. The frame
    // goes back to the core exactly once, also when it cannot be shown.
    QCoro::Task<void> onRgba(int display, QByteArrayView rgba);
    QCoro::Task<void> decodeAndUpdate(int display, QByteArrayView rgba);
    // Ends once every frame taken from the core has been given back: the
    // core frees a closed session's frames, which a copy may still be reading.
    QCoro::Task<void> framesGivenBack();
    // Makes the image current; none releases the current one and tells nobody.
    // The first image after none sets up the canvas and the cursor first.
    QCoro::Task<void> update(std::optional<QImage> image);
    // The view reads it at every paint and keeps no copy.
    const std::optional<QImage> &image() const { return m_image; }
    // Releases the image without telling anyone (the page went).
    void disposeImage();
    // Drops the shown image and tells the listeners; the next frame sets
    // the view up again as a first image does.
    void clearImage();

    bool useTextureRender() const { return m_useTextureRender; }
    void setUseTextureRender(bool on);
    // Reads the user's choice from the core; listeners hear of a change only.
    void updateUserTextureRender();

    void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage.append(std::move(callback)); }
    // Run by the session on the first frame of a connection, in order.
    QList<FirstImageCallback> callbacksOnFirstImage;

private:
    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    const QString m_sessionId;
    std::optional<QImage> m_image;
    // The image the last frame replaced; its buffer takes the next frame
    // when nobody else holds it, sparing a fresh allocation per frame.
    QImage m_spare;
    bool m_useTextureRender = false;
    int m_framesHeld = 0;
    std::optional<QPromise<void>> m_allGivenBack;
};

// Sets the cursor's display origin to the shown displays' top-left corner
// and centres the canvas.
QCoro::Task<void> initializeCursorAndCanvas(std::shared_ptr<FFI> session);

} // namespace quillon::session
