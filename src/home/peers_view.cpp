/*
 * Turns the peer records of one tab into the list on screen and asks the core which of them are
 * online. A PeersViewSource supplies records, filter and load call; rebuild() passes them through
 * matchPeers() into PeerListModel and gives the same result to the tab model. Search text, sort
 * key and card type are observables in the engine's registry, shared by its views, and a change in
 * them leads back into the view. updateVisible() collects the ids on screen, and loopTurn()
 * decides from them when to query. The observers and the timer loop test a weak token that the
 * destructor drops, so they do nothing once the view is gone.
 */
#include "home/peers_view.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab.h"
#include "directory/ab_model.h"
#include "directory/ab_peer_filter.h"
#include "directory/group_model.h"
#include "directory/peers.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "home/home_log.h"
#include "home/peer_card_menu.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "ui/menu_entry.h"
#include "ui/shared_helpers.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::home {

using directory::Peer;
using directory::PeerPtr;
using directory::PeerTabIndex;
using namespace std::chrono_literals;

namespace {

const QString kSearchTag = QStringLiteral("peerSearchText");
const QString kSortTag = QStringLiteral("peerSort");
const QString kUiTypeTag = QStringLiteral("peerCardUiType");
const QString kHideUserTag = QStringLiteral("hideUsernameOnCard");
const QString kSortOption = QStringLiteral("peer-sorting");
constexpr int kSpacing = 12;

// Strict ordering for the sort keys; a key not named here, "Remote ID" included, compares getId().
// matchPeers() uses it for status and id, and sorts the two text keys by a prepared lower-case
// copy instead.
bool lessBy(const QString &key, const Peer &a, const Peer &b)
{
    if (key == QLatin1String("Remote Host"))
        return a.hostname.toLower() < b.hostname.toLower();
    if (key == QLatin1String("Username"))
        return a.username.toLower() < b.username.toLower();
    // Online peers come first. Two peers with the same flag compare as equal, so the stable sort
    // leaves them in their former order.
    if (key == QLatin1String("Status"))
        return a.online && !b.online;
    return a.getId() < b.getId();
}

} // namespace

QStringList peerSortTypes()
{
    return {QStringLiteral("Remote ID"), QStringLiteral("Remote Host"), QStringLiteral("Username"), QStringLiteral("Status")};
}

// Made on first use and then found again by its tag, so callers with the same engine watch one
// value. The reference points at what the registry holds and must not be used after the registry
// has gone.
engine::Observable<QString> &peerSearchText(engine::Engine &engine)
{
    if (auto value = engine.registry().findValue<QString>(kSearchTag))
        return *value;
    return *engine.registry().putValue<QString>(kSearchTag, QString());
}

std::shared_ptr<shell::TextController> peerSearchTextController(engine::Engine &engine)
{
    if (auto controller = engine.registry().find<shell::TextController>(kSearchTag))
        return controller;
    // Starts from the current search text, so that a field made later shows the search already in
    // force.
    auto controller = std::make_shared<shell::TextController>(peerSearchText(engine).value());
    return engine.registry().put(controller, kSearchTag);
}

engine::Observable<QString> &peerSort(engine::Engine &engine)
{
    if (auto value = engine.registry().findValue<QString>(kSortTag))
        return *value;
    // The stored option is read once, when the observable is made. It may be empty or unknown:
    // matchPeers() then sorts by "Remote ID" and rebuild() repairs the stored value.
    const QString stored = PlatformFFI::instance(engine).ffiBind().getLocalUiOption(kSortOption);
    return *engine.registry().putValue<QString>(kSortTag, stored);
}

engine::Observable<PeerUiType> &peerCardUiType(engine::Engine &engine)
{
    if (auto value = engine.registry().findValue<PeerUiType>(kUiTypeTag))
        return *value;
    return *engine.registry().putValue<PeerUiType>(kUiTypeTag, PeerUiType::grid);
}

bool hideUsernameOnCard(engine::Engine &engine)
{
    if (auto value = engine.registry().findValue<bool>(kHideUserTag))
        return value->value();
    // The option is read on the first call and the answer kept in the registry, since cards ask
    // for it while hovering. A value other than "Y" counts as no.
    const bool hide = PlatformFFI::instance(engine).ffiBind().mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
    return engine.registry().putValue<bool>(kHideUserTag, hide)->value();
}

std::shared_ptr<PeerTabModel> windowPeerTabModel(engine::Engine &engine)
{
    if (auto model = engine.registry().find<PeerTabModel>())
        return model;
    // A model that is already registered wins. Otherwise one with default build and options is
    // registered, so that later callers share the same selection state.
    return engine.registry().put(std::make_shared<PeerTabModel>(PeerTabBuild{}, PeerTabOptions{}));
}

