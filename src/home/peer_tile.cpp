/*
 * Paints the markers and the option row of a peer with plain QPainter calls. The row's paint is
 * static and takes all it needs as arguments; it draws its own dot with the colour function and
 * radius of the dot widget, so the two look alike, and leaves the tag dots to TagPainter. Logos
 * come from a cache that lives as long as the program and is shared by its callers. As pixmaps and
 * widgets are involved, this code belongs on the GUI thread.
 */
#include "home/peer_tile.h"

#include "ui/brand_images.h"
#include "ui/my_theme.h"
#include "ui/remote_id.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

namespace quillon::home {

namespace {

constexpr int kDotTop = 4;

QColor withAlpha(QColor color, double alpha)
{
    // The colour came in by value, so the caller's theme colour keeps its own alpha.
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor onlineDotColor(bool online)
{
    return QColor::fromRgba(online ? 0xFF4CAF50 : 0xFFF5853B);
}

OnlineDot::OnlineDot(engine::Engine &engine, bool online, int rightPadding, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_online(online)
    , m_tipTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("onlineDot"));
    // The circle sits at the left edge and the padding widens the widget on the right: a
    // rightPadding of 8 gives 14 by 14, that is 6 + 8 wide and 6 + 2 * 4 high.
    setFixedSize(2 * kRadius + rightPadding, 2 * kRadius + 2 * kDotTop);
    m_tipTimer->setSingleShot(true);
    m_tipTimer->setInterval(1000);
    // The text is chosen when the timer fires, not when the pointer enters, so a state that
    // changed during that second is shown correctly.
    connect(m_tipTimer, &QTimer::timeout, this, [this] {
        QToolTip::showText(QCursor::pos(), shell::translate(m_engine, m_online ? QStringLiteral("Online") : QStringLiteral("Offline")),
                           this);
    });
}

void OnlineDot::setOnline(bool online)
{
    if (m_online == online)
        return;
    m_online = online;
    update();
}

void OnlineDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(onlineDotColor(m_online));
    painter.drawEllipse(QPointF(kRadius, kDotTop + kRadius), kRadius, kRadius);
}

void OnlineDot::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_tipTimer->start();
}

void OnlineDot::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Stopping the timer cancels a tip that is still pending; hideText() takes away one already on
    // screen.
    m_tipTimer->stop();
    QToolTip::hideText();
}

OnlineDot *getOnline(engine::Engine &engine, bool online, int rightPadding, QWidget *parent)
{
    return new OnlineDot(engine, online, rightPadding, parent);
}

// ---------------------------------------------------------------- TagPainter

TagPainter::TagPainter(double radius, const QList<QColor> &colors)
    : m_radius(radius)
    , m_colors(colors.crbegin(), colors.crend())
{
}

// Centres lie r + 1 apart, starting r + 1 left of the anchor. With r = 3, dot 0 is centred at x =
// -4 and spans -7 to -1, dot 1 is centred at -8 and spans -11 to -5. Vertically the dots run from
// the anchor down to 2 * r.
QPainterPath TagPainter::dotPath(int i) const
{
    const double r = m_radius;
    const QPointF centre(-(i + 1) * (r + 1), r);
    const QRectF own(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    QPainterPath path;
    // The leftmost dot has no neighbour to make room for. A single tag takes this branch too and
    // is a full circle.
    if (i == m_colors.size() - 1) {
        path.addEllipse(own);
        return path;
    }
    // Its circle less the circle one radius further left: the arc of its own
    // circle from 240 degrees sweeping 240, then back along the shifted
    // circle from 300 sweeping 120 (clockwise from the right, as on screen).
    const QRectF shifted = own.translated(-r, 0);
    // The second arc begins at the upper crossing of the circles, so arcTo first draws a straight
    // chord up from the lower one. That arc and chord enclose a part which the first arc already
    // covers; odd-even filling drops what is covered twice, while a winding fill would keep it.
    path.setFillRule(Qt::OddEvenFill);
    // Qt counts positive angles counter-clockwise, so the clockwise ones are negated. Two circles
    // of radius r with centres r apart cross at half a radius from each centre, which puts the
    // crossings at 120 and 240 degrees.
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    path.arcTo(shifted, -300, -120);
    path.closeSubpath();
    return path;
}

void TagPainter::paint(QPainter &painter, QPointF anchor) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The dot paths are relative to the anchor, so moving the origin there places them; restore()
    // undoes the move for the caller.
    painter.translate(anchor);
    for (int i = 0; i < m_colors.size(); ++i) {
        painter.setBrush(m_colors.at(i));
        painter.drawPath(dotPath(i));
    }
    painter.restore();
}

// ---------------------------------------------------------------- tiles

QPixmap platformPixmap(const QString &platform, int size)
{
    static QHash<QString, QPixmap> cache;
    const QString key = platform + QLatin1Char('@') + QString::number(size);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    shell::ensureShellAssets();
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    const QString asset = shell::platformImageAsset(platform);
    if (!asset.isEmpty()) {
        QFile file(QStringLiteral(":/") + asset);
        if (file.open(QIODevice::ReadOnly))
            pixmap = shell::renderSvg(file.readAll(), QSize(size, size));
    }
    // An unknown platform or a file that fails to open leaves a transparent pixmap, which is
    // cached as well and not tried again.
    cache.insert(key, pixmap);
    return pixmap;
}

