/*
 * Builds the menu of one peer card as a list of entries whose actions run later, and shows two
 * small dialogs. buildPeerCardMenu() gathers a CardContext; cardBuildEntries() then asks the core
 * for the state the rows depend on, puts the connect block first and adds rows by tab. Actions
 * connect, open a dialog, or start a task in the core or the address book. Entries outlive the
 * build, so their closures hold copies, a weak session and a plain engine pointer, and the engine
 * must outlive an open menu.
 */
#include "home/peer_card_menu.h"
#include "home/peers_view.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/address_book_dialogs.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/password_widget.h"
#include "directory/ab.h"
#include "directory/ab_model.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "home/home_log.h"
#include "session/ffi.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/port_validator.h"
#include "ui/remote_id.h"
#include "ui/svg_icon.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QValidator>

namespace quillon::home {

using directory::PeerPtr;
using directory::PeerTabIndex;

namespace {

const QMargins kCardMenuPadding(12, 0, 3, 0);
const QColor kCardMenuRed = QColor::fromRgba(0xFFFF0000);

QuillonImpl &cardCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

void cardToastSuccessful(engine::Engine &engine)
{
    shell::showToast(engine, shell::translate(engine, QStringLiteral("Successful")));
}

// What a row's action needs, copied whole into closures. The session is held weakly so that an
// open menu does not keep it alive, and actions lock it anew when they run. The context pointer
// turns null when its widget goes; the engine pointer has no such guard.
struct CardContext
{
    engine::Engine *engine = nullptr;
    QPointer<QWidget> context;
    PeerPtr peer;
    PeerTabIndex tab = PeerTabIndex::recent;
    std::weak_ptr<session::FFI> ffi;
};

std::shared_ptr<CardMenuButton> cardButton(const CardContext &c, const QString &key, std::function<void()> action,
                                       QColor color = {})
{
    return std::make_shared<CardMenuButton>(shell::translate(*c.engine, key), std::move(action), color);
}

void cardConnectFrom(const CardContext &c, shell::ConnectRequest request)
{
    connectInPeerTab(*c.engine, c.context, c.peer, c.tab, std::move(request));
}

// Rows 1 to 7 of the connect block; the submenu's rows carry the login
// method, say plain "Connect" and have no pencil on RDP.
shell::MenuEntries cardConnectRows(const CardContext &c, const QString &loginMethod)
{
    const bool approval = !loginMethod.isEmpty();
    const QString platform = c.peer->platform;
    shell::MenuEntries rows;
    // Adds one row whose click starts from a blank request, puts in the login method and lets fill
    // set the flags for its kind of session. The entry is returned so that the RDP row can be
    // given its own label.
    auto row = [&](const QString &label, auto fill) {
        auto entry = std::make_shared<CardMenuButton>(label, [c, loginMethod, fill] {
            shell::ConnectRequest request;
            request.loginMethod = loginMethod;
            fill(request);
            cardConnectFrom(c, request);
        });
        rows << entry;
        return entry;
    };
    engine::Engine &engine = *c.engine;
    QString connect = shell::translate(engine, QStringLiteral("Connect"));
    // With an alias set, the main row names the ID too: alias "Office" and ID 123 give "Connect
    // 123"; without an alias it is plain "Connect".
    if (!approval && !c.peer->alias.isEmpty())
        connect += QLatin1Char(' ') + c.peer->id;
    row(connect, [](shell::ConnectRequest &) {});
    row(shell::translate(engine, QStringLiteral("Transfer file")), [](shell::ConnectRequest &r) { r.isFileTransfer = true; });
    row(shell::translate(engine, QStringLiteral("View camera")), [](shell::ConnectRequest &r) { r.isViewCamera = true; });
    row(shell::translate(engine, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"),
        [](shell::ConnectRequest &r) { r.isTerminal = true; });
    // The platform text is compared exactly. Windows gets all seven rows, Android the first four,
    // and other or empty platforms those four plus tunneling.
    const bool windows = platform == QLatin1String("Windows");
    if (windows) {
        row(shell::translate(engine, QStringLiteral("Terminal (Run as administrator)")) + QStringLiteral(" (beta)"),
            [](shell::ConnectRequest &r) {
                r.isTerminal = true;
                r.isTerminalAdmin = true;
            });
    }
    if (platform != QLatin1String("Android"))
        row(shell::translate(engine, QStringLiteral("TCP tunneling")), [](shell::ConnectRequest &r) { r.isTcpTunneling = true; });
    if (windows) {
        auto rdp = row(QStringLiteral("RDP"), [](shell::ConnectRequest &r) { r.isRDP = true; });
        if (!approval) {
            const QString id = c.peer->id;
            engine::Engine *enginePtr = c.engine;
            // Makes a new label widget on each call, from copied values. The pencil is a button of
            // its own within the row; its handler closes the menu around it and opens the settings
            // instead of connecting.
            rdp->labelBuilder = [id, enginePtr](const shell::MenuTextStyle &style) -> QWidget * {
                auto *holder = new QWidget;
                auto *line = new QHBoxLayout(holder);
                line->setContentsMargins(0, 0, 0, 0);
                line->addWidget(shell::menuLabel(QStringLiteral("RDP"), style), 1);
                auto *pencil = new QToolButton;
                pencil->setObjectName(QStringLiteral("rdpSettings"));
                pencil->setAutoRaise(true);
                pencil->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Edit, 16, style.color)));
                pencil->setToolTip(shell::translate(*enginePtr, QStringLiteral("RDP Settings")));
                QObject::connect(pencil, &QToolButton::clicked, pencil, [pencil, id, enginePtr] {
                    if (auto *layer = shell::PopupMenuLayer::of(pencil))
                        layer->close();
                    rdpDialog(*enginePtr, id);
                });
                line->addWidget(pencil);
                return holder;
            };
        }
    }
    return rows;
}

