/*
 * Shows one pane's directory listing as a table of name, modified time and size, with sorting, a
 * name filter, multiple selection, keyboard movement and type-to-jump. The controller owns the
 * listing, the sort order and the selection; the view listens to them, filters the entries into
 * its shown list and hands that list and the selection to the body for painting. Clicks and keys
 * travel the other way: they change the controller's state, and the pane follows when its
 * listeners run. Entries are compared by object, not by name, so a row's identity lasts only as
 * long as its Entry object. The selection's order carries meaning: its first item is the anchor of
 * a range and its last one the cursor.
 */
#include "files/file_list_view.h"

#include "files/file_controller.h"
#include "files/files_log.h"
#include "files/selected_items.h"
#include "files/shown_name.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/session_clock.h"
#include "ui/brand_images.h"
#include "ui/desktop_controls.h"
#include "ui/menu_entry.h"
#include "ui/my_theme.h"
#include "ui/popup_menu.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QTransform>
#include <QVBoxLayout>

#include <QCoroTask>

#include <algorithm>
#include <cmath>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace list_parts {

constexpr QRgb kAccent = 0xFF463BD6;
constexpr int kToolTipDelayMs = 500;
constexpr int kIconSize = 16;

// Compares addresses, so an equal entry from an earlier listing is not found. Null gives -1, as
// does an entry that is not in the list.
int indexOf(const QList<EntryPtr> &list, const EntryPtr &entry)
{
    if (!entry)
        return -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).get() == entry.get())
            return i;
    }
    return -1;
}

// Positions of many entries at once: one pass over the list.
QHash<const Entry *, int> positions(const QList<EntryPtr> &list)
{
    // Keyed by address without owning the entries, so the map may be used only while the list
    // keeps them alive. Use it instead of indexOf inside a loop, which would scan the list once
    // per item.
    QHash<const Entry *, int> out;
    out.reserve(list.size());
    for (int i = 0; i < list.size(); ++i)
        out.insert(list.at(i).get(), i);
    return out;
}

// U+00A0 looks like a space but offers no place to break the line. Only the painted name goes
// through here; filtering, type-to-jump and tooltips work on names with plain spaces.
QString nonBreaking(QString text)
{
    return text.replace(u' ', QChar(0x00A0));
}

// The header: three titles and the arrow of the sort column.
class Header : public QWidget
{
public:
    // Both references are kept, so the engine and the view must outlive the header.
    Header(engine::Engine &engine, FileListView &view) : m_engine(engine), m_view(view)
    {
        setFixedHeight(kFileHeaderHeight);
    }
    // Asked at each paint instead of being stored, so a repaint is enough to show a new sort
    // order. Unset, the header paints as sorted by name, ascending.
    std::function<SortBy()> sortBy;
    std::function<bool()> ascending;

    // One pixel is left free between columns, hence the + 1 and + 2. With name and modified both
    // 115 wide in a 500 pixel header, the cells start at 0, 116 and 232, and size gets the
    // remaining 268. The stored size width is not used here; painting and clicks share these
    // rectangles.
    QRectF cellRect(SortBy sort) const
    {
        const ColumnWidths &c = m_view.columns();
        switch (sort) {
        case SortBy::name: return QRectF(0, 0, c.name, height());
        case SortBy::modified: return QRectF(c.name + 1, 0, c.modified, height());
        default: return QRectF(c.name + c.modified + 2, 0, std::max(0.0, width() - c.name - c.modified - 2), height());
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const shell::ThemeData &theme = shell::MyTheme::of(this);
        painter.fillRect(rect(), theme.cardColor);
        const SortBy current = sortBy ? sortBy() : SortBy::name;
        const bool up = ascending ? ascending() : true;
        for (SortBy sort : {SortBy::name, SortBy::modified, SortBy::size}) {
            const QRectF cell = cellRect(sort).adjusted(6, 0, -4, 0);
            painter.setPen(theme.text);
            const QString title = shell::translate(m_engine, sortByDisplay(sort));
            QRectF textRect = cell;
            // The sort column gives up 14 pixels on the right so that its title is elided before
            // it runs under the arrow.
            if (sort == current)
                textRect.setRight(textRect.right() - 14);
            painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                             painter.fontMetrics().elidedText(title, Qt::ElideRight, int(std::max(0.0, textRect.width()))));
            // A cell of 14 pixels or less has no room for the arrow, so it is left out there.
            if (sort == current && cell.width() > 14) {
                const QPointF c(cell.right() - 6, cell.center().y());
                QPolygonF arrow;
                if (up)
                    arrow << QPointF(c.x() - 4, c.y() + 2) << QPointF(c.x() + 4, c.y() + 2) << QPointF(c.x(), c.y() - 3);
                else
                    arrow << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2) << QPointF(c.x(), c.y() + 3);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(theme.text);
                painter.drawPolygon(arrow);
            }
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // The first cell that holds the release point wins, and a release outside all three does
        // nothing.
        for (SortBy sort : {SortBy::name, SortBy::modified, SortBy::size}) {
            if (cellRect(sort).contains(event->position())) {
                m_view.onHeaderClicked(sort);
                return;
            }
        }
    }

private:
    engine::Engine &m_engine;
    FileListView &m_view;
};

