/*
 * Turns raw pixel buffers into QCursor objects, keeps them in a hash by name and hands them out
 * again by that name. Callers reach them through one service per engine registry. The fake notes
 * each call first and then runs the same Qt code, so lookups on it give the same cursors as the
 * real one.
 */
#include "engine/mouse_cursors.h"

#include "engine/engine.h"

#include <QImage>
#include <QPixmap>

#include <cmath>

namespace quillon::engine {

MouseCursors &MouseCursors::of(Engine &engine)
{
    if (auto cursors = engine.registry().find<MouseCursors>())
        return *cursors;
    return *engine.registry().put<MouseCursors>(std::make_shared<QtMouseCursors>());
}

void QtMouseCursors::registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty)
{
    // A 32 x 32 image must bring exactly 4096 bytes; a buffer of another length is dropped and an
    // earlier cursor of that name stays. The product is taken in qsizetype, so large sizes do not
    // overflow int.
    if (width <= 0 || height <= 0 || bgra.size() != qsizetype(width) * height * 4)
        return;
    // Read as RGBA with red and blue swapped, whatever the byte order of the machine.
    const QImage image = QImage(reinterpret_cast<const uchar *>(bgra.constData()), width, height, width * 4, QImage::Format_RGBA8888)
                             .rgbSwapped();
    // The swap worked on its own copy of the pixels, so the cursor does not need bgra to stay
    // alive.
    m_cursors.insert(name, QCursor(QPixmap::fromImage(image), int(std::lround(hotx)), int(std::lround(hoty))));
}

void QtMouseCursors::deleteCursor(const QString &name)
{
    m_cursors.remove(name);
}

QCursor QtMouseCursors::cursorOf(const QString &name) const
{
    return m_cursors.value(name, QCursor(Qt::ArrowCursor));
}

void FakeMouseCursors::registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty)
{
    // Recorded before the size check, so a refused image shows up in calls too.
    calls.append({QStringLiteral("register"), name, width, height, hotx, hoty, bgra});
    QtMouseCursors::registerCursor(name, bgra, width, height, hotx, hoty);
}

void FakeMouseCursors::deleteCursor(const QString &name)
{
    calls.append({QStringLiteral("delete"), name, 0, 0, 0, 0, {}});
    QtMouseCursors::deleteCursor(name);
}

QList<FakeMouseCursors::Call> FakeMouseCursors::registrations() const
{
    QList<Call> out;
    for (const Call &call : calls) {
        if (call.op == QLatin1String("register"))
            out.append(call);
    }
    return out;
}

} // namespace quillon::engine