// NB: the menu's entries (and the lambdas they hold) may go while this
// runs, so it takes its arguments by value.
QCoro::Task<void> cardStoreRelay(engine::Engine *engine, QString id, bool on)
{
    const QString value = shell::Options::instance(*engine).bool2option(QStringLiteral("force-always-relay"), on);
    co_await cardCore(*engine).mainSetPeerOption(id, QStringLiteral("force-always-relay"), value);
    cardToastSuccessful(*engine);
}

// The tag dialog can outlive the address book, so the model is locked only here; the local shared
// pointer then keeps it alive across the wait. With no model the tags are dropped.
QCoro::Task<void> cardSetPeerTags(std::weak_ptr<directory::AbModel> model, QString id, QStringList tags)
{
    if (auto m = model.lock())
        co_await m->changeTagForPeers({id}, tags);
}

QCoro::Task<shell::MenuEntries> cardConnectBlock(CardContext c)
{
    shell::MenuEntries entries = cardConnectRows(c, {});
    entries << std::make_shared<shell::MenuEntryDivider>();
    entries << std::make_shared<shell::MenuEntrySubMenu>(shell::translate(*c.engine, QStringLiteral("Request approval")),
                                                         cardConnectRows(c, QStringLiteral("request-approval")), kCardMenuPadding, 0.8);
    QuillonImpl &core = cardCore(*c.engine);
    const QString id = c.peer->id;
    // Read before the switch is made, so it opens in the stored position. Anything but "Y", an
    // unset option included, shows as off.
    const bool relay = (co_await core.mainGetPeerOption(id, QStringLiteral("force-always-relay"))) == QLatin1String("Y");
    engine::Engine *engine = c.engine;
    auto relaySwitch = std::make_shared<shell::MenuEntrySwitchSync>(
        shell::translate(*engine, QStringLiteral("Always connect via relay")), relay,
        [engine, id](bool on) { return cardStoreRelay(engine, id, on); },
        true);
    relaySwitch->padding = kCardMenuPadding;
    entries << relaySwitch;
    co_return entries;
}

