/*
 * Turns a connection's file log into a scrolling list of painted cards and shows a "No transfers
 * in progress" page while there is nothing to list. The page listens to the model for which log is
 * current and, on that log, for its revision; each revision makes the list model compare its row
 * count with the log and the stack choose its page. The rows store no card: the delegate builds
 * one from the log entry each time it measures or paints, so both have to use the same line helper
 * or the drawing would leave its row.
 */
#include "cm/file_transfer_log_page.h"

#include "ui/my_theme.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAbstractListModel>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillon::cm {

namespace {

// The margin is the gap between neighbouring cards: sizeHint adds 6 to a row and paint takes 3 off
// the top and 3 off the bottom, so the box that is left has exactly the card's height. At the
// sides the full 6 is taken off.
constexpr int kCardMargin = 6;
constexpr int kCardPadding = 10;
constexpr int kLineHeight = 20;

QByteArray fileLogAsset(const QString &name)
{
    QFile file(QStringLiteral(":/assets/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both transfer directions share one arrow; paint turns it for localToRemote. An empty name means
// no icon, and the label then starts at the left edge.
QString fileLogIconOf(CmFileAction action)
{
    switch (action) {
    case CmFileAction::localToRemote:
    case CmFileAction::remoteToLocal:
        return QStringLiteral("arrow_down.svg");
    case CmFileAction::remove:
        return QStringLiteral("delete.svg");
    case CmFileAction::createDir:
        return QStringLiteral("folder_new.svg");
    case CmFileAction::rename:
        return QStringLiteral("file_move.svg");
    case CmFileAction::none:
        break;
    }
    return QString();
}

// The lines of a card, in the order they are drawn.
QStringList fileLogLines(const CmFileLogCard &card)
{
    QStringList lines{card.name};
    for (const QString *text : {&card.total, &card.speed, &card.state}) {
        if (!text->isEmpty())
            lines.append(*text);
    }
    return lines;
}

// A running transfer with name, total and speed is 2 * 10 + 20 * (1 + 3) + 20 = 120 high; once
// finished, with name, total and state, it loses the bar and is 100 high.
int fileLogCardHeight(const CmFileLogCard &card)
{
    // The action line, the text lines, the bar.
    return 2 * kCardPadding + kLineHeight * (1 + int(fileLogLines(card).size())) + (card.progress >= 0 ? kLineHeight : 0);
}

} // namespace

CmFileLogCard CmFileLogCard::of(engine::Engine &engine, const CmFileLog &entry)
{
    CmFileLogCard card;
    card.action = entry.action;
    card.name = entry.name;
    switch (entry.action) {
    case CmFileAction::remoteToLocal:
        card.actionLabel = shell::translate(engine, QStringLiteral("Send"));
        break;
    case CmFileAction::localToRemote:
        card.actionLabel = shell::translate(engine, QStringLiteral("Receive"));
        break;
    case CmFileAction::remove:
        card.actionLabel = shell::translate(engine, QStringLiteral("Delete"));
        break;
    case CmFileAction::createDir:
        card.actionLabel = shell::translate(engine, QStringLiteral("Create Folder"));
        break;
    case CmFileAction::rename:
        card.actionLabel = shell::translate(engine, QStringLiteral("Rename"));
        break;
    case CmFileAction::none:
        break;
    }
    // Speed, bar and percentage belong to a running job with a known size. The size test also
    // guards the division below.
    const bool running = entry.state == JobState::inProgress;
    if (entry.totalSize > 0) {
        card.total = shell::translate(engine, QStringLiteral("Total")) + QLatin1Char(' ') + shell::readableFileSize(double(entry.totalSize));
        if (running) {
            card.speed = shell::translate(engine, QStringLiteral("Speed")) + QLatin1Char(' ') + shell::readableFileSize(entry.speed)
                + QStringLiteral("/s");
            card.progress = double(entry.finishedSize) / double(entry.totalSize);
            // Rounded down, so 100% is not shown early: 1999 of 2000 bytes gives 0.9995, then
            // 99.95, and shows as 99%.
            card.percent = QString::number(std::floor(card.progress * 100), 'f', 0) + QLatin1Char('%');
        }
    }
    // While a transfer runs, its bar and speed stand in for a state word. An empty key leaves the
    // state empty, and fileLogLines then drops the line.
    if (entry.isTransfer() && !running) {
        const QString key = entry.display();
        card.state = key.isEmpty() ? QString() : shell::translate(engine, key);
    }
    return card;
}

// m_rows is the row count the view has been told of, kept apart from the log's own size. The log
// may have grown before refresh runs, and rowCount must not change outside the begin and end calls
// that announce it.
class CmFileLogListModel : public QAbstractListModel
{
public:
    explicit CmFileLogListModel(QObject *parent) : QAbstractListModel(parent) {}

    void setLog(std::shared_ptr<CmFileLogList> log)
    {
        beginResetModel();
        m_log = std::move(log);
        m_rows = m_log ? int(m_log->entries().size()) : 0;
        endResetModel();
    }
    // The log changed: new rows are inserted, the others repainted.
    void refresh()
    {
        const int rows = m_log ? int(m_log->entries().size()) : 0;
        // A smaller count does not tell which rows went away, so the view starts over with a full
        // reset.
        if (rows < m_rows) {
            setLog(m_log);
            return;
        }
        // With 3 rows told and 5 in the log, rows 3 to 4 are announced as inserted; m_rows has to
        // change between the begin and end calls.
        if (rows > m_rows) {
            beginInsertRows(QModelIndex(), m_rows, rows - 1);
            m_rows = rows;
            endInsertRows();
        }
        // An entry can change in place with no hint which one it was, so the whole range is
        // reported.
        if (m_rows > 0)
            Q_EMIT dataChanged(index(0), index(m_rows - 1));
    }
    const CmFileLog *entry(const QModelIndex &index) const
    {
        return m_log && index.row() < m_rows ? &m_log->entries()[index.row()] : nullptr;
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const CmFileLog *e = entry(index);
        if (!e || role != Qt::DisplayRole)
            return QVariant();
        return e->name;
    }

private:
    std::shared_ptr<CmFileLogList> m_log;
    int m_rows = 0;
};

namespace {

class CmFileLogDelegate : public QStyledItemDelegate
{
public:
    CmFileLogDelegate(engine::Engine &engine, CmFileLogListModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_engine(engine)
        , m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const CmFileLog *entry = m_model->entry(index);
        const int height = entry ? fileLogCardHeight(CmFileLogCard::of(m_engine, *entry)) : kLineHeight;
        return QSize(option.rect.width(), height + kCardMargin);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const CmFileLog *entry = m_model->entry(index);
        if (!entry)
            return;
        const CmFileLogCard card = CmFileLogCard::of(m_engine, *entry);
        const QWidget *view = option.widget;
        const auto &theme = shell::MyTheme::of(view);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect box = option.rect.adjusted(kCardMargin, kCardMargin / 2, -kCardMargin, -kCardMargin / 2);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter->fillPath(path, theme.cardColor);
        const QColor text = theme.text;
        const QColor hint = theme.hintColor;
        QRect line(box.left() + kCardPadding, box.top() + kCardPadding, box.width() - 2 * kCardPadding, kLineHeight);
        // The action mark: its icon (the arrow turned for a file this computer receives) and its word.
        const QString icon = fileLogIconOf(card.action);
        int x = line.left();
        if (!icon.isEmpty()) {
            const QPixmap pixmap = shell::renderSvg(fileLogAsset(icon), QSize(16, 16) * painter->device()->devicePixelRatio(), theme.primary);
            painter->save();
            // The origin moves to the icon's centre so that the rotation turns it in place.
            // QRect::center() of a 20-high line gives top + 9, and the added 1 makes it the true
            // middle, top + 10.
            painter->translate(x + 8, line.center().y() + 1);
            if (card.action == CmFileAction::localToRemote)
                painter->rotate(180);
            painter->drawPixmap(QRect(-8, -8, 16, 16), pixmap);
            painter->restore();
            x += 22;
        }
        painter->setPen(theme.primary);
        painter->drawText(QRect(x, line.top(), line.right() - x, kLineHeight), Qt::AlignVCenter | Qt::AlignLeft, card.actionLabel);
        const QStringList lines = fileLogLines(card);
        for (int i = 0; i < lines.size(); ++i) {
            line.translate(0, kLineHeight);
            painter->setPen(i == 0 ? text : hint);
            // A long name loses its middle, which keeps the file extension in view; the other
            // lines lose their end.
            const QString shown = painter->fontMetrics().elidedText(lines[i], i == 0 ? Qt::ElideMiddle : Qt::ElideRight, line.width());
            painter->drawText(line, Qt::AlignVCenter | Qt::AlignLeft, shown);
        }
        if (card.progress >= 0) {
            line.translate(0, kLineHeight);
            const int labelWidth = painter->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 6;
            const QRect track(line.left(), line.center().y() - 3, line.width() - labelWidth, 6);
            QPainterPath trackPath;
            trackPath.addRoundedRect(track, 3, 3);
            painter->fillPath(trackPath, hint.lighter(150));
            QPainterPath donePath;
            // Clamped to the track: a finished size above the total would otherwise paint past its
            // end.
            donePath.addRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(card.progress, 0.0, 1.0), track.height()), 3, 3);
            painter->fillPath(donePath, theme.primary);
            painter->setPen(text);
            painter->drawText(QRect(track.right() + 6, line.top(), labelWidth, kLineHeight), Qt::AlignVCenter | Qt::AlignLeft, card.percent);
        }
        painter->restore();
    }

private:
    engine::Engine &m_engine;
    CmFileLogListModel *m_model;
};

} // namespace

// model may be null, and the page then stays on its empty card. The parameter has been moved from,
// so the body reads m_model.
FileTransferLogPage::FileTransferLogPage(engine::Engine &engine, std::shared_ptr<CmFileModel> model, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("fileTransferLogPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("fileLogEmpty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *picture = new QLabel(empty);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(shell::renderSvg(fileLogAsset(QStringLiteral("transfer.svg")), QSize(64, 64), shell::MyTheme::of(this).tabLabel));
    emptyLayout->addWidget(picture);
    auto *label = new QLabel(shell::translate(engine, QStringLiteral("No transfers in progress")), empty);
    label->setObjectName(QStringLiteral("fileLogEmptyText"));
    label->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(label);
    emptyLayout->addStretch(1);
    // Added first, so it has index 0 and the list index 1; showsEmptyCard and follow rely on these
    // numbers.
    m_stack->addWidget(empty);

    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("fileLogList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(false);
    m_listModel = new CmFileLogListModel(m_list);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new CmFileLogDelegate(engine, m_listModel, m_list));
    m_stack->addWidget(m_list);

    if (m_model)
        m_currentListener = m_model->currentLog.listen([this](const std::shared_ptr<CmFileLogList> &) { follow(); });
    // The listener reports later changes only through this same method; the direct call picks up a
    // log that was already current before the page was built.
    follow();
}

// Both listeners capture this, and the log and the model are shared and may outlive the page, so
// the listeners have to be taken off here.
FileTransferLogPage::~FileTransferLogPage()
{
    if (m_log)
        m_log->revision.unlisten(m_revisionListener);
    if (m_model)
        m_model->currentLog.unlisten(m_currentListener);
}

bool FileTransferLogPage::showsEmptyCard() const
{
    return m_stack->currentIndex() == 0;
}

void FileTransferLogPage::follow()
{
    std::shared_ptr<CmFileLogList> log = m_model ? m_model->currentLog.value() : nullptr;
    if (log != m_log) {
        // m_revisionListener belongs to the old log, so it is given back before m_log is replaced.
        if (m_log)
            m_log->revision.unlisten(m_revisionListener);
        m_log = log;
        m_listModel->setLog(m_log);
        if (m_log) {
            m_revisionListener = m_log->revision.listen([this](int) {
                m_listModel->refresh();
                m_stack->setCurrentIndex(m_log->entries().isEmpty() ? 0 : 1);
            });
        }
    }
    m_stack->setCurrentIndex(m_log && !m_log->entries().isEmpty() ? 1 : 0);
}

} // namespace quillon::cm
