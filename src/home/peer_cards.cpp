// The cards of the peer lists: the delegate's painting of a grid card, a
// tile and a list row, the round menu button, and a card's lines and marks.
#include "home/peer_cards.h"

#include "home/peer_tile.h"
#include "home/peers_view.h"

#include "directory/ab.h"
#include "directory/ab_model.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "ui/my_theme.h"
#include "ui/remote_id.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

namespace quillon::home {

using directory::Peer;
using directory::PeerPtr;
using directory::PeerTabIndex;

namespace {

// The mask drops the alpha byte and leaves 0x463BD6: red 70, green 59, blue 214. QColor built from
// such a value is opaque in any case.
const QColor kCardAccent(0xFF463BD6 & 0xFFFFFF);
constexpr int kListRowHeight = 45;
// tagColors cuts a longer tag list here, which bounds the dots painted per card.
constexpr int kMaxTagDots = 25;

// Replaces the alpha rather than multiplying it, so a colour that was already translucent ends up
// at exactly the given value.
QColor faded(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// Renders the white key once per size and keeps it for later repaints. The cache has no lock and
// holds pixmaps, so call this from the GUI thread only.
QPixmap keyIcon(int size)
{
    static QHash<int, QPixmap> cache;
    auto it = cache.find(size);
    if (it == cache.end())
        it = cache.insert(size, shell::shellIcon(shell::ShellIcon::Key, size, Qt::white));
    return *it;
}

} // namespace

QString shownName(const Peer &peer)
{
    return peer.alias.isEmpty() ? shell::formatID(peer.id) : peer.alias;
}

QString peerHostLine(const Peer &peer, bool hideUsername)
{
    if (hideUsername)
        return peer.hostname;
    // "ann" and "pc1" give "ann@pc1"; if either is empty, the other stands alone without a stray
    // "@".
    const QString at = !peer.username.isEmpty() && !peer.hostname.isEmpty() ? QStringLiteral("@") : QString();
    return peer.username + at + peer.hostname;
}

QString peerCardToolTip(engine::Engine &engine, const Peer &peer)
{
    return AutocompletePeerTile::toolTip(engine, peer);
}

bool peerCardShowsKey(engine::Engine &engine, const Peer &peer)
{
    // The tab tested is the window's current one, not the tab a delegate was made for. The session
    // lookup comes last, and finding no session or no address-book model counts as no key.
    if (peer.password.isEmpty() || windowPeerTabModel(engine)->currentTab() != int(PeerTabIndex::ab))
        return false;
    auto ffi = engine.registry().find<session::FFI>();
    return ffi && ffi->abModel && !ffi->abModel->current().isPersonal();
}

// Only the centre of rect matters, since the circle's radius is fixed; the rectangle should be at
// least 28 by 28 for the circle to fit. The painter's state is restored at the end, so a caller
// can go on with its own pen and brush.
void paintMoreButton(QPainter &painter, const QRectF &rect, bool hovered, bool invert, const QWidget *context)
{
    const shell::ThemeData &theme = shell::MyTheme::of(context);
    const QColor background = theme.dialogBackground;
    const QColor scaffold = theme.scaffoldBackground;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // invert swaps the two fills: a plain button takes the scaffold colour when hovered and the
    // background otherwise, an inverted one the other way round. The dots below depend on hovered
    // alone.
    painter.setBrush(hovered != invert ? scaffold : background);
    const QPointF centre = rect.center();
    painter.drawEllipse(centre, 14, 14);
    painter.setBrush(hovered ? theme.text : faded(theme.text, 0.5));
    // Three dots in an 18-pixel icon.
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(centre + QPointF(0, i * 5), 1.8, 1.8);
    painter.restore();
}

MoreButton::MoreButton(bool invert, QWidget *parent)
    : QAbstractButton(parent)
    , m_invert(invert)
{
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the button when the pointer enters or leaves. paintEvent reads underMouse()
    // and would otherwise leave the old look on screen.
    setAttribute(Qt::WA_Hover);
}

void MoreButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Keyboard focus is painted like hovering, so the button can also be found without a mouse.
    paintMoreButton(painter, rect(), underMouse() || hasFocus(), m_invert, this);
}

void MoreButton::mousePressEvent(QMouseEvent *event)
{
    // The point is kept in the coordinates of the top-level window, not of the button. The base
    // class must still get the event, because it turns press and release into clicked().
    if (event->button() == Qt::LeftButton)
        m_pressedAt = mapTo(window(), event->position().toPoint());
    QAbstractButton::mousePressEvent(event);
}

// The user-name setting is read once, here, so a later change does not reach an existing delegate.
// parent should be the widget that shows the cards: painting casts it to QWidget to get the theme
// and the font.
PeerCardDelegate::PeerCardDelegate(engine::Engine &engine, PeerTabIndex tab, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_engine(engine)
    , m_tab(tab)
    , m_hideUsername(hideUsernameOnCard(engine))
{
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    switch (m_type) {
    case PeerUiType::grid:
        return kGridCard;
    case PeerUiType::tile:
        return kTileCard;
    case PeerUiType::list:
        break;
    }
    // A list row follows the width of its view: 500 pixels give 496, while 90 give the minimum of
    // 100. Without a widget in the option it is 400.
    const int width = option.widget ? qMax(100, option.widget->width() - 4) : 400;
    return {width, kListRowHeight};
}

// Depends on the tab given at construction, not on the current tab. The painting code asks here
// before it reserves room for a note.
bool PeerCardDelegate::showsNote(const Peer &peer) const
{
    return (m_tab == PeerTabIndex::ab || m_tab == PeerTabIndex::group) && !peer.note.isEmpty();
}

// QRect::right() is x + width - 1. For a grid card of 220 by 140 at the origin, right is 219 and
// bottom 139, so the button is at (187, 107); for a tile of 220 by 42 it is at (187, 6).
QRect PeerCardDelegate::moreButtonRect(const QRect &r) const
{
    if (m_type == PeerUiType::grid)
        return {r.right() - 32, r.bottom() - 36 + 4, 28, 28};
    return {r.right() - 32, r.center().y() - 14, 28, 28};
}

QRect PeerCardDelegate::hostLineRect(const QRect &r) const
{
    // On a card at the origin the platform icon covers y 12 to 72, so a line starting at 76 clears
    // it. Moving the icon in paintCard means moving this line too.
    if (m_type == PeerUiType::grid)
        return {r.x() + 8, r.y() + 76, r.width() - 16, 16};
    // The 42 is the width of the coloured block that paintTile draws on the left. For a tile at
    // the origin, left is 46 and the width 219 - 36 - 46 = 137, which keeps the line clear of the
    // trailing button.
    const int left = r.x() + 42 + (m_type == PeerUiType::list ? 32 : 4);
    return {left, r.y() + 22, r.right() - 36 - left, 16};
}

QRect PeerCardDelegate::noteRect(const QRect &r) const
{
    if (m_type == PeerUiType::grid)
        return {r.x() + 8, r.y() + 92, r.width() - 16, 12};
    // The note takes the right half of the host line, and an odd pixel goes to the note: from a
    // line of 137 at x 46, the note gets 69 starting at 114. paintTile cuts the host text to the
    // other 68, so the two do not overlap.
    const QRect host = hostLineRect(r);
    return {host.x() + host.width() / 2, host.y(), host.width() - host.width() / 2, host.height()};
}

QList<QColor> PeerCardDelegate::tagColors(const Peer &peer) const
{
    QList<QColor> out;
    if (peer.tags.isEmpty())
        return out;
    auto ffi = m_engine.registry().find<session::FFI>();
    // The address book decides the colour when there is one; otherwise it is derived from the
    // tag's text. fromRgba keeps the alpha of the stored value, which the plain QColor constructor
    // would drop.
    for (const QString &tag : peer.tags.mid(0, kMaxTagDots))
        out.append(ffi && ffi->abModel ? QColor::fromRgba(QRgb(ffi->abModel->getCurrentAbTagColor(tag))) : shell::str2color(tag));
    return out;
}

void PeerCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The peer is read straight from a PeerListModel. With another model, such as a proxy in
    // between, or with a row past the end, nothing is painted or counted.
    const auto *model = qobject_cast<const PeerListModel *>(index.model());
    if (!model || index.row() >= model->peers().size())
        return;
    const PeerPtr &peer = model->peers()[index.row()];
    ++m_paints;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // The saved state keeps the pens, fonts and brushes set for one card from leaking into
    // whatever the view paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_type == PeerUiType::grid)
        paintCard(*painter, option.rect, *peer, hovered);
    else
        paintTile(*painter, option.rect, *peer, hovered);
    painter->restore();
}

// Draws the menu button normally and a check box in its place during multi-selection, so both
// share one rectangle and the name keeps the same room.
void PeerCardDelegate::paintTrailing(QPainter &p, const QRect &button, const Peer &peer, bool hoveredMore) const
{
    auto model = windowPeerTabModel(m_engine);
    if (!model->multiSelectionMode()) {
        paintMoreButton(p, button, hoveredMore, false, qobject_cast<QWidget *>(parent()));
        return;
    }
    const QRectF box = QRectF(button.center() - QPointF(8, 8), QSizeF(16, 16));
    const bool selected = model->isPeerSelected(peer.id);
    p.save();
    // While Shift is held, a thin frame three pixels outside the box marks the peer last clicked,
    // which is the end from which PeerTabModel::select would span a range.
    if (model->isShiftDown() && model->lastId() == peer.id) {
        p.setPen(QPen(kCardAccent, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(-3, -3, 3, 3));
    }
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(kCardAccent);
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QPen(Qt::white, 2));
        // The tick is a single stroke through three points, given relative to the 16-pixel box.
        p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 8), box.topLeft() + QPointF(7, 11.5), box.topLeft() + QPointF(12.5, 4.5)}));
    } else {
        p.setPen(QPen(shell::MyTheme::of(qobject_cast<QWidget *>(parent())).text, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 3, 3);
    }
    p.restore();
}