// The key scope around the type-to-jump listener: it never takes the
// focus, and runs the key table for keys the listener let through.
class KeyScope : public QWidget
{
public:
    KeyScope(FileListView &view) : m_view(view) { setFocusPolicy(Qt::NoFocus); }

protected:
    // Qt delivers key events already accepted, so a key the view did not use must be ignored
    // explicitly or it would never reach the parent widgets.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!m_view.onFileListKeyEvent(event))
            event->ignore();
    }

private:
    FileListView &m_view;
};

} // namespace list_parts

QPixmap fileAsset(const QString &name, int size, const QColor &color, int quarterTurns)
{
    // The icon is read from the resource path below, so the assets have to be in place before the
    // file is opened.
    shell::ensureShellAssets();
    QFile file(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
    // A file that cannot be opened yields empty data, which is passed on to the renderer like any
    // other.
    const QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QPixmap pixmap = shell::renderSvg(svg, QSize(size, size), color);
    // Whole turns are dropped: 5 quarter turns rotate by 90 degrees, 4 skip the transform
    // altogether, and -1 rotates by -90.
    if (quarterTurns % 4 != 0)
        pixmap = pixmap.transformed(QTransform().rotate(90.0 * (quarterTurns % 4)), Qt::SmoothTransformation);
    return pixmap;
}

// Keeps the order and the same Entry objects, so selection and double-click checks still match
// after filtering. Case matters here, unlike in type-to-jump: "doc" does not match "Docs". Empty
// text returns the list as it is.
QList<EntryPtr> filterEntries(const QList<EntryPtr> &entries, const QString &text)
{
    if (text.isEmpty())
        return entries;
    QList<EntryPtr> out;
    for (const EntryPtr &entry : entries) {
        if (entry->name.contains(text, Qt::CaseSensitive))
            out.append(entry);
    }
    return out;
}

// Returns the selection after the cursor moves by delta rows, without changing anything itself.
// The last selected entry is the cursor. With extend the result runs from anchor to target in that
// order, so the next call finds the anchor first and the cursor last again.
QList<EntryPtr> navigateSelection(const QList<EntryPtr> &shown, const QList<EntryPtr> &selected, int delta, bool extend)
{
    if (shown.isEmpty())
        return {};
    const int length = int(shown.size());
    const int cursor = selected.isEmpty() ? -1 : list_parts::indexOf(shown, selected.last());
    // Without a visible cursor the move starts just outside the list: down by 1 goes from -1 to
    // row 0, up by 1 from length to the last row. A selected entry hidden by the filter counts as
    // no cursor.
    const int base = cursor >= 0 ? cursor : (delta > 0 ? -1 : length);
    // Added in 64 bits so that a large delta cannot overflow, then held inside the list. With 7
    // rows, cursor 3 and delta 100, the target is 6.
    const int target = int(std::clamp<qint64>(qint64(base) + delta, 0, length - 1));
    if (!extend || cursor < 0)
        return {shown.at(target)};
    // The anchor may have been filtered out while the cursor is still shown; the range then starts
    // at the cursor.
    int anchor = list_parts::indexOf(shown, selected.first());
    if (anchor < 0)
        anchor = cursor;
    QList<EntryPtr> out;
    const int step = target < anchor ? -1 : 1;
    // Walks towards the target and tests after appending, so both ends are included and anchor ==
    // target gives one row. Anchor 5 and target 3 yield 5, 4, 3.
    for (int i = anchor;; i += step) {
        out.append(shown.at(i));
        if (i == target)
            break;
    }
    return out;
}

// Returns a delta for navigateSelection, which also clamps it, so the result may point past the
// end. The first press goes to the edge of the visible page, the following ones go on by a page.
int pageDelta(const QList<EntryPtr> &shown, const QList<EntryPtr> &selected, double offset, double viewport, bool forward)
{
    int cursor = selected.isEmpty() ? -1 : list_parts::indexOf(shown, selected.last());
    // Only fully visible rows count. Scrolled by 2.5 rows in a viewport 10 rows high, first is 3,
    // last is 11 and page is 8; page is at least 1, so a very low viewport still moves.
    const int first = int(std::ceil(offset / kFileRowHeight));
    const int last = int(std::floor((offset + viewport) / kFileRowHeight)) - 1;
    const int page = std::max(1, last - first);
    // The same starting points as in navigateSelection, so that both agree: with last at 9 and no
    // cursor, forward gives 9 - (-1) = 10, and -1 + 10 lands on row 9.
    if (cursor < 0)
        cursor = forward ? -1 : int(shown.size());
    // With last at 9 and a page of 9, a cursor on row 3 moves 6 rows to row 9; a cursor already on
    // row 9 moves on to row 18.
    if (forward)
        return cursor < last ? last - cursor : page;
    return cursor > first ? first - cursor : -page;
}

// Applies one click to the selection. Ctrl toggles the entry and wins over Shift; Shift selects a
// block; a plain click leaves just the clicked entry.
void onSelectedChanged(SelectedItems &selection, const QList<EntryPtr> &shown, const EntryPtr &entry, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier) {
        if (list_parts::indexOf(selection.items.value(), entry) >= 0)
            selection.remove(entry);
        else
            selection.add(entry);
        return;
    }
    if (modifiers & Qt::ShiftModifier) {
        // The block spans the clicked row and all selected rows that are shown. With rows 2 and 5
        // selected, Shift-click on 8 gives 2 to 8, and on 3 gives 2 to 5, so the block never
        // shrinks this way.
        const auto where = list_parts::positions(shown);
        int lo = where.value(entry.get(), -1);
        int hi = lo;
        for (const EntryPtr &item : selection.items.value()) {
            const int at = where.value(item.get(), -1);
            // Selected entries that the filter hides have no row and cannot stretch the block.
            if (at < 0)
                continue;
            lo = lo < 0 ? at : std::min(lo, at);
            hi = std::max(hi, at);
        }
        // The bounds must be worked out before this, since they come from the selection being
        // cleared. If neither the clicked entry nor a selected one is shown, the selection stays
        // empty.
        selection.clear();
        if (lo < 0)
            return;
        // One change for the whole block.
        QList<EntryPtr> block;
        for (int i = lo; i <= hi; ++i) {
            if (!shown.at(i)->isDrive())
                block.append(shown.at(i));
        }
        selection.selectAll(block);
        return;
    }
    selection.clear();
    selection.add(entry);
}