// Filters, sorts, searches and cuts, in that order, so that the limit keeps the first matches of
// the sorted list and not the first records loaded. The caller's list is left as it was; the
// result shares its records.
QList<PeerPtr> matchPeers(const PeerMatchInput &input, const QList<PeerPtr> &peers)
{
    QList<PeerPtr> list;
    if (input.filter) {
        list.reserve(peers.size());
        for (const PeerPtr &peer : peers) {
            if (input.filter(*peer))
                list.append(peer);
        }
    } else {
        list = peers;
    }
    const QString key = peerSortTypes().contains(input.sortKey) ? input.sortKey : QStringLiteral("Remote ID");
    // With keepOrder the order of the source is itself the information, as for the recent peers,
    // and the sort key is ignored.
    if (!input.keepOrder) {
        if (key == QLatin1String("Remote Host") || key == QLatin1String("Username")) {
            // Lower-cased once per peer, not once per comparison.
            QList<std::pair<QString, PeerPtr>> keyed;
            keyed.reserve(list.size());
            for (const PeerPtr &peer : list)
                keyed.append({(key == QLatin1String("Username") ? peer->username : peer->hostname).toLower(), peer});
            // Only the text is compared, so equal names keep their order: "Bob", "alice", "bob"
            // becomes "alice", "Bob", "bob".
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            for (qsizetype i = 0; i < keyed.size(); ++i)
                list[i] = keyed[i].second;
        } else {
            std::stable_sort(list.begin(), list.end(), [&key](const PeerPtr &a, const PeerPtr &b) { return lessBy(key, *a, *b); });
        }
    }
    // A search of nothing but blanks counts as no search, and " Bob " looks for "bob".
    const QString search = input.searchText.trimmed().toLower();
    QList<PeerPtr> out;
    if (search.isEmpty()) {
        out = list.mid(0, kMaxListedPeers);
    } else {
        for (const PeerPtr &peer : list) {
            // The prepared fields are found by the record's address. A peer without an entry is
            // matched from the record itself.
            const directory::PeerSearchFields *fields = nullptr;
            if (input.fields) {
                auto it = input.fields->constFind(peer.get());
                if (it != input.fields->constEnd())
                    fields = &*it;
            }
            const bool hit = fields ? directory::matchPeer(search, *fields, input.tab) : directory::matchPeer(search, *peer, input.tab);
            if (hit) {
                out.append(peer);
                // Stops at the limit, so a broad search need not test the remaining peers.
                if (out.size() == kMaxListedPeers)
                    break;
            }
        }
    }
    return out;
}

// Peer and context are taken by value because the coroutine outlives the call: the shared pointer
// keeps the record through the awaits, and the QPointer turns null if the widget is deleted. The
// engine is held by reference and has to outlive the coroutine.
QCoro::Task<void> connectInPeerTab(engine::Engine &engine, QPointer<QWidget> context, PeerPtr peer, PeerTabIndex tab,
                                   shell::ConnectRequest kinds)
{
    if (!peer)
        co_return;
    QString password;
    bool isShared = false;
    if (tab == PeerTabIndex::ab) {
        QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
        if (!peer->alias.isEmpty()) {
            // The address book's alias is written only where the core has none, so an alias set on
            // this machine is not overwritten.
            const QString stored = co_await core.mainGetPeerOption(peer->id, QStringLiteral("alias"));
            if (stored.isEmpty())
                co_await core.mainSetPeerAlias(peer->id, peer->alias);
        }
        auto ffi = engine.registry().find<session::FFI>();
        if (ffi && ffi->abModel && !ffi->abModel->current().isPersonal()) {
            // The peer's own password goes before the book's default shared one. With neither, and
            // in a personal book, the password stays empty and is not marked as shared.
            if (!peer->password.isEmpty()) {
                password = peer->password;
                isShared = true;
            } else if (const auto shared = ffi->abModel->getdefaultSharedPassword()) {
                password = *shared;
                isShared = true;
            }
        }
    }
    // These three fields are overwritten whatever the caller put in them; the rest of the request
    // passes through.
    kinds.password = password;
    kinds.isSharedPassword = isShared;
    kinds.forceRelay = false;
    co_await shell::connect(engine, context, peer->id, kinds);
}

PeerListModel::PeerListModel(engine::Engine &engine, QObject *parent)
    : QAbstractListModel(parent)
    , m_engine(engine)
{
}

// Compares the shared pointers, not their contents: the same records in the same order count as
// unchanged even if their fields differ, so such changes need refresh(). The result tells
// rebuild() whether a new layout is due, and an unchanged list avoids the reset.
bool PeerListModel::setPeers(QList<PeerPtr> peers)
{
    if (peers == m_peers)
        return false;
    beginResetModel();
    m_peers = std::move(peers);
    endResetModel();
    return true;
}

