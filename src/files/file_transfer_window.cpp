/*
 * Builds the content of the file-transfer window: a tab page with this computer's pane, the peer's
 * pane and the job list, and the traits by which the shared tab code makes such pages. A page
 * creates and starts its own session and registers it under a tag. JobListView listens to the job
 * table and keeps only enough JobRow widgets for the visible part, refilling them as the list
 * scrolls or changes. When a page goes, it deletes its views first, and a detached task then
 * closes the model and the session and clears the registry.
 */
#include "files/file_transfer_window.h"

#include "files/file_controller.h"
#include "files/file_list_view.h"
#include "files/file_manager_view.h"
#include "files/file_model.h"
#include "files/files_log.h"
#include "files/job_controller.h"
#include "files/selected_items.h"
#include "files/shown_name.h"

#include "engine/engine.h"
#include "session/closing_session_hold.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/run_detached.h"
#include "shell/multi_window_manager.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace transfer_window_parts {

const QColor kStatusGrey = QColor::fromRgba(0xFF949494);
const QColor kReasonRed(0xe5, 0x39, 0x35);
const QColor kButtonColor = QColor::fromRgba(0xFF463BD6);
// The button colour with alpha 0xAA, 170 of 255 or about two thirds, so the card shows through.
// fromRgba keeps that alpha, which the plain QColor constructor for such a number would ignore.
const QColor kButtonHover = QColor::fromRgba(0xAA463BD6);
constexpr int kRowRadius = 15;
constexpr int kRowGap = 5;
constexpr int kTooltipDelayMs = 500;

// A one-line text that elides at its start or end and shows its whole text
// as a tooltip after half a second of rest.
class TipText : public QWidget
{
public:
    TipText(Qt::TextElideMode mode, QWidget *parent = nullptr) : QWidget(parent), m_mode(mode)
    {
        // Ignored lets the layout squeeze the text to any width, so a long path elides and does
        // not widen the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        m_timer.setSingleShot(true);
        m_timer.setInterval(kTooltipDelayMs);
        // The text is read when the timer fires, so one that changed during the half second is
        // shown in its new form.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (underMouse() && !m_text.isEmpty())
                QToolTip::showText(QCursor::pos(), m_text, this);
        });
    }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        update();
    }
    QString text() const { return m_text; }
    // Does not repaint; the rows call it while they are being built. Without a colour, paintEvent
    // asks the theme each time and so follows a theme change.
    void setColor(std::optional<QColor> color) { m_color = color; }
    QSize sizeHint() const override { return {40, fontMetrics().height() + 2}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The text as it fits the width: "..." stands for what is cut away.
    static QString elided(const QString &text, const QFontMetrics &metrics, int width, Qt::TextElideMode mode)
    {
        if (metrics.horizontalAdvance(text) <= width)
            return text;
        const QString dots = QStringLiteral("...");
        // Cuts one character more each round and takes the first candidate that fits, which is the
        // longest. "report.txt" cut at its start goes from "...eport.txt" to "...txt" after seven;
        // cut at its end it begins with "report.tx...". If not even one character fits, the dots
        // stand alone, however narrow the widget.
        for (int cut = 1; cut < text.size(); ++cut) {
            const QString candidate = mode == Qt::ElideLeft ? dots + text.mid(cut) : text.left(text.size() - cut) + dots;
            if (metrics.horizontalAdvance(candidate) <= width)
                return candidate;
        }
        return dots;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_color.value_or(shell::MyTheme::of(this).text));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, elided(m_text, fontMetrics(), width(), m_mode));
    }
    void enterEvent(QEnterEvent *) override { m_timer.start(); }
    void leaveEvent(QEvent *) override { m_timer.stop(); }
    bool event(QEvent *event) override
    {
        // The timer shows the tooltip, not the style's delay.
        if (event->type() == QEvent::ToolTip)
            return true;
        return QWidget::event(event);
    }

private:
    Qt::TextElideMode m_mode;
    QString m_text;
    std::optional<QColor> m_color;
    QTimer m_timer;
};

// A rounded card in the theme's card colour.
class Card : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shell::MyTheme::of(this).cardColor);
        painter.drawRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
    }
};