bool cardSignedIn(const CardContext &c)
{
    auto ffi = c.ffi.lock();
    return ffi && ffi->userModel && ffi->userModel->isLogin();
}

QCoro::Task<void> cardReloadList(engine::Engine *engine, PeerTabIndex tab)
{
    QuillonImpl &core = cardCore(*engine);
    if (tab == PeerTabIndex::recent)
        co_await core.mainLoadRecentPeers();
    else if (tab == PeerTabIndex::fav)
        co_await core.mainLoadFavPeers();
}

// Favorites are stored as one whole list, so adding is read, append, store. The list is read again
// at the click, as the menu may be out of date: [a] plus b stores [a, b], while [a] plus a stores
// nothing. The toast shows in both cases.
QCoro::Task<void> cardAddFavorite(engine::Engine *engine, QString id)
{
    QuillonImpl &core = cardCore(*engine);
    QStringList favs = co_await core.mainGetFav();
    if (!favs.contains(id)) {
        favs.append(id);
        co_await core.mainStoreFav(favs);
    }
    cardToastSuccessful(*engine);
}

// removeOne() returns false when the ID is already gone, which skips the store and the reload but
// not the toast. The menu passes reload as true only on the favorites tab, where the list in view
// has changed.
QCoro::Task<void> cardRemoveFavorite(engine::Engine *engine, QString id, bool reload)
{
    QuillonImpl &core = cardCore(*engine);
    QStringList favs = co_await core.mainGetFav();
    if (favs.removeOne(id)) {
        co_await core.mainStoreFav(favs);
        if (reload)
            co_await core.mainLoadFavPeers();
    }
    cardToastSuccessful(*engine);
}

// On the address book tab the alias comes from the book entry, which need not match the core's own
// option for the same peer. A peer no longer in the book gives an empty name.
QCoro::Task<QString> cardAliasOf(CardContext c)
{
    if (c.tab == PeerTabIndex::ab) {
        auto ffi = c.ffi.lock();
        const PeerPtr found = ffi && ffi->abModel ? ffi->abModel->find(c.peer->id) : nullptr;
        co_return found ? found->alias : QString();
    }
    co_return co_await cardCore(*c.engine).mainGetPeerOption(c.peer->id, QStringLiteral("alias"));
}

// An unchanged name ends here with no write and no toast. On the address book tab the book is
// changed first, then the core's alias, with no toast from here; when the book is gone neither is
// touched. Other tabs write the core's alias, then reload their list where cardReloadList() has
// one.
QCoro::Task<void> cardRenamePeer(CardContext c, QString oldName, QString newName)
{
    if (newName == oldName)
        co_return;
    QuillonImpl &core = cardCore(*c.engine);
    const QString id = c.peer->id;
    if (c.tab == PeerTabIndex::ab) {
        auto ffi = c.ffi.lock();
        if (!ffi || !ffi->abModel)
            co_return;
        co_await ffi->abModel->changeAlias(id, newName);
        co_await core.mainSetPeerAlias(id, newName);
        co_return;
    }
    co_await core.mainSetPeerAlias(id, newName);
    cardToastSuccessful(*c.engine);
    co_await cardReloadList(c.engine, c.tab);
}

QCoro::Task<void> cardOpenRename(CardContext c)
{
    const QString oldName = co_await cardAliasOf(c);
    auto ffi = c.ffi.lock();
    if (!ffi)
        co_return;
    dialogs::renameDialog(*ffi, oldName, [c, oldName](QString newName) { cardRenamePeer(c, oldName, std::move(newName)); });
}