// Goes through to the last row instead of stopping at the first hit, so rows that share an id are
// both repainted. An empty set ends the loop at once.
void PeerListModel::refresh(const QSet<QString> &ids)
{
    // Row by row: a view repaints one changed row alone, a range whole.
    for (int row = 0; row < m_peers.size() && !ids.isEmpty(); ++row) {
        if (ids.contains(m_peers[row]->id))
            Q_EMIT dataChanged(index(row), index(row));
    }
}

int PeerListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_peers.size());
}

QVariant PeerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_peers.size())
        return {};
    const PeerPtr &peer = m_peers[index.row()];
    switch (role) {
    case PeerRole:
        return QVariant::fromValue(peer);
    case IdRole:
        return peer->id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(*peer);
    case Qt::ToolTipRole:
        return peerCardToolTip(m_engine, *peer);
    default:
        return {};
    }
}

// The list that reports its viewport's changes to its view.
class PeerListView : public QListView
{
public:
    explicit PeerListView(PeersView *owner)
        : QListView(owner)
        , m_owner(owner)
    {
    }

protected:
    void scrollContentsBy(int dx, int dy) override
    {
        // The base class moves the content first, because updateVisible() reads the item
        // rectangles in their new place.
        QListView::scrollContentsBy(dx, dy);
        m_owner->updateVisible();
    }
    void updateGeometries() override
    {
        QListView::updateGeometries();
        m_owner->updateVisible();
    }
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const QModelIndex index = indexAt(help->pos());
            const QRect card = visualRect(index);
            auto *delegate = m_owner->delegate();
            // The host line and the note show their own text after 1 s.
            if (index.isValid() && (delegate->hostLineRect(card).contains(help->pos()) || delegate->noteRect(card).contains(help->pos()))) {
                // Consuming the event keeps the card's general tooltip from replacing the text
                // that the view's own timer shows here.
                QToolTip::hideText();
                return true;
            }
        }
        return QListView::viewportEvent(event);
    }

private:
    PeersView *m_owner;
};