// The first call sets the widths from the window's width; later calls scale them by the ratio to
// the last width, which keeps the proportions the user dragged. A 1000 pixel window gives 115 per
// column and a minimum of about 38.3; widened to 2000, untouched columns become 230 and the
// minimum about 76.7.
void ColumnWidths::handleColumnPorportions(double windowWidth)
{
    if (!lastWindowWidth) {
        lastWindowWidth = windowWidth;
        name = modified = size = 0.115 * windowWidth;
        min = 0.115 * windowWidth / 3;
        return;
    }
    if (windowWidth == *lastWindowWidth || *lastWindowWidth <= 0)
        return;
    const double r = windowWidth / *lastWindowWidth;
    lastWindowWidth = windowWidth;
    min *= r;
    name *= r;
    modified *= r;
    size *= r;
}

// Moves dx from the right column to the left one, so their sum stays the same. A step that would
// bring either down to the minimum is refused whole and returns false: with min 38.3 and both at
// 115, dx 50 gives 165 and 65, and a further 30 changes nothing.
bool ColumnWidths::onDrag(double &left, double &right, double dx) const
{
    if (left + dx <= min || right - dx <= min)
        return false;
    left = std::max(left + dx, min);
    right = std::max(right - dx, min);
    return true;
}

DoubleClickMemory::DoubleClickMemory(Now now, std::function<int()> doubleClickTime)
    : m_now(std::move(now))
    , m_doubleClickTime(std::move(doubleClickTime))
{
    // A new pane's first click is never a double click.
    m_lastClickTime = m_now() - std::chrono::milliseconds(m_doubleClickTime()) - std::chrono::milliseconds(1000);
}

// True for a click on the same entry within the double-click time of the last click. The time is
// taken on every click, so with a limit of 500 ms, clicks on one entry at 0, 300 and 600 ms give
// false, true, true. Another entry, or null, is remembered and gives false however quick the click
// was.
bool DoubleClickMemory::checkDoubleClick(const EntryPtr &entry)
{
    const auto now = m_now();
    const auto elapsed = now - m_lastClickTime;
    m_lastClickTime = now;
    // The same object, not an entry of the same name: a reload makes new ones.
    const bool same = entry && m_lastClickAddress == entry.get() && !m_lastClickEntry.expired();
    if (same)
        return elapsed < std::chrono::milliseconds(m_doubleClickTime());
    m_lastClickEntry = entry;
    m_lastClickAddress = entry.get();
    return false;
}

// ---------------------------------------------------------------- FileListBody

FileListBody::FileListBody(Hooks hooks, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_hooks(std::move(hooks))
    , m_toolTipTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("fileListBody"));
    // The body does not take the focus; the view gives it to the key listener on each click.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves would arrive only while a button is held, and the tooltip timer
    // would not start on hovering.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(kFileRowHeight);
    m_toolTipTimer->setSingleShot(true);
    m_toolTipTimer->setInterval(list_parts::kToolTipDelayMs);
    connect(m_toolTipTimer, &QTimer::timeout, this, &FileListBody::showToolTip);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void FileListBody::setEntries(QList<EntryPtr> shown)
{
    m_shown = std::move(shown);
    // Row numbers now mean other entries, so a press made before the change must not end as a
    // click on whatever moved under the pointer.
    m_pressedRow = -1;
    // The scroll range depends on the number of rows; a shorter list also pulls the scroll
    // position back into range.
    updateRange();
    viewport()->update();
}