// The empty list's card: the transfer picture over its text.
class EmptyJobsCard : public Card
{
public:
    EmptyJobsCard(engine::Engine &engine, QWidget *parent = nullptr) : Card(parent)
    {
        setObjectName(QStringLiteral("noTransfersCard"));
        auto *column = new QVBoxLayout(this);
        column->addStretch(1);
        m_picture = new QLabel;
        m_picture->setObjectName(QStringLiteral("noTransfersPicture"));
        m_picture->setAlignment(Qt::AlignCenter);
        column->addWidget(m_picture);
        auto *text = new QLabel;
        text->setObjectName(QStringLiteral("noTransfersText"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        QFont font = text->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        text->setFont(font);
        shell::bindTranslatedText(engine, text, QStringLiteral("No transfers in progress"));
        column->addWidget(text);
        column->addStretch(1);
        tint();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        Card::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            tint();
    }

private:
    // The colour is part of the pixmap, so a palette or style change has to make a new one; a
    // repaint alone would keep the old tint.
    void tint() { m_picture->setPixmap(fileAsset(QStringLiteral("transfer"), 40, shell::MyTheme::of(this).tabLabel)); }

    QLabel *m_picture = nullptr;
};

// A row's button: the accent colour, lighter under the pointer.
QPushButton *rowButton(engine::Engine &engine, const QString &key, const QString &objectName)
{
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(14, 14));
    shell::bindTranslatedText(engine, button, key);
    // HexArgb carries the hover colour's alpha into the style sheet; the default form of name()
    // would drop it and make both states look the same.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 4px 8px; }"
                                         "QPushButton:hover, QPushButton:focus { background: %2; }")
                              .arg(kButtonColor.name(QColor::HexArgb), kButtonHover.name(QColor::HexArgb)));
    return button;
}

