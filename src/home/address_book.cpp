/*
 * Builds and refreshes the address book tab, a stack of three pages: login prompt, network error,
 * and the body with tags and peers. refresh() picks the page from the user model, and
 * refreshBook() fills the body from the current book. Both are driven by listeners set up with
 * watch(): one list lasts as long as the tab, the other is renewed by followCurrentBook() when the
 * current book changes. Menus and the selector change the model or a stored option, and the tab
 * follows through those listeners.
 */
#include "home/address_book.h"
#include "home/peer_cards.h"
#include "home/peers_view.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/address_book_dialogs.h"
#include "dialogs/color_picker_dialog.h"
#include "dialogs/flow_layout.h"
#include "directory/ab.h"
#include "directory/ab_model.h"
#include "directory/address_book_tag.h"
#include "directory/network_error_widget.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "shell/options.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillon::home {

namespace {

using directory::AbModel;
using directory::BaseAb;

constexpr int kAbSidePanelWidth = 200;
constexpr int kSelectorEntryHeight = 36;
constexpr int kSelectorDividerHeight = 4;
const QString kUntaggedTag = QStringLiteral("Untagged");
const QString kCurrentAbOption = QStringLiteral("current-ab-name");
const QString kSortTagsOption = QStringLiteral("sync-ab-tags");
const QString kSyncRecentOption = QStringLiteral("sync-ab-with-recent-sessions");
const QString kIntersectOption = QStringLiteral("filter-ab-by-intersection");

const QByteArray kCloudOffIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                                 "<path d='M7 18h10a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.3 9.1 4.5 4.5 0 0 0 7 18z' fill='none' stroke='black' stroke-width='2'/>"
                                 "<line x1='3' y1='3' x2='21' y2='21' stroke='black' stroke-width='2' stroke-linecap='round'/></svg>";
const QByteArray kEyeIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                            "<path d='M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z' fill='none' stroke='black' stroke-width='2'/>"
                            "<circle cx='12' cy='12' r='3' fill='black'/></svg>";
const QByteArray kPencilIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                               "<path d='M3 21l4-1 12-12-3-3L4 17z' fill='none' stroke='black' stroke-width='2' stroke-linejoin='round'/></svg>";
const QByteArray kShieldIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                               "<path d='M12 2l8 3v6c0 5-3.5 9.5-8 11-4.5-1.5-8-6-8-11V5z' fill='black'/></svg>";
const QByteArray kPersonIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                               "<circle cx='12' cy='8' r='4' fill='black'/><path d='M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7z' fill='black'/></svg>";

// The menu button of the tag header, in inverted colours: remembers where
// the pointer went down.
// A switch of the tag-panel menu over a local option: on stores "Y", off
// "N" in a custom client and "" otherwise; disabled when the build fixes it.
std::shared_ptr<shell::MenuEntrySwitch> optionSwitch(engine::Engine &engine, const QString &text, const QString &key,
                                                     std::function<QCoro::Task<void>(bool on)> apply)
{
    // The getter runs after this function has returned, so it keeps a plain pointer to the bridge
    // and its own copy of the key; the bridge must still exist whenever the getter runs.
    QuillonImpl *core = &PlatformFFI::instance(engine).ffiBind();
    engine::Engine *owner = &engine;
    auto getter = [core, key]() -> QCoro::Task<bool> { co_return core->mainGetLocalOption(key) == QLatin1String("Y"); };
    auto entry = std::make_shared<shell::MenuEntrySwitch>(text, getter, std::move(apply), true);
    entry->enabled = std::make_shared<engine::Observable<bool>>(!shell::Options::instance(*owner).isOptionFixed(key));
    return entry;
}

// The key is taken by value because it has to live in the coroutine's frame across the await; a
// reference could outlive the caller's string.
QCoro::Task<void> storeLocalSwitch(engine::Engine *engine, QString key, bool on)
{
    const QString value = on ? QStringLiteral("Y") : (shell::Options::instance(*engine).isCustomClient() ? QStringLiteral("N") : QString());
    co_await PlatformFFI::instance(*engine).ffiBind().mainSetLocalOption(key, value);
}

// The menu starts this task without awaiting it, so a std::exception is caught here: when the API
// server can't be read, the click has no effect.
QCoro::Task<void> openWebConsole(engine::Engine *engine)
{
    try {
        const QString api = co_await PlatformFFI::instance(*engine).ffiBind().mainGetApiServer();
        // Only an http or https address with a host is opened.
        shell::openWebLink(*engine, api);
    } catch (const std::exception &) {
    }
}

QLabel *ruleIcon(const QByteArray &svg, const QString &tip, const QString &name, const QColor &color)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setPixmap(shell::renderSvg(svg, QSize(16, 16), color));
    label->setToolTip(shell::plainToolTip(tip));
    label->setToolTipDuration(-1);
    return label;
}

