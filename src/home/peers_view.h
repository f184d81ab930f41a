// The peer lists of the peer directory: one item view over the peers one
// source shows (recent sessions, favourites, discovered peers, the current
// address book, the groups' devices), filtered, sorted, searched and cut to
// 1000, drawn as cards by the delegate of peer_cards.h, with a loop that
// keeps the online dots of the cards on screen fresh.
#pragma once

#include "directory/peer.h"
#include "engine/object_registry.h"
#include "home/peer_cards.h"
#include "home/peer_tab_model.h"
#include "shell/connect.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;

namespace quillon {
namespace engine {
class Engine;
class WindowManager;
enum class WindowEvent;
} // namespace engine
namespace session {
class FFI;
class SessionClock;
} // namespace session
namespace directory {
class AbModel;
class GroupModel;
class Peers;
} // namespace directory
namespace shell {
class MenuEntryBase;
class TextController;
} // namespace shell
} // namespace quillon

namespace quillon::home {

// The sort keys, in menu order; each is also the stored "peer-sorting".
QStringList peerSortTypes();

// The window-wide search text, its field's controller, the sort key and the
// card style. The sort key is read from "peer-sorting" on first use.
engine::Observable<QString> &peerSearchText(engine::Engine &engine);
std::shared_ptr<shell::TextController> peerSearchTextController(engine::Engine &engine);
engine::Observable<QString> &peerSort(engine::Engine &engine);
engine::Observable<PeerUiType> &peerCardUiType(engine::Engine &engine);
// "hide-username-on-card" is "Y"; read once per window.
bool hideUsernameOnCard(engine::Engine &engine);
// The window's tab model (made by the app; a plain one when absent).
std::shared_ptr<PeerTabModel> windowPeerTabModel(engine::Engine &engine);

// One pass: filter, stable sort (not for recent), trimmed lower-cased
// search, the first 1000. fields holds the lower-cased search fields of the
// source's peers, by record.
struct PeerMatchInput
{
    QString searchText;
    QString sortKey;
    bool keepOrder = false; // the recent list keeps the core's order
    directory::PeerTabIndex tab = directory::PeerTabIndex::recent;
    std::function<bool(const directory::Peer &)> filter;
    const QHash<const directory::Peer *, directory::PeerSearchFields> *fields = nullptr;
};
static constexpr int kMaxListedPeers = 1000;
QList<directory::PeerPtr> matchPeers(const PeerMatchInput &input, const QList<directory::PeerPtr> &peers);

// Opens a connection from a card: in the address-book tab the book's alias
// is given to the core when it has none, and a shared book's password (the
// peer's, else the book's default) goes with the shared flag.
QCoro::Task<void> connectInPeerTab(engine::Engine &engine, QPointer<QWidget> context, directory::PeerPtr peer,
                                   directory::PeerTabIndex tab, shell::ConnectRequest kinds = {});

// The shown peers.
class PeerListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PeerRole = Qt::UserRole + 1, IdRole };
    PeerListModel(engine::Engine &engine, QObject *parent = nullptr);

    // Resets only when the list differs (by record).
    bool setPeers(QList<directory::PeerPtr> peers);
    const QList<directory::PeerPtr> &peers() const { return m_peers; }
    // The records of these ids changed in place (online flags): repaint their cards.
    void refresh(const QSet<QString> &ids);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    engine::Engine &m_engine;
    QList<directory::PeerPtr> m_peers;
};

class PeerListView;

// What one tab lists: its source, optional filter and the observables that
// change the filter.
struct PeersViewSource
{
    directory::PeerTabIndex tab = directory::PeerTabIndex::recent;
    directory::Peers *peers = nullptr;
    // Made anew for each pass; none: every peer passes.
    std::function<std::function<bool(const directory::Peer &)>()> filter;
    // Called with a function to run when the filter's inputs change; returns
    // the function that stops listening.
    std::function<std::function<void()>(std::function<void()>)> watchFilter;
    // Asked each time the view is built (the core's load requests).
    std::function<void()> onBuild;
};

