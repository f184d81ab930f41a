/*
 * Builds one pane of a two-sided file manager: a title with the platform picture, a path bar with
 * navigation, a row of actions and the file table. The controller holds the directory, options and
 * selection; user actions go to it, and its listeners bring changes back into the breadcrumbs,
 * path field and buttons. A location status chooses between breadcrumbs, path editing and
 * searching, and its listener redraws the bar. Coroutines and listeners hold a weak token that
 * expires with the pane and test it before touching the pane again. The widgets must be built
 * before the listeners are registered, and the controller must outlive the pane, whose destructor
 * unsubscribes from it.
 */
#include "files/file_manager_view.h"

#include "files/file_controller.h"
#include "files/file_fetcher.h"
#include "files/file_list_view.h"
#include "files/files_log.h"
#include "files/path_util.h"
#include "files/selected_items.h"
#include "files/shown_name.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "ui/action_icon.h"
#include "ui/arc_spinner.h"
#include "ui/brand_images.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_controls.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"
#include "ui/shared_controls.h"
#include "ui/svg_icon.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace pane_parts {

constexpr QRgb kAccent = 0xFF463BD6;
// The accent colour again, with alpha 0xAA, which is 170 of 255 or about two thirds opaque.
constexpr QRgb kAccentTranslucent = 0xAA463BD6;
constexpr int kButtonIcon = 18;
// Gives the layout time to take in a new breadcrumb row, so that the scroll bar's maximum already
// counts the new crumbs when it is read.
constexpr std::chrono::milliseconds kScrollToEndDelay{200};

// The label has no parent yet, so the caller must add it to a layout or widget that takes
// ownership.
QLabel *assetLabel(const QString &asset, int size, const QColor &color, int quarterTurns = 0)
{
    auto *label = new QLabel;
    label->setPixmap(fileAsset(asset, size, color, quarterTurns));
    label->setFixedSize(size, size);
    // Lets clicks fall through to the button or bar below the picture; otherwise the label would
    // be the target of the mouse events.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The path bar's frame: a tap on it outside its controls switches what it shows.
class LocationBar : public QWidget
{
public:
    // May be left empty; the release handler tests it before the call.
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const shell::ThemeData &theme = shell::MyTheme::of(this);
        painter.setPen(theme.divider);
        painter.setBrush(theme.cardColor);
        // The half pixel inset puts the centre of the one pixel pen on pixel centres, so the
        // outline stays inside the widget and is not cut at its edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must still lie inside the bar, so dragging out before letting go cancels the
        // tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

// The breadcrumbs: the wheel scrolls them sideways by half its delta.
class BreadScroll : public QScrollArea
{
protected:
    void wheelEvent(QWheelEvent *event) override
    {
        QScrollBar *bar = horizontalScrollBar();
        // One ordinary wheel notch is 120, which moves the row by 60 pixels. Turning towards the
        // user gives -120, so a value of 100 becomes 160, further right; setValue() clamps at both
        // ends.
        bar->setValue(bar->value() - event->angleDelta().y() / 2);
        // Accepting keeps the wheel from also scrolling a widget further up.
        event->accept();
    }
};

// A flat text button of the breadcrumbs.
class Crumb : public QPushButton
{
public:
    Crumb(const QString &text, QWidget *parent = nullptr) : QPushButton(text, parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Clicking a crumb leaves the keyboard focus where it is.
        setFocusPolicy(Qt::NoFocus);
        setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 4px; }"));
    }
};

// The transfer button: accent background while anything is selected.
class TransferButton : public QWidget
{
public:
    // Adding the content to the layout makes it a child of this button, which then owns it. The
    // content should let mouse events through, since the press is detected here.
    TransferButton(QWidget *content, std::function<void()> onPress) : m_onPress(std::move(onPress))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 4, 12, 4);
        row->addWidget(content);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
    }
    // Affects the colour alone; whether a click counts depends on isEnabled(). Whoever changes it
    // must call update() to have the button repainted.
    bool active = false;
    QColor background() const { return QColor::fromRgba(active ? kAccent : kAccentTranslucent); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()) && m_onPress)
            m_onPress();
    }

private:
    std::function<void()> m_onPress;
};

} // namespace pane_parts