void FileListBody::setSelection(const QList<EntryPtr> &selected)
{
    // The addresses serve only to look up painted rows and are not dereferenced, so an entry that
    // is gone leaves a harmless key until the next call.
    m_selected.clear();
    m_selected.reserve(selected.size());
    for (const EntryPtr &entry : selected)
        m_selected.insert(entry.get());
    viewport()->update();
}

void FileListBody::setContextMenuEntry(EntryPtr entry)
{
    m_contextMenuEntry = std::move(entry);
    viewport()->update();
}

void FileListBody::setColumns(double name, double modified)
{
    m_nameWidth = name;
    m_modifiedWidth = modified;
    viewport()->update();
}

// Turns a viewport position into a row, or -1 above the first row or below the last.
int FileListBody::rowAt(QPoint viewportPos) const
{
    const double y = viewportPos.y() + offset();
    // Needed because the cast rounds towards zero: a release less than one row above an unscrolled
    // list would otherwise count as row 0.
    if (y < 0)
        return -1;
    const int row = int(y / kFileRowHeight);
    return row < m_shown.size() ? row : -1;
}

QRect FileListBody::rowRect(int row) const
{
    return QRect(0, int(row * kFileRowHeight - offset()), viewport()->width(), kFileRowHeight);
}

double FileListBody::offset() const
{
    return verticalScrollBar()->value();
}

double FileListBody::viewportHeight() const
{
    return viewport()->height();
}

double FileListBody::maxOffset() const
{
    return verticalScrollBar()->maximum();
}

// Takes pixels, not rows, and clamps them, so callers may ask for a row near the end without
// checking how far the list can scroll.
void FileListBody::jumpTo(double offset)
{
    verticalScrollBar()->setValue(int(std::clamp(offset, 0.0, maxOffset())));
}

