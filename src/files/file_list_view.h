// The table of a file pane: a header of three sortable columns with
// dividers, then one 30 high row per shown entry, painted by the view itself
// (only the rows in sight), with mouse selection, the double click, the
// row's context menu and the keyboard (arrows, pages, Enter, type-to-jump).
// The arithmetic sits in free functions so that it is tested alone.
#pragma once

#include "files/file_directory.h"

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QSet>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quillon {
namespace engine {
class Engine;
}
namespace session {
class FFI;
}
namespace shell {
class ListSearchActionListener;
class TimeoutStringBuffer;
} // namespace shell
} // namespace quillon

namespace quillon::files {

class FileController;
class SelectedItems;

constexpr int kFileRowHeight = 30;
// An asset of the app ("folder" for ":/assets/folder.svg") drawn at size in
// one colour, turned clockwise by quarter turns.
QPixmap fileAsset(const QString &name, int size, const QColor &color, int quarterTurns = 0);

constexpr int kFileHeaderHeight = 25;

// The listing's entries whose name holds text (case-sensitive), in order;
// the entries themselves for an empty text.
QList<EntryPtr> filterEntries(const QList<EntryPtr> &entries, const QString &text);

// The entries a move of the cursor by delta rows gives: the target alone,
// or with extend the block from the anchor (the first selected) to it.
QList<EntryPtr> navigateSelection(const QList<EntryPtr> &shown, const QList<EntryPtr> &selected, int delta, bool extend);

// The rows Page Down (forward) or Page Up moves by, from the scroll offset
// and viewport height: first to the edge row of the view, then by a page.
int pageDelta(const QList<EntryPtr> &shown, const QList<EntryPtr> &selected, double offset, double viewport, bool forward);

// A primary click that is no double click: Ctrl toggles, else Shift extends
// the block over the shown rows, else the entry alone.
void onSelectedChanged(SelectedItems &selection, const QList<EntryPtr> &shown, const EntryPtr &entry, Qt::KeyboardModifiers modifiers);

// Column widths that follow the width of the whole window.
struct ColumnWidths
{
    double name = 0;
    double modified = 0;
    double size = 0;
    double min = 0;
    std::optional<double> lastWindowWidth;

    void handleColumnPorportions(double windowWidth);
    // Moves the boundary between left and right by dx; a move that leaves
    // either at the minimum or below is ignored whole (false).
    bool onDrag(double &left, double &right, double dx) const;
};

// Two clicks on the very same entry within the double-click time.
class DoubleClickMemory
{
public:
    using Now = std::function<std::chrono::milliseconds()>;
    DoubleClickMemory(Now now, std::function<int()> doubleClickTime);
    bool checkDoubleClick(const EntryPtr &entry);

private:
    Now m_now;
    std::function<int()> m_doubleClickTime;
    std::chrono::milliseconds m_lastClickTime;
    std::weak_ptr<Entry> m_lastClickEntry;
    const Entry *m_lastClickAddress = nullptr;
};

// The rows under the header.
class FileListBody : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void(const EntryPtr &, Qt::KeyboardModifiers)> onClick;
        std::function<void(const EntryPtr &, QPoint globalPos)> onContextMenu;
    };
    explicit FileListBody(Hooks hooks, QWidget *parent = nullptr);

    void setEntries(QList<EntryPtr> shown);
    const QList<EntryPtr> &entries() const { return m_shown; }
    void setSelection(const QList<EntryPtr> &selected);
    void setContextMenuEntry(EntryPtr entry);
    void setColumns(double name, double modified);

    // The row at a point of the viewport; -1 off the rows.
    int rowAt(QPoint viewportPos) const;
    QRect rowRect(int row) const;
    double offset() const;
    double viewportHeight() const;
    double maxOffset() const;
    void jumpTo(double offset);
    // The text of the cell under a point, as its tooltip shows it.
    QString cellText(QPoint viewportPos) const;
    QString shownToolTip() const { return m_shownToolTip; }

    // "2024-05-01 13:04:05" and three spaces, in local time; a drive's " ".
    static QString modifiedText(const Entry &entry);
    static QString sizeText(const Entry &entry);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void updateRange();
    void showToolTip();

    Hooks m_hooks;
    QList<EntryPtr> m_shown;
    QSet<const Entry *> m_selected;
    EntryPtr m_contextMenuEntry;
    double m_nameWidth = 0;
    double m_modifiedWidth = 0;
    int m_pressedRow = -1;
    QPoint m_secondaryPress;
    QTimer *m_toolTipTimer;
    QPoint m_hoverPos;
    QString m_shownToolTip;
};

// The header, the rows and the keys; one per pane.
class FileListView : public QWidget
{
    Q_OBJECT

public:
    FileListView(engine::Engine &engine, FileController &controller, std::weak_ptr<session::FFI> ffi, QWidget *parent = nullptr);
    ~FileListView() override;

    // The search filter; empty shows the whole listing.
    void setSearchText(const QString &text);
    QString searchText() const { return m_searchText; }
    // The shown list (the listing, filtered).
    const QList<EntryPtr> &filteredEntries() const { return m_shown; }
    // The window's width drives the columns; call before each layout.
    void handleColumnPorportions(double windowWidth);
    const ColumnWidths &columns() const { return m_columns; }
    // The divider drags (the second passes modified and size).
    void onDrag(bool second, double dx);
    // The header cell's click.
    void onHeaderClicked(SortBy sort);

    // The keyboard node: holds the focus while the table takes keys.
    QWidget *keyboardNode() const;
    FileListBody *body() const { return m_body; }
    QWidget *header() const { return m_header; }

    // Keyboard actions, also for tests.
    void moveSelectionByKey(int delta, bool extend);
    int pageDeltaNow(bool forward) const;
    void openSelectedDirectory();
    void jumpToEntry(const EntryPtr &entry);
    void onSearch(const QString &text);
    void onNext(const QString &text);
    bool onFileListKeyEvent(QKeyEvent *event);

    // A row was clicked (the primary button).
    void onRowClicked(const EntryPtr &entry, Qt::KeyboardModifiers modifiers);
    // What a secondary click on the row offers ("Rename" or nothing).
    QStringList contextMenuItems(const EntryPtr &entry) const;

Q_SIGNALS:
    void rowsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildShown();
    void layoutHeader();
    void onContextMenu(const EntryPtr &entry, QPoint globalPos);
    QString peerVersion() const;

    engine::Engine &m_engine;
    FileController &m_controller;
    std::weak_ptr<session::FFI> m_ffi;
    QString m_searchText;
    QList<EntryPtr> m_shown;
    ColumnWidths m_columns;
    std::unique_ptr<shell::TimeoutStringBuffer> m_searchBuffer;
    std::unique_ptr<DoubleClickMemory> m_doubleClick;
    QWidget *m_header;
    QWidget *m_dividers[2] = {nullptr, nullptr};
    shell::ListSearchActionListener *m_listener;
    FileListBody *m_body;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    std::vector<std::function<void()>> m_unsubscribe;
};

} // namespace quillon::files