FileManagerView::FileManagerView(engine::Engine &engine, FileController &controller, std::shared_ptr<session::FFI> ffi, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_controller(controller)
    , m_ffi(std::move(ffi))
{
    // isLocal() reads the controller reference, which the initialiser list has already set. The
    // name tells the two panes apart in lookups.
    setObjectName(isLocal() ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(buildTitle());
    column->addWidget(buildNavigation());
    column->addWidget(buildActions());
    m_list = new FileListView(engine, controller, m_ffi);
    // The keyboard follows the mouse between the panes.
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);

    // The callbacks hold this weak token next to the raw this pointer and test it first, so a call
    // that arrives after the destructor has begun does nothing.
    const std::weak_ptr<char> alive = m_alive;
    // The crumbs are rebuilt before the scroll is scheduled, because the scroll has to reach the
    // end of the new row.
    const int dirId = controller.directory.listen([this, alive](const FileDirectory &) {
        if (alive.expired())
            return;
        rebuildBread();
        updateLocationBar();
        breadCrumbScrollToEnd();
    });
    const int selId = controller.selectedItems().items.listen([this, alive](const QList<EntryPtr> &) {
        if (!alive.expired())
            updateSelectionButtons();
    });
    // The Windows flag in the options decides how the path is split, so the crumbs can change
    // while the path stays the same.
    const int optId = controller.options.listen([this, alive](const DirectoryOptions &) {
        if (!alive.expired())
            rebuildBread();
    });
    const int statusId = m_locationStatus.listen([this, alive](LocationStatus) {
        if (!alive.expired())
            updateLocationBar();
    });
    FileController *c = &controller;
    // Listeners on the controller's observables would outlive the pane, so their ids are kept for
    // removal. The location status belongs to the pane itself and goes away with it, so its id is
    // not needed.
    m_unsubscribe.push_back([c, dirId, selId, optId] {
        c->directory.unlisten(dirId);
        c->selectedItems().items.unlisten(selId);
        c->options.unlisten(optId);
    });
    Q_UNUSED(statusId);
    // Fills the new widgets from the current values once, without waiting for a first change.
    // These calls use the breadcrumb scroll area, the search button and the transfer label, so
    // they have to follow the build steps.
    rebuildBread();
    updateLocationBar();
    updateSelectionButtons();
    loadPlatform();
}

// The token expires first, so that callbacks and suspended coroutines see the pane as gone; then
// the listeners are removed through the controller, which must still exist at this point.
FileManagerView::~FileManagerView()
{
    m_alive.reset();
    for (auto &stop : m_unsubscribe)
        stop();
}

bool FileManagerView::isLocal() const
{
    return m_controller.isLocal;
}

QWidget *FileManagerView::buildTitle()
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    m_platformBox = new QWidget;
    // The style sheet below selects by this name, which keeps the background and the rounded
    // corners off the child widgets.
    m_platformBox->setObjectName(QStringLiteral("platformBox"));
    m_platformBox->setFixedSize(50, 50);
    m_platformBox->setStyleSheet(QStringLiteral("#platformBox { background: #463BD6; border-radius: 8px; }"));
    auto *boxLayout = new QHBoxLayout(m_platformBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setAlignment(Qt::AlignCenter);
    // Turns while the core has not told the platform.
    auto *spinner = new shell::ArcSpinner({.size = 24, .penWidth = 3, .inset = 3, .stepDegrees = 30, .intervalMs = 80, .colour = Qt::white});
    spinner->setObjectName(QStringLiteral("platformSpinner"));
    boxLayout->addWidget(spinner);
    row->addWidget(m_platformBox);
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("paneTitle"));
    shell::bindTranslatedText(m_engine, title, isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer"));
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    row->addSpacing(10);
    row->addWidget(title, 1);
    return line;
}

// Asks the core for the platform of this pane's side and swaps the spinner for its picture. On an
// error or an empty answer the spinner stays. The constructor starts this without waiting for it,
// so the pane may be gone when the answer arrives.
QCoro::Task<void> FileManagerView::loadPlatform()
{
    const std::weak_ptr<char> alive = m_alive;
    QString platform;
    try {
        QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
        // The flag is true for the remote pane. Without a session object the call goes out with an
        // empty session id.
        platform = co_await core.sessionGetPlatform(m_ffi ? m_ffi->sessionId : QString(), !isLocal());
    } catch (...) {
        if (!alive.expired())
            qCWarning(lcFiles).noquote() << QStringLiteral("sessionGetPlatform err=") + errorText(std::current_exception());
    }
    // The token has to be tested before m_platformBox is read, since after the wait this may point
    // to a destroyed pane.
    if (alive.expired() || platform.isEmpty())
        co_return;
    auto *layout = m_platformBox->layout();
    // Deleting a layout item does not delete its widget, so both are deleted here; otherwise the
    // spinner would stay in the box beside the picture.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *picture = shell::getPlatformImage(platform, 36);
    picture->setObjectName(QStringLiteral("platformImage"));
    layout->addWidget(picture);
}

// Makes a 32 by 32 icon button and registers it under its tooltip key, or under the asset name if
// the key is empty. The key must differ between buttons: Back and Parent directory share the asset
// "arrow" and are told apart by key, and a repeated key would replace the earlier entry.
QWidget *FileManagerView::iconButton(const QString &tooltipKey, const QString &asset, int quarterTurns, std::function<void()> onPressed)
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    QLabel *icon = pane_parts::assetLabel(asset, pane_parts::kButtonIcon, theme.hintColor, quarterTurns);
    const QString tooltip = tooltipKey.isEmpty() ? QString() : shell::translate(m_engine, tooltipKey);
    auto *button = new shell::MenuButton(std::move(onPressed), Qt::transparent, theme.hoverColor, icon, tooltip, QMargins());
    button->setFixedSize(32, 32);
    button->setObjectName(tooltipKey.isEmpty() ? asset : tooltipKey);
    m_buttons.insert(tooltipKey.isEmpty() ? asset : tooltipKey, button);
    return button;
}