QString AutocompletePeerTile::userAtHost(const directory::Peer &peer)
{
    if (!peer.username.isEmpty() && !peer.hostname.isEmpty())
        return peer.username + QLatin1Char('@') + peer.hostname;
    // At least one of the two is empty here, so joining them gives the other, or an empty string.
    return peer.username + peer.hostname;
}

QString AutocompletePeerTile::toolTip(engine::Engine &engine, const directory::Peer &peer)
{
    if (peer.tags.isEmpty())
        return {};
    const QString text = shell::translate(engine, QStringLiteral("Tags")) + QStringLiteral(": ") + peer.tags.join(QStringLiteral(", "));
    // Rich text, so that a tag that looks like markup shows as typed.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void AutocompletePeerTile::paint(QPainter &painter, const QRect &rect, const directory::Peer &peer, const QList<QColor> &tagColors,
                                 const QWidget *context, bool hovered)
{
    const shell::ThemeData &theme = shell::MyTheme::of(context);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect row(rect.x(), rect.y(), rect.width(), kHeight);
    painter.fillRect(row, hovered ? theme.hoverColor : theme.dialogBackground);
    // The platform tile.
    const QRect tile(row.x(), row.y(), kHeight, kHeight);
    painter.fillRect(tile, shell::str2color(peer.id + peer.platform, 127));
    if (!peer.platform.isEmpty()) {
        const QPixmap logo = platformPixmap(peer.platform, 30);
        painter.drawPixmap(tile.x() + (kHeight - 30) / 2, tile.y() + (kHeight - 30) / 2, logo);
    }
    // The two lines.
    const int left = tile.right() + 1 + 8;
    // QRect::right() is the last pixel inside. For a row 300 wide at x = 0, left is 41 + 1 + 8 =
    // 50 and right is 299 - 8 = 291.
    const int right = row.right() - 8;
    QFont nameFont = context ? context->font() : QFont();
    nameFont.setPixelSize(14);
    const QFontMetrics nameMetrics(nameFont);
    const int firstBaseline = row.y() + 4 + nameMetrics.ascent();
    painter.setPen(Qt::NoPen);
    painter.setBrush(onlineDotColor(peer.online));
    const double dotY = row.y() + 4 + nameMetrics.height() / 2.0;
    painter.drawEllipse(QPointF(left + OnlineDot::kRadius, dotY), OnlineDot::kRadius, OnlineDot::kRadius);
    int x = left + 2 * OnlineDot::kRadius + 6;
    const QString name = peer.alias.isEmpty() ? shell::formatID(peer.id) : peer.alias;
    QFont smallFont = nameFont;
    smallFont.setPixelSize(11);
    const QFontMetrics smallMetrics(smallFont);
    const QString bracketed = peer.alias.isEmpty() ? QString() : QStringLiteral("(") + peer.id + QLatin1Char(')');
    // Four pixels a dot is the step of TagPainter at radius 3, so three tags reserve 3 * 4 + 6 =
    // 18.
    const int tagsWidth = peer.tags.isEmpty() ? 0 : int(qMin<qsizetype>(peer.tags.size(), kMaxTags)) * 4 + 6;
    // The id gets at most half of the space after the dot, so a long id can't push out the alias.
    const int idWidth = bracketed.isEmpty() ? 0 : qMin(smallMetrics.horizontalAdvance(bracketed), (right - x) / 2);
    // With 229 pixels left, an id 60 wide and 18 for tags, the name gets 229 - 64 - 18 = 147. The
    // lower bound of 0 keeps a very narrow row from asking for a negative width.
    const int nameSpace = qMax(0, right - x - (idWidth ? idWidth + 4 : 0) - tagsWidth);
    const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, nameSpace);
    painter.setFont(nameFont);
    painter.setPen(theme.text);
    painter.drawText(QPoint(x, firstBaseline), shownName);
    // Advances by the width of the elided name, so the id follows the text that is really drawn.
    x += nameMetrics.horizontalAdvance(shownName) + 4;
    if (!bracketed.isEmpty()) {
        painter.setFont(smallFont);
        painter.drawText(QPoint(x, firstBaseline), smallMetrics.elidedText(bracketed, Qt::ElideRight, idWidth));
    }
    const QString second = userAtHost(peer);
    if (!second.isEmpty()) {
        painter.setFont(smallFont);
        painter.setPen(withAlpha(theme.text, 0.6));
        painter.drawText(QPoint(left, row.bottom() - 4 - smallMetrics.descent()),
                         smallMetrics.elidedText(second, Qt::ElideRight, qMax(0, right - left)));
    }
    if (!tagColors.isEmpty()) {
        const QList<QColor> shown = tagColors.mid(0, kMaxTags);
        TagPainter(3, shown).paint(painter, QPointF(row.right() - 6, row.y() + 6));
    }
    painter.restore();
}

} // namespace quillon::home
