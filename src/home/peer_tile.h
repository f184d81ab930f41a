// Small drawing pieces of the peer rows and cards: the online dot, the tag
// dots and the autocomplete row of the home tab's id field.
#pragma once

#include "directory/peer.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

class QPainter;
class QTimer;

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

// Green when online, orange otherwise.
QColor onlineDotColor(bool online);

// The online dot: a circle of radius 3, 4 of space above and below, none on
// its left and rightPadding on its right; hovering shows "Online" or
// "Offline" after 1 s.
class OnlineDot : public QWidget
{
    Q_OBJECT

public:
    OnlineDot(engine::Engine &engine, bool online, int rightPadding, QWidget *parent = nullptr);

    bool online() const { return m_online; }
    void setOnline(bool online);

    static constexpr int kRadius = 3;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    engine::Engine &m_engine;
    bool m_online;
    QTimer *m_tipTimer;
};

OnlineDot *getOnline(engine::Engine &engine, bool online, int rightPadding, QWidget *parent = nullptr);

// Tag dots drawn leftwards from an anchor, the peer's last tag rightmost:
// the leftmost a full circle, each other a crescent (its circle less the
// one radius further left), so neighbours overlap with a gap of 1.
class TagPainter
{
public:
    TagPainter(double radius, const QList<QColor> &colors);

    // Reversed: colors()[0] is the peer's last tag.
    const QList<QColor> &colors() const { return m_colors; }
    // Dot i (from the anchor leftwards) relative to the anchor.
    QPainterPath dotPath(int i) const;
    void paint(QPainter &painter, QPointF anchor) const;

private:
    double m_radius;
    QList<QColor> m_colors;
};

// The platform's logo (assets/*.svg) at size, made once per platform and size.
QPixmap platformPixmap(const QString &platform, int size);

// One row of the id field's option list, 42 high: the platform tile, the
// online dot, the alias (or the formatted id) with the id in brackets when
// there is an alias, user@host under it, and the tag dots at the top right.
// Texts are drawn as plain text.
class AutocompletePeerTile
{
public:
    static constexpr int kHeight = 42;
    static constexpr int kMaxTags = 25;

    static void paint(QPainter &painter, const QRect &rect, const directory::Peer &peer, const QList<QColor> &tagColors,
                      const QWidget *context, bool hovered);
    // "Tags: a, b" escaped for the rich-text tooltip; empty without tags.
    static QString toolTip(engine::Engine &engine, const directory::Peer &peer);
    // "user@host", the "@" only when both are there.
    static QString userAtHost(const directory::Peer &peer);
};

} // namespace quillon::home