// The selector's entries in order: "My address book", a divider when other
// books follow, then the others by their lower-cased names.
QStringList orderedBooks(const QStringList &names)
{
    QStringList others;
    for (const QString &name : names) {
        if (name != directory::kPersonalAbName)
            others.append(name);
    }
    std::stable_sort(others.begin(), others.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    QStringList entries;
    if (names.contains(directory::kPersonalAbName)) {
        entries.append(directory::kPersonalAbName);
        // The empty name stands for the divider: the personal book, "Work" and "alpha" come out as
        // the personal book, "", "alpha", "Work". Without the personal book there is no divider.
        if (!others.isEmpty())
            entries.append(QString());
    }
    return entries + others;
}

} // namespace

// One value for the whole process, made at the first call, so a change reaches each open tab
// through its own listener.
engine::Observable<bool> &hideAbTagsPanel()
{
    static engine::Observable<bool> hidden{false};
    return hidden;
}

QString ShareRule::desc(engine::Engine &engine, int rule)
{
    switch (rule) {
    case 1:
        return shell::translate(engine, QStringLiteral("Read-only"));
    case 2:
        return shell::translate(engine, QStringLiteral("Read/Write"));
    case 3:
        return shell::translate(engine, QStringLiteral("Full Control"));
    default:
        return QString::number(rule);
    }
}

// Listens to the observable and adds the matching unlisten step to the given list. That step
// refers to the observable itself, so the observable must still exist when it runs; the QPointer
// covers a change that arrives after the tab is gone.
template<typename T, typename F>
void AddressBook::watch(engine::Observable<T> &observable, F &&onChange, std::vector<std::function<void()>> &into)
{
    QPointer<AddressBook> self(this);
    const int id = observable.listen([self, onChange = std::forward<F>(onChange)](const T &) {
        if (self)
            onChange();
    });
    into.push_back([&observable, id] { observable.unlisten(id); });
}