PeersView::PeersView(engine::Engine &engine, PeersViewSource source, engine::WindowManager *window, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_source(std::move(source))
    , m_clock(session::SessionClock::of(engine))
    , m_tabModel(windowPeerTabModel(engine))
    , m_stack(new QStackedWidget(this))
    , m_emptyTip(new QLabel)
    , m_list(new PeerListView(this))
    , m_model(new PeerListModel(engine, this))
    , m_delegate(new PeerCardDelegate(engine, m_source.tab, m_list))
    , m_tipTimer(new QTimer(this))
{
    // The host line and the note show their whole text after 1 s.
    m_tipTimer->setSingleShot(true);
    m_tipTimer->setInterval(1000);
    connect(m_tipTimer, &QTimer::timeout, this, [this] {
        if (!m_tipText.isEmpty())
            QToolTip::showText(m_tipAt, QStringLiteral("<p style='white-space:pre'>") + m_tipText.toHtmlEscaped() + QStringLiteral("</p>"),
                               m_list->viewport());
    });
    setObjectName(QStringLiteral("peersView"));
    // Counting creation as a restore means that a blur within the first 300 ms does not make the
    // view inactive.
    m_lastChangeTime = m_lastQueryTime = m_lastWindowRestoreTime = m_clock.now();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_emptyTip->setObjectName(QStringLiteral("peersEmptyTip"));
    m_emptyTip->setAlignment(Qt::AlignCenter);
    m_emptyTip->setTextFormat(Qt::PlainText);
    m_emptyTip->setWordWrap(true);
    m_stack->addWidget(m_emptyTip);
    m_list->setObjectName(QStringLiteral("peerList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Without tracking, move events arrive only while a button is held, and neither the hovered
    // button nor the hover text would follow the pointer.
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The selection is kept in the tab model and not in Qt's selection model.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    // Mouse events of an item view go to its viewport, so the filter has to sit there and not on
    // the list.
    m_list->viewport()->installEventFilter(this);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_stack->addWidget(m_list);
    m_stack->setCurrentWidget(m_list);

    std::weak_ptr<int> alive = m_alive;
    // Each listener checks the token before it touches the view, and its matching unlisten call is
    // stored for the destructor. That call holds the observable by reference, so the registry's
    // values must still exist when the view is destroyed.
    auto watch = [this, alive](auto &observable, auto run) {
        const int id = observable.listen([alive, run](const auto &) {
            if (!alive.expired())
                run();
        });
        m_unlisten.append([&observable, id] { observable.unlisten(id); });
    };
    watch(peerSearchText(engine), [this] { rebuild(); });
    watch(peerSort(engine), [this] { rebuild(); });
    watch(peerCardUiType(engine), [this] { applyUiType(peerCardUiType(m_engine).value()); });
    connect(m_tabModel.get(), &PeerTabModel::changed, m_list->viewport(), qOverload<>(&QWidget::update));
    if (m_source.watchFilter)
        m_unlisten.append(m_source.watchFilter([this, alive] {
            if (!alive.expired())
                rebuild();
        }));
    if (m_source.peers)
        connect(m_source.peers, &directory::Peers::changed, this, &PeersView::onSourceChanged);
    // Without a window from the caller, the one belonging to this engine is looked up. If there is
    // none either, no focus or blur events reach the view.
    if (!window) {
        if (auto *plugin = engine::MultiWindow::of(engine))
            window = plugin->windowManager(engine.windowId());
    }
    if (window)
        connect(window, &engine::WindowManager::windowEvent, this, &PeersView::onWindowEvent);
    // The first press has already gone through the event filter. In multi-selection mode a double
    // click must not open a connection.
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        const PeerPtr peer = index.data(PeerListModel::PeerRole).value<PeerPtr>();
        if (!peer || m_tabModel->multiSelectionMode())
            return;
        Q_EMIT connectRequested(peer);
        // The task is not awaited: a QCoro task starts at once and goes on after this handler
        // returns.
        connectInPeerTab(m_engine, this, peer, m_source.tab);
    });
    applyUiType(peerCardUiType(engine).value());
    // The load starts after the change signal is connected, so an answer that comes at once is not
    // missed. The rebuild below shows whatever is there already.
    if (m_source.onBuild)
        m_source.onBuild();
    refreshSearchFields();
    rebuild();
    startCheckOnlines();
}

PeersView::~PeersView()
{
    // The token goes first, so a callback that still runs from here on finds it expired.
    m_alive.reset();
    for (const auto &unlisten : m_unlisten)
        unlisten();
}

QListView *PeersView::listView() const
{
    return m_list;
}

bool PeersView::showsEmptyTip() const
{
    return m_stack->currentWidget() == m_emptyTip;
}

// Sets each layout property that the two modes need explicitly, because the view switches between
// them at run time and setViewMode() alone does not bring back values set earlier.
void PeersView::applyUiType(PeerUiType type)
{
    m_delegate->setUiType(type);
    if (type == PeerUiType::list) {
        m_list->setViewMode(QListView::ListMode);
        m_list->setFlow(QListView::TopToBottom);
        m_list->setWrapping(false);
        m_list->setSpacing(0);
        // An invalid size turns the grid off, so rows take the delegate's size and not the cell of
        // the former card mode.
        m_list->setGridSize(QSize());
        m_list->setUniformItemSizes(true);
    } else {
        m_list->setViewMode(QListView::IconMode);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setWrapping(true);
        m_list->setResizeMode(QListView::Adjust);
        // Icon mode would otherwise let the user drag the cards about.
        m_list->setMovement(QListView::Static);
        m_list->setUniformItemSizes(true);
        const QSize card = type == PeerUiType::grid ? kGridCard : kTileCard;
        // The cell is the card plus 12 each way, and that surplus is the gap between cards.
        m_list->setGridSize(card + QSize(kSpacing, kSpacing));
    }
    m_list->doItemsLayout();
    // Another card size puts other peers on screen, even if the records are the same.
    updateVisible();
}

// The keys are plain record addresses, valid only while the source holds those records. So this
// runs before rebuild() whenever the records may have been replaced; a stale key could match a new
// record at the same address and give it another peer's search texts.
void PeersView::refreshSearchFields()
{
    m_fields.clear();
    if (!m_source.peers)
        return;
    const QList<PeerPtr> &peers = m_source.peers->peers();
    m_fields.reserve(peers.size());
    for (const PeerPtr &peer : peers)
        m_fields.insert(peer.get(), directory::PeerSearchFields::of(*peer));
}

void PeersView::onSourceChanged()
{
    if (!m_source.peers)
        return;
    if (m_source.peers->lastUpdate() == directory::UpdateEvent::online) {
        // The same records with new flags: repaint their cards, keep the rest.
        m_model->refresh(m_source.peers->changedIds());
        // Of the sort keys only the status depends on the online flag. The repaint above is still
        // needed, since rebuild() leaves the rows alone when the order turns out the same.
        if (peerSort(m_engine).value() == QLatin1String("Status"))
            rebuild();
        return;
    }
    refreshSearchFields();
    rebuild();
}

// Recomputes the shown list from the source and the current search, sort and filter. The empty tip
// depends on the source alone: a search without a match shows an empty list, not the tip.
void PeersView::rebuild()
{
    const QList<PeerPtr> source = m_source.peers ? m_source.peers->peers() : QList<PeerPtr>();
    if (source.isEmpty()) {
        m_tabModel->setCurrentTabCachedPeers({});
        m_model->setPeers({});
        // The load event tells which list is empty and so picks the tip; a source without an entry
        // in the table shows "Empty".
        const QString loadEvent = m_source.peers ? m_source.peers->loadEventName() : QString();
        static const QHash<QString, QString> tips{{QStringLiteral("load_recent_peers"), QStringLiteral("empty_recent_tip")},
                                                  {QStringLiteral("load_fav_peers"), QStringLiteral("empty_favorite_tip")},
                                                  {QStringLiteral("load_lan_peers"), QStringLiteral("empty_lan_tip")},
                                                  {QStringLiteral("load_address_book_peers"), QStringLiteral("empty_address_book_tip")}};
        m_emptyTip->setText(QStringLiteral("\u2639\n") + shell::translate(m_engine, tips.value(loadEvent, QStringLiteral("Empty"))));
        m_stack->setCurrentWidget(m_emptyTip);
        return;
    }
    const QString sort = peerSort(m_engine).value();
    // The right side runs only for an unknown key, and exchange() returns false just the first
    // time, so one view writes the repair at most once. The observable keeps its value, and
    // matchPeers() falls back by itself.
    if (!peerSortTypes().contains(sort) && !std::exchange(m_sortRepaired, true))
        PlatformFFI::instance(m_engine).ffiBind().setLocalUiOption(QStringLiteral("peer-sorting"), QStringLiteral("Remote ID"));
    PeerMatchInput input;
    input.searchText = peerSearchText(m_engine).value();
    input.sortKey = sort;
    input.keepOrder = m_source.peers->loadEventName() == QLatin1String("load_recent_peers");
    input.tab = m_source.tab;
    input.filter = m_source.filter ? m_source.filter() : nullptr;
    input.fields = &m_fields;
    QList<PeerPtr> shown = matchPeers(input, source);
    // Has to come before the move below, which empties the local list.
    m_tabModel->setCurrentTabCachedPeers(shown);
    // The list must be the current page before updateVisible() runs, as that returns early on the
    // other page.
    m_stack->setCurrentWidget(m_list);
    const bool changed = m_model->setPeers(std::move(shown));
    // After a load the listed peers all count as visible, before any layout exists, so that their
    // state is asked for at once. updateVisible() later narrows the set to the screen. A rebuild
    // through search or sort comes here too while the last update is still a load.
    if (m_source.peers->lastUpdate() == directory::UpdateEvent::load) {
        m_visiblePeerIds.clear();
        for (const PeerPtr &peer : m_model->peers())
            m_visiblePeerIds.insert(peer->id);
        queryOnlines(true);
    }
    if (changed) {
        m_list->doItemsLayout();
        updateVisible();
    }
}

PeerPtr PeersView::peerAt(QPoint viewportPos) const
{
    // Where no card lies under the point the index is invalid and its data empty, which reads as a
    // null pointer. The mouse handlers rely on the same.
    return m_list->indexAt(viewportPos).data(PeerListModel::PeerRole).value<PeerPtr>();
}

void PeersView::updateVisible()
{
    // The list calls this from its own scrolling and layout, so it can come while the empty tip is
    // shown.
    if (!m_model || m_stack->currentWidget() != m_list)
        return;
    QSet<QString> visible;
    const QRect viewport = m_list->viewport()->rect();
    // A hidden or zero-sized list yields an empty set, and the loop then sends no queries for it.
    if (m_list->isVisible() && !viewport.isEmpty()) {
        const int rows = m_model->rowCount();
        // Rows are laid out in order: start at the first one on screen.
        QModelIndex first = m_list->indexAt(QPoint(2, 2));
        // Starts 64 rows early, as the card under the corner need not be the first one on screen:
        // a hit on row 200 starts at 136. If the corner falls into a gap, the scan starts at row
        // 0.
        int start = first.isValid() ? qMax(0, first.row() - 64) : 0;
        for (int row = start; row < rows; ++row) {
            const QModelIndex index = m_model->index(row);
            const QRect rect = m_list->visualRect(index);
            if (rect.intersects(viewport))
                visible.insert(m_model->peers()[row]->id);
            else if (rect.top() > viewport.bottom())
                break;
        }
    }
    // The time moves only when the set really changes. While the user scrolls it keeps moving, and
    // loopTurn() waits for it to rest.
    if (visible != m_visiblePeerIds) {
        m_visiblePeerIds = std::move(visible);
        m_lastChangeTime = m_clock.now();
    }
}

bool PeersView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
        // The filter sees the event before the list has handled it, so the geometry is still the
        // old one; the zero timer waits until the layout has followed.
        QTimer::singleShot(0, this, &PeersView::updateVisible);
        break;
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex index = m_list->indexAt(pos);
        const bool onMore = index.isValid() && m_delegate->moreButtonRect(m_list->visualRect(index)).contains(pos);
        m_delegate->setHoveredMore(onMore ? index : QModelIndex());
        m_list->viewport()->update();
        hoverText(pos);
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(pos);
        const PeerPtr peer = index.data(PeerListModel::PeerRole).value<PeerPtr>();
        if (!peer || mouse->button() != Qt::LeftButton)
            break;
        // Consuming the press keeps it from selecting the card. The point is stored in window
        // coordinates for the release, which opens the menu. In multi-selection mode a press on
        // the button selects like one elsewhere on the card.
        if (!m_tabModel->multiSelectionMode() && m_delegate->moreButtonRect(m_list->visualRect(index)).contains(pos)) {
            m_list->setProperty("menuPressAt", m_list->viewport()->mapTo(window(), pos));
            return true;
        }
        m_tabModel->select(peer);
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(pos);
        const PeerPtr peer = index.data(PeerListModel::PeerRole).value<PeerPtr>();
        if (peer && mouse->button() == Qt::LeftButton && !m_tabModel->multiSelectionMode()
            && m_delegate->moreButtonRect(m_list->visualRect(index)).contains(pos)) {
            // Opens at the point of the press, even if the pointer has moved a little since.
            openMenu(peer, m_list->property("menuPressAt").toPoint());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick: {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex index = m_list->indexAt(pos);
        // Two quick clicks on the menu button would otherwise reach the list as a double click and
        // start a connection.
        if (index.isValid() && m_delegate->moreButtonRect(m_list->visualRect(index)).contains(pos))
            return true;
        break;
    }
    case QEvent::Leave:
        m_delegate->setHoveredMore(QModelIndex());
        m_tipTimer->stop();
        m_tipText.clear();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PeersView::hoverText(QPoint pos)
{
    const QModelIndex index = m_list->indexAt(pos);
    const PeerPtr peer = index.data(PeerListModel::PeerRole).value<PeerPtr>();
    QString text;
    if (peer) {
        const QRect card = m_list->visualRect(index);
        // The note is tested first and wins where both areas contain the point.
        if (m_delegate->showsNote(*peer) && m_delegate->noteRect(card).contains(pos))
            text = peer->note;
        else if (m_delegate->hostLineRect(card).contains(pos))
            text = peerHostLine(*peer, hideUsernameOnCard(m_engine));
    }
    // Moving within the same text neither restarts the second nor shifts the tip, which appears
    // where the pointer first met that text.
    if (text == m_tipText)
        return;
    m_tipText = text;
    m_tipAt = m_list->viewport()->mapToGlobal(pos);
    if (text.isEmpty())
        m_tipTimer->stop();
    else
        m_tipTimer->start();
}

void PeersView::openMenu(const PeerPtr &peer, QPoint at)
{
    // The signal goes out even without a builder, so a listener can handle the menu by itself.
    Q_EMIT menuRequested(peer, at);
    if (!m_menuBuilder)
        return;
    // The lambda captures nothing: its parameters are copied into the coroutine and live until it
    // ends, whereas captures would be gone with the temporary lambda at the first suspension.
    [](QPointer<PeersView> self, MenuBuilder builder, PeerPtr peer, PeerTabIndex tab, QPoint at) -> QCoro::Task<void> {
        shell::MenuEntries entries;
        try {
            entries = co_await builder(peer, tab);
        } catch (const std::exception &error) {
            // Nobody awaits this task, so a failure of the builder has to be caught and logged
            // here.
            qCWarning(lcHome) << "The card menu failed:" << error.what();
            co_return;
        }
        // The view can be deleted while the builder is awaited.
        if (!self || entries.isEmpty())
            co_return;
        // The entries live until the menu closes.
        shell::MenuConfig config;
        co_await shell::showMenu(self, shell::buildMenuItems(entries, self, config), QRectF(QPointF(at), QSizeF()));
    }(QPointer<PeersView>(this), m_menuBuilder, peer, m_source.tab, at);
}

void PeersView::onWindowEvent(engine::WindowEvent event)
{
    const auto now = m_clock.now();
    switch (event) {
    case engine::WindowEvent::focus:
        m_isActive = true;
        m_queryCount = 0;
        break;
    case engine::WindowEvent::restore:
        m_isActive = true;
        m_queryCount = 0;
        m_lastWindowRestoreTime = now;
        break;
    case engine::WindowEvent::blur:
        // A blur shortly after a restore is taken as part of the restore: 200 ms later it is
        // ignored, 400 ms later it makes the view inactive.
        if (now - m_lastWindowRestoreTime >= 300ms) {
            m_isActive = false;
            // Three is the limit that loopTurn() tests, so the repeats count as used up until
            // focus or restore sets the count back to 0.
            m_queryCount = 3;
        }
        break;
    default:
        break;
    }
}

QCoro::Task<void> PeersView::startCheckOnlines()
{
    std::weak_ptr<int> alive = m_alive;
    engine::Engine *engine = &m_engine;
    const bool publicServer = co_await PlatformFFI::instance(*engine).ffiBind().mainIsUsingPublicServer();
    // The view may have been destroyed during the await, so the token is tested before a member is
    // touched.
    if (alive.expired())
        co_return;
    m_usingPublicServer = publicServer;
    // On a server of one's own the repeats come at this interval and without the limit of three.
    if (!publicServer)
        m_queryInterval = 6000ms;
    loopTurn();
}

// One step of the polling loop. For an unchanged set it repeats the query at the set interval
// while the window is active, on the public server three times at most. For a changed set it waits
// until the set has rested for over 1 s: with turns 300, 600, 900 and 1200 ms after the change,
// the query goes out at 1200.
void PeersView::loopTurn()
{
    const auto now = m_clock.now();
    if (m_visiblePeerIds == m_lastQueryPeerIds) {
        if (m_isActive && (m_queryCount < 3 || !m_usingPublicServer) && now - m_lastQueryTime >= m_queryInterval
            && !m_visiblePeerIds.isEmpty()) {
            sendQuery(m_visiblePeerIds);
            m_lastQueryTime = now;
            ++m_queryCount;
        }
    } else if (now - m_lastChangeTime > 1000ms) {
        queryOnlines(false);
    }
    std::weak_ptr<int> alive = m_alive;
    // The loop arms itself again on each turn. The timer belongs to the clock and not to this
    // widget, hence the token test before the next turn.
    m_clock.singleShot(300ms, [this, alive] {
        if (!alive.expired())
            loopTurn();
    });
}

void PeersView::queryOnlines(bool fromLoad)
{
    if (!m_visiblePeerIds.isEmpty()) {
        sendQuery(m_visiblePeerIds);
        m_queryCount = 0;
    }
    // Remembered even when empty and nothing was sent, so the loop takes the set as dealt with.
    m_lastQueryPeerIds = m_visiblePeerIds;
    // Outside a load the last query is dated back by one interval, so the next turn repeats it at
    // once if the window is active: with 6000 ms, a turn 300 ms later sees 6300 elapsed. After a
    // load the change time is renewed instead.
    if (fromLoad)
        m_lastChangeTime = m_clock.now();
    else
        m_lastQueryTime = m_clock.now() - m_queryInterval;
}

void PeersView::sendQuery(const QSet<QString> &ids)
{
    // In list order, so that a query reads like the screen.
    QStringList list;
    for (const PeerPtr &peer : m_model->peers()) {
        if (ids.contains(peer->id))
            list.append(peer->id);
    }
    PlatformFFI::instance(m_engine).ffiBind().queryOnlines(list);
}

// The closures hold the model weakly, so a view does not keep it alive. Once it is gone there is
// no filter, and watching does nothing.
PeersViewSource abPeersSource(std::shared_ptr<directory::AbModel> model)
{
    PeersViewSource source;
    source.tab = PeerTabIndex::ab;
    std::weak_ptr<directory::AbModel> weak = model;
    source.peers = &model->peersModel();
    // Called on each rebuild. The returned test carries copies of the tags and the mode as they
    // are then, so it stays consistent for the whole pass; without selected tags a null function
    // lets matchPeers() take the list unfiltered.
    source.filter = [weak]() -> std::function<bool(const Peer &)> {
        auto model = weak.lock();
        if (!model)
            return nullptr;
        const QStringList tags = model->current().selectedTagList.value();
        if (tags.isEmpty())
            return nullptr;
        const bool intersect = model->tagFilterIntersect.value();
        return [tags, intersect](const Peer &peer) { return directory::abTagFilterAccepts(peer, tags, intersect); };
    };
    source.watchFilter = [weak](std::function<void()> run) -> std::function<void()> {
        auto model = weak.lock();
        if (!model)
            return [] {};
        // The selected tags belong to the current book: follow the book.
        auto bookListen = std::make_shared<std::function<void()>>();
        // Drops the listener on the former book's tags before adding one to the current book. The
        // holder is shared because both a change of book and the final unlisten need the latest of
        // these calls.
        auto listenBook = [weak, run, bookListen] {
            if (*bookListen)
                (*bookListen)();
            auto model = weak.lock();
            if (!model)
                return;
            auto &tags = model->current().selectedTagList;
            // The tag list is held by reference inside the book, so the unlisten call needs a way
            // to tell whether the book still exists.
            std::weak_ptr<void> book = model->book(model->currentBookName.value());
            const bool hasBook = !book.expired();
            const int id = tags.listen([run](const QStringList &) { run(); });
            *bookListen = [weak, &tags, id, book, hasBook] {
                // The placeholder lives with the model, a book by itself.
                if (!weak.expired() && (!hasBook || !book.expired()))
                    tags.unlisten(id);
            };
        };
        listenBook();
        // Moves the tag listener to the new book before the rebuild, so later tag changes there
        // are noticed.
        const int bookId = model->currentBookName.listen([listenBook, run](const QString &) {
            listenBook();
            run();
        });
        const int intersectId = model->tagFilterIntersect.listen([run](const bool &) { run(); });
        // The returned function undoes all three listeners: the tags of the current book, the
        // book's name and the filter mode.
        return [weak, bookId, intersectId, bookListen] {
            if (*bookListen)
                (*bookListen)();
            if (auto model = weak.lock()) {
                model->currentBookName.unlisten(bookId);
                model->tagFilterIntersect.unlisten(intersectId);
            }
        };
    };
    return source;
}

PeersViewSource groupPeersSource(std::shared_ptr<directory::GroupModel> model)
{
    PeersViewSource source;
    source.tab = PeerTabIndex::group;
    std::weak_ptr<directory::GroupModel> weak = model;
    source.peers = &model->peersModel();
    source.filter = [weak]() -> std::function<bool(const Peer &)> {
        auto model = weak.lock();
        if (!model)
            return nullptr;
        // Built once per rebuild and not per peer. The shared pointer lets std::function copy the
        // test without copying the filter.
        auto filter = std::make_shared<directory::GroupPeerFilter>(*model);
        return [filter](const Peer &peer) { return filter->accepts(peer); };
    };
    source.watchFilter = [weak](std::function<void()> run) -> std::function<void()> {
        auto model = weak.lock();
        if (!model)
            return [] {};
        const int a = model->searchAccessibleItemNameText.listen([run](const QString &) { run(); });
        const int b = model->selectedAccessibleItemName.listen([run](const QString &) { run(); });
        const int c = model->isSelectedDeviceGroup.listen([run](const bool &) { run(); });
        // The filter reads the users and device groups too.
        const int d = model->users.listen([run](const auto &) { run(); });
        const int e = model->deviceGroups.listen([run](const auto &) { run(); });
        // The ids are valid only with the observable that gave them, so each is returned to its
        // own one, and only if the model still exists.
        return [weak, a, b, c, d, e] {
            if (auto model = weak.lock()) {
                model->searchAccessibleItemNameText.unlisten(a);
                model->selectedAccessibleItemName.unlisten(b);
                model->isSelectedDeviceGroup.unlisten(c);
                model->users.unlisten(d);
                model->deviceGroups.unlisten(e);
            }
        };
    };
    return source;
}

PeersView *createPeersView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, PeerTabIndex tab, engine::WindowManager *window,
                           QWidget *parent)
{
    PeersViewSource source;
    source.tab = tab;
    QuillonImpl *core = &PlatformFFI::instance(engine).ffiBind();
    switch (tab) {
    case PeerTabIndex::recent:
        // The source gets a plain pointer, and nothing here keeps ffi alive; its owner has to hold
        // it while the view uses the list.
        source.peers = ffi->recentPeersModel.get();
        source.onBuild = [core] { core->mainLoadRecentPeers(); };
        break;
    case PeerTabIndex::fav:
        source.peers = ffi->favoritePeersModel.get();
        source.onBuild = [core] { core->mainLoadFavPeers(); };
        break;
    case PeerTabIndex::lan:
        source.peers = ffi->lanPeersModel.get();
        source.onBuild = [core]() -> void {
            // The pointer comes as a parameter because a capture would not survive the first
            // await. The known peers are loaded before discovery starts.
            [](QuillonImpl *bind) -> QCoro::Task<void> {
                co_await bind->mainLoadLanPeers();
                co_await bind->mainDiscover();
            }(core);
        };
        break;
    case PeerTabIndex::ab:
        // Replaces the whole source, its tab included. Neither this one nor the group source sets
        // onBuild, so building the view starts no load for them.
        source = abPeersSource(ffi->abModel);
        break;
    case PeerTabIndex::group:
        source = groupPeersSource(ffi->groupModel);
        break;
    }
    auto *view = new PeersView(engine, std::move(source), window, parent);
    engine::Engine *enginePtr = &engine;
    // openMenu() copies the builder into a coroutine that can outlive the view, so the view is
    // held through a QPointer and not a plain pointer.
    QPointer<QWidget> context(view);
    view->setMenuBuilder([enginePtr, context](PeerPtr peer, PeerTabIndex tab) {
        return buildPeerCardMenu(*enginePtr, context, std::move(peer), tab);
    });
    return view;
}

} // namespace quillon::home
