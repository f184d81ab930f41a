// The cards of the peer lists: the delegate that paints a peer as a grid
// card, a tile or a list row, the round menu button of a card, and the
// lines and marks a card shows.
#pragma once

#include "directory/peer.h"
#include "home/peer_tab_model.h"

#include <QAbstractButton>
#include <QColor>
#include <QPersistentModelIndex>
#include <QRectF>
#include <QSize>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

class QPainter;

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

// The sizes of a grid card and a tile card.
inline constexpr QSize kGridCard(220, 140);
inline constexpr QSize kTileCard(220, 42);

// What a card calls its peer: the alias, else the formatted id.
QString shownName(const directory::Peer &peer);

// The host line: "user@host" ("@" only with both), the host alone when the
// user name is hidden.
QString peerHostLine(const directory::Peer &peer, bool hideUsername);
// "Tags: a, b", escaped for the rich-text tooltip; empty without tags.
QString peerCardToolTip(engine::Engine &engine, const directory::Peer &peer);
// The key icon: the address-book tab is current, the book is shared and the
// peer has its password.
bool peerCardShowsKey(engine::Engine &engine, const directory::Peer &peer);

// The round menu button: a circle of radius 14 with three vertical dots.
void paintMoreButton(QPainter &painter, const QRectF &rect, bool hovered, bool invert, const QWidget *context);

class MoreButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit MoreButton(bool invert = false, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }
    // Where the pointer last went down on it, in the window; none after a
    // key press. Read once per opening.
    std::optional<QPoint> takePressedAt() { return std::exchange(m_pressedAt, std::nullopt); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_invert;
    std::optional<QPoint> m_pressedAt;
};

// Paints one card per index in the style of peerCardUiType.
class PeerCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PeerCardDelegate(engine::Engine &engine, directory::PeerTabIndex tab, QObject *parent = nullptr);

    void setUiType(PeerUiType type) { m_type = type; }
    PeerUiType uiType() const { return m_type; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Within a card's rectangle: the menu button (or check box), the host
    // line and the note.
    QRect moreButtonRect(const QRect &card) const;
    QRect hostLineRect(const QRect &card) const;
    QRect noteRect(const QRect &card) const;
    bool showsNote(const directory::Peer &peer) const;

    // Cards painted since the last reset (the benchmark reads it).
    int paintCount() const { return m_paints; }
    void resetPaintCount() { m_paints = 0; }
    void setHoveredMore(const QModelIndex &index) { m_hoveredMore = index; }
    // The colours of the tag dots: the first 25 tags'.
    QList<QColor> tagColors(const directory::Peer &peer) const;

private:
    void paintCard(QPainter &p, const QRect &r, const directory::Peer &peer, bool hovered) const;
    void paintTile(QPainter &p, const QRect &r, const directory::Peer &peer, bool hovered) const;
    void paintTrailing(QPainter &p, const QRect &button, const directory::Peer &peer, bool hoveredMore) const;

    engine::Engine &m_engine;
    directory::PeerTabIndex m_tab;
    PeerUiType m_type = PeerUiType::grid;
    bool m_hideUsername;
    mutable int m_paints = 0;
    QPersistentModelIndex m_hoveredMore;
};

} // namespace quillon::home
