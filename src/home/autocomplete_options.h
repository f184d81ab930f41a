// The option list of the home tab's id field: a list model of the peers the
// typed text matches, the row delegate, and the floating panel that shows
// the list under the field.
#pragma once

#include "directory/peer.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QListView;
class QProgressBar;

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

class AutocompleteModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PeerRole = Qt::UserRole + 1 };

    // The tag colours of a peer, in its tag order.
    using TagColors = std::function<QList<QColor>(const directory::Peer &peer)>;

    AutocompleteModel(engine::Engine &engine, TagColors tagColors, QObject *parent = nullptr);

    // Replaces the rows; unchanged rows are only repainted.
    void setOptions(const QList<directory::PeerPtr> &options);
    const QList<directory::PeerPtr> &options() const { return m_options; }
    QList<QColor> tagColorsOf(const directory::Peer &peer) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    engine::Engine &m_engine;
    TagColors m_tagColors;
    QList<directory::PeerPtr> m_options;
};

// Draws each row as an AutocompletePeerTile, 6 apart.
class AutocompletePeerDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 48;

    explicit AutocompletePeerDelegate(const AutocompleteModel &model, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const AutocompleteModel &m_model;
};

// The panel under the field: the rows (at most 319 wide, scrolling from the
// fifth), or a progress row while nothing is loaded; rounded, with a shadow.
class AutocompleteOptionsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 319;
    static constexpr int kMaxHeight = 200;
    static constexpr int kProgressHeight = 80;
    static constexpr int kShadow = 8;
    static constexpr int kRadius = 5;

    AutocompleteOptionsView(engine::Engine &engine, AutocompleteModel::TagColors tagColors, QWidget *parent = nullptr);

    // The list's height for count options: 1 gives 52, 2 give 100, 3 give
    // 146, 4 give 193, n give 50 n, never above 200.
    static int heightFor(int count);

    // Shows the options (or the progress row) under anchor in this panel's
    // parent; hides for none.
    void showOptions(const QList<directory::PeerPtr> &options, bool progress, QWidget *anchor);
    void place(QWidget *anchor);

    AutocompleteModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QWidget *progressRow() const { return m_progress; }
    // The list's own size (without the shadow).
    QSize listSize() const { return m_listSize; }

Q_SIGNALS:
    void chosen(directory::PeerPtr peer);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AutocompleteModel *m_model;
    QListView *m_list;
    QWidget *m_progress;
    QSize m_listSize;
};

} // namespace quillon::home