QCoro::Task<void> cardForgetPassword(CardContext c)
{
    auto ffi = c.ffi.lock();
    if (!ffi || !ffi->abModel)
        co_return;
    // The address book's hash is changed first, then the core forgets its own password whatever
    // came of that. The toast follows the first result alone: changed gives "Successful",
    // unchanged gives "Failed" on the address book tab and no message elsewhere.
    const bool changed = co_await ffi->abModel->changePersonalHashPassword(c.peer->id, QString());
    co_await cardCore(*c.engine).mainForgetPassword(c.peer->id);
    if (changed)
        cardToastSuccessful(*c.engine);
    else if (c.tab == PeerTabIndex::ab)
        shell::showToast(*c.engine, shell::translate(*c.engine, QStringLiteral("Failed")), QPointF(0.0, 0.8), kCardMenuRed);
}

QCoro::Task<void> cardCreateShortcut(engine::Engine *engine, QString id)
{
    try {
        co_await cardCore(*engine).mainCreateShortcut(id);
    } catch (const std::exception &error) {
        shell::showToast(*engine, dialogs::failureText(error), QPointF(0.0, 0.8), kCardMenuRed);
        co_return;
    }
    cardToastSuccessful(*engine);
}

QCoro::Task<void> cardRemoveFromTab(CardContext c)
{
    QuillonImpl &core = cardCore(*c.engine);
    const QString id = c.peer->id;
    switch (c.tab) {
    case PeerTabIndex::recent:
        // The removal is awaited before the reload is asked for, so the reload starts from the
        // changed store. The reload itself is not awaited, and the toast does not depend on it.
        co_await core.mainRemovePeer(id);
        core.mainLoadRecentPeers();
        break;
    case PeerTabIndex::fav: {
        QStringList favs = co_await core.mainGetFav();
        if (favs.removeOne(id)) {
            co_await core.mainStoreFav(favs);
            core.mainLoadFavPeers();
        }
        break;
    }
    case PeerTabIndex::lan:
        co_await core.mainRemoveDiscovered(id);
        core.mainLoadLanPeers();
        break;
    // The address book path returns without the common toast, as does the group tab, whose menu
    // has no Delete row.
    case PeerTabIndex::ab:
        if (auto ffi = c.ffi.lock(); ffi && ffi->abModel)
            co_await ffi->abModel->deletePeers({id});
        co_return;
    case PeerTabIndex::group:
        co_return;
    }
    cardToastSuccessful(*c.engine);
}

void cardConfirmDelete(const CardContext &c)
{
    auto ffi = c.ffi.lock();
    if (!ffi)
        return;
    dialogs::deleteConfirmDialog(*ffi, [c] { return cardRemoveFromTab(c); },
                                 dialogs::deletePeerTitle(*c.engine, *c.peer));
}

void cardAddToAb(const CardContext &c)
{
    if (auto ffi = c.ffi.lock())
        dialogs::addPeersToAbDialog(*ffi, {directory::copyPeer(*c.peer)});
}