// Gives null for an unknown key, so callers test the result. Keys are the untranslated tooltip
// texts, plus "transfer" for the transfer button.
QWidget *FileManagerView::button(const QString &key) const
{
    return m_buttons.value(key);
}

QWidget *FileManagerView::buildNavigation()
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(iconButton(QStringLiteral("Back"), QStringLiteral("arrow"), 2, [this] {
        // The selection refers to entries of the directory being left, so it is emptied before the
        // move.
        m_controller.selectedItems().clear();
        m_controller.goBack();
    }));
    row->addWidget(iconButton(QStringLiteral("Parent directory"), QStringLiteral("arrow"), 3, [this] {
        m_controller.selectedItems().clear();
        m_controller.goToParentDirectory();
    }));

    auto *bar = new pane_parts::LocationBar;
    bar->setObjectName(QStringLiteral("locationBar"));
    bar->setFixedHeight(34);
    bar->onTap = [this] { tapLocationBar(); };
    m_locationBar = bar;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(6, 2, 2, 2);
    barRow->setSpacing(2);
    auto *stackHolder = new QWidget;
    stackHolder->setAttribute(Qt::WA_TranslucentBackground);
    m_locationStack = new QStackedLayout(stackHolder);
    m_locationStack->setContentsMargins(0, 0, 0, 0);

    // Breadcrumbs.
    auto *breadHolder = new QWidget;
    auto *breadLine = new QHBoxLayout(breadHolder);
    breadLine->setContentsMargins(0, 0, 0, 0);
    breadLine->setSpacing(0);
    m_breadScroll = new pane_parts::BreadScroll;
    m_breadScroll->setObjectName(QStringLiteral("breadcrumbs"));
    m_breadScroll->setFrameShape(QFrame::NoFrame);
    m_breadScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_breadScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A row narrower than the view is stretched to its width, where the trailing stretch in
    // rebuildBread() keeps the crumbs at the left; a wider row keeps its minimum width and can be
    // scrolled.
    m_breadScroll->setWidgetResizable(true);
    m_breadScroll->viewport()->setAutoFillBackground(false);
    // A tap between the crumbs is a tap on the bar.
    m_breadScroll->viewport()->installEventFilter(this);
    breadLine->addWidget(m_breadScroll, 1);
    auto *drive = new shell::ActionIcon(m_engine, QString(), shell::TabbarGlyph::arrowDown, [this] { showDriveMenu(); }, false, 20, 27);
    drive->setObjectName(QStringLiteral("driveMenuButton"));
    breadLine->addWidget(drive);
    // Added first, so this is page 0 and the text field below is page 1. updateLocationBar() picks
    // the page by index and relies on this order.
    m_locationStack->addWidget(breadHolder);

    // The text field, with its icon.
    auto *fieldHolder = new QWidget;
    auto *fieldLine = new QHBoxLayout(fieldHolder);
    fieldLine->setContentsMargins(0, 0, 0, 0);
    m_locationIcon = new QLabel;
    m_locationIcon->setFixedSize(16, 16);
    fieldLine->addWidget(m_locationIcon);
    m_locationField = new QLineEdit;
    m_locationField->setObjectName(QStringLiteral("locationField"));
    m_locationField->setFrame(false);
    // Focus changes reach onLocationFocusChanged() through this filter.
    m_locationField->installEventFilter(this);
    // textEdited reports typing but not setText(), so the text that updateLocationBar() writes
    // does not come back as a new search. In path mode, typing has no effect here.
    connect(m_locationField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_locationStatus.value() == LocationStatus::fileSearchBar)
            onSearchText(text);
    });
    connect(m_locationField, &QLineEdit::returnPressed, this, &FileManagerView::onLocationSubmitted);
    fieldLine->addWidget(m_locationField, 1);
    m_locationStack->addWidget(fieldHolder);
    barRow->addWidget(stackHolder, 1);
    row->addWidget(bar, 1);

    m_searchButton = iconButton(QStringLiteral("Search"), QStringLiteral("search"), 0, [this] { pressSearchButton(); });
    // The icon is found as a label inside the button, so that updateLocationBar() can exchange its
    // picture without rebuilding the button.
    m_searchIcon = m_searchButton->findChild<QLabel *>();
    row->addWidget(m_searchButton);
    row->addWidget(iconButton(QStringLiteral("Refresh File"), QStringLiteral("refresh"), 0, [this] { m_controller.refresh(); }));
    return line;
}