class PeersView : public QWidget
{
    Q_OBJECT

public:
    // window: the main window's events (focus, blur, restore); none: the
    // window of the engine as the multi-window plug-in knows it.
    PeersView(engine::Engine &engine, PeersViewSource source, engine::WindowManager *window, QWidget *parent = nullptr);
    ~PeersView() override;

    directory::PeerTabIndex tab() const { return m_source.tab; }
    QListView *listView() const;
    PeerListModel *listModel() const { return m_model; }
    PeerCardDelegate *delegate() const { return m_delegate; }
    // The empty source's message; shown in place of the list.
    QLabel *emptyTip() const { return m_emptyTip; }
    bool showsEmptyTip() const;
    const QSet<QString> &visiblePeerIds() const { return m_visiblePeerIds; }
    std::chrono::milliseconds queryInterval() const { return m_queryInterval; }
    // The card under a point of the list's viewport.
    directory::PeerPtr peerAt(QPoint viewportPos) const;

    // The entries of a card's menu, built anew at each opening; nothing
    // opens when empty. createPeersView gives the card kind's menu.
    using MenuBuilder = std::function<QCoro::Task<QList<std::shared_ptr<shell::MenuEntryBase>>>(directory::PeerPtr peer,
                                                                                                directory::PeerTabIndex tab)>;
    void setMenuBuilder(MenuBuilder builder) { m_menuBuilder = std::move(builder); }

    // Works out the list again (the source, the search or the sort changed).
    void rebuild();
    // Takes the viewport's cards as the visible ones.
    void updateVisible();

Q_SIGNALS:
    // The menu button of a card was released; at is in the window.
    void menuRequested(directory::PeerPtr peer, QPoint at);
    // A double click outside multi-selection asked to connect.
    void connectRequested(directory::PeerPtr peer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class PeerListView;
    void applyUiType(PeerUiType type);
    void onSourceChanged();
    void onWindowEvent(engine::WindowEvent event);
    QCoro::Task<void> startCheckOnlines();
    void loopTurn();
    void queryOnlines(bool fromLoad);
    void sendQuery(const QSet<QString> &ids);
    void refreshSearchFields();
    void openMenu(const directory::PeerPtr &peer, QPoint at);
    void hoverText(QPoint viewportPos);

    engine::Engine &m_engine;
    PeersViewSource m_source;
    session::SessionClock &m_clock;
    std::shared_ptr<PeerTabModel> m_tabModel;
    QStackedWidget *m_stack;
    QLabel *m_emptyTip;
    PeerListView *m_list;
    PeerListModel *m_model;
    PeerCardDelegate *m_delegate;
    QHash<const directory::Peer *, directory::PeerSearchFields> m_fields;
    QList<std::function<void()>> m_unlisten;
    MenuBuilder m_menuBuilder;
    QTimer *m_tipTimer;
    QString m_tipText;
    QPoint m_tipAt;
    bool m_sortRepaired = false;

    QSet<QString> m_visiblePeerIds;
    QSet<QString> m_lastQueryPeerIds;
    std::chrono::milliseconds m_lastChangeTime;
    std::chrono::milliseconds m_lastQueryTime;
    std::chrono::milliseconds m_lastWindowRestoreTime;
    std::chrono::milliseconds m_queryInterval{20000};
    int m_queryCount = 0;
    bool m_usingPublicServer = true;
    bool m_isActive = true;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The sources of the address-book and group tabs: the model's list, with
// the selected tags or the group selection and search as the filter.
PeersViewSource abPeersSource(std::shared_ptr<directory::AbModel> model);
PeersViewSource groupPeersSource(std::shared_ptr<directory::GroupModel> model);

// The view of a tab by its kind: recent, favourite, discovered, address book or group.
PeersView *createPeersView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, directory::PeerTabIndex tab,
                           engine::WindowManager *window, QWidget *parent = nullptr);

} // namespace quillon::home