QCoro::Task<shell::MenuEntries> cardBuildEntries(CardContext c)
{
    engine::Engine &engine = *c.engine;
    QuillonImpl &core = cardCore(engine);
    const QString id = c.peer->id;
    engine::Engine *enginePtr = c.engine;
    const PeerTabIndex tab = c.tab;
    QStringList favs;
    // Favorites are fetched only where a row depends on them. The favorites tab already knows the
    // answer, and the address book and group tabs have no such row.
    if (tab == PeerTabIndex::recent || tab == PeerTabIndex::lan)
        favs = co_await core.mainGetFav();
    shell::MenuEntries entries = co_await cardConnectBlock(c);
    entries << std::make_shared<shell::MenuEntryDivider>();
    auto shortcut = cardButton(c, QStringLiteral("Create desktop shortcut"), [enginePtr, id] { cardCreateShortcut(enginePtr, id); });
    // These helpers capture by reference and are called only inside this coroutine, whose frame
    // keeps the locals alive across waits. The actions they create run after it has ended and so
    // capture copies; a reference there would dangle.
    auto rename = [&] { return cardButton(c, QStringLiteral("Rename"), [c] { cardOpenRename(c); }); };
    auto forget = [&] { return cardButton(c, QStringLiteral("Forget Password"), [c] { cardForgetPassword(c); }); };
    auto addToBook = [&] { return cardButton(c, QStringLiteral("Add to address book"), [c] { cardAddToAb(c); }); };
    auto favEntry = [&](bool reload) -> std::shared_ptr<CardMenuButton> {
        // On the favorites tab favs was never filled, so the tab itself decides; without that test
        // its peers would be offered "Add to Favorites".
        if (favs.contains(id) || tab == PeerTabIndex::fav)
            return cardButton(c, QStringLiteral("Remove from Favorites"), [enginePtr, id, reload] { cardRemoveFavorite(enginePtr, id, reload); });
        return cardButton(c, QStringLiteral("Add to Favorites"), [enginePtr, id] { cardAddFavorite(enginePtr, id); });
    };
    auto remove = [&] {
        entries << std::make_shared<shell::MenuEntryDivider>();
        entries << cardButton(c, QStringLiteral("Delete"), [c] { cardConfirmDelete(c); }, kCardMenuRed);
    };

    switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav: {
        entries << shortcut << rename();
        if (co_await core.mainPeerHasPassword(id))
            entries << forget();
        entries << favEntry(tab == PeerTabIndex::fav);
        if (cardSignedIn(c))
            entries << addToBook();
        remove();
        break;
    }
    // A discovered peer gets the WOL row and no rename or password row. Removing a favorite from
    // here passes false, as the favorites are not the list in view.
    case PeerTabIndex::lan:
        entries << cardButton(c, QStringLiteral("WOL"), [enginePtr, id] { cardCore(*enginePtr).mainWol(id); });
        entries << shortcut << favEntry(false);
        if (cardSignedIn(c))
            entries << addToBook();
        remove();
        break;
    case PeerTabIndex::ab: {
        entries << shortcut;
        auto ffi = c.ffi.lock();
        if (!ffi || !ffi->abModel)
            break;
        auto model = ffi->abModel;
        // This case awaits nothing after taking the reference, so no other task on this thread can
        // switch the current book while its rows are built. A wait added below would break that.
        // The name is copied because the password action outlives this call.
        directory::BaseAb &book = model->current();
        const bool canWrite = book.canWrite();
        const bool personal = book.isPersonal();
        const QString bookName = book.name();
        if (canWrite) {
            entries << rename();
            // Forget shows for a personal book when the peer has a hash. A book that is not
            // personal gets the shared password row instead, worded by whether the peer already
            // has a password.
            if (personal && !c.peer->hash.isEmpty())
                entries << forget();
            if (!personal) {
                std::weak_ptr<session::FFI> weakFfi = ffi;
                const PeerPtr peer = c.peer;
                entries << cardButton(c, c.peer->password.isEmpty() ? QStringLiteral("Set shared password") : QStringLiteral("Change Password"),
                                  [weakFfi, bookName, peer] {
                                      if (auto f = weakFfi.lock())
                                          dialogs::setSharedAbPasswordDialog(*f, bookName, peer);
                                  });
            }
            if (!book.bookTags.value().isEmpty()) {
                std::weak_ptr<session::FFI> weakFfi = ffi;
                // The row is left out when the book has no tags. The peer's own tags are fetched
                // at the click, so the dialog starts from the current ones.
                entries << cardButton(c, QStringLiteral("Edit Tag"), [weakFfi, id] {
                    auto f = weakFfi.lock();
                    if (!f || !f->abModel)
                        return;
                    std::weak_ptr<directory::AbModel> weakModel = f->abModel;
                    dialogs::editAbTagDialog(*f, f->abModel->getPeerTags(id),
                                             [weakModel, id](QStringList tags) { return cardSetPeerTags(weakModel, id, std::move(tags)); });
                });
            }
            std::weak_ptr<session::FFI> weakFfi = ffi;
            entries << cardButton(c, QStringLiteral("Edit note"), [weakFfi, id] {
                if (auto f = weakFfi.lock())
                    dialogs::editAbPeerNoteDialog(*f, id);
            });
        }
        QStringList writable = model->addressBooksCanWrite();
        // While the address book tab is in view the current book is no target, as the peer is in
        // it already. With "A" and "B" writable and "B" current, "A" is left and the row shows;
        // with only "B" there is no row.
        if (ffi->peerTabModel && ffi->peerTabModel->currentTab() == int(PeerTabIndex::ab))
            writable.removeAll(bookName);
        if (!writable.isEmpty())
            entries << addToBook();
        // Joined now, so the dialog shows the books as they were when the menu was built, for
        // example "A, B".
        const QString existIn = model->idExistIn(id).join(QStringLiteral(", "));
        entries << cardButton(c, QStringLiteral("Exist in"), [enginePtr, existIn] { existInDialog(*enginePtr, existIn); });
        if (canWrite)
            remove();
        break;
    }
    case PeerTabIndex::group:
        entries << shortcut;
        if (cardSignedIn(c))
            entries << addToBook();
        break;
    }
    co_return entries;
}

} // namespace