AddressBook::AddressBook(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, std::function<void()> login, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(ffi)
    , m_userModel(ffi->userModel)
    , m_abModel(ffi->abModel)
    , m_loginAction(std::move(login))
{
    setObjectName(QStringLiteral("addressBook"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // Must be the first page added: refresh() finds the login prompt as widget 0 of the stack.
    m_stack->addWidget(directory::loginPromptPage(
        engine,
        [this] {
            if (m_loginAction)
                m_loginAction();
        },
        &m_login));

    m_networkErrorPage = new directory::NetworkErrorWidget(engine, m_userModel);
    m_stack->addWidget(m_networkErrorPage);
    m_bodyPage = buildBody();
    m_stack->addWidget(m_bodyPage);

    // The listeners come after the pages because the refresh functions use the widgets built
    // there.
    watch(m_userModel->userName, [this] { refresh(); }, m_unlisten);
    watch(m_userModel->networkError, [this] { refresh(); }, m_unlisten);
    watch(m_abModel->currentBookName, [this] { refreshBook(); }, m_unlisten);
    watch(m_abModel->bookListError, [this] { refreshBook(); }, m_unlisten);
    watch(m_abModel->legacyServer, [this] { refreshBook(); }, m_unlisten);
    watch(m_abModel->tagsSorted, [this] { refreshTags(); }, m_unlisten);
    watch(hideAbTagsPanel(), [this] { refreshPanel(); }, m_unlisten);
    // The model files and drops books without a value of its own to watch:
    // it tells the tab through this event.
    m_handlerName = QStringLiteral("addressBookTab:") + QString::number(quintptr(this), 16);
    QPointer<AddressBook> self(this);
    PlatformFFI::instance(engine); // made when missing
    // Kept for the destructor, which must not call instance(): that would make a new bridge when
    // the old one is gone.
    m_platform = engine.registry().find<PlatformFFI>(QStringLiteral("platformFFI"));
    // The handler's name holds this object's address, so two tabs can listen to the same event and
    // each removes only its own handler.
    PlatformFFI::instance(engine).registerEventHandler(QStringLiteral("load_address_book_peers"), m_handlerName,
                                                       [self](const QJsonObject &) -> QCoro::Task<void> {
                                                           if (self)
                                                               self->refreshBook();
                                                           co_return;
                                                       });
    // Both are needed: refresh() only picks the page, and the body is filled even while the login
    // page covers it.
    refresh();
    refreshBook();
}

AddressBook::~AddressBook()
{
    // The window's bridge may be gone first when the window closes.
    if (auto platform = m_platform.lock())
        platform->unregisterEventHandler(QStringLiteral("load_address_book_peers"), m_handlerName);
    if (m_selectorPopup)
        delete m_selectorPopup;
    // The unlisten steps refer to values inside the book and the models, so they run here, while
    // m_book and the model pointers are still held.
    for (const auto &unlisten : m_bookUnlisten)
        unlisten();
    for (const auto &unlisten : m_unlisten)
        unlisten();
}

QWidget *AddressBook::buildBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_loadingBar = new QProgressBar;
    m_loadingBar->setObjectName(QStringLiteral("abLoading"));
    m_loadingBar->setRange(0, 0);
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setFixedHeight(3);
    m_loadingBar->hide();
    column->addWidget(m_loadingBar);

    std::weak_ptr<AbModel> weakModel = m_abModel;
    // The banners are given m_pullError, m_pushError and m_loading, values of the tab and not of a
    // book, so they stay in place when the book changes and refreshBook() copies the new book's
    // state in.
    auto *pullBanner = shell::buildErrorBanner(
        m_engine,
        [weakModel] {
            if (auto model = weakModel.lock())
                model->clearPullErrors();
        },
        m_pullError, m_loading);
    pullBanner->setObjectName(QStringLiteral("abPullError"));
    column->addWidget(pullBanner);
    auto *pushBanner = shell::buildErrorBanner(
        m_engine,
        [weakModel] {
            // The book is looked up when the callback runs, so it clears the error of the book
            // current by then, not of the one at build time.
            if (auto model = weakModel.lock())
                model->current().pushErrorText.set(QString());
        },
        m_pushError, m_loading);
    pushBanner->setObjectName(QStringLiteral("abPushError"));
    column->addWidget(pushBanner);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("abSidePanel"));
    m_panel->setFixedWidth(kAbSidePanelWidth);
    auto *panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(0, 0, 8, 0);
    panelColumn->setSpacing(6);

    m_selector = new QPushButton;
    m_selector->setObjectName(QStringLiteral("abSelector"));
    m_selector->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 8px; }"));
    connect(m_selector, &QPushButton::clicked, this, [this] { openSelector(); });
    panelColumn->addWidget(m_selector);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(shell::bindTranslatedText(m_engine, new QLabel, QStringLiteral("Tags")));
    header->addStretch(1);
    m_menuButton = new MoreButton(true);
    m_menuButton->setObjectName(QStringLiteral("abTagMenu"));
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] { openTagPanelMenu(); });
    header->addWidget(m_menuButton);
    panelColumn->addLayout(header);

    m_tagScroll = new QScrollArea;
    m_tagScroll->setObjectName(QStringLiteral("abTagScroll"));
    m_tagScroll->setWidgetResizable(true);
    m_tagScroll->setFrameShape(QFrame::NoFrame);
    m_tagScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    panelColumn->addWidget(m_tagScroll, 1);

    m_shareRow = new QWidget;
    m_shareRow->setObjectName(QStringLiteral("abShareRule"));
    auto *shareLayout = new QHBoxLayout(m_shareRow);
    shareLayout->setContentsMargins(0, 4, 0, 4);
    // The stretch keeps the icons to the right and stays at index 0; refreshShareRule() removes
    // what follows it.
    shareLayout->addStretch(1);
    panelColumn->addWidget(m_shareRow);
    row->addWidget(m_panel);

    m_peerView = createPeersView(m_engine, m_ffi.lock(), directory::PeerTabIndex::ab, nullptr);
    m_peerView->setObjectName(QStringLiteral("abPeerView"));
    row->addWidget(m_peerView, 1);
    column->addLayout(row, 1);
    return page;
}