QWidget *FileManagerView::buildActions()
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QList<QWidget *> tools;
    tools << iconButton(QStringLiteral("Home"), QStringLiteral("home"), 0, [this] { m_controller.goToHomeDirectory(); });
    tools << iconButton(QStringLiteral("Create Folder"), QStringLiteral("folder_new"), 0, [this] { showCreateFolderDialog(); });
    tools << iconButton(QStringLiteral("Delete"), QStringLiteral("trash"), 0, [this] { onDelete(); });
    // The lambda reads m_morePress when it runs, not when it is made. The event filter installed
    // below has stored the point at the mouse press, before the release that completes the click.
    auto *more = iconButton(QStringLiteral("More"), QStringLiteral("dots"), 0, [this] { showMoreMenu(m_morePress); });
    more->installEventFilter(this);
    tools << more;

    auto *content = new QWidget;
    // Without this the label and arrow would receive the mouse events in place of the transfer
    // button around them.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->setSpacing(6);
    m_transferLabel = new QLabel;
    m_transferLabel->setObjectName(QStringLiteral("transferLabel"));
    shell::bindTranslatedText(m_engine, m_transferLabel, isLocal() ? QStringLiteral("Send") : QStringLiteral("Receive"));
    QLabel *arrow = pane_parts::assetLabel(QStringLiteral("arrow"), 16, Qt::white, isLocal() ? 0 : 2);
    arrow->setObjectName(QStringLiteral("transferArrow"));
    if (isLocal()) {
        contentRow->addWidget(m_transferLabel);
        contentRow->addWidget(arrow);
    } else {
        contentRow->addWidget(arrow);
        contentRow->addWidget(m_transferLabel);
    }
    auto *transfer = new pane_parts::TransferButton(content, [this] { onTransfer(); });
    transfer->setObjectName(QStringLiteral("transferButton"));
    // Registered by hand because it does not come from iconButton(); updateSelectionButtons()
    // looks it up under this key and casts it back to TransferButton.
    m_buttons.insert(QStringLiteral("transfer"), transfer);

    // The transfer buttons of the two panes face each other.
    if (isLocal()) {
        for (QWidget *tool : tools)
            row->addWidget(tool);
        row->addStretch(1);
        row->addWidget(transfer);
    } else {
        row->addWidget(transfer);
        row->addStretch(1);
        for (QWidget *tool : tools)
            row->addWidget(tool);
    }
    return line;
}

// Two separate conditions are at work: valid() decides whether Delete and the transfer button can
// be used, while a selection that is not empty decides the bright look. A selection with entries
// that is not valid therefore gives a bright but disabled transfer button.
void FileManagerView::updateSelectionButtons()
{
    const bool valid = m_controller.selectedItems().valid();
    const bool any = !m_controller.selectedItems().items.value().isEmpty();
    if (QWidget *remove = button(QStringLiteral("Delete")))
        remove->setEnabled(valid);
    if (auto *transfer = static_cast<pane_parts::TransferButton *>(button(QStringLiteral("transfer")))) {
        transfer->setEnabled(valid);
        transfer->active = any;
        transfer->update();
        const shell::ThemeData &theme = shell::MyTheme::of(this);
        const QColor text = any ? QColor(Qt::white) : QColor(255, 255, 255, 160);
        // HexArgb keeps the alpha in the text: white at alpha 160 becomes #a0ffffff, about 63
        // percent opaque.
        m_transferLabel->setStyleSheet(QStringLiteral("color: %1;").arg(text.name(QColor::HexArgb)));
        Q_UNUSED(theme);
    }
}

void FileManagerView::setLocationStatus(LocationStatus status)
{
    m_locationStatus.set(status);
}

