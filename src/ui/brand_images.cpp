/*
 * Loads images from the compiled-in resources and draws a logo that follows the palette's
 * brightness. Loading registers the resources first, so callers need no setup. The logo looks up
 * its image lazily, on the first paint or query for a brightness, and keeps the result for later
 * ones.
 */
#include "brand_images.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPainter>

#include <mutex>

static void initBrandAssets() // outside any namespace, as Qt's resource macro needs
{
    Q_INIT_RESOURCE(ui_assets);
}

namespace quillon::shell {

void ensureShellAssets()
{
    static std::once_flag resources;
    std::call_once(resources, initBrandAssets);
}

std::optional<QImage> loadImageAsset(const QString &asset)
{
    ensureShellAssets();
    QFile file(QStringLiteral(":/") + asset);
    if (!file.exists())
        return std::nullopt;
    // A file that exists but cannot be opened yields a null image, not an absent one, so a search
    // through candidates stops at it.
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return QImage::fromData(file.readAll());
}

QWidget *loadIcon(int size)
{
    // The label keeps its fixed size even when the image is missing, so the surrounding layout
    // does not shift. It has no parent, and the caller must give it one or delete it.
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    if (const auto image = loadImageAsset(QStringLiteral("assets/tavelin_brand.png")); image && !image->isNull())
        label->setPixmap(QPixmap::fromImage(image->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    return label;
}

Logo::Logo(QWidget *parent, ImageAssetLoader loader) : QWidget(parent), m_loader(std::move(loader))
{
    if (!m_loader)
        m_loader = loadImageAsset;
    setContentsMargins(12, 12, 12, 0);
}

bool Logo::isDark() const
{
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return palette().color(QPalette::Window).lightness() < 128;
}

const Logo::Choice &Logo::choice()
{
    std::optional<Choice> &slot = isDark() ? m_dark : m_light;
    if (!slot) {
        // The slot is filled before the search, so finding nothing is remembered too and the
        // loader is not asked again on each paint.
        slot = Choice{};
        const QStringList candidates{isDark() ? QStringLiteral("assets/logo_dark.png") : QStringLiteral("assets/logo_light.png"),
                                     QStringLiteral("assets/logo.png")};
        for (const QString &candidate : candidates) {
            if (auto image = m_loader(candidate)) {
                // A candidate that exists is the choice, even when it does
                // not decode (then the box stays empty).
                slot = Choice{candidate, *image};
                break;
            }
        }
    }
    return *slot;
}

QString Logo::asset()
{
    return choice().asset;
}

QSize Logo::sizeHint() const
{
    const QMargins m = contentsMargins();
    // With the margins set in the constructor this is 324 by 72.
    return QSize(300 + m.left() + m.right(), 60 + m.top() + m.bottom());
}

void Logo::paintEvent(QPaintEvent *)
{
    const QImage &image = choice().image;
    if (image.isNull())
        return;
    const QRect box = contentsRect().intersected(QRect(contentsRect().topLeft(), QSize(300, 60)));
    // Scaling works both ways: 600 x 60 shrinks to 300 x 30, and 100 x 20 grows to 300 x 60. The
    // result is centred across the box but kept at its top.
    const QSize fitted = image.size().scaled(box.size(), Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(box.left() + (box.width() - fitted.width()) / 2, box.top()), fitted), image);
}

void Logo::changeEvent(QEvent *event)
{
    // A new palette may change the brightness, and the repaint then picks the matching slot.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace quillon::shell