void FileListBody::updateRange()
{
    // Multiplied in 64 bits, since the height of a very long listing can exceed an int. A list
    // that fits the viewport gets the range 0 to 0.
    const qint64 total = qint64(m_shown.size()) * kFileRowHeight;
    verticalScrollBar()->setRange(0, int(std::max<qint64>(0, total - viewport()->height())));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void FileListBody::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

QString FileListBody::modifiedText(const Entry &entry)
{
    // Drives show no time. The blank is trimmed away in showToolTip, so this cell gets no tooltip
    // either.
    if (entry.isDrive())
        return QStringLiteral(" ");
    return entry.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

QString FileListBody::sizeText(const Entry &entry)
{
    // Folders and drives have no size text, which leaves their cell empty and without a tooltip.
    return entry.isFile() ? shell::readableFileSize(double(entry.size)) : QString();
}

void FileListBody::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    painter.fillRect(event->rect(), theme.cardColor);
    if (m_shown.isEmpty())
        return;
    const double top = offset();
    // Only rows touching the dirty area are painted, so the cost does not grow with the listing.
    // Scrolled by 2.5 rows, first is 2, which keeps the half visible row; last is capped at the
    // final entry.
    const int first = std::max(0, int((top + event->rect().top()) / kFileRowHeight));
    const int last = std::min(int(m_shown.size()) - 1, int((top + event->rect().bottom()) / kFileRowHeight));
    const QColor accent = QColor::fromRgba(list_parts::kAccent);
    // The icons are rendered once per paint in both colours, not once per row, because each call
    // reads and renders an SVG.
    const QPixmap folder = fileAsset(QStringLiteral("folder"), list_parts::kIconSize, theme.hintColor);
    const QPixmap file = fileAsset(QStringLiteral("file"), list_parts::kIconSize, theme.hintColor);
    const QPixmap folderSelected = fileAsset(QStringLiteral("folder"), list_parts::kIconSize, Qt::white);
    const QPixmap fileSelected = fileAsset(QStringLiteral("file"), list_parts::kIconSize, Qt::white);
    QFont nameFont = font();
    QFont timeFont = font();
    timeFont.setPixelSize(12);
    QFont sizeFont = font();
    sizeFont.setPixelSize(10);
    const int gap = 2;
    const int nameWidth = int(m_nameWidth);
    const int modifiedWidth = int(m_modifiedWidth);
    for (int row = first; row <= last; ++row) {
        const Entry &entry = *m_shown.at(row);
        const QRect r = rowRect(row);
        const bool selected = m_selected.contains(&entry);
        painter.fillRect(r, selected ? accent : theme.cardColor);
        // Marks the row whose menu is open, independently of the selection: a right click does not
        // select.
        if (m_contextMenuEntry.get() == &entry) {
            painter.setPen(accent);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
        const QColor textColor = selected ? QColor(Qt::white) : theme.text;
        // Name cell: icon then the name.
        const QRect icon(r.left() + 6, r.center().y() - list_parts::kIconSize / 2, list_parts::kIconSize, list_parts::kIconSize);
        if (entry.isDrive()) {
            painter.setOpacity(0.7);
            painter.drawImage(icon.adjusted(-4, -4, 4, 4).marginsRemoved(QMargins(4, 4, 4, 4)), shell::iconHardDrive());
            // The painter is shared by all rows and cells, so the opacity must go back to 1 or the
            // texts after the icon would be faded too.
            painter.setOpacity(1);
        } else {
            painter.drawPixmap(icon, entry.isDirectory() ? (selected ? folderSelected : folder) : (selected ? fileSelected : file));
        }
        painter.setPen(textColor);
        painter.setFont(nameFont);
        const QRect nameText(icon.right() + 6, r.top(), std::max(0, nameWidth - (icon.right() + 6) - gap), r.height());
        painter.drawText(nameText, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(list_parts::nonBreaking(shownName(entry.name)), Qt::ElideRight, nameText.width()));
        painter.setFont(timeFont);
        // The offsets follow the header's cells, with one pixel between columns, so that titles
        // and texts line up. The widths are held at 0 or above for columns too narrow for their
        // padding.
        const QRect timeText(nameWidth + 1 + gap, r.top(), std::max(0, modifiedWidth - gap), r.height());
        painter.drawText(timeText, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(modifiedText(entry), Qt::ElideRight, timeText.width()));
        painter.setFont(sizeFont);
        const QRect sizeRect(nameWidth + modifiedWidth + 2 + gap, r.top(), std::max(0, r.width() - nameWidth - modifiedWidth - 2 - 2 * gap),
                             r.height());
        painter.drawText(sizeRect, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(sizeText(entry), Qt::ElideRight, sizeRect.width()));
    }
}

// Returns the full text of the cell under the pointer, not the elided one, which is why the
// tooltip is of use. Empty outside the rows.
QString FileListBody::cellText(QPoint viewportPos) const
{
    const int row = rowAt(viewportPos);
    if (row < 0)
        return {};
    const Entry &entry = *m_shown.at(row);
    if (viewportPos.x() < m_nameWidth)
        return shownName(entry.name);
    if (viewportPos.x() < m_nameWidth + 1 + m_modifiedWidth)
        return modifiedText(entry);
    return sizeText(entry);
}

void FileListBody::showToolTip()
{
    const QString text = cellText(m_hoverPos);
    // Text made only of blanks counts as nothing to show, and any tip still visible is hidden.
    m_shownToolTip = text.trimmed().isEmpty() ? QString() : text;
    if (m_shownToolTip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(viewport()->mapToGlobal(m_hoverPos), shell::plainToolTip(m_shownToolTip), viewport());
}

void FileListBody::mousePressEvent(QMouseEvent *event)
{
    m_toolTipTimer->stop();
    m_pressedRow = rowAt(event->position().toPoint());
    // The menu opens where the button went down, even if the pointer moves within the row before
    // the release.
    if (event->button() == Qt::RightButton)
        m_secondaryPress = event->globalPosition().toPoint();
}

void FileListBody::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // A click needs press and release on the same row; dragging to another row cancels it. The
    // exchange resets the pressed row on every path, including the early return.
    const int pressed = std::exchange(m_pressedRow, -1);
    if (row < 0 || row != pressed)
        return;
    const EntryPtr entry = m_shown.at(row);
    if (event->button() == Qt::LeftButton && m_hooks.onClick)
        m_hooks.onClick(entry, event->modifiers());
    else if (event->button() == Qt::RightButton && m_hooks.onContextMenu)
        m_hooks.onContextMenu(entry, m_secondaryPress);
}

void FileListBody::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Compared before the hover position is overwritten. Moving within one cell leaves its tip up;
    // moving to a cell with other text hides it.
    if (cellText(pos) != cellText(m_hoverPos))
        QToolTip::hideText();
    m_hoverPos = pos;
    // Starting a running timer begins it anew, so the tip comes only after the pointer has rested
    // for the whole delay.
    m_toolTipTimer->start();
}

void FileListBody::leaveEvent(QEvent *event)
{
    m_toolTipTimer->stop();
    QAbstractScrollArea::leaveEvent(event);
}

bool FileListBody::viewportEvent(QEvent *event)
{
    // Tooltips come from our own 500 ms timer, not Qt's.
    if (event->type() == QEvent::ToolTip)
        return true;
    // The pointer leaving the viewport is reported here, so the timer has to be stopped here too
    // or a tip could appear after the pointer has gone.
    if (event->type() == QEvent::Leave)
        m_toolTipTimer->stop();
    return QAbstractScrollArea::viewportEvent(event);
}

// ---------------------------------------------------------------- FileListView

FileListView::FileListView(engine::Engine &engine, FileController &controller, std::weak_ptr<session::FFI> ffi, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_controller(controller)
    , m_ffi(std::move(ffi))
{
    setObjectName(QStringLiteral("fileListView"));
    session::SessionClock *clock = &session::SessionClock::of(engine);
    // The clock can go before the view does. Time then reads as 0 and the dead clock is not
    // touched.
    const std::weak_ptr<void> clockAlive = clock->lifetime();
    auto now = [clock, clockAlive] { return clockAlive.expired() ? std::chrono::milliseconds(0) : clock->now(); };
    m_searchBuffer = std::make_unique<shell::TimeoutStringBuffer>(now);
    engine::Engine *enginePtr = &engine;
    // The constructor of DoubleClickMemory already calls both functions, so the core must be
    // reachable when the view is built.
    m_doubleClick = std::make_unique<DoubleClickMemory>(now, [enginePtr] {
        // Asked anew each time: the user may change it meanwhile.
        return int(PlatformFFI::instance(*enginePtr).ffiBind().getDoubleClickTime());
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new list_parts::Header(engine, *this);
    header->setObjectName(QStringLiteral("fileListHeader"));
    header->sortBy = [this] { return m_controller.sortBy.value(); };
    header->ascending = [this] { return m_controller.sortAscending; };
    m_header = header;
    for (int i = 0; i < 2; ++i) {
        // Divider 0 trades width between name and modified, divider 1 between modified and size.
        m_dividers[i] = new shell::DraggableDivider([this, i](double dx) { onDrag(i == 1, dx); }, QMargins(2, 4, 2, 4), header);
        m_dividers[i]->setObjectName(i == 0 ? QStringLiteral("nameDivider") : QStringLiteral("modifiedDivider"));
    }
    column->addWidget(header);

    FileListBody::Hooks hooks;
    hooks.onClick = [this](const EntryPtr &entry, Qt::KeyboardModifiers modifiers) { onRowClicked(entry, modifiers); };
    hooks.onContextMenu = [this](const EntryPtr &entry, QPoint at) { onContextMenu(entry, at); };
    m_body = new FileListBody(std::move(hooks));
    shell::ListSearchActionListener::Buffer buffer;
    buffer.input = [this](const QString &c) { return m_searchBuffer->input(c); };
    buffer.text = [this] { return m_searchBuffer->buffer(); };
    m_listener = new shell::ListSearchActionListener(
        std::move(buffer), m_body, [this](const QString &t) { onNext(t); }, [this](const QString &t) { onSearch(t); });
    m_listener->setObjectName(QStringLiteral("fileListKeys"));
    auto *scope = new list_parts::KeyScope(*this);
    auto *scopeLayout = new QVBoxLayout(scope);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->addWidget(m_listener);
    column->addWidget(scope, 1);

    // The listeners and the menu's callbacks hold this weakly and check it before using the view,
    // since they may run when it is gone.
    const std::weak_ptr<char> alive = m_alive;
    const int dirId = controller.directory.listen([this, alive](const FileDirectory &) {
        if (!alive.expired())
            rebuildShown();
    });
    SelectedItems &selection = controller.selectedItems();
    const int selId = selection.items.listen([this, alive](const QList<EntryPtr> &items) {
        if (!alive.expired())
            m_body->setSelection(items);
    });
    const int sortId = controller.sortBy.listen([this, alive](SortBy) {
        if (!alive.expired())
            m_header->update();
    });
    // Kept as a plain pointer until the view is destroyed, so the controller must outlive the
    // view.
    FileController *c = &controller;
    m_unsubscribe.push_back([c, dirId, selId, sortId] {
        c->directory.unlisten(dirId);
        c->selectedItems().items.unlisten(selId);
        c->sortBy.unlisten(sortId);
    });
    // Fills the pane from what the controller holds already, without waiting for a change.
    rebuildShown();
    m_body->setSelection(selection.items.value());
}

FileListView::~FileListView()
{
    // Dropped first, so that a listener or an open menu's callback that still runs from here on
    // does nothing.
    m_alive.reset();
    for (auto &stop : m_unsubscribe)
        stop();
}

QWidget *FileListView::keyboardNode() const
{
    return m_listener;
}

// The selection is left alone: entries the filter hides stay selected, and the keyboard and Shift
// code treats them as not shown.
void FileListView::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    rebuildShown();
}

void FileListView::rebuildShown()
{
    m_shown = filterEntries(m_controller.directory.value().entries, m_searchText);
    m_body->setEntries(m_shown);
    // The arrow's direction is a plain field without a listener here, so the header is repainted
    // along with the rows.
    m_header->update();
    Q_EMIT rowsChanged();
}

void FileListView::handleColumnPorportions(double windowWidth)
{
    m_columns.handleColumnPorportions(windowWidth);
    layoutHeader();
}

void FileListView::layoutHeader()
{
    // Each divider is 5 pixels wide and centred on the free pixel between two columns. With name
    // at 115 it covers 113 to 117, around the gap at 115, and so is easier to grab than the gap
    // alone.
    m_dividers[0]->setGeometry(int(m_columns.name) - 2, 0, 5, kFileHeaderHeight);
    m_dividers[1]->setGeometry(int(m_columns.name + 1 + m_columns.modified) - 2, 0, 5, kFileHeaderHeight);
    m_body->setColumns(m_columns.name, m_columns.modified);
    m_header->update();
}

void FileListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Columns follow the width of the whole window, not of this pane, so the pane's own width
    // plays no part in scaling.
    if (window())
        handleColumnPorportions(window()->width());
}

void FileListView::onDrag(bool second, double dx)
{
    bool moved = second ? m_columns.onDrag(m_columns.modified, m_columns.size, dx)
                        : m_columns.onDrag(m_columns.name, m_columns.modified, dx);
    if (moved)
        layoutHeader();
}

void FileListView::onHeaderClicked(SortBy sort)
{
    // A click on the current sort column flips the direction; a click on another column starts
    // ascending.
    const bool ascending = sort == m_controller.sortBy.value() ? !m_controller.sortAscending : true;
    m_controller.changeSortStyleLater(sort, ascending);
}

void FileListView::onRowClicked(const EntryPtr &entry, Qt::KeyboardModifiers modifiers)
{
    // The key table works only while the listener has the focus, so every click on a row brings it
    // back.
    m_listener->setFocus(Qt::MouseFocusReason);
    SelectedItems &selection = m_controller.selectedItems();
    // Checked for every click, whatever the modifiers, so that the memory stays current. The first
    // click of a pair has already changed the selection; the second opens the path and clears it.
    if (m_doubleClick->checkDoubleClick(entry)) {
        m_controller.openDirectory(entry->path);
        selection.clear();
        return;
    }
    onSelectedChanged(selection, m_shown, entry, modifiers);
}

QString FileListView::peerVersion() const
{
    const auto ffi = m_ffi.lock();
    return ffi ? ffi->ffiModel->pi.version : QString();
}

// An empty list means that no menu opens: for null, for a drive, and when the peer's version
// compares below 1.3.0.
QStringList FileListView::contextMenuItems(const EntryPtr &entry) const
{
    if (!entry || entry->isDrive())
        return {};
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    if (shell::versionCmp(core, peerVersion(), QStringLiteral("1.3.0")) < 0)
        return {};
    return {QStringLiteral("Rename")};
}

void FileListView::onContextMenu(const EntryPtr &entry, QPoint globalPos)
{
    if (contextMenuItems(entry).isEmpty())
        return;
    m_body->setContextMenuEntry(entry);
    FileController *controller = &m_controller;
    const bool isLocal = m_controller.isLocal;
    const std::weak_ptr<char> alive = m_alive;
    auto rename = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("Rename"))),
        [controller, entry, isLocal, alive] {
            if (!alive.expired())
                controller->renameAction(*entry, isLocal);
        },
        QMargins(), true);
    const QList<QWidget *> items = shell::buildMenuItems({rename}, this, shell::MenuConfig());
    const QPoint at = window()->mapFromGlobal(globalPos);
    // The coroutine takes its data as parameters, not captures: parameters are copied into its
    // frame, while captures would go with the temporary lambda at the end of this statement. The
    // view may be destroyed while the menu is shown, hence the check after the wait.
    [](FileListView *self, QList<QWidget *> items, QRectF at, std::weak_ptr<char> alive) -> QCoro::Task<void> {
        co_await shell::showMenu(self, items, at);
        if (!alive.expired())
            self->m_body->setContextMenuEntry(nullptr);
    }(this, items, QRectF(at, QSizeF(1, 1)), alive);
}