// The base class is initialised before the label member, so the builder's lambda copies labelText
// before the last initialiser moves it away. The builder works on a copy of the style and
// recolours it only when a valid colour was given.
CardMenuButton::CardMenuButton(QString labelText, std::function<void()> action, QColor color)
    : shell::MenuEntryButton(
          [labelText, color](const shell::MenuTextStyle &style) {
              shell::MenuTextStyle shown = style;
              if (color.isValid())
                  shown.color = color;
              return shell::menuLabel(labelText, shown);
          },
          std::move(action), kCardMenuPadding, true)
    , label(std::move(labelText))
{
}

// Without a session or a peer the result is an empty list. The local ffi keeps the session alive
// while the entries are built; the context carries only a weak pointer.
QCoro::Task<shell::MenuEntries> buildPeerCardMenu(engine::Engine &engine, QPointer<QWidget> context, PeerPtr peer, PeerTabIndex tab)
{
    auto ffi = engine.registry().find<session::FFI>();
    if (!ffi || !peer)
        co_return {};
    co_return co_await cardBuildEntries(CardContext{&engine, context, peer, tab, ffi});
}

// The stored values are read first, so the dialog opens already filled. The session is looked up
// after those waits, and if it has gone no dialog appears. The ID is taken by value, since the
// caller's string may be gone when the task resumes.
QCoro::Task<void> rdpDialog(engine::Engine &engine, QString id)
{
    QuillonImpl &core = cardCore(engine);
    const QString port = co_await core.mainGetPeerOption(id, QStringLiteral("rdp_port"));
    const QString username = co_await core.mainGetPeerOption(id, QStringLiteral("rdp_username"));
    // The stored password is never read back into the field: only whether there is one.
    const bool hasPassword = !(co_await core.mainGetPeerOption(id, QStringLiteral("rdp_password"))).isEmpty();
    const int maxLength = int(core.mainMaxEncryptLen());
    auto ffi = engine.registry().find<session::FFI>();
    if (!ffi)
        co_return;
    engine::Engine *enginePtr = &engine;
    auto build = [enginePtr, id, port, username, hasPassword, maxLength](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        engine::Engine &e = *enginePtr;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("rdpDialog"));
        content->setMinimumWidth(500);
        auto *form = new QFormLayout(content);
        form->setContentsMargins(0, 0, 0, 0);
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto label = [&e](const char *key) {
            auto *l = new QLabel(shell::translate(e, QLatin1String(key)) + QLatin1Char(':'));
            l->setMinimumWidth(140);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return l;
        };
        auto *portField = new QLineEdit(port);
        portField->setObjectName(QStringLiteral("rdpPort"));
        // 3389 is the standard RDP port, shown as a hint only: a field left empty is stored as
        // empty.
        portField->setPlaceholderText(QStringLiteral("3389"));
        // A stored port with blanks still shows; the filter only judges edits.
        portField->setValidator(new shell::PortValidator(0, portField));
        form->addRow(label("Port"), portField);
        auto *userField = new QLineEdit(username);
        userField->setObjectName(QStringLiteral("rdpUsername"));
        form->addRow(label("Username"), userField);
        auto *password = new shell::TextController(content);
        dialogs::PasswordWidgetOptions options;
        options.autoFocus = false;
        options.title = QString();
        options.hintText = hasPassword ? QStringLiteral("••••••••") : QString();
        auto *passwordField = new dialogs::PasswordWidget(e, password, options);
        passwordField->setObjectName(QStringLiteral("rdpPassword"));
        // A limit of zero or less from the core is not used; 32767, the default of QLineEdit,
        // applies instead.
        passwordField->field()->lineEdit()->setMaxLength(maxLength > 0 ? maxLength : 32767);
        // Tells a field left alone from one that was cleared. textEdited fires for typing and not
        // for text set by code, so an untouched field yields no value and the stored password
        // stays, while typing and then deleting stores an empty one.
        auto edited = std::make_shared<bool>(false);
        QObject::connect(passwordField->field()->lineEdit(), &QLineEdit::textEdited, content, [edited] { *edited = true; });
        form->addRow(label("Password"), passwordField);
        QTimer::singleShot(0, portField, [portField] { portField->setFocus(); });

        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto submit = [enginePtr, id, portField, userField, password, edited, close] {
            // The fields are read here, before the first wait, since the dialog may go while the
            // writes run. Only the port is trimmed: " 3390 " is stored as "3390".
            const QString portValue = portField->text().trimmed();
            const QString userValue = userField->text();
            const std::optional<QString> passwordValue = *edited ? std::optional<QString>(password->text()) : std::nullopt;
            // This lambda takes parameters and captures nothing, because a coroutine's captures
            // live in the lambda object, which ends with this statement, while parameters are
            // copied into its frame. The dialog closes only after the writes, so one that throws
            // leaves it open.
            [](engine::Engine *engine, QString id, QString port, QString user, std::optional<QString> pass,
               std::function<void(std::optional<QVariant>)> close) -> QCoro::Task<void> {
                QuillonImpl &core = cardCore(*engine);
                co_await core.mainSetPeerOption(id, QStringLiteral("rdp_port"), port);
                co_await core.mainSetPeerOption(id, QStringLiteral("rdp_username"), user);
                if (pass)
                    co_await core.mainSetPeerOption(id, QStringLiteral("rdp_password"), *pass);
                cardToastSuccessful(*engine);
                close(std::nullopt);
            }(enginePtr, id, portValue, userValue, passwordValue, close);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(shell::translate(e, QStringLiteral("RDP Settings")));
        setup.content = content;
        setup.actions = {shell::dialogButton(e, QStringLiteral("Cancel"), cancel, dialogs::outlined()),
                         shell::dialogButton(e, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    ffi->dialogManager().show(build);
}

// Shows the text it is given and asks the core nothing. The button, submit and cancel share one
// closure, which closes with no result.
void existInDialog(engine::Engine &engine, const QString &text)
{
    auto ffi = engine.registry().find<session::FFI>();
    if (!ffi)
        return;
    engine::Engine *enginePtr = &engine;
    ffi->dialogManager().show([enginePtr, text](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto done = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(shell::translate(*enginePtr, QStringLiteral("Exist in")));
        auto *content = dialogs::plainText(text, 0, true);
        content->setObjectName(QStringLiteral("existIn"));
        setup.content = content;
        setup.actions = {shell::dialogButton(*enginePtr, QStringLiteral("OK"), done)};
        setup.onSubmit = done;
        setup.onCancel = done;
        return new shell::CustomAlertDialog(std::move(setup));
    });
}

} // namespace quillon::home