// Login comes before the network error: a user who is logged out sees the prompt even when an
// error text is set.
void AddressBook::refresh()
{
    Shown next = Shown::body;
    if (!m_userModel->isLogin())
        next = Shown::login;
    else if (!m_userModel->networkError.value().isEmpty())
        next = Shown::networkError;
    m_shown = next;
    m_stack->setCurrentWidget(next == Shown::login ? m_stack->widget(0) : next == Shown::networkError ? m_networkErrorPage : m_bodyPage);
}

// A placeholder counts as read-only whatever its canWrite() says. The tag menus and the adding
// entries of the panel menu depend on this.
bool AddressBook::writable() const
{
    const BaseAb &book = m_abModel->current();
    return !book.isPlaceholder() && book.canWrite();
}

// Moves the per-book listeners to the current book. Books are compared by object and not by name,
// so a new object under the same name is followed as well.
void AddressBook::followCurrentBook()
{
    std::shared_ptr<BaseAb> book = m_abModel->current().shared_from_this();
    if (book == m_book)
        return;
    // The old listeners go before m_book is replaced: that assignment may release the old book,
    // and the unlisten steps refer to its values.
    for (const auto &unlisten : m_bookUnlisten)
        unlisten();
    m_bookUnlisten.clear();
    m_book = book;
    // No real key equals this one, as those start with kUntaggedTag and end in "w" or "r". New
    // chips are needed even for equal tags, because the old ones hold the old book's selection.
    m_shownTags = QStringList{QStringLiteral("\n")}; // rebuild the grid
    auto loading = [this] {
        const BaseAb &current = m_abModel->current();
        m_loading->set(current.loadingFlag.value());
        // The bar is for a first load: a book that already has peers or tags reloads without it,
        // while m_loading is still set for the banners.
        m_loadingBar->setVisible(current.loadingFlag.value() && current.bookPeers.value().isEmpty() && current.bookTags.value().isEmpty());
        m_pullError->set(m_abModel->abPullError());
        m_pushError->set(current.pushErrorText.value());
    };
    watch(book->bookPeers, loading, m_bookUnlisten);
    watch(book->bookTags, [this, loading] {
        loading();
        refreshTags();
    }, m_bookUnlisten);
    // The tag list is unchanged by a new colour, so refreshTags() takes its short way and only
    // repaints the chips.
    watch(book->tagColorMap, [this] { refreshTags(); }, m_bookUnlisten);
    watch(book->pullErrorText, loading, m_bookUnlisten);
    watch(book->pushErrorText, loading, m_bookUnlisten);
    watch(book->loadingFlag, loading, m_bookUnlisten);
}

void AddressBook::refreshBook()
{
    // Has to come first: it resets m_shownTags for a new book, which makes refreshTags() below
    // rebuild the chips.
    followCurrentBook();
    const BaseAb &current = m_abModel->current();
    m_loading->set(current.loadingFlag.value());
    m_loadingBar->setVisible(current.loadingFlag.value() && current.bookPeers.value().isEmpty() && current.bookTags.value().isEmpty());
    m_pullError->set(m_abModel->abPullError());
    m_pushError->set(current.pushErrorText.value());
    refreshPanel();
    refreshTags();
    refreshShareRule();
}

void AddressBook::refreshPanel()
{
    m_panel->setVisible(!hideAbTagsPanel().value());
    const bool legacy = m_abModel->legacyServer.value();
    const QString name = m_abModel->currentBookName.value();
    m_selector->setVisible(!legacy && m_abModel->addressBookNames().contains(name));
    // A fixed option must not be changed by hand; openSelector() relies on this state and returns
    // when the button is disabled.
    m_selector->setEnabled(!shell::Options::instance(m_engine).isOptionFixed(kCurrentAbOption));
    const QString shown = m_abModel->translatedName(name);
    // The name is elided to 200 - 48 = 152 pixels and the arrow added afterwards, so the arrow is
    // not elided away with a long name; the tooltip has the full name.
    m_selector->setText(m_selector->fontMetrics().elidedText(shown, Qt::ElideRight, kAbSidePanelWidth - 48) + QStringLiteral("  \u25BE"));
    m_selector->setToolTip(shell::plainToolTip(shown));
    m_shareRow->setVisible(!legacy);
}

QList<directory::AddressBookTag *> AddressBook::tagChips() const
{
    if (!m_tagGrid)
        return {};
    QList<directory::AddressBookTag *> chips;
    for (auto *chip : m_tagGrid->findChildren<directory::AddressBookTag *>(Qt::FindDirectChildrenOnly))
        chips.append(chip);
    return chips;
}