// Shared by the arrow, page, Home and End keys. The selection is replaced in one change, then the
// list scrolls just far enough to show the target row.
void FileListView::moveSelectionByKey(int delta, bool extend)
{
    SelectedItems &selection = m_controller.selectedItems();
    const QList<EntryPtr> result = navigateSelection(m_shown, selection.items.value(), delta, extend);
    if (result.isEmpty())
        return;
    // Drives can be passed over by the cursor but are not selected. Scrolling below still uses the
    // unfiltered result, so it follows the real target.
    QList<EntryPtr> kept;
    for (const EntryPtr &entry : result) {
        if (!entry->isDrive())
            kept.append(entry);
    }
    selection.selectAll(kept);
    const double top = double(kFileRowHeight) * list_parts::indexOf(m_shown, result.last());
    const double offset = m_body->offset();
    const double viewport = m_body->viewportHeight();
    // A row above the viewport goes to its top and one below to its bottom; a fully visible row
    // causes no scrolling. At offset 0 with 10 rows visible, moving to row 10 scrolls by one row.
    if (top < offset)
        m_body->jumpTo(top);
    else if (top + kFileRowHeight > offset + viewport)
        m_body->jumpTo(top + kFileRowHeight - viewport);
}

int FileListView::pageDeltaNow(bool forward) const
{
    return pageDelta(m_shown, m_controller.selectedItems().items.value(), m_body->offset(), m_body->viewportHeight(), forward);
}