// Drops from the desktop: the peer's pane takes files and folders of this
// computer; this computer's pane takes none.
class PaneDropArea : public QWidget
{
public:
    // The layout makes the pane a child of this area, so deleting the area deletes the pane too. A
    // null onDrop is allowed and turns the area into one that refuses every drag.
    PaneDropArea(QWidget *pane, std::function<void(QList<QUrl>)> onDrop) : m_onDrop(std::move(onDrop))
    {
        setAcceptDrops(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (takes(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (takes(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent *event) override
    {
        // Tested again at the drop, because calling an empty m_onDrop would throw.
        if (!takes(event->mimeData())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        m_onDrop(localFiles(event->mimeData()));
    }

private:
    // Keeps the URLs that name local files and drops the rest: a drag with two files and a web
    // link hands on the two files, and one with only the link is refused by takes().
    static QList<QUrl> localFiles(const QMimeData *data)
    {
        QList<QUrl> out;
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile())
                out.append(url);
        }
        return out;
    }
    bool takes(const QMimeData *data) const { return m_onDrop && data && !localFiles(data).isEmpty(); }

    std::function<void(QList<QUrl>)> m_onDrop;
};

// Lives in the window's registry: a page's last steps, which run after the
// page is gone, find the window through it only while the window lives.
struct FileWindowLife
{
};

// One token per registry, made at the first call. Callers get only a weak pointer, so it expires
// when the registry lets go of the token.
std::weak_ptr<FileWindowLife> fileWindowLife(engine::Engine &engine)
{
    if (auto found = engine.registry().find<FileWindowLife>())
        return found;
    return engine.registry().put(std::make_shared<FileWindowLife>());
}

// Registering and removing a session both build the tag here, so they agree: id "42" gives
// "ft_42".
QString sessionTag(const QString &id)
{
    return QStringLiteral("ft_") + id;
}

// The page's dispose after it went: the session closes only once both panes
// have saved their folders.
QCoro::Task<void> finishPageDispose(engine::Engine *engine, std::weak_ptr<FileWindowLife> life, std::shared_ptr<session::FFI> ffi,
                                    std::shared_ptr<FileModel> model, std::shared_ptr<char> wakeKey, QString id)
{
    // The app waits for it before it exits, as for the session's own close.
    const session::ClosingSessionHold hold;
    // The model may be missing, as the page allows for. The shared pointers in this coroutine's
    // frame keep model and session alive through the wait, though the page is gone.
    if (model) {
        // A std::exception from saving the folders is logged and goes no further, since the
        // session below still has to be closed.
        try {
            co_await model->close();
        } catch (const std::exception &e) {
            qCWarning(lcFiles) << "closing the file model failed:" << e.what();
        }
    }
    session::runDetachedTask(ffi->close(), QStringLiteral("closing the file-transfer session"));
    ffi->dialogManager().dismissAll();
    // The engine is a plain pointer and may be used only past this test; nothing above it touches
    // the engine.
    if (life.expired())
        co_return;
    // The lock is released by the key's address. The task holds the key until here, so no newer
    // page can be given the same address in the meantime.
    if (auto wakelock = engine->registry().find<shell::WakelockManager>())
        wakelock->disable(wakeKey.get());
    const QString tag = sessionTag(id);
    // The same peer may have been opened again during the wait, with its new session under the
    // same tag. Only an entry that is still this session is removed.
    if (engine->registry().find<session::FFI>(tag) == ffi)
        engine->registry().remove<session::FFI>(tag);
}

} // namespace transfer_window_parts

namespace twp = transfer_window_parts;

// ---------------------------------------------------------------- progress bar

JobProgressBar::JobProgressBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("jobProgressBar"));
    setFixedHeight(kHeight);
}

void JobProgressBar::setProgress(double fraction, const QString &percent, const QString &speed)
{
    // A job that reports more finished than its total would give a fraction above 1 and a fill
    // wider than the bar; it is held at 1.
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    m_percent = percent;
    m_speed = speed;
    update();
}

void JobProgressBar::paintEvent(QPaintEvent *)
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bar, 6, 6);
    painter.fillPath(shape, theme.hoverColor);
    const QRectF filled(bar.left(), bar.top(), bar.width() * m_fraction, bar.height());
    painter.save();
    // The same rounded shape is filled again under a clip, so the filled part keeps the bar's
    // round left corners and ends in a straight edge. A bar 200 wide at 0.25 is filled for 50.
    painter.setClipRect(filled);
    painter.fillPath(shape, twp::kButtonColor);
    painter.restore();

    QFont speedFont = font();
    speedFont.setPixelSize(12);
    speedFont.setWeight(QFont::Light);
    const QFontMetrics percentMetrics(font());
    const QFontMetrics speedMetrics(speedFont);
    // The space belongs to the speed text, so it is counted in the width that centres both texts
    // and vanishes when there is no speed.
    const QString speed = m_speed.isEmpty() ? QString() : QLatin1Char(' ') + m_speed;
    const int textWidth = percentMetrics.horizontalAdvance(m_percent) + speedMetrics.horizontalAdvance(speed);
    // Percent and speed are centred as one block: in a bar 200 wide, texts of 30 and 50 start 60
    // from its left edge.
    const qreal x = bar.left() + (bar.width() - textWidth) / 2.0;
    // Called twice at the same position with different clips and colours. Where the fill's edge
    // crosses a letter, the letter changes colour in the middle; the two clips meet at that edge.
    auto drawText = [&](const QColor &percentColor, const QColor &speedColor) {
        painter.setFont(font());
        painter.setPen(percentColor);
        const QRectF percentRect(x, bar.top(), percentMetrics.horizontalAdvance(m_percent), bar.height());
        painter.drawText(percentRect, Qt::AlignVCenter | Qt::AlignLeft, m_percent);
        if (!speed.isEmpty()) {
            painter.setFont(speedFont);
            painter.setPen(speedColor);
            painter.drawText(QRectF(percentRect.right(), bar.top(), speedMetrics.horizontalAdvance(speed), bar.height()),
                             Qt::AlignVCenter | Qt::AlignLeft, speed);
        }
    };
    // The text over the filled part is white.
    painter.save();
    painter.setClipRect(QRectF(filled.right(), bar.top(), bar.width() - filled.width(), bar.height()));
    // The speed in the text's colour, softened: a fixed grey read poorly on the bar's track.
    QColor speedColor = theme.text;
    speedColor.setAlphaF(0.7);
    drawText(theme.text, speedColor);
    painter.restore();
    painter.save();
    painter.setClipRect(filled);
    drawText(Qt::white, Qt::white);
    painter.restore();
}

// ---------------------------------------------------------------- job row