// Derives the page, icon, text and search button from the status alone, so it can be run again at
// any time. It is called when the status or the directory changes and once at construction.
void FileManagerView::updateLocationBar()
{
    const LocationStatus status = m_locationStatus.value();
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    m_locationStack->setCurrentIndex(status == LocationStatus::bread ? 0 : 1);
    if (status != LocationStatus::bread) {
        m_locationIcon->setPixmap(fileAsset(status == LocationStatus::pathLocation ? QStringLiteral("folder") : QStringLiteral("search"), 16,
                                            theme.hintColor));
        // Set up again each time the bar is drawn, the caret at the end.
        const QString text = status == LocationStatus::pathLocation ? m_controller.directory.value().path : m_searchText;
        // While the user types a search, m_searchText already equals the field, so nothing is
        // written and the caret stays where it is. If the directory changes during path editing
        // the texts differ, and the new path replaces what was typed.
        if (m_locationField->text() != text || !m_locationField->hasFocus()) {
            m_locationField->setText(text);
            m_locationField->setCursorPosition(int(text.size()));
        }
    }
    // The search button's three looks.
    auto *search = static_cast<shell::MenuButton *>(m_searchButton);
    switch (status) {
    case LocationStatus::bread:
        m_searchIcon->setPixmap(fileAsset(QStringLiteral("search"), pane_parts::kButtonIcon, theme.hintColor));
        search->setToolTip(shell::translate(m_engine, QStringLiteral("Search")));
        search->setEnabled(true);
        break;
    case LocationStatus::pathLocation:
        m_searchIcon->setPixmap(fileAsset(QStringLiteral("close"), pane_parts::kButtonIcon, theme.hintColor));
        search->setToolTip(QString());
        // Path editing has nothing to clear, so the button is switched off; pressSearchButton()
        // has a matching empty case.
        search->setEnabled(false);
        break;
    case LocationStatus::fileSearchBar:
        m_searchIcon->setPixmap(fileAsset(QStringLiteral("close"), pane_parts::kButtonIcon, theme.hintColor));
        search->setToolTip(shell::translate(m_engine, QStringLiteral("Clear")));
        search->setEnabled(true);
        break;
    }
}

// From the breadcrumbs it opens the search and from the search it clears and closes it.
void FileManagerView::pressSearchButton()
{
    switch (m_locationStatus.value()) {
    case LocationStatus::bread: {
        setLocationStatus(LocationStatus::fileSearchBar);
        QPointer<QLineEdit> field = m_locationField;
        // The focus is set on the next pass of the event loop, once the click on the button has
        // been handled. The guarded pointer covers a field deleted in between.
        QTimer::singleShot(0, this, [field] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
        break;
    }
    case LocationStatus::pathLocation: break;
    case LocationStatus::fileSearchBar:
        // An empty text removes the filter as well as the stored search, so the whole listing is
        // back when the breadcrumbs return.
        onSearchText(QString());
        setLocationStatus(LocationStatus::bread);
        break;
    }
}

void FileManagerView::tapLocationBar()
{
    // From the breadcrumbs a tap opens path editing; from either field mode it returns to the
    // breadcrumbs. Leaving a search this way keeps the filter and its text, which the field shows
    // again when the search is reopened.
    const LocationStatus next = m_locationStatus.value() == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread;
    setLocationStatus(next);
    QPointer<FileManagerView> self = this;
    QTimer::singleShot(0, this, [self] {
        // The status is tested again because another tap or a focus change may have returned the
        // bar to the breadcrumbs before the timer fired.
        if (self && self->m_locationStatus.value() == LocationStatus::pathLocation)
            self->m_locationField->setFocus(Qt::OtherFocusReason);
    });
}

// The selection is emptied first, so entries picked under the previous filter do not stay selected
// where the new one hides them.
void FileManagerView::onSearchText(const QString &text)
{
    m_controller.selectedItems().clear();
    m_searchText = text;
    m_list->setSearchText(text);
}

void FileManagerView::onLocationSubmitted()
{
    m_controller.openDirectory(m_locationField->text());
}

// When the field loses the focus, path editing ends, while a search stays open so that the user
// can work in the filtered table. Moving the mouse into the table hands it the focus and so also
// ends path editing.
void FileManagerView::onLocationFocusChanged(bool hasFocus)
{
    qCDebug(lcFiles).noquote() << QStringLiteral("focus changed on local");
    // An edited path that was not submitted is dropped.
    if (!hasFocus && m_locationStatus.value() != LocationStatus::fileSearchBar)
        setLocationStatus(LocationStatus::bread);
}

void FileManagerView::onTransfer()
{
    SelectedItems &selection = m_controller.selectedItems();
    if (!selection.valid())
        return;
    // Sending comes before clearing, since the call is given the selection itself and would
    // otherwise find it empty.
    m_controller.sendFiles(selection, m_controller.otherSideDirectoryData());
    selection.clear();
}

QCoro::Task<void> FileManagerView::onDelete()
{
    const std::weak_ptr<char> alive = m_alive;
    FileController *controller = &m_controller;
    // The same condition that enables the button is tested again, so calling this with an
    // unsuitable selection does nothing.
    if (!controller->selectedItems().valid())
        co_return;
    co_await controller->removeAction(controller->selectedItems());
    // Runs once the removal action has finished; if that throws, the selection is left as it was.
    // The controller may be used again only while the pane still exists.
    if (!alive.expired())
        controller->selectedItems().clear();
}

// Gives the visible texts from left to right, after shownName(), so they may differ from the raw
// path parts. The chevrons are labels, not buttons, and are passed over.
QStringList FileManagerView::breadcrumbTexts() const
{
    QStringList out;
    for (auto *crumb : m_breadRow ? m_breadRow->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly) : QList<QPushButton *>())
        out.append(crumb->text());
    return out;
}