void FileListView::openSelectedDirectory()
{
    SelectedItems &selection = m_controller.selectedItems();
    // A copy, so the entry stays alive if opening the directory changes the selection.
    const QList<EntryPtr> items = selection.items.value();
    if (items.size() != 1 || !items.front()->canOpen())
        return;
    m_controller.openDirectory(items.front()->path);
    selection.clear();
}

// Returns true when the key is used up; on false KeyScope passes it on. Shift extends the
// selection, while any Ctrl, Alt or Meta combination is left to others.
bool FileListView::onFileListKeyEvent(QKeyEvent *event)
{
    if (!m_listener->hasFocus())
        return false;
    // Keys on the numeric pad carry this extra flag; without it they count like the others.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool shift = mods & Qt::ShiftModifier;
    // The size of the whole listing, at least the number of shown rows, so Home and End reach the
    // edge from anywhere once navigateSelection clamps. With 100 entries, 7 shown and the cursor
    // on row 3, End asks for 103 and gets row 6.
    const int n = int(m_controller.directory.value().entries.size());
    switch (event->key()) {
    case Qt::Key_Up: moveSelectionByKey(-1, shift); return true;
    case Qt::Key_Down: moveSelectionByKey(1, shift); return true;
    case Qt::Key_Left:
    // Left and Right move nothing but are used up, so they do not travel on to the parents; with
    // Shift they do.
    case Qt::Key_Right: return !shift;
    case Qt::Key_PageUp: moveSelectionByKey(pageDeltaNow(false), shift); return true;
    case Qt::Key_PageDown: moveSelectionByKey(pageDeltaNow(true), shift); return true;
    case Qt::Key_Home: moveSelectionByKey(-n, shift); return true;
    case Qt::Key_End: moveSelectionByKey(n, shift); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Numpad Enter counts as Enter; neither with Shift.
        if (shift)
            return false;
        openSelectedDirectory();
        return true;
    default: return false;
    }
}