void AddressBook::refreshTags()
{
    BaseAb &current = m_abModel->current();
    QStringList tags = current.bookTags.value();
    if (m_abModel->tagsSorted.value())
        std::sort(tags.begin(), tags.end());
    // Added after the sort, or it would be sorted in among the tags.
    tags.prepend(kUntaggedTag);
    const bool canWrite = writable();
    // The colours and the writable flag are read by the chips when they paint.
    QStringList key = tags;
    // The flag is part of the key because a chip gets its menu only when it is made. Tags "b",
    // "a", sorted in a writable book, give the key "Untagged", "a", "b", "w".
    key.append(canWrite ? QStringLiteral("w") : QStringLiteral("r"));
    if (key == m_shownTags) {
        if (m_tagGrid)
            m_tagGrid->update();
        for (auto *chip : tagChips())
            chip->update();
        return;
    }
    m_shownTags = key;
    // The old grid may be where the event that got us here came from.
    if (QWidget *old = m_tagScroll->takeWidget())
        old->deleteLater();
    m_tagGrid = new QWidget;
    m_tagGrid->setObjectName(QStringLiteral("abTags"));
    auto *flow = new dialogs::FlowLayout(6, 6, m_tagGrid);
    flow->setContentsMargins(0, 0, 0, 0);
    std::shared_ptr<BaseAb> book = current.shared_from_this();
    // Shares ownership of the book but points at its tag selection, so the selection stays valid
    // as long as a chip holds it, even after the current book has changed.
    auto selection = std::shared_ptr<engine::Observable<QStringList>>(book, &book->selectedTagList);
    std::weak_ptr<AbModel> model = m_abModel;
    QPointer<AddressBook> self(this);
    for (const QString &tag : std::as_const(tags)) {
        auto *chip = new directory::AddressBookTag(model, tag, selection, [selection, tag] { directory::toggleTag(*selection, tag); });
        // The menu renames, recolours or deletes a stored tag, so it is left out for a read-only
        // book and for the extra first chip.
        if (canWrite && tag != kUntaggedTag) {
            chip->setMenuAction([self, tag](QPointF at) {
                if (self)
                    self->openTagMenu(tag, at);
            });
        }
        flow->addWidget(chip);
    }
    // The filled layout must be in place first: Qt does not show a widget whose layout is added
    // after setWidget(). The scroll area owns the grid from here on.
    m_tagScroll->setWidget(m_tagGrid);
}

void AddressBook::refreshShareRule()
{
    auto *layout = static_cast<QHBoxLayout *>(m_shareRow->layout());
    // Index 0 is the stretch from buildBody() and stays. Index 1 is taken each time because the
    // later items move down.
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(1);
        // takeAt() hands over the layout item but does not free the widget, so both are dealt
        // with: the item at once, the widget when control is back in the event loop.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QColor color = shell::MyTheme::of(this).text;
    const BaseAb &current = m_abModel->current();
    if (current.isPlaceholder())
        return;
    // A book that is not an Ab has no share profile to read and is shown as personal, like an Ab
    // that says so itself.
    const auto *shared = dynamic_cast<const directory::Ab *>(&current);
    if (!shared || shared->personal()) {
        layout->addWidget(ruleIcon(kCloudOffIcon, shell::translate(m_engine, QStringLiteral("Personal")), QStringLiteral("rulePersonal"), color));
        return;
    }
    const int rule = shared->profile().rule;
    const QString desc = ShareRule::desc(m_engine, rule);
    // The numbers are those of ShareRule::desc(). A rule outside 1 to 3 gets no icon, though the
    // owner is still added.
    if (rule == 1)
        layout->addWidget(ruleIcon(kEyeIcon, desc, QStringLiteral("ruleIcon"), color));
    else if (rule == 2)
        layout->addWidget(ruleIcon(kPencilIcon, desc, QStringLiteral("ruleIcon"), color));
    else if (rule == 3)
        layout->addWidget(ruleIcon(kShieldIcon, desc, QStringLiteral("ruleIcon"), color));
    const QString owner = shared->profile().owner;
    if (!owner.isEmpty()) {
        layout->addWidget(ruleIcon(kPersonIcon, shell::translate(m_engine, QStringLiteral("Owner")) + QStringLiteral(": ") + owner,
                                   QStringLiteral("ruleOwner"), color));
    }
}