// Takes raw path parts, not crumb texts, and joins them by the rules of this side's system, which
// may differ from the one the program runs on.
void FileManagerView::openPathParts(const QStringList &parts)
{
    const bool isWindows = m_controller.options.value().isWindows;
    QString path;
    for (const QString &part : parts)
        path = PathUtil::join(path, part, isWindows);
    m_controller.openDirectory(path);
}

void FileManagerView::rebuildBread()
{
    if (m_breadRow)
        m_breadRow->deleteLater();
    m_breadRow = new QWidget;
    m_breadRow->setObjectName(QStringLiteral("breadcrumbRow"));
    m_breadRow->installEventFilter(this);
    auto *row = new QHBoxLayout(m_breadRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString path = m_controller.directory.value().path;
    const bool isWindows = m_controller.options.value().isWindows;
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    if (!path.isEmpty()) {
        // On Windows "/" stands for the list of drives, the same path that showDriveMenu() fetches
        // them from, so it gets a single computer crumb instead of being split.
        if (isWindows && path == u"/") {
            auto *pc = new pane_parts::Crumb(shell::translate(m_engine, QStringLiteral("This PC")), m_breadRow);
            pc->setIcon(QIcon(fileAsset(QStringLiteral("computer"), 20, theme.hintColor)));
            pc->setObjectName(QStringLiteral("thisPC"));
            connect(pc, &QPushButton::clicked, this, [this] { openPathParts({QStringLiteral("/")}); });
            row->addWidget(pc);
        } else {
            const QStringList parts = PathUtil::split(path, isWindows);
            for (int k = 0; k < parts.size(); ++k) {
                if (k > 0)
                    row->addWidget(pane_parts::assetLabel(QStringLiteral("chevron_right"), 14, theme.hintColor));
                auto *crumb = new pane_parts::Crumb(shownName(parts.at(k)), m_breadRow);
                // The parts up to and including this crumb: with a, b and c, the crumb b has k = 1
                // and takes mid(0, 2), which is a and b. The list is copied into the click
                // handler, so later path changes do not affect it.
                const QStringList upTo = parts.mid(0, k + 1);
                connect(crumb, &QPushButton::clicked, this, [this, upTo] { openPathParts(upTo); });
                row->addWidget(crumb);
            }
        }
    }
    row->addStretch(1);
    // The row is handed over with its layout complete, as QScrollArea requires for it to be shown
    // properly.
    m_breadScroll->setWidget(m_breadRow);
    // The bar's own colour shows through.
    m_breadRow->setAutoFillBackground(false);
}

void FileManagerView::breadCrumbScrollToEnd()
{
    QPointer<QScrollArea> scroll = m_breadScroll;
    // The clock's callback is not tied to this pane, so it holds a guarded pointer to the scroll
    // area and does not use this.
    session::SessionClock::of(m_engine).singleShot(pane_parts::kScrollToEndDelay, [scroll] {
        // Nothing is scrolled while the text field's page covers the breadcrumbs.
        if (!scroll || !scroll->isVisible())
            return;
        QScrollBar *bar = scroll->horizontalScrollBar();
        // The bar is the animation's parent, so the animation goes with it if the bar is deleted
        // midway; otherwise it deletes itself when it stops. It starts from the bar's current
        // value, as no start value is given.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(200);
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Shows the dialog, waits for a name and creates the folder in the directory shown at that time.
// Without a dialog manager it does nothing.
QCoro::Task<void> FileManagerView::showCreateFolderDialog()
{
    shell::OverlayDialogManager *manager = m_controller.dialogManager();
    if (!manager)
        co_return;
    const std::weak_ptr<char> alive = m_alive;
    // The dialog's functions copy this pointer and the Windows flag instead of using the pane, so
    // they keep working if the pane goes away while the dialog is open.
    engine::Engine *engine = &m_engine;
    const bool isWindows = m_controller.options.value().isWindows;
    const shell::DialogValue value = co_await manager->show([=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        const auto close = controls.close;
        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addWidget(pane_parts::assetLabel(QStringLiteral("folder_new"), 24, QColor::fromRgba(pane_parts::kAccent)));
        auto *titleText = new QLabel(shell::translate(*engine, QStringLiteral("Create Folder")));
        QFont font = titleText->font();
        font.setPixelSize(19);
        titleText->setFont(font);
        titleRow->addWidget(titleText, 1);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto *text = new quillon::dialogs::TextController(QString(), body);
        auto *field = new quillon::dialogs::DialogTextField(text, std::nullopt,
                                                            shell::translate(*engine, QStringLiteral("Please enter the folder name")));
        field->setObjectName(QStringLiteral("folderNameField"));
        column->addWidget(field);
        // Editing the name takes the error away until the next attempt.
        QObject::connect(text, &quillon::dialogs::TextController::changed, field, [field] { field->setErrorText(std::nullopt); });
        // An empty name is ignored and an invalid one shows an error; in both cases the dialog
        // stays open. Closing with a name resumes the coroutine. The Ok button and the dialog's
        // own submit action share this function.
        auto submit = [=] {
            const QString name = text->text();
            if (name.isEmpty())
                return;
            if (!PathUtil::validName(name, isWindows)) {
                field->setErrorText(shell::translate(*engine, QStringLiteral("Invalid folder name")));
                return;
            }
            close(QVariant(name));
        };
        // Closing without a value makes the wait return an empty result, which ends the coroutine
        // with nothing created.
        auto cancel = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = body;
        setup.maxContentWidth = 500;
        const QColor accent = QColor::fromRgba(pane_parts::kAccent);
        shell::DialogButtonOptions cancelLook = quillon::dialogs::outlined();
        cancelLook.icon = shell::shellIcon(shell::ShellIcon::Close, 16, accent);
        shell::DialogButtonOptions okLook;
        okLook.icon = shell::shellIcon(shell::ShellIcon::Done, 16, Qt::white);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, cancelLook),
                         shell::dialogButton(*engine, QStringLiteral("Ok"), submit, okLook)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("createFolderDialog"));
        return dialog;
    });
    if (alive.expired() || !value)
        co_return;
    // Without a folder shown, the join would give a bare relative name.
    const QString current = m_controller.directory.value().path;
    if (current.isEmpty())
        co_return;
    // The path and options are read after the dialog has closed, so the folder goes where the pane
    // is now, not where it was when the dialog opened.
    m_controller.createDir(PathUtil::join(current, value->toString(), m_controller.options.value().isWindows));
}

// Takes the point in window coordinates, as the event filter stores it, and opens the menu at a
// rectangle of one by one pixel there.
QCoro::Task<void> FileManagerView::showMoreMenu(QPoint windowPos)
{
    const std::weak_ptr<char> alive = m_alive;
    FileController *controller = &m_controller;
    // The switch starts from the current option. Its callback ignores the value passed in and
    // flips the controller's option instead.
    auto hidden = std::make_shared<shell::MenuEntrySwitchSync>(
        shell::translate(m_engine, QStringLiteral("Show Hidden Files")), controller->options.value().showHidden,
        [controller, alive](bool) -> QCoro::Task<void> {
            if (!alive.expired())
                controller->toggleShowHidden();
            co_return;
        },
        true);
    auto selectAll = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("Select All"))),
        [controller, alive] {
            // The whole listing, entries the filter hides included.
            if (!alive.expired())
                controller->selectedItems().selectAll(controller->directory.value().entries);
        },
        QMargins(), true);
    auto unselectAll = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("Unselect All"))),
        [controller, alive] {
            if (!alive.expired())
                controller->selectedItems().clear();
        },
        QMargins(), true);
    const QList<QWidget *> items = shell::buildMenuItems({hidden, selectAll, unselectAll}, this, shell::MenuConfig());
    co_await shell::showMenu(this, items, QRectF(windowPos, QSizeF(1, 1)));
}