// Makes the entry the only selected one and scrolls to it. An entry that is not in the current
// listing, such as one from before a reload, or null, only clears the selection.
void FileListView::jumpToEntry(const EntryPtr &entry)
{
    const QList<EntryPtr> &listing = m_controller.directory.value().entries;
    const int i = list_parts::indexOf(listing, entry);
    if (i < 0)
        qCDebug(lcFiles).noquote() << QStringLiteral("entry is not valid: ") + (entry ? entry->path : QString());
    SelectedItems &selection = m_controller.selectedItems();
    selection.clear();
    if (i < 0)
        return;
    m_body->jumpTo(double(kFileRowHeight) * i);
    selection.add(entry);
    qCDebug(lcFiles).noquote() << QStringLiteral("focused on ") + entry->name;
}

// Jumps to the first entry whose name starts with the text. Only the name is lowercased, so the
// text has to be in lower case already. Without a match the selection is left empty.
void FileListView::onSearch(const QString &text)
{
    qCDebug(lcFiles).noquote() << QStringLiteral("searching for ") + text;
    const QList<EntryPtr> listing = m_controller.directory.value().entries;
    m_controller.selectedItems().clear();
    for (const EntryPtr &entry : listing) {
        if (entry->name.toLower().startsWith(text)) {
            jumpToEntry(entry);
            return;
        }
    }
}

// Goes to the next match after the first selected entry, or from the top when nothing is selected.
// With matches on rows 2 and 6 and row 2 selected, the search starts at 3 and finds 6; the next
// one starts at 7, finds nothing and wraps round to 2.
void FileListView::onNext(const QString &text)
{
    qCDebug(lcFiles).noquote() << QStringLiteral("searching next for ") + text;
    const QList<EntryPtr> listing = m_controller.directory.value().entries;
    SelectedItems &selection = m_controller.selectedItems();
    int start = 0;
    if (!selection.items.value().isEmpty()) {
        const int at = list_parts::indexOf(listing, selection.items.value().first());
        // A selected entry that is no longer in the listing gives no starting point, so nothing
        // changes.
        if (at < 0)
            return;
        start = at + 1;
    }
    auto find = [&](int from) -> EntryPtr {
        for (int i = from; i < listing.size(); ++i) {
            if (listing.at(i)->name.toLower().startsWith(text))
                return listing.at(i);
        }
        return nullptr;
    };
    EntryPtr match = find(start);
    if (!match) {
        qCDebug(lcFiles).noquote() << QStringLiteral("restart search from head");
        // The second pass covers the whole list, including the current entry, so a sole match is
        // simply selected again.
        match = find(0);
    }
    if (!match) {
        selection.clear();
        return;
    }
    jumpToEntry(match);
}

} // namespace quillon::files