// Paints in two stages: first the coloured upper part and the lower bar, clipped to rounded
// corners, then everything that lies on top, unclipped.
void PeerCardDelegate::paintCard(QPainter &p, const QRect &r, const Peer &peer, bool hovered) const
{
    const QWidget *context = qobject_cast<QWidget *>(parent());
    const shell::ThemeData &theme = shell::MyTheme::of(context);
    const QRectF card = QRectF(r).adjusted(2, 2, -2, -2);
    QPainterPath clip;
    clip.addRoundedRect(card, 14, 14);
    p.save();
    p.setClipPath(clip);
    constexpr int kBar = 36;
    const QRectF upper(card.x(), card.y(), card.width(), card.height() - kBar);
    // The colour comes from id and platform together, so a peer looks the same at each repaint
    // without a stored colour.
    p.fillRect(upper, shell::str2color(peer.id + peer.platform, 127));
    if (!peer.platform.isEmpty())
        p.drawPixmap(QPointF(upper.center().x() - 30, upper.y() + 10), platformPixmap(peer.platform, 60));
    QFont small = context ? context->font() : QFont();
    small.setPixelSize(12);
    const QRect host = hostLineRect(r);
    p.setFont(small);
    p.setPen(faded(Qt::white, 0.7));
    p.drawText(host, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(small).elidedText(peerHostLine(peer, m_hideUsername), Qt::ElideRight, host.width()));
    if (showsNote(peer)) {
        QFont tiny = small;
        tiny.setPixelSize(10);
        const QRect note = noteRect(r);
        p.setFont(tiny);
        p.setPen(faded(Qt::white, 0.38));
        p.drawText(note, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(tiny).elidedText(peer.note, Qt::ElideRight, note.width()));
    }
    // For a card at the origin the clipped area spans y 2 to 138, so the bar covers 102 to 138. It
    // is filled after the host line and the note, and would cover any text reaching below 102.
    const QRectF bar(card.x(), card.bottom() - kBar, card.width(), kBar);
    p.fillRect(bar, theme.dialogBackground);
    // The clip has to end before the hover outline, which runs outside the clipped rectangle and
    // would be cut away.
    p.restore();
    // The lower bar: dot, name and the trailing button.
    p.setPen(Qt::NoPen);
    p.setBrush(onlineDotColor(peer.online));
    p.drawEllipse(QPointF(bar.x() + 12, bar.center().y()), OnlineDot::kRadius, OnlineDot::kRadius);
    QFont nameFont = context ? context->font() : QFont();
    nameFont.setPixelSize(14);
    const QRect more = moreButtonRect(r);
    // The name starts 8 pixels after the dot and stops 4 before the button. The same width serves
    // the rectangle and the eliding, so keep both in step.
    const int nameLeft = int(bar.x()) + 12 + OnlineDot::kRadius + 8;
    p.setFont(nameFont);
    p.setPen(theme.text);
    p.drawText(QRect(nameLeft, int(bar.y()), more.left() - 4 - nameLeft, int(bar.height())), Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(nameFont).elidedText(shownName(peer), Qt::ElideRight, more.left() - 4 - nameLeft));
    // m_hoveredMore is only tested for being set, not compared with the index being painted;
    // hovered limits the highlight to the card under the pointer.
    paintTrailing(p, more, peer, m_hoveredMore.isValid() && hovered);
    if (peerCardShowsKey(m_engine, peer))
        p.drawPixmap(QPointF(card.x() + 8, card.y() + 8), keyIcon(12));
    const QList<QColor> colors = tagColors(peer);
    if (!colors.isEmpty())
        TagPainter(4, colors).paint(p, QPointF(card.right() - 12, card.y() + 4 + 4));
    if (hovered) {
        p.setPen(QPen(theme.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 16, 16);
    }
}

// Serves both the tile and the list row, which differ here only through the rectangle and
// hostLineRect.
void PeerCardDelegate::paintTile(QPainter &p, const QRect &r, const Peer &peer, bool hovered) const
{
    const QWidget *context = qobject_cast<QWidget *>(parent());
    const shell::ThemeData &theme = shell::MyTheme::of(context);
    const QRectF row = QRectF(r).adjusted(1, 1, -1, -1);
    const QRectF box(row.x(), row.y(), 42, row.height());
    QPainterPath left;
    // Rounds the outer corners only. The rounded shape runs 5 pixels too far to the right and is
    // then cut back to the box, so its right-hand curves fall away and the edge to the text area
    // stays straight.
    left.addRoundedRect(box.adjusted(0, 0, 5, 0), 5, 5);
    QPainterPath leftOnly;
    leftOnly.addRect(box);
    p.fillPath(left.intersected(leftOnly), shell::str2color(peer.id + peer.platform, 127));
    if (!peer.platform.isEmpty())
        p.drawPixmap(QPointF(box.center().x() - 15, box.center().y() - 15), platformPixmap(peer.platform, 30));
    if (peerCardShowsKey(m_engine, peer))
        p.drawPixmap(QPointF(box.x() + 2, box.y() + 2), keyIcon(6));
    const QRectF rest(box.right(), row.y(), row.right() - box.right(), row.height());
    QPainterPath right;
    // The same trick mirrored: the shape starts 5 pixels too early, and the cut leaves only the
    // right corners round.
    right.addRoundedRect(rest.adjusted(-5, 0, 0, 0), 5, 5);
    QPainterPath rightOnly;
    rightOnly.addRect(rest);
    p.fillPath(right.intersected(rightOnly), theme.dialogBackground);
    QFont nameFont = context ? context->font() : QFont();
    nameFont.setPixelSize(14);
    const QFontMetrics nameMetrics(nameFont);
    const QRect more = moreButtonRect(r).translated(-4, 0);
    const int x = int(rest.x()) + 8;
    const int firstY = int(row.y()) + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(onlineDotColor(peer.online));
    // The dot is centred on the height of the name's font, not on the row, so it stays level with
    // the name if the font changes.
    p.drawEllipse(QPointF(x + OnlineDot::kRadius, firstY + nameMetrics.height() / 2.0), OnlineDot::kRadius, OnlineDot::kRadius);
    const int nameLeft = x + 2 * OnlineDot::kRadius + 8;
    p.setFont(nameFont);
    p.setPen(theme.text);
    p.drawText(QRect(nameLeft, firstY, more.left() - 4 - nameLeft, nameMetrics.height()), Qt::AlignVCenter | Qt::TextSingleLine,
               nameMetrics.elidedText(shownName(peer), Qt::ElideRight, more.left() - 4 - nameLeft));
    QFont small = nameFont;
    small.setPixelSize(11);
    const QFontMetrics smallMetrics(small);
    QRect host = hostLineRect(r);
    const bool note = showsNote(peer);
    // Only a peer with a note gives up half of the line; otherwise the host text may use all of
    // it.
    if (note)
        host.setWidth(host.width() / 2);
    p.setFont(small);
    p.setPen(faded(theme.text, 0.6));
    p.drawText(host, Qt::AlignVCenter | Qt::TextSingleLine, smallMetrics.elidedText(peerHostLine(peer, m_hideUsername), Qt::ElideRight, host.width()));
    if (note) {
        const QRect noteArea = noteRect(r);
        p.drawText(noteArea, Qt::AlignVCenter | Qt::TextSingleLine, smallMetrics.elidedText(peer.note, Qt::ElideRight, noteArea.width()));
    }
    paintTrailing(p, more, peer, m_hoveredMore.isValid() && hovered);
    const QList<QColor> colors = tagColors(peer);
    if (!colors.isEmpty())
        TagPainter(3, colors).paint(p, QPointF(row.right() - 10, row.y() + 2 + 3));
    if (hovered) {
        p.setPen(QPen(theme.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 5, 5);
    }
}

} // namespace quillon::home