// Opens a menu under the path bar with the root and, on Windows, the drives. The drives are
// fetched before the menu is shown; if that fails, the menu still opens with the root alone.
QCoro::Task<void> FileManagerView::showDriveMenu()
{
    const std::weak_ptr<char> alive = m_alive;
    const DirectoryOptions options = m_controller.options.value();
    FileController *controller = &m_controller;
    shell::MenuEntries entries;
    QStringList texts;
    // The entries share this function, which tests the token because an entry can be chosen after
    // the pane has gone.
    auto open = [controller, alive](const QString &path) {
        if (!alive.expired())
            controller->openDirectory(path);
    };
    const QString rootText = options.isWindows ? shell::translate(m_engine, QStringLiteral("This PC")) : QStringLiteral("/");
    const QMargins padding(10, 0, 10, 0);
    // Rows as wide as the bar: each label holds the width less the padding.
    const int labelWidth = std::max(0, m_locationBar->width() - padding.left() - padding.right());
    auto wide = [labelWidth](QWidget *content) -> QWidget * {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(content);
        // A spacer of no height that makes the box ask for the full label width even when its text
        // is short.
        column->addSpacerItem(new QSpacerItem(labelWidth, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
        return box;
    };
    auto rootLabel = [wide, rootText](const shell::MenuTextStyle &style) { return wide(shell::menuLabel(rootText, style)); };
    entries.append(std::make_shared<shell::MenuEntryButton>(rootLabel, [open] { open(QStringLiteral("/")); }, padding, true));
    // The texts follow the entries one for one, with "-" for a divider, and are kept in
    // m_lastDriveMenu as a record of what the menu held.
    texts << rootText;
    entries.append(std::make_shared<shell::MenuEntryDivider>());
    texts << QStringLiteral("-");
    if (options.isWindows) {
        // Only a remote listing shows the waiting dialog; for the local side the manager stays
        // null and the later dismissal is skipped.
        shell::OverlayDialogManager *manager = isLocal() ? nullptr : m_controller.dialogManager();
        const QString loadingTag = manager ? manager->showLoading(QStringLiteral("Waiting")) : QString();
        try {
            const FileDirectory drives = co_await controller->fileFetcher().fetchDirectory(QStringLiteral("/"), isLocal(), options.showHidden);
            // Tested right after the wait, before the following code uses members of the pane.
            if (alive.expired())
                co_return;
            for (const EntryPtr &drive : drives.entries) {
                const QString name = drive->name;
                auto label = [name, wide](const shell::MenuTextStyle &style) -> QWidget * {
                    auto *line = new QWidget;
                    auto *row = new QHBoxLayout(line);
                    row->setContentsMargins(0, 0, 0, 0);
                    auto *icon = new QLabel;
                    icon->setPixmap(QPixmap::fromImage(shell::iconHardDrive()).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    row->addWidget(icon);
                    row->addWidget(shell::menuLabel(name, style), 1);
                    return wide(line);
                };
                // The backslash turns a drive's name into its root directory: a drive named C:
                // opens as C:\.
                entries.append(std::make_shared<shell::MenuEntryButton>(label, [open, name] { open(name + u'\\'); }, padding, true));
                texts << name;
            }
            entries.append(std::make_shared<shell::MenuEntryDivider>());
            texts << QStringLiteral("-");
        } catch (...) {
            if (alive.expired())
                co_return;
            qCWarning(lcFiles).noquote() << QStringLiteral("buildBread fetchDirectory err=") + errorText(std::current_exception());
        }
        // The manager is compared with the controller's current one before use, because it may
        // have been replaced or removed during the fetch.
        if (manager && m_controller.dialogManager() == manager)
            manager->dismissByTag(loadingTag);
    }
    m_lastDriveMenu = texts;
    const QList<QWidget *> items = shell::buildMenuItems(entries, this, shell::MenuConfig());
    // One pixel below the bar, in window coordinates: the bar is 34 high, so the menu's anchor
    // starts 35 below its top edge.
    const QPoint topLeft = m_locationBar->mapTo(window(), QPoint(0, m_locationBar->height() + 1));
    co_await shell::showMenu(this, items, QRectF(topLeft, QSizeF(m_locationBar->width(), 1)));
}

void FileManagerView::handleColumnPorportions()
{
    // The width of the whole window is passed, not that of the pane, because the column widths are
    // derived from the window.
    if (window())
        m_list->handleColumnPorportions(window()->width());
}

void FileManagerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    handleColumnPorportions();
}

// Watches events without consuming them: the base class call at the end returns false, so each
// widget still handles its own event.
bool FileManagerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::Enter) {
        // Entering the table with the mouse is enough to give it the keyboard; no click is needed.
        m_list->keyboardNode()->setFocus(Qt::MouseFocusReason);
    } else if (watched == m_locationField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        onLocationFocusChanged(event->type() == QEvent::FocusIn);
    } else if ((watched == m_breadRow || (m_breadScroll && watched == m_breadScroll->viewport())) && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            tapLocationBar();
    } else if (watched == button(QStringLiteral("More")) && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The position is relative to the button, so it is mapped to the window for
        // showMoreMenu(), which expects window coordinates.
        m_morePress = static_cast<QWidget *>(watched)->mapTo(window(), mouse->position().toPoint());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon::files