JobRow::JobRow(engine::Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("jobRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    m_iconLabel = new QLabel;
    m_iconLabel->setFixedSize(26, 26);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    // The path is cut at its start, so the file name at its end stays readable; status and reason
    // are cut at their end.
    auto *path = new twp::TipText(Qt::ElideLeft);
    path->setObjectName(QStringLiteral("jobPath"));
    // setJob and the text getters cast this pointer back to TipText, as they do with the status
    // and reason labels, so nothing else may be stored in them.
    m_pathLabel = path;
    auto *status = new twp::TipText(Qt::ElideRight);
    status->setObjectName(QStringLiteral("jobStatus"));
    QFont small = status->font();
    small.setPixelSize(12);
    status->setFont(small);
    status->setColor(twp::kStatusGrey);
    m_statusLabel = status;
    // The third line: the bar of a running transfer, or why a job failed.
    // Its height stays, so that every row is as high as the others.
    auto *third = new QWidget;
    third->setFixedHeight(JobProgressBar::kHeight);
    auto *thirdLayout = new QHBoxLayout(third);
    thirdLayout->setContentsMargins(0, 0, 0, 0);
    m_bar = new JobProgressBar;
    auto *reason = new twp::TipText(Qt::ElideRight);
    reason->setObjectName(QStringLiteral("jobReason"));
    reason->setFont(small);
    reason->setColor(twp::kReasonRed);
    m_reasonLabel = reason;
    thirdLayout->addWidget(m_bar);
    thirdLayout->addWidget(m_reasonLabel);
    column->addWidget(m_pathLabel);
    column->addWidget(m_statusLabel);
    column->addWidget(third);
    row->addLayout(column, 1);

    m_resume = twp::rowButton(engine, QStringLiteral("Resume"), QStringLiteral("jobResume"));
    m_delete = twp::rowButton(engine, QStringLiteral("Delete"), QStringLiteral("jobDelete"));
    // Copies: the list gives the row new callbacks while one of them runs.
    connect(m_resume, &QPushButton::clicked, this, [this] {
        if (const auto call = onResume)
            call();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (const auto call = onDelete)
            call();
    });
    row->addWidget(m_resume, 0, Qt::AlignVCenter);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    m_reasonLabel->hide();
    updateIcon();
    // Fixed while both buttons are still shown, so hiding "Resume" later does not change the
    // height. JobListView reads the row height from the maximum set here.
    setFixedHeight(sizeHint().height());
}

// The list reuses a row for other jobs as it scrolls, so every part that depends on the job is set
// or hidden here; one left out would still show the former job. The job comes by value, so
// getStatus works on a copy and not on the table's entry.
void JobRow::setJob(JobProgress job)
{
    m_id = job.id;
    static_cast<twp::TipText *>(m_pathLabel)->setText(shownName(job.path));
    // A done job's status line counts its whole size as finished, as the row reads it.
    static_cast<twp::TipText *>(m_statusLabel)->setText(job.getStatus(m_engine));
    const bool running = job.type == JobType::transfer && job.state == JobState::inProgress;
    if (running) {
        // A total below 1 gives 0 and avoids a division by zero; 50 of 200 gives 0.25. The speed
        // stays empty until the job has reported one.
        const double fraction = job.totalSize >= 1 ? double(job.finishedSize) / double(job.totalSize) : 0.0;
        m_bar->setProgress(fraction, job.percentText(), job.reported ? shell::readableFileSize(job.speed) + QStringLiteral("/s") : QString());
    }
    m_bar->setVisible(running);
    // The core's words, with the peer's names in them shown as they are.
    const bool cancelled = job.err == u"cancel";
    // The text "null" counts as no reason. A transfer that ended with "cancel" shows the
    // translated "Cancel", and so does the deletion of a folder, but not that of a single file.
    const bool failed = job.state == JobState::error && !job.err.isEmpty() && job.err != u"null"
        && !(cancelled && job.type == JobType::deleteFile); // its status says it already
    static_cast<twp::TipText *>(m_reasonLabel)->setText(failed ? shownName(shell::translate(m_engine, cancelled ? QStringLiteral("Cancel") : job.err)) : QString());
    m_reasonLabel->setVisible(failed);
    m_resume->setVisible(job.state == JobState::paused);
    const bool deletion = job.type == JobType::deleteFile || job.type == JobType::deleteDir;
    const QString icon = deletion ? QStringLiteral("delete") : QStringLiteral("arrow");
    const int turns = !deletion && job.isRemote ? 2 : 0;
    // setJob runs again for each change of a visible job, so the pixmaps are made anew only when
    // the icon or its turn differs.
    if (icon != m_icon || turns != m_iconTurns) {
        m_icon = icon;
        m_iconTurns = turns;
        updateIcon();
    }
}

QString JobRow::pathText() const
{
    return static_cast<twp::TipText *>(m_pathLabel)->text();
}

QString JobRow::statusText() const
{
    return static_cast<twp::TipText *>(m_statusLabel)->text();
}

QString JobRow::reasonText() const
{
    // isVisibleTo asks whether the label would show if the row did, so the answer also holds while
    // the row or the window is hidden. progressBar() uses the same test.
    return m_reasonLabel->isVisibleTo(this) ? static_cast<twp::TipText *>(m_reasonLabel)->text() : QString();
}

JobProgressBar *JobRow::progressBar() const
{
    return m_bar->isVisibleTo(this) ? m_bar : nullptr;
}

void JobRow::updateIcon()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    // The constructor calls this before any job is set; the job's icon then waits for the first
    // setJob, while the buttons get theirs at once.
    if (!m_icon.isEmpty())
        m_iconLabel->setPixmap(fileAsset(m_icon, 22, theme.tabLabel, m_iconTurns));
    m_resume->setIcon(QIcon(fileAsset(QStringLiteral("refresh"), 14, Qt::white)));
    m_delete->setIcon(QIcon(fileAsset(QStringLiteral("close"), 14, Qt::white)));
}

void JobRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shell::MyTheme::of(this).cardColor);
    painter.drawRoundedRect(QRectF(rect()), twp::kRowRadius, twp::kRowRadius);
}

void JobRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateIcon();
}

// ---------------------------------------------------------------- job list

namespace transfer_window_parts {

// The scrolling part of the job list: it asks the list to place its rows
// whenever its size or offset changes.
class JobRowsArea : public QAbstractScrollArea
{
public:
    explicit JobRowsArea(std::function<void()> place) : m_place(std::move(place))
    {
        setObjectName(QStringLiteral("jobScroll"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
        viewport()->setAutoFillBackground(false);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        m_place();
    }
    // The distances are not used: placeRows works out each row's position from the scroll bar's
    // value, so moving the rows here as well would shift them twice.
    void scrollContentsBy(int, int) override { m_place(); }

private:
    std::function<void()> m_place;
};

} // namespace transfer_window_parts

JobListView::JobListView(engine::Engine &engine, JobController &jobs, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_jobs(jobs)
{
    setObjectName(QStringLiteral("jobList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_empty = new twp::EmptyJobsCard(engine);
    layout->addWidget(m_empty);
    // The scroll area is a child and is destroyed after this view's own members. A resize or
    // scroll during that teardown finds the token expired and leaves the rows alone.
    const std::weak_ptr<char> alive = m_alive;
    m_scroll = new twp::JobRowsArea([this, alive] {
        if (!alive.expired())
            placeRows();
    });
    layout->addWidget(m_scroll);
    // A throwaway row gives the one height that all rows share; the arithmetic of pitch() and
    // placeRows depends on their being equal.
    m_rowHeight = JobRow(engine).maximumHeight();
    m_listener = m_jobs.jobTable.listen([this, alive](const QList<JobProgress> &) {
        if (!alive.expired())
            tableChanged();
    });
    // Jobs may be in the table before the view exists, so the choice between the empty card and
    // the list is made at once.
    tableChanged();
}

JobListView::~JobListView()
{
    // Reaches into the job controller, so the view has to go before it; the page deletes the list
    // before it closes the model.
    m_jobs.jobTable.unlisten(m_listener);
}

int JobListView::rowCount() const
{
    return int(m_jobs.jobTable.value().size());
}

JobRow *JobListView::row(int index) const
{
    // Turns a place in the table into a place among the row widgets. With m_first 10 and m_shown
    // 5, index 12 is slot 2, while 9 and 15 are out of view and give null.
    const int slot = index - m_first;
    if (slot < 0 || slot >= m_shown)
        return nullptr;
    return m_rows.at(size_t(slot));
}

bool JobListView::showsEmptyCard() const
{
    return m_empty->isVisibleTo(this);
}

int JobListView::pitch() const
{
    return m_rowHeight + twp::kRowGap;
}

void JobListView::tableChanged()
{
    // Only the rows on screen are touched: one changed or appended out of
    // view costs nothing but the scroll range.
    const JobTableChange &change = m_jobs.tableChange();
    const int count = rowCount();
    m_empty->setVisible(count == 0);
    m_scroll->setVisible(count != 0);
    // A change within one row leaves count and range as they are, so it ends here whether or not
    // that row is visible.
    if (change.kind == JobTableChange::row) {
        if (JobRow *shown = row(change.index))
            shown->setJob(m_jobs.jobTable.value().at(change.index));
        return;
    }
    // Skips placing only when the new rows lie below the view and each slot is in use. With 8
    // slots and 8 rows shown from 0, an append at 8 only needs the range; with 5 shown, an append
    // at 5 has a free slot and goes on to placeRows.
    if (change.kind == JobTableChange::appended && change.index >= m_first + m_shown && m_shown >= m_slots) {
        // A send adds its rows in one go: the range follows once.
        if (!std::exchange(m_rangePending, true)) {
            // The first append of a burst sets the flag and the later ones find it set, so a
            // hundred appends lead to one updateRange. The view is the timer's context, so the
            // call is dropped if the view goes first.
            QTimer::singleShot(0, this, [this] {
                m_rangePending = false;
                updateRange();
            });
        }
        return;
    }
    placeRows();
}

void JobListView::updateRange()
{
    // placeRows calls this, and setRange can call placeRows back by moving the bar's value. The
    // comparison with the maximum ends that circle, since the inner pass finds the range already
    // set.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int height = m_scroll->viewport()->height();
    // The last row has no gap below it. Ten rows at a pitch of 65 with a gap of 5, in a view 300
    // high, give 650 - 5 - 300 = 345; an empty or short list comes out negative and becomes 0.
    const int range = std::max(0, rowCount() * pitch() - twp::kRowGap - height);
    bar->setPageStep(height);
    bar->setSingleStep(std::max(1, pitch() / 3));
    // A shorter list may move the offset: the rows follow through the area.
    if (bar->maximum() != range)
        bar->setRange(0, range);
}

void JobListView::placeRows()
{
    // Has to come first: a shorter range can lower the bar's value, which is read next.
    updateRange();
    QWidget *viewport = m_scroll->viewport();
    const int offset = m_scroll->verticalScrollBar()->value();
    const QList<JobProgress> &jobs = m_jobs.jobTable.value();
    // The division rounds down, and the 2 covers the row cut off at the top and the one cut off at
    // the bottom. A height of 300 at a pitch of 65 gives 4 + 2 = 6, enough for offset 60, where
    // rows 0 to 5 reach into the view.
    m_slots = viewport->height() / pitch() + 2;
    // Offset 130 at a pitch of 65 starts at row 2. The bound keeps m_first within the table, so
    // m_shown below cannot become negative.
    m_first = std::min(offset / pitch(), int(jobs.size()));
    m_shown = std::min(m_slots, int(jobs.size()) - m_first);
    // Row widgets are made when first needed and then kept; when fewer are shown, the surplus ones
    // are hidden further down and wait for reuse.
    while (m_rows.size() < size_t(m_shown)) {
        auto *made = new JobRow(m_engine, viewport);
        const size_t slot = m_rows.size();
        const std::weak_ptr<char> alive = m_alive;
        // The id is asked for at the click and not captured, because the same widget stands for
        // another job after scrolling.
        made->onResume = [this, alive, made] {
            if (!alive.expired())
                m_jobs.resumeJob(made->jobId());
        };
        // The slot of a widget is fixed, but m_first changes with scrolling, so the index is
        // worked out at the click: slot 2 with m_first 10 is index 12. The id goes along as a
        // check.
        made->onDelete = [this, alive, slot, made] {
            if (!alive.expired())
                deleteAt(m_first + int(slot), made->jobId());
        };
        m_rows.push_back(made);
    }
    for (size_t slot = 0; slot < m_rows.size(); ++slot) {
        JobRow *shown = m_rows[slot];
        if (int(slot) >= m_shown) {
            shown->hide();
            continue;
        }
        const int index = m_first + int(slot);
        // The position is relative to the viewport: row 2 at a pitch of 65 and offset 140 lies at
        // -10, partly cut off at the top.
        shown->setGeometry(0, index * pitch() - offset, viewport->width(), m_rowHeight);
        shown->setJob(jobs.at(index));
        shown->show();
    }
}

void JobListView::deleteAt(int index, qint64 id)
{
    // The row goes at once; the core's answer to the cancel may come later.
    m_jobs.jobTable.update([index, id](QList<JobProgress> &jobs) {
        // The index saves a search through a long table, but it counts only if the id there
        // matches. Otherwise the job is looked up by id, and if it has already gone, nothing is
        // removed.
        const int at = index < jobs.size() && jobs.at(index).id == id ? index : -1;
        if (at >= 0)
            jobs.removeAt(at);
        else if (const auto found = std::find_if(jobs.begin(), jobs.end(), [id](const JobProgress &job) { return job.id == id; });
                 found != jobs.end())
            jobs.erase(found);
    });
    // Works with the id alone, since the entry has left the table by now.
    session::runDetachedTask(m_jobs.cancelJob(id), QStringLiteral("cancelJob"));
}

// ---------------------------------------------------------------- page

FileManagerPage::FileManagerPage(engine::Engine &engine, const remote::TabArguments &arguments,
                                 std::shared_ptr<shell::DesktopTabController> tabController, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_id(arguments.id)
    , m_tabController(tabController)
{
    setObjectName(QStringLiteral("fileManagerPage"));
    // Puts the token into the registry now, so that the destructor finds it there and does not add
    // one while the window may be closing.
    twp::fileWindowLife(engine);
    m_ffi = session::FFI::create(engine);
    session::StartArguments start;
    start.forceRelay = arguments.forceRelay.value_or(false);
    start.isSharedPassword = arguments.isSharedPassword.value_or(false);
    start.loginMethod = arguments.loginMethod;
    start.password = arguments.password.value_or(QString());
    // Only a text is taken over; a missing or null token leaves start.connToken unset.
    const QJsonValue token = arguments.raw.value(QLatin1String("connToken"));
    if (token.isString())
        start.connToken = token.toString();
    start.isFileTransfer = true;
    m_ffi->start(m_id, std::move(start));
    const std::weak_ptr<char> alive = m_alive;
    // The loading box and the title once the page is on screen.
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.expired())
            afterFirstFrame();
    });
    engine.registry().put(m_ffi, twp::sessionTag(m_id), true);
    if (auto wakelock = engine.registry().find<shell::WakelockManager>())
        wakelock->enable(m_wakeKey.get());
    qCInfo(lcFiles).noquote() << QStringLiteral("File manager page init success with id ") + m_id;
    // The dialogs are drawn over this page. This is set before the event loop runs the timer
    // above, so the loading box finds its place.
    m_ffi->dialogManager().setOverlayState(this);
    // Back in front: every row is built again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this, alive](Qt::ApplicationState state) {
        if (alive.expired() || state != Qt::ApplicationActive)
            return;
        // The empty lambda leaves the jobs as they are; the update serves only to call the table's
        // listeners.
        if (auto model = FileModel::of(*m_ffi))
            model->jobController().jobTable.update([](QList<JobProgress> &) {});
    });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const std::shared_ptr<FileModel> model = FileModel::of(*m_ffi);
    // Without a model the page stays an empty widget. Its session is started and registered all
    // the same, so the destructor still has to close it.
    if (!model) {
        qCWarning(lcFiles) << "the session has no file model";
        return;
    }
    m_localView = new FileManagerView(engine, model->localController(), m_ffi);
    m_remoteView = new FileManagerView(engine, model->remoteController(), m_ffi);
    // With no callback this area refuses all drops.
    m_localDrop = new twp::PaneDropArea(m_localView, nullptr);
    m_localDrop->setObjectName(QStringLiteral("localDropArea"));
    m_remoteDrop = new twp::PaneDropArea(m_remoteView, [this, alive](QList<QUrl> urls) {
        if (!alive.expired())
            session::runDetachedTask(uploadDropped(std::move(urls)), QStringLiteral("uploading dropped files"));
    });
    m_remoteDrop->setObjectName(QStringLiteral("remoteDropArea"));
    m_jobList = new JobListView(engine, model->jobController());
    auto *jobSide = new QWidget;
    auto *jobLayout = new QVBoxLayout(jobSide);
    jobLayout->setContentsMargins(4, 4, 4, 4);
    jobLayout->addWidget(m_jobList);
    // The stretches 3, 3 and 2 share the width: 800 gives the panes 300 each and the jobs 200, as
    // long as their minimum sizes allow it.
    row->addWidget(m_localDrop, 3);
    row->addWidget(m_remoteDrop, 3);
    row->addWidget(jobSide, 2);
}

FileManagerPage::~FileManagerPage()
{
    disconnect(qGuiApp, nullptr, this, nullptr);
    // The views go before the model they watch closes.
    delete m_localDrop;
    // Each drop area has its pane as a child, so the FileManagerView inside goes with it.
    delete m_remoteDrop;
    delete m_jobList;
    // The task gets shared pointers and a copy of the id, nothing that belongs to the page alone,
    // because it goes on after this destructor has ended. The engine's address is guarded by the
    // life token.
    session::runDetachedTask(
        twp::finishPageDispose(&m_engine, twp::fileWindowLife(m_engine), m_ffi, FileModel::of(*m_ffi), m_wakeKey, m_id),
        QStringLiteral("disposing the file-transfer page"));
}

void FileManagerPage::afterFirstFrame()
{
    // Only while the peer has not answered yet: a box left after its answer
    // would close the tab by its "Cancel".
    if (!m_ffi->ffiModel->pi.isSet->value()) {
        // The cancel callback needs only the engine, so it captures that and does not depend on
        // the page still being there.
        engine::Engine *engine = &m_engine;
        m_ffi->dialogManager().showLoading(QStringLiteral("Connecting..."),
                                           [engine] { shell::QuillonMultiWindowManager::instance(*engine).closeConnection(); });
    }
    if (auto controller = m_tabController.lock(); controller && controller->onSelected)
        controller->onSelected(m_id);
}

QCoro::Task<void> FileManagerPage::uploadDropped(QList<QUrl> urls)
{
    // Held for the whole coroutine, so the two controllers used at the end outlive the wait for
    // sendFiles.
    const std::shared_ptr<FileModel> model = FileModel::of(*m_ffi);
    if (!model)
        co_return;
    SelectedItems items(true);
    for (const QUrl &url : urls) {
        // As this computer names it.
        const QString path = QDir::toNativeSeparators(QDir::cleanPath(url.toLocalFile()));
        const QFileInfo info(path);
        // A drive or file-system root exists but has no file name, so there would be no name to
        // send it under. Such an item is logged and left out, and the others still go.
        if (!info.exists() || info.fileName().isEmpty()) {
            qCWarning(lcFiles).noquote() << QStringLiteral("A dropped item was not sent: ") + path;
            continue;
        }
        auto entry = std::make_shared<Entry>();
        // Folders are entered as type 0 and other items as type 4. A folder's size is set to 0,
        // because the size QFileInfo gives for one depends on the system.
        entry->entryType = info.isDir() ? 0 : 4;
        entry->path = path;
        entry->name = info.fileName();
        entry->size = info.isDir() ? 0 : info.size();
        entry->modifiedTime = info.lastModified().toSecsSinceEpoch();
        items.add(entry);
    }
    if (items.items.value().isEmpty())
        co_return;
    // The local controller sends, since the items lie on this computer; the target is the folder
    // the remote pane has open at this moment. The list lives in this frame, so the call is
    // awaited and not detached.
    FileController &local = model->localController();
    co_await local.sendFiles(items, model->remoteController().directoryData());
}

// ---------------------------------------------------------------- window

remote::WindowKindTraits fileTransferKind()
{
    remote::WindowKindTraits kind;
    kind.windowType = shell::WindowType::FileTransfer;
    kind.tabType = shell::DesktopTabType::fileTransfer;
    kind.openingMethod = QStringLiteral("new_file_transfer");
    kind.callLogName = QStringLiteral("[FileTransfer]");
    kind.relativeMouseMode = false;
    kind.controlTabEntries = false;
    kind.screenTabParts = false;
    kind.logCalledWindow = true;
    // Both icons take their colour from the light theme, whichever theme is in use; the inactive
    // one has the same colour at 60 percent opacity.
    kind.decorateTab = [](shell::TabInfo &tab) {
        const QColor color = shell::MyTheme::lightTheme().tabbar.tabIconSelected;
        tab.activeIcon = QIcon(shell::shellIcon(shell::ShellIcon::FileTransfer, 16, color));
        QColor outlined = color;
        outlined.setAlphaF(0.6);
        tab.inactiveIcon = QIcon(shell::shellIcon(shell::ShellIcon::FileTransfer, 16, outlined));
    };
    // The toolbar state is not used for this kind of page. The page is returned without a parent,
    // so the caller has to take ownership.
    kind.makePage = [](engine::Engine &engine, const remote::TabArguments &arguments, std::shared_ptr<remote::ToolbarState>,
                       std::shared_ptr<shell::DesktopTabController> controller) -> QWidget * {
        return new FileManagerPage(engine, arguments, std::move(controller));
    };
    // Gives null for a widget that is not a FileManagerPage, so any page may be passed in.
    kind.sessionOf = [](QWidget *page) -> std::shared_ptr<session::FFI> {
        auto *files = qobject_cast<FileManagerPage *>(page);
        return files ? files->ffi() : nullptr;
    };
    return kind;
}

// Adds nothing of its own to the shared tab page; what makes it a file-transfer window is in the
// traits.
FileManagerTabPage::FileManagerTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent)
    : remote::ConnectionTabPage(engine, std::move(arguments), fileTransferKind(), parent)
{
}

DesktopFileTransferScreen::DesktopFileTransferScreen(engine::Engine &engine, const QJsonObject &arguments,
                                                     const remote::SessionFrameBuilder &frameBuilder, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopFileTransferScreen"));
    m_tabPage = new FileManagerTabPage(engine, arguments, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frameBuilder(m_tabPage->controller(), m_tabPage->frameOptions()));
    // Comes last, because a new page starts its session in its constructor, and by then the frame
    // around it is in place.
    m_tabPage->addInitialTab();
}

} // namespace quillon::files
