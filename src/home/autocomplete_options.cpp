/*
 * Fills and draws the drop-down of peers under an id field and reports the one that was picked.
 * showOptions hands the peers to the list model, sizes the panel and calls place, which puts it
 * under the anchor field. The delegate does not go through data(); it takes the peer for a row
 * straight from the model's option list. A click sends chosen with the peer at that row.
 * showOptions and place both set m_listSize, and paintEvent draws the rounded body from it.
 */
#include "home/autocomplete_options.h"

#include "home/peer_tile.h"
#include "ui/my_theme.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillon::home {

using directory::PeerPtr;

AutocompleteModel::AutocompleteModel(engine::Engine &engine, TagColors tagColors, QObject *parent)
    : QAbstractListModel(parent)
    , m_engine(engine)
    , m_tagColors(std::move(tagColors))
{
}

void AutocompleteModel::setOptions(const QList<PeerPtr> &options)
{
    // The lists compare by record pointer, not by content, so a change inside a peer lands here
    // and needs a repaint only. An empty list sends nothing, as it has no first or last row to
    // name.
    if (options == m_options) {
        // Same records: their online flags may have changed.
        if (!m_options.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_options.size()) - 1));
        return;
    }
    // Attached views must drop their old indexes before the row count changes, so the new list
    // goes in between begin and end.
    beginResetModel();
    m_options = options;
    endResetModel();
}

QList<QColor> AutocompleteModel::tagColorsOf(const directory::Peer &peer) const
{
    if (peer.tags.isEmpty() || !m_tagColors)
        return {};
    return m_tagColors(peer);
}

int AutocompleteModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_options.size());
}

QVariant AutocompleteModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_options.size())
        return {};
    const PeerPtr &peer = m_options.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return peer->id;
    case Qt::ToolTipRole: {
        const QString tip = AutocompletePeerTile::toolTip(m_engine, *peer);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    // A plain pointer that shares no ownership: it is good only while something still holds the
    // record.
    case PeerRole:
        return QVariant::fromValue(static_cast<const void *>(peer.get()));
    default:
        return {};
    }
}

AutocompletePeerDelegate::AutocompletePeerDelegate(const AutocompleteModel &model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

void AutocompletePeerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.row() >= m_model.options().size())
        return;
    const directory::Peer &peer = *m_model.options().at(index.row());
    const bool hovered = option.state & QStyle::State_MouseOver;
    // The rectangle loses 3 pixels at its top, so a row 48 high leaves 45 for the tile.
    AutocompletePeerTile::paint(*painter, option.rect.adjusted(0, 3, 0, 0), peer, m_model.tagColorsOf(peer), option.widget, hovered);
}

QSize AutocompletePeerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

// ---------------------------------------------------------------- view

AutocompleteOptionsView::AutocompleteOptionsView(engine::Engine &engine, AutocompleteModel::TagColors tagColors, QWidget *parent)
    : QWidget(parent)
    , m_model(new AutocompleteModel(engine, std::move(tagColors), this))
    , m_list(new QListView(this))
    , m_progress(new QWidget(this))
{
    setObjectName(QStringLiteral("autocompleteOptions"));
    // The area outside the rounded body must show the window beneath, so Qt must not fill the
    // panel before paintEvent.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    m_list->setObjectName(QStringLiteral("autocompleteList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AutocompletePeerDelegate(*m_model, m_list));
    // Holds because sizeHint gives kRowHeight whatever the row is. Rows of different heights would
    // need this off.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The field keeps the keyboard while the list shows.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.row() < m_model->options().size())
            Q_EMIT chosen(m_model->options().at(index.row()));
    });
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->setContentsMargins(24, 0, 24, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    progressLayout->addWidget(bar);
    m_progress->setObjectName(QStringLiteral("autocompleteProgress"));
    hide();
}

int AutocompleteOptionsView::heightFor(int count)
{
    // Up to four rows fit without scrolling: four need 4 * 48 = 192 and get 193. Five would give
    // 250, which the cap cuts to 200, less than the 240 they need, so the list scrolls. A count of
    // 0 gives 0.
    int height = 50 * count;
    switch (count) {
    case 1: height = 52; break;
    case 2: height = 100; break;
    case 3: height = 146; break;
    case 4: height = 193; break;
    default: break;
    }
    return qMin(height, kMaxHeight);
}

void AutocompleteOptionsView::showOptions(const QList<PeerPtr> &options, bool progress, QWidget *anchor)
{
    // This comes before the test for progress, so the progress row shows only when the options are
    // not empty, though none of them is then listed.
    if (options.isEmpty()) {
        m_model->setOptions({});
        hide();
        return;
    }
    const int width = qMin(kMaxWidth, anchor ? anchor->width() : kMaxWidth);
    if (progress) {
        m_model->setOptions({});
        m_list->hide();
        m_progress->show();
        m_listSize = QSize(width, kProgressHeight);
    } else {
        m_model->setOptions(options);
        m_progress->hide();
        m_list->show();
        m_listSize = QSize(width, heightFor(int(options.size())));
    }
    // The panel is larger than the list by the shadow on each side: a list of 319 by 100 makes it
    // 335 by 116.
    resize(m_listSize + QSize(2 * kShadow, 2 * kShadow));
    m_list->setGeometry(kShadow, kShadow, m_listSize.width(), m_listSize.height());
    m_progress->setGeometry(m_list->geometry());
    place(anchor);
    show();
    raise();
}

void AutocompleteOptionsView::place(QWidget *anchor)
{
    if (!anchor || !parentWidget())
        return;
    // The list is as wide as its field, which a window resize can change.
    const int width = qMin(kMaxWidth, anchor->width());
    if (!m_listSize.isEmpty() && width != m_listSize.width()) {
        m_listSize.setWidth(width);
        resize(m_listSize + QSize(2 * kShadow, 2 * kShadow));
        m_list->setGeometry(kShadow, kShadow, m_listSize.width(), m_listSize.height());
        m_progress->setGeometry(m_list->geometry());
    }
    const QPoint bottomLeft = anchor->mapTo(parentWidget(), QPoint(0, anchor->height()));
    // Steps back by the shadow so that the list, not the panel, lines up with the field's left
    // edge. Its top ends 2 below the field: the panel goes up by 6 and the list starts 8 down
    // inside it.
    move(bottomLeft - QPoint(kShadow, kShadow - 2));
}

void AutocompleteOptionsView::paintEvent(QPaintEvent *)
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(kShadow, kShadow, m_listSize.width(), m_listSize.height());
    // A soft shadow: rings of falling alpha around the body.
    for (int i = kShadow; i > 0; --i) {
        // Each step fills a whole rounded rectangle, so the layers add up and the shade is darkest
        // next to the body. The shift of 2 lets the shadow fall lower. The body is painted last,
        // over all of them.
        QPainterPath ring;
        ring.addRoundedRect(body.adjusted(-i, -i + 2, i, i + 2), kRadius + i, kRadius + i);
        painter.fillPath(ring, QColor(0, 0, 0, theme.dark ? 10 : 6));
    }
    QPainterPath shape;
    shape.addRoundedRect(body, kRadius, kRadius);
    painter.fillPath(shape, theme.dialogBackground);
}

} // namespace quillon::home