QStringList AddressBook::selectorEntries() const
{
    return orderedBooks(m_abModel->addressBookNames());
}

QListWidget *AddressBook::selectorList() const
{
    return m_selectorPopup ? m_selectorPopup->findChild<QListWidget *>(QStringLiteral("abSelectorList")) : nullptr;
}

void AddressBook::openSelector()
{
    if (!m_selector->isEnabled() || m_selectorPopup)
        return;
    auto *popup = new QFrame(this, Qt::Popup);
    // Closing deletes the popup, so each opening builds it anew from the books known then.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("abSelectorPopup"));
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *search = new QLineEdit;
    search->setObjectName(QStringLiteral("abSelectorSearch"));
    search->setPlaceholderText(shell::translate(m_engine, QStringLiteral("Search")));
    layout->addWidget(search);
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("abSelectorList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setTextElideMode(Qt::ElideRight);
    for (const QString &name : selectorEntries()) {
        auto *item = new QListWidgetItem(list);
        if (name.isEmpty()) {
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(0, kSelectorDividerHeight));
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            list->setItemWidget(item, line);
            continue;
        }
        const QString shown = m_abModel->translatedName(name);
        item->setText(shown);
        item->setToolTip(shell::plainToolTip(shown));
        // The shown text is translated, so the real name is kept in the item's data; the handlers
        // below read it from there, and the divider has none.
        item->setData(Qt::UserRole, name);
        item->setSizeHint(QSize(0, kSelectorEntryHeight));
        if (name == m_abModel->currentBookName.value())
            list->setCurrentItem(item);
    }
    layout->addWidget(list);
    // Both sides are lower-cased, so "wo" finds "Work"; an empty search matches each name and
    // brings the divider back.
    connect(search, &QLineEdit::textChanged, list, [list](const QString &text) {
        const QString wanted = text.toLower();
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            const QString name = item->data(Qt::UserRole).toString();
            // The divider stays only while nothing is searched.
            item->setHidden(name.isEmpty() ? !wanted.isEmpty() : !name.toLower().contains(wanted));
        }
    });
    QPointer<AddressBook> self(this);
    connect(list, &QListWidget::itemClicked, popup, [self, popup](QListWidgetItem *item) {
        // The name is copied before the close, which sets the popup and its items up for deletion.
        const QString name = item->data(Qt::UserRole).toString();
        if (name.isEmpty())
            return;
        popup->close();
        if (self)
            self->chooseBook(name);
    });
    connect(list, &QListWidget::itemActivated, popup, [self, popup](QListWidgetItem *item) {
        const QString name = item->data(Qt::UserRole).toString();
        if (name.isEmpty())
            return;
        popup->close();
        if (self)
            self->chooseBook(name);
    });
    // Adds up the rows: three books and a divider give 4 + 3 * 36 + 4 = 116. The search field and
    // 16 more come on top, and the popup stops at 360 pixels, from where the list scrolls.
    int listHeight = 4;
    for (int i = 0; i < list->count(); ++i)
        listHeight += list->item(i)->sizeHint().height();
    popup->resize(std::max(kAbSidePanelWidth, m_selector->width()), std::min(360, search->sizeHint().height() + listHeight + 16));
    popup->move(m_selector->mapToGlobal(QPoint(0, m_selector->height())));
    m_selectorPopup = popup;
    popup->show();
    search->setFocus(Qt::PopupFocusReason);
}

void AddressBook::chooseBook(const QString &name)
{
    // The tab is not refreshed here: a changed name reaches refreshBook() through the listener on
    // currentBookName. The option keeps the real name, not the translated one.
    m_abModel->setCurrentName(name);
    PlatformFFI::instance(m_engine).ffiBind().setLocalUiOption(kCurrentAbOption, name);
}

// Collects the entries from the state at the moment of opening: adding and syncing need a writable
// book, sorting needs a legacy server, and the web console needs a writable book on a server that
// is not legacy.
void AddressBook::openTagPanelMenu()
{
    engine::Engine *engine = &m_engine;
    // The actions run after this function has returned, so they hold weak references and skip
    // their step when the model or the FFI object is gone.
    std::weak_ptr<AbModel> weakModel = m_abModel;
    std::weak_ptr<session::FFI> weakFfi = m_ffi;
    const bool canWrite = writable();
    const bool legacy = m_abModel->legacyServer.value();
    auto button = [engine](const QString &key, std::function<void()> action) {
        return std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(shell::translate(*engine, key)), std::move(action),
                                                        QMargins(), true);
    };
    shell::MenuEntries entries;
    if (canWrite) {
        entries << button(QStringLiteral("Add ID"), [weakFfi] {
            if (auto ffi = weakFfi.lock())
                dialogs::addIdDialog(*ffi);
        });
        entries << button(QStringLiteral("Add Tag"), [weakFfi] {
            if (auto ffi = weakFfi.lock())
                dialogs::addTagDialog(*ffi);
        });
    }
    entries << button(QStringLiteral("Unselect all tags"), [weakModel] {
        if (auto model = weakModel.lock())
            model->unsetSelectedTags();
    });
    if (legacy) {
        entries << optionSwitch(m_engine, shell::translate(m_engine, QStringLiteral("Sort tags")), kSortTagsOption,
                                [engine, weakModel](bool on) -> QCoro::Task<void> {
                                    // Stored before the model is told, so the option is already
                                    // written when the listener on tagsSorted runs refreshTags().
                                    co_await storeLocalSwitch(engine, kSortTagsOption, on);
                                    if (auto model = weakModel.lock())
                                        model->tagsSorted.set(on);
                                });
    }
    if (canWrite) {
        entries << optionSwitch(m_engine, shell::translate(m_engine, QStringLiteral("Sync with recent sessions")), kSyncRecentOption,
                                [weakModel](bool on) -> QCoro::Task<void> {
                                    // The model is held by this shared pointer until the await is
                                    // done. There is no storeLocalSwitch() here: the new value is
                                    // handed to the model alone.
                                    if (auto model = weakModel.lock())
                                        co_await model->setShouldAsync(on);
                                });
    }
    entries << optionSwitch(m_engine, shell::translate(m_engine, QStringLiteral("Filter by intersection")), kIntersectOption,
                            [engine, weakModel](bool on) -> QCoro::Task<void> {
                                co_await storeLocalSwitch(engine, kIntersectOption, on);
                                if (auto model = weakModel.lock())
                                    model->tagFilterIntersect.set(on);
                            });
    if (!legacy && canWrite) {
        entries << std::make_shared<shell::MenuEntryDivider>();
        entries << button(QStringLiteral("ab_web_console_tip"), [engine] { openWebConsole(engine); });
    }
    const std::optional<QPoint> pressed = m_menuButton->takePressedAt();
    // Without a recorded press, for instance when the button was triggered from the keyboard, the
    // menu opens at its lower left corner, in window coordinates.
    const QPointF at = pressed ? QPointF(*pressed) : QPointF(m_menuButton->mapTo(window(), QPoint(0, m_menuButton->height())));
    shell::MenuConfig config;
    shell::showMenu(this, shell::buildMenuItems(entries, this, config), QRectF(at, QSizeF()));
}

// Opened only from chips that refreshTags() gave a menu, so the book was writable when they were
// made and no entry checks it again. The tag is copied into the actions because the chip may be
// replaced before one runs.
void AddressBook::openTagMenu(const QString &tag, QPointF pos)
{
    engine::Engine *engine = &m_engine;
    std::weak_ptr<AbModel> weakModel = m_abModel;
    std::weak_ptr<session::FFI> weakFfi = m_ffi;
    auto button = [engine](const QString &key, std::function<void()> action) {
        return std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(shell::translate(*engine, key)), std::move(action),
                                                        QMargins(), true);
    };
    shell::MenuEntries entries;
    entries << button(QStringLiteral("Rename"), [weakFfi, tag] {
        if (auto ffi = weakFfi.lock())
            dialogs::renameAbTagDialog(*ffi, tag);
    });
    entries << button(QStringLiteral("Change Color"), [weakFfi, tag] {
        if (auto ffi = weakFfi.lock())
            dialogs::changeAbTagColorDialog(*ffi, tag);
    });
    entries << button(QStringLiteral("Delete"), [weakModel, tag] {
        if (auto model = weakModel.lock())
            model->deleteTag(tag);
    });
    shell::MenuConfig config;
    shell::showMenu(this, shell::buildMenuItems(entries, this, config), QRectF(pos, QSizeF()));
}

} // namespace quillon::home
