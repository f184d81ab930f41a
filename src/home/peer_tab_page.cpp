/*
 * Shows the peer tabs of one window: a tab bar with action buttons, a bar for the multi-selection
 * that takes its place, and the current tab's list below. User actions change the shared
 * PeerTabModel, and its changed signal runs rebuild(), which draws bar, content and buttons again
 * from the model. Tab drags are the exception: the bar moves its tabs by itself, and tabDropped()
 * turns the result into one reorder of the model after the release. Until then m_barPressed and
 * m_barMoved hold rebuildBar() back. Actions that wait for the core are coroutines that take what
 * they need before the first await, since the page may go meanwhile.
 */
#include "home/peer_tab_page.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/address_book_dialogs.h"
#include "dialogs/login_dialog.h"
#include "directory/ab.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "home/address_book.h"
#include "home/home_log.h"
#include "home/my_group.h"
#include "home/peers_view.h"
#include "session/ffi.h"
#include "shell/options.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::home {

using directory::PeerPtr;
using directory::PeerTabIndex;

namespace {

const QColor kPageRed = QColor::fromRgba(0xFFFF0000);

// Our own line icons, 24 × 24, drawn in the text colour.
QByteArray tabPageSvg(const char *body)
{
    // A body gives only the shapes; view box, stroke width and round caps come from this wrapper,
    // so a new body has to be drawn for a 24-unit box. The wrapper sets fill='none', which is why
    // solid parts name their own fill.
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='black' "
                      "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>")
           + body + "</svg>";
}

const char *const kPageClockSvg = "<circle cx='12' cy='12' r='10'/><path d='M12 6v6l4 2'/>";
const char *const kPageStarSvg = "<path d='M12 2l3 6.5 7 .8-5.2 4.8 1.5 7L12 17.5 5.7 21l1.5-7L2 9.3l7-.8z'/>";
const char *const kPageCompassSvg = "<circle cx='12' cy='12' r='10'/><path d='M16 8l-2 6-6 2 2-6z' fill='black'/>";
const char *const kPageGroupSvg = "<rect x='2' y='3' width='14' height='10' rx='1.5'/><rect x='8' y='10' width='14' height='10' "
                              "rx='1.5' fill='black'/>";
const char *const kPageHelpSvg = "<circle cx='12' cy='12' r='10'/><path d='M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.8.4-1 1-1 1.7'/>"
                             "<circle cx='12' cy='17' r='.5' fill='black'/>";
const char *const kPageSearchSvg = "<circle cx='11' cy='11' r='7'/><path d='M21 21l-5-5'/>";
const char *const kPageCloseSvg = "<path d='M6 6l12 12M18 6L6 18'/>";
const char *const kPageRefreshSvg = "<path d='M20 12a8 8 0 1 1-2.3-5.7'/><path d='M20 4v5h-5'/>";
const char *const kPageCheckboxSvg = "<rect x='3' y='3' width='18' height='18' rx='3'/><path d='M8 12l3 3 5-6'/>";
const char *const kPageGridSvg = "<rect x='3' y='3' width='7' height='7'/><rect x='14' y='3' width='7' height='7'/>"
                             "<rect x='3' y='14' width='7' height='7'/><rect x='14' y='14' width='7' height='7'/>";
const char *const kPageAgendaSvg = "<rect x='3' y='4' width='18' height='7' rx='1'/><rect x='3' y='13' width='18' height='7' rx='1'/>";
const char *const kPageListSvg = "<path d='M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01'/>";
const char *const kPageSortSvg = "<path d='M7 4v16M3 16l4 4 4-4M17 20V4M13 8l4-4 4 4'/>";
const char *const kPageWebSvg = "<circle cx='12' cy='12' r='10'/><path d='M2 12h20M12 2a15 15 0 0 1 0 20M12 2a15 15 0 0 0 0 20'/>";
const char *const kPageTagSvg = "<path d='M20.6 13.4l-7.2 7.2a2 2 0 0 1-2.8 0L3 13V3h10l7.6 7.6a2 2 0 0 1 0 2.8z'/>"
                            "<circle cx='7.5' cy='7.5' r='1.5' fill='black'/>";
const char *const kPageDeleteSvg = "<path d='M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14'/>";
const char *const kPageSelectAllSvg = "<rect x='7' y='7' width='14' height='14' rx='2'/><path d='M3 17V5a2 2 0 0 1 2-2h12'/>"
                                  "<path d='M10 14l2.5 2.5L18 11'/>";

QColor pageTextColour(const QWidget *w)
{
    // Read at the time of the call, so an icon already drawn keeps the old colour until
    // changeEvent() draws it again.
    return w->palette().color(QPalette::WindowText);
}

QIcon tabPageIcon(const char *body, const QWidget *context, std::optional<QColor> colour = std::nullopt)
{
    // Drawn at 36 × 36, twice the 18 × 18 icon size that the bar and the buttons use, so scaling
    // goes down and not up.
    return QIcon(shell::renderSvg(tabPageSvg(body), QSize(36, 36), colour.value_or(pageTextColour(context))));
}

QIcon pageTabIcon(int number, const QWidget *context)
{
    // The number is a tab number, not a position in the bar. A number outside 0 to 4 gets the
    // question mark, so a tab is not left without an icon.
    switch (number) {
    case 0:
        return tabPageIcon(kPageClockSvg, context);
    case 1:
        return tabPageIcon(kPageStarSvg, context);
    case 2:
        return tabPageIcon(kPageCompassSvg, context);
    case 3:
        return QIcon(shell::shellIcon(shell::ShellIcon::AddressBook, 36, pageTextColour(context)));
    case 4:
        return tabPageIcon(kPageGroupSvg, context);
    default:
        return tabPageIcon(kPageHelpSvg, context);
    }
}

QToolButton *pageActionButton(const QString &name, const QString &tip)
{
    // Made without a parent: the caller must put it in a layout, whose widget then owns it. The
    // button shows no text, so the tip doubles as the accessible name. With TabFocus a mouse click
    // does not take the focus from the search field.
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(28, 28);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QuillonImpl &pageCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

QStringList pageIdsOf(const QList<PeerPtr> &peers)
{
    // The ids are copied out, so a caller can wait for the core while the selection changes. The
    // list must hold no null peer.
    QStringList ids;
    for (const auto &peer : peers)
        ids.append(peer->id);
    return ids;
}

QCoro::Task<void> pageNoAction()
{
    // Completes at once. It gives the delete dialog a task to wait for when the page is gone by
    // the time the user confirms.
    co_return;
}

// NB: the dialog's action may go while this runs: its arguments are copies.
QCoro::Task<void> pageTagSelected(std::weak_ptr<directory::AbModel> model, std::weak_ptr<PeerTabModel> tabs, QStringList ids,
                              QStringList tags, engine::Engine *engine)
{
    auto m = model.lock();
    if (!m)
        co_return;
    // m keeps the address book model alive across this wait. The tab model is held weakly and
    // looked up again afterwards, so a window closed meanwhile only skips the end of the selection
    // mode.
    co_await m->changeTagForPeers(ids, tags);
    if (auto t = tabs.lock())
        t->setMultiSelectionMode(false);
    shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Successful")));
}

// The view and sort menus' rows, inset as the peer cards' menus are.
const QMargins kPageMenuPadding(12, 0, 3, 0);

// One key of the sort menu. The keys are radios, not switches: choosing
// one marks it and unmarks the rest, and choosing the marked one keeps it.
class SortChoiceEntry : public shell::MenuEntrySwitchBase
{
public:
    using Marks = QList<std::pair<QString, shell::ObservableBool>>;
    using Choose = std::function<QCoro::Task<void>(QString key)>;

    // The entries of one menu must be given the same marks list: the constructor adds its own mark
    // there, and setOption() reaches the other rows through it. The list holds the marks and not
    // the entries, so the shared pointers form no cycle.
    SortChoiceEntry(QString text, QString key, bool chosen, std::shared_ptr<Marks> marks, Choose choose)
        : m_key(std::move(key))
        , m_current(std::make_shared<engine::Observable<bool>>(chosen))
        , m_marks(std::move(marks))
        , m_choose(std::move(choose))
    {
        this->text = std::move(text);
        padding = kPageMenuPadding;
        // Uses the members, because the parameters key and marks have been moved from by now.
        m_marks->append({m_key, m_current});
    }

    shell::ObservableBool current() const override { return m_current; }
    QCoro::Task<void> setOption(std::optional<bool> value) override
    {
        if (!value)
            co_return;
        // The switch value itself is ignored; only the key counts. With rows a, b and c, choosing
        // b sets the marks to false, true, false, and choosing b again sets the same three, so one
        // row stays marked. The marks change before the write, so the menu answers at once.
        for (const auto &[key, mark] : std::as_const(*m_marks))
            mark->set(key == m_key);
        // Copies: the entry may go with its menu while the write is pending.
        const Choose choose = m_choose;
        // A lambda coroutine reads its captures from the function object, so the local copy has to
        // live until this wait ends. m_key is copied into the parameter when the call starts.
        co_await choose(m_key);
    }

private:
    QString m_key;
    shell::ObservableBool m_current;
    std::shared_ptr<Marks> m_marks;
    Choose m_choose;
};

} // namespace

PeerTabPage::PeerTabPage(engine::Engine &engine, engine::WindowManager *window, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_window(window)
    , m_ffi(engine.registry().find<session::FFI>())
    , m_model(windowPeerTabModel(engine))
{
    setObjectName(QStringLiteral("peerTabPage"));
    auto &options = shell::Options::instance(engine);
    // These two are read once and hold for the life of the page: m_visibilityFixed greys the rows
    // of the visibility menu, m_indexFixed makes clickTab() do nothing.
    m_visibilityFixed = options.isOptionFixed(QStringLiteral("peer-tab-visible"));
    m_indexFixed = options.isOptionFixed(QStringLiteral("peer-tab-index"));
    // Runs before the listeners are added and before the first rebuild(), so the first drawing
    // already has the stored card style and tag panel state.
    loadLocalOptions();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_topBar = new QWidget;
    m_topBar->setObjectName(QStringLiteral("peerTopBar"));
    auto *top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(0, 0, 0, 0);
    m_bar = new QTabBar;
    m_bar->setObjectName(QStringLiteral("peerTabBar"));
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    m_bar->setMovable(true);
    m_bar->setUsesScrollButtons(false);
    m_bar->setIconSize(QSize(18, 18));
    m_bar->setStyleSheet(QStringLiteral("QTabBar::tab { background: transparent; padding: 4px 10px; border: none; "
                                        "border-bottom: 2px solid transparent; border-radius: 4px; } "
                                        "QTabBar::tab:hover { background: rgba(128,128,128,40); } "
                                        "QTabBar::tab:selected { border-bottom: 2px solid #463BD6; border-radius: 0px; }"));
    // An event filter sees a press before the bar handles it, so m_barPressed is already set when
    // the bar sends tabBarClicked or tabMoved for that press.
    m_bar->installEventFilter(this);
    top->addWidget(m_bar);
    top->addStretch(1);
    top->addWidget(makeActions());
    column->addWidget(m_topBar);
    m_selectionBar = makeSelectionBar();
    column->addWidget(m_selectionBar);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("peerTabContent"));
    // With no tab shown there is nothing on the bar to right-click, so the empty content area
    // opens the visibility menu too.
    m_content->installEventFilter(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content, 1);

    // The index is a position in the bar and is -1 for a press beside the tabs. The tab number is
    // in the tab's data: with the order 3, 0, position 0 stands for tab 3.
    connect(m_bar, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0)
            clickTab(m_bar->tabData(index).toInt());
    });
    // The bar shows the model's current tab, whatever the press did.
    connect(m_bar, &QTabBar::currentChanged, this, [this] {
        // m_syncing leaves out the changes that rebuildBar() makes itself, which would otherwise
        // queue another rebuild. The timer waits until the bar has finished the change it is
        // reporting.
        if (!m_syncing)
            QTimer::singleShot(0, this, [this] { rebuildBar(); });
    });
    // Under a real drag the bar slides the neighbours into the pressed
    // tab's place, one signal each: the drop reads the bar's order instead.
    connect(m_bar, &QTabBar::tabMoved, this, [this] {
        // Stays set until tabDropped() has read the new order; a rebuild before that would write
        // the old order over the dragged tabs.
        m_barMoved = true;
        // With the style's animation the bar moves the tab after the release.
        if (!m_barPressed)
            QTimer::singleShot(0, this, [this] { tabDropped(); });
    });
    connect(m_model.get(), &PeerTabModel::changed, this, &PeerTabPage::rebuild);

    // Expires with the page. A listener that is still called after that finds it expired and does
    // not run the callback, which holds a bare this.
    std::weak_ptr<int> alive = m_alive;
    auto watch = [this, alive](auto &observable, auto run) {
        const int id = observable.listen([alive, run](const auto &) {
            if (!alive.expired())
                run();
        });
        // Keeps the observable by reference, not a copy, so a watched observable has to exist
        // until the page's destructor has run.
        m_unlisten.append([&observable, id] { observable.unlisten(id); });
    };
    watch(hideAbTagsPanel(), [this] { updateActions(); });
    watch(peerCardUiType(engine), [this] { updateActions(); });
    watch(peerSort(engine), [this] { updateActions(); });
    if (auto ffi = m_ffi.lock()) {
        if (ffi->userModel)
            watch(ffi->userModel->userName, [this] { updateActions(); });
        // A group pull that starts elsewhere turns the refresh icon as well, not just one begun
        // with the button.
        if (ffi->groupModel)
            watch(ffi->groupModel->isPulling, [this] { spinRefresh(); });
        if (ffi->abModel) {
            auto model = ffi->abModel;
            watch(model->legacyServer, [this] { updateActions(); });
        }
    }
    rebuild();
}

PeerTabPage::~PeerTabPage()
{
    // The listeners go while the members still exist, since the destructor body runs before they
    // are destroyed.
    for (const auto &stop : std::as_const(m_unlisten))
        stop();
}

void PeerTabPage::loadLocalOptions()
{
    QuillonImpl &core = pageCore(m_engine);
    const QString stored = core.getLocalUiOption(QStringLiteral("peer-card-ui-type"));
    // An empty value leaves the card style as it is. Otherwise "0" gives grid, "1" gives tile, and
    // any other number, such as "2" or "7", gives list.
    if (!stored.isEmpty()) {
        bool ok = false;
        const int number = stored.toInt(&ok, 10);
        // A text that is no decimal number keeps the default.
        const PeerUiType type = !ok ? PeerUiType::grid : number == 0 ? PeerUiType::grid : number == 1 ? PeerUiType::tile : PeerUiType::list;
        peerCardUiType(m_engine).set(type);
    }
    // Only the exact text "Y" hides the panel; both values that toggleTags() writes for a shown
    // panel, "N" and the empty text, end up as false here.
    hideAbTagsPanel().set(core.mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == QLatin1String("Y"));
}

void PeerTabPage::rebuild()
{
    // Runs on each change of the model, a mere selection change included. That stays cheap for the
    // content, because rebuildContent() keeps the present list while the tab is the same.
    rebuildBar();
    rebuildContent();
    updateActions();
    updateSelectionBar();
}

void PeerTabPage::rebuildBar()
{
    // Not under a drag nor before its drop is taken: the drop repaints from
    // the model.
    if (m_barPressed || m_barMoved)
        return;
    const QList<int> tabs = m_model->visibleEnabledOrderedIndexs();
    // Adding or removing tabs can move the bar's current tab and send currentChanged; the flag
    // marks those signals as our own until the end of the method.
    m_syncing = true;
    while (m_bar->count() > tabs.size())
        m_bar->removeTab(m_bar->count() - 1);
    // Existing tabs are written over and not made anew. If the bar has five tabs and the model
    // shows three, positions 4 and 3 are removed and 0 to 2 get new icon, tip and number.
    for (int i = 0; i < tabs.size(); ++i) {
        if (i >= m_bar->count())
            m_bar->addTab(QString());
        m_bar->setTabIcon(i, pageTabIcon(tabs[i], this));
        m_bar->setTabToolTip(i, shell::translate(m_engine, PeerTabModel::tabTooltipKey(tabs[i])));
        m_bar->setTabData(i, tabs[i]);
        m_bar->setAccessibleTabName(i, m_bar->tabToolTip(i));
    }
    // indexOf gives -1 when the current tab is not among the shown ones; the bar ignores that and
    // keeps its selection until the model has been corrected.
    m_bar->setCurrentIndex(int(tabs.indexOf(m_model->currentTab())));
    m_syncing = false;
}

QWidget *PeerTabPage::tabContent(int number)
{
    // Without the FFI there is no view to build. The null result leaves m_shown empty, so the next
    // rebuildContent() tries again even if the tab has not changed.
    auto ffi = m_ffi.lock();
    if (!ffi)
        return nullptr;
    // Holds the user model weakly, so this callback does not keep it alive and does nothing once
    // it is gone.
    auto login = [user = std::weak_ptr<directory::UserModel>(ffi->userModel)] {
        if (auto model = user.lock())
            directory::loginDialog(model);
    };
    switch (PeerTabIndex(number)) {
    case PeerTabIndex::ab:
        return new AddressBook(m_engine, ffi, std::move(login));
    case PeerTabIndex::group:
        return new MyGroup(m_engine, ffi->userModel, ffi->groupModel, std::move(login));
    default:
        return createPeersView(m_engine, ffi, PeerTabIndex(number), m_window);
    }
}

void PeerTabPage::rebuildContent()
{
    const QList<int> tabs = m_model->visibleEnabledOrderedIndexs();
    int shown = m_model->currentTab();
    if (!tabs.isEmpty() && !tabs.contains(shown)) {
        qCDebug(lcHome) << "should not happen! currentTab not in visibleIndexs";
        const int first = tabs.first();
        // Posted, because this usually runs inside the model's own changed signal and setting the
        // tab here would start a second rebuild within the first. The model is the timer's
        // context, so the call is dropped if the model goes. Until then tab 0 is shown.
        QTimer::singleShot(0, m_model.get(), [model = std::weak_ptr<PeerTabModel>(m_model), first] {
            if (auto m = model.lock())
                m->setCurrentTab(first);
        });
        shown = 0;
    }
    // -1 stands for no tab at all: the old list is removed and nothing takes its place.
    if (tabs.isEmpty())
        shown = -1;
    // Keeps the list while its tab stays current. The test of m_shown lets a tab whose view could
    // not be built earlier be tried again; with -1 there is nothing to build, so an empty page
    // returns here too.
    if (shown == m_shownTab && (m_shown || shown < 0))
        return;
    // Set before the view is made, so the number is up to date for a rebuild that the new view
    // causes while it is being built.
    m_shownTab = shown;
    // Only the current tab's list lives: one online loop per window.
    if (m_shown)
        m_shown->deleteLater();
    m_shown = nullptr;
    if (shown < 0)
        return;
    m_shown = tabContent(shown);
    if (m_shown)
        m_contentLayout->addWidget(m_shown);
}

QCoro::Task<void> PeerTabPage::loadTab(int number, std::optional<bool> hint)
{
    // Only whether hint is set counts, not its value. A tab click passes false and asks for an
    // ordinary pull; the refresh button passes nothing and forces one. For the remaining tabs
    // there is nothing to pull here.
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    if (number == int(PeerTabIndex::ab) && ffi->abModel) {
        // The shared pointer keeps the model alive until its pull has ended, whatever happens to
        // the page.
        auto model = ffi->abModel;
        co_await model->pullAb(hint ? std::nullopt : std::optional(directory::ForcePullAb::listAndCurrent));
    } else if (number == int(PeerTabIndex::group) && ffi->groupModel) {
        auto model = ffi->groupModel;
        co_await model->pull(!hint);
    }
}

QCoro::Task<void> PeerTabPage::clickTab(int number)
{
    // The bar may already have moved its own selection to the pressed tab; the rebuild after the
    // release sets it back to the model's current tab.
    if (m_indexFixed)
        co_return;
    QPointer<PeerTabPage> self(this);
    auto model = m_model;
    // Has to come before setCurrentTab(). Reports are applied later and the last one wins, so the
    // new list's own report, made while it builds, replaces this empty one; in the other order the
    // empty one would win. A click on the current tab keeps the peers, as its list is not built
    // again and may not report.
    if (number != model->currentTab())
        model->setCurrentTabCachedPeers({});
    model->setCurrentTab(number);
    // Not awaited, so storing the chosen tab does not wait for the network. No member is used
    // after the await below, since the page may be gone by then.
    loadTab(number, false);
    co_await pageCore(m_engine).setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(number));
    Q_UNUSED(self);
}

void PeerTabPage::refreshCurrent()
{
    // Counted before spinRefresh() so that the icon makes at least one turn, even if the pull has
    // not raised its loading flag yet. A click during a turn leaves the count at 1, which gives
    // one more turn afterwards.
    m_refreshTurns += 1;
    spinRefresh();
    loadTab(m_model->currentTab(), std::nullopt);
}

void PeerTabPage::tabDropped()
{
    // A new press began before this queued call ran. m_barMoved stays set, and the release of that
    // press queues the call again.
    if (m_barPressed)
        return;
    m_barMoved = false;
    const QList<int> shown = m_model->visibleEnabledOrderedIndexs();
    QList<int> dropped;
    for (int i = 0; i < m_bar->count(); ++i)
        dropped.append(m_bar->tabData(i).toInt());
    // One tab moved: the first and the last place that differ are its old
    // and new place. The model counts the new place before the tab is taken
    // out.
    if (dropped.size() == shown.size() && dropped != shown) {
        // Both searches end because the lists have the same length and differ somewhere. If a tab
        // was shown or hidden during the drag the lengths differ; the drop is then dropped and the
        // bar drawn from the model.
        qsizetype first = 0;
        while (dropped[first] == shown[first])
            ++first;
        qsizetype last = shown.size() - 1;
        while (dropped[last] == shown[last])
            --last;
        // Moved to the right: shown 0 1 2 3 and dropped 1 2 0 3 give first 0 and last 2, and the
        // last place holds the old first tab, so reorder(0, 3). Moved to the left: dropped 2 0 1 3
        // has the same two places but 1 at the last one, so reorder(2, 0). A swap of neighbours,
        // such as 1 0 2 3, counts as a move to the right: reorder(0, 2).
        if (dropped[last] == shown[first])
            m_model->reorder(int(first), int(last) + 1);
        else
            m_model->reorder(int(last), int(first));
    }
    // Needed even when the order is unchanged: rebuilds asked for during the drag were skipped and
    // are made up for here.
    rebuildBar();
}

bool PeerTabPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_searchField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The hint only while the field is not focused; the whole text selected either way.
        const bool focused = event->type() == QEvent::FocusIn;
        m_searchField->setPlaceholderText(focused ? QString() : shell::translate(m_engine, QStringLiteral("Search ID")));
        // Posted, because a mouse press that gives the field its focus places the cursor
        // afterwards and would undo the selection. With the field as context the call is dropped
        // if the field goes first.
        QTimer::singleShot(0, m_searchField, [field = m_searchField] { field->selectAll(); });
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // A left press is only noted and then passed on, so the bar still selects and drags as
        // usual. A right press that opens the menu is swallowed and does not reach the bar.
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (watched == m_bar && mouse->button() == Qt::LeftButton)
            m_barPressed = true;
        const bool barPress = watched == m_bar;
        const bool emptyContent = watched == m_content && m_model->visibleEnabledOrderedIndexs().isEmpty();
        if (mouse->button() == Qt::RightButton && (barPress || emptyContent)) {
            openVisibilityMenu(static_cast<QWidget *>(watched)->mapTo(window(), mouse->position().toPoint()));
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == m_bar) {
        m_barPressed = false;
        // The filter runs before the bar handles the release, so the order is read later, once the
        // bar has finished the drag.
        QTimer::singleShot(0, this, [this] { tabDropped(); });
    }
    return QWidget::eventFilter(watched, event);
}

void PeerTabPage::openVisibilityMenu(QPoint at)
{
    shell::MenuEntries entries;
    auto model = m_model;
    const auto order = model->tabOrder();
    const auto enabled = model->tabEnabled();
    const auto visible = model->isVisibleEnabled();
    // Goes by the full tab order, so hidden tabs appear at their own place and can be shown again.
    // Tabs that the build leaves out get no row.
    for (int tab : order) {
        if (!enabled[tab])
            continue;
        auto entry = std::make_shared<shell::MenuEntrySwitchSync>(
            shell::translate(m_engine, PeerTabModel::tabTooltipKey(tab)), visible[tab],
            [model, tab](bool on) -> QCoro::Task<void> {
                model->setTabVisible(tab, on);
                co_return;
            });
        // A fixed option greys the rows but keeps them, so the user can still see which tabs are
        // shown.
        if (m_visibilityFixed)
            entry->enabled = std::make_shared<engine::Observable<bool>>(false);
        entries << entry;
    }
    shell::MenuConfig config;
    config.dividerHeight = 12;
    // A coroutine started on the spot. Everything goes in as a parameter, which is copied into the
    // coroutine; captures would sit in the temporary lambda and be gone after this statement,
    // while the menu is still open.
    [](QPointer<PeerTabPage> self, shell::MenuEntries entries, shell::MenuConfig config, QPoint at) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await shell::showMenu(self, shell::buildMenuItems(entries, self, config), QRectF(QPointF(at), QSizeF()));
    }(this, entries, config, at);
}

QWidget *PeerTabPage::makeActions()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("peerActions"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    auto tr = [this](const char *key) { return shell::translate(m_engine, QLatin1String(key)); };

    m_searchButton = pageActionButton(QStringLiteral("peerSearch"), tr("Search"));
    themeIcon(m_searchButton, kPageSearchSvg);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchExpanded(true); });
    line->addWidget(m_searchButton);
    m_searchBox = new QWidget;
    m_searchBox->setObjectName(QStringLiteral("peerSearchBox"));
    m_searchBox->setFixedWidth(140);
    auto *box = new QHBoxLayout(m_searchBox);
    box->setContentsMargins(4, 0, 0, 0);
    box->setSpacing(2);
    auto *glass = new QLabel;
    // The label has no icon setter that themeIcon() could use, so its painter is added by hand
    // and, like the others, run once right away.
    m_iconPainters.append([this, glass] { glass->setPixmap(shell::renderSvg(tabPageSvg(kPageSearchSvg), QSize(14, 14), pageTextColour(this))); });
    m_iconPainters.last()();
    box->addWidget(glass);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("peerSearchField"));
    m_searchField->setFrame(false);
    m_searchField->setPlaceholderText(tr("Search ID"));
    m_searchField->installEventFilter(this);
    box->addWidget(m_searchField, 1);
    auto *close = pageActionButton(QStringLiteral("peerSearchClose"), tr("Close"));
    close->setFixedSize(20, 20);
    themeIcon(close, kPageCloseSvg);
    box->addWidget(close);
    m_searchBox->hide();
    line->addWidget(m_searchBox);
    // textEdited comes only from the user's typing, not from clear() or setText().
    // setSearchExpanded() therefore has to reset the controller and the search text itself.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) {
        peerSearchTextController(m_engine)->setText(text);
        peerSearchText(m_engine).set(text);
    });
    connect(close, &QToolButton::clicked, this, [this] { setSearchExpanded(false); });

    m_refresh = pageActionButton(QStringLiteral("peerRefresh"), tr("Refresh"));
    themeIcon(m_refresh, kPageRefreshSvg);
    connect(m_refresh, &QToolButton::clicked, this, &PeerTabPage::refreshCurrent);
    line->addWidget(m_refresh);

    m_select = pageActionButton(QStringLiteral("peerSelect"), tr("Select"));
    themeIcon(m_select, kPageCheckboxSvg);
    connect(m_select, &QToolButton::clicked, this, [this] { m_model->setMultiSelectionMode(true); });
    line->addWidget(m_select);

    // Gets no icon painter, because its icon depends on the card style: updateActions() draws it.
    m_view = pageActionButton(QStringLiteral("peerView"), tr("Change view"));
    // The menu opens at the button's lower left corner, given in window coordinates.
    connect(m_view, &QToolButton::clicked, this, [this] { openViewMenu(m_view->mapTo(window(), QPoint(0, m_view->height()))); });
    line->addWidget(m_view);

    m_sort = pageActionButton(QStringLiteral("peerSort"), tr("Sort by"));
    themeIcon(m_sort, kPageSortSvg);
    connect(m_sort, &QToolButton::clicked, this, [this] { openSortMenu(m_sort->mapTo(window(), QPoint(0, m_sort->height()))); });
    line->addWidget(m_sort);

    m_webConsole = pageActionButton(QStringLiteral("peerWebConsole"), tr("ab_web_console_tip"));
    themeIcon(m_webConsole, kPageWebSvg);
    connect(m_webConsole, &QToolButton::clicked, this, [this] { openWebConsole(); });
    line->addWidget(m_webConsole);

    m_tags = pageActionButton(QStringLiteral("peerToggleTags"), tr("Toggle Tags"));
    themeIcon(m_tags, kPageTagSvg);
    // A click flips the check mark by itself; updateActions() then sets it from the stored panel
    // state, which is what counts.
    m_tags->setCheckable(true);
    connect(m_tags, &QToolButton::clicked, this, [this] { toggleTags(); });
    line->addWidget(m_tags);
    return row;
}

void PeerTabPage::themeIcon(QToolButton *button, const char *body, std::optional<QColor> colour)
{
    // Keeps the bare pointer to body, so it has to be a string that lives as long as the page, as
    // the constants above do. A given colour, such as the red of the delete button, stays the same
    // in every theme.
    m_iconPainters.append([this, button, body, colour] { button->setIcon(tabPageIcon(body, this, colour)); });
    m_iconPainters.last()();
}

void PeerTabPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are drawn in the text colour: a theme switch draws them again.
    if (event->type() != QEvent::PaletteChange || !m_bar)
        return;
    for (const auto &paint : std::as_const(m_iconPainters))
        paint();
    // The tab icons and the view icon have no painter in the list; these two calls draw them in
    // the new colour.
    rebuildBar();
    updateActions();
}

void PeerTabPage::setSearchExpanded(bool expanded)
{
    m_searchExpanded = expanded;
    // Closing also empties the shared search text, so the text of a field that is no longer
    // visible does not stay in force.
    if (!expanded) {
        m_searchField->clear();
        peerSearchTextController(m_engine)->setText(QString());
        peerSearchText(m_engine).set(QString());
    }
    m_searchButton->setVisible(!expanded);
    m_searchBox->setVisible(expanded);
    // After the box is visible, so the field can take the focus at once; eventFilter() then
    // removes the hint.
    if (expanded)
        m_searchField->setFocus();
}

bool PeerTabPage::webConsoleShown() const
{
    if (m_model->currentTab() != int(PeerTabIndex::ab))
        return false;
    auto ffi = m_ffi.lock();
    // The order matters: the pointers are tested before the calls that go through them. Signed-out
    // users and legacy servers get no button.
    if (!ffi || !ffi->userModel || !ffi->abModel || !ffi->userModel->isLogin() || ffi->abModel->legacyServer.value())
        return false;
    const directory::BaseAb &book = ffi->abModel->current();
    // The personal book, or a shared one the user may write or fully control.
    return !book.isPlaceholder() && book.canWrite();
}

void PeerTabPage::updateActions()
{
    const int tab = m_model->currentTab();
    m_refresh->setVisible(tab == int(PeerTabIndex::ab) || tab == int(PeerTabIndex::group));
    // Follows the list's own report, so the button is hidden while the tab lists no peers.
    m_select->setVisible(!m_model->currentTabCachedPeers().isEmpty());
    m_sort->setVisible(tab != int(PeerTabIndex::recent));
    m_webConsole->setVisible(webConsoleShown());
    m_tags->setVisible(tab == int(PeerTabIndex::ab));
    m_tags->setChecked(!hideAbTagsPanel().value());
    const PeerUiType type = peerCardUiType(m_engine).value();
    m_view->setIcon(tabPageIcon(type == PeerUiType::grid ? kPageGridSvg : type == PeerUiType::tile ? kPageAgendaSvg : kPageListSvg, this));
    const bool selecting = m_model->multiSelectionMode();
    // One flag drives both bars, so exactly one of them is meant to be visible at a time.
    m_topBar->setVisible(!selecting);
    m_selectionBar->setVisible(selecting);
}

void PeerTabPage::spinRefresh()
{
    auto ffi = m_ffi.lock();
    // The address book counts as loading while its current book loads, the group tab while its
    // pull runs; on other tabs this stays false.
    bool loading = false;
    if (ffi && m_model->currentTab() == int(PeerTabIndex::ab) && ffi->abModel)
        loading = ffi->abModel->current().loadingFlag.value();
    else if (ffi && m_model->currentTab() == int(PeerTabIndex::group) && ffi->groupModel)
        loading = ffi->groupModel->isPulling.value();
    // Starts no second animation beside a running one, and none without a reason: either a pull is
    // running or a click is still owed its turn.
    if (m_refresh->property("spinning").toBool() || (!loading && m_refreshTurns == 0))
        return;
    // The click's turn is used up here. After 200 ms the finished handler asks again: a running
    // pull gives another turn, otherwise the icon rests.
    m_refreshTurns = 0;
    auto *turn = new QVariantAnimation(m_refresh);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(200);
    m_refresh->setProperty("spinning", true);
    const QPixmap base = shell::renderSvg(tabPageSvg(kPageRefreshSvg), QSize(36, 36), pageTextColour(this));
    // Each step turns the untouched base picture; turning the last result again would blur it more
    // with every step. The two shifts put the centre at the origin: for a base 36 wide and high,
    // by 18 each way. The last step is 360 degrees, so the icon ends upright.
    connect(turn, &QVariantAnimation::valueChanged, m_refresh, [this, base](const QVariant &angle) {
        QPixmap rotated(base.size());
        rotated.fill(Qt::transparent);
        QPainter p(&rotated);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(base.width() / 2.0, base.height() / 2.0);
        p.rotate(angle.toDouble());
        p.translate(-base.width() / 2.0, -base.height() / 2.0);
        p.drawPixmap(0, 0, base);
        p.end();
        m_refresh->setIcon(QIcon(rotated));
    });
    // Another turn while the pull still runs.
    connect(turn, &QVariantAnimation::finished, m_refresh, [this] {
        // Cleared first, or the call below would see a running turn and return without starting
        // the next.
        m_refresh->setProperty("spinning", false);
        spinRefresh();
    });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

void PeerTabPage::openViewMenu(QPoint at)
{
    // Read at each opening, unlike the two flags that the constructor keeps.
    const bool fixed = shell::Options::instance(m_engine).isOptionFixed(QStringLiteral("peer-card-ui-type"));
    const PeerUiType current = peerCardUiType(m_engine).value();
    shell::MenuEntries entries;
    auto heading = std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("Change view"))),
                                                            [] {}, kPageMenuPadding);
    // A disabled button serves as the menu's title: it shows the text but cannot be chosen.
    heading->enabled = std::make_shared<engine::Observable<bool>>(false);
    entries << heading;
    // The rows capture the engine and not the page, so a choice can still be stored if the page
    // goes while the menu is open.
    engine::Engine *engine = &m_engine;
    const std::pair<PeerUiType, const char *> styles[] = {{PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
    for (const auto &[type, key] : styles) {
        auto entry = std::make_shared<shell::MenuEntrySwitchSync>(
            shell::translate(m_engine, QLatin1String(key)), type == current,
            [engine, type](bool) -> QCoro::Task<void> {
                // The switch value is ignored, so choosing the marked style keeps it. The shared
                // value is set before the write, so the view icon changes without waiting for the
                // core; the number stored is the one loadLocalOptions() reads.
                peerCardUiType(*engine).set(type);
                co_await pageCore(*engine).setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::number(int(type)));
            },
            true);
        entry->padding = kPageMenuPadding;
        if (fixed)
            entry->enabled = std::make_shared<engine::Observable<bool>>(false);
        entries << entry;
    }
    shell::MenuConfig config;
    [](QPointer<PeerTabPage> self, shell::MenuEntries entries, shell::MenuConfig config, QPoint at) -> QCoro::Task<void> {
        if (self)
            co_await shell::showMenu(self, shell::buildMenuItems(entries, self, config), QRectF(QPointF(at), QSizeF()));
    }(this, entries, config, at);
}

void PeerTabPage::openSortMenu(QPoint at)
{
    shell::MenuEntries entries;
    auto heading = std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("Sort by"))),
                                                            [] {}, kPageMenuPadding);
    heading->enabled = std::make_shared<engine::Observable<bool>>(false);
    entries << heading;
    engine::Engine *engine = &m_engine;
    // Nothing stored (or an unknown key) sorts by the first key: that one is marked.
    const QString stored = peerSort(m_engine).value();
    // Relies on peerSortTypes() having at least one key.
    const QString current = peerSortTypes().contains(stored) ? stored : peerSortTypes().constFirst();
    // One list for the whole menu, made anew at each opening, so the rows do not touch marks of an
    // earlier menu.
    auto marks = std::make_shared<SortChoiceEntry::Marks>();
    for (const QString &key : peerSortTypes()) {
        // Stays open after a choice.
        entries << std::make_shared<SortChoiceEntry>(shell::translate(m_engine, key), key, key == current, marks,
                                                     [engine](QString chosen) -> QCoro::Task<void> {
                                                         peerSort(*engine).set(chosen);
                                                         co_await pageCore(*engine).setLocalUiOption(QStringLiteral("peer-sorting"), chosen);
                                                     });
    }
    shell::MenuConfig config;
    [](QPointer<PeerTabPage> self, shell::MenuEntries entries, shell::MenuConfig config, QPoint at) -> QCoro::Task<void> {
        if (self)
            co_await shell::showMenu(self, shell::buildMenuItems(entries, self, config), QRectF(QPointF(at), QSizeF()));
    }(this, entries, config, at);
}

QCoro::Task<void> PeerTabPage::toggleTags()
{
    // Taken before the await, as is the old state, so the code after it does not need the page.
    engine::Engine &engine = m_engine;
    const bool hidden = hideAbTagsPanel().value();
    // Hiding stores "Y". Showing again stores "N" in a custom client and the empty text otherwise.
    const QString value = hidden ? (shell::Options::instance(engine).isCustomClient() ? QStringLiteral("N") : QString()) : QStringLiteral("Y");
    co_await pageCore(engine).mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), value);
    // Set after the write, so the panel changes once the core has stored the choice; the listener
    // then updates the button.
    hideAbTagsPanel().set(!hidden);
}

QCoro::Task<void> PeerTabPage::openWebConsole()
{
    engine::Engine *engine = &m_engine;
    const QString api = co_await pageCore(*engine).mainGetApiServer();
    // Only an http or https address with a host is opened.
    shell::openWebLink(*engine, api);
}

QWidget *PeerTabPage::makeSelectionBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("multiSelectionBar"));
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    auto tr = [this](const char *key) { return shell::translate(m_engine, QLatin1String(key)); };
    m_selDelete = pageActionButton(QStringLiteral("selectionDelete"), tr("Delete"));
    themeIcon(m_selDelete, kPageDeleteSvg, kPageRed);
    connect(m_selDelete, &QToolButton::clicked, this, [this] {
        auto ffi = m_ffi.lock();
        if (!ffi)
            return;
        // The dialog can stay open longer than the page; the callback checks this pointer before
        // it deletes anything.
        QPointer<PeerTabPage> self(this);
        dialogs::deleteConfirmDialog(
            *ffi, [self] { return self ? self->deleteSelected() : pageNoAction(); },
            shell::translate(m_engine, QStringLiteral("Delete")));
    });
    line->addWidget(m_selDelete);
    m_selFav = pageActionButton(QStringLiteral("selectionFavorite"), tr("Add to Favorites"));
    themeIcon(m_selFav, kPageStarSvg);
    connect(m_selFav, &QToolButton::clicked, this, [this] { addSelectedToFavorites(); });
    line->addWidget(m_selFav);
    m_selAb = pageActionButton(QStringLiteral("selectionAddToAb"), tr("Add to address book"));
    // The address book icon comes from the shell's own set and not from a body above, so it needs
    // a painter of its own.
    m_iconPainters.append([this] { m_selAb->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::AddressBook, 36, pageTextColour(this)))); });
    m_iconPainters.last()();
    connect(m_selAb, &QToolButton::clicked, this, [this] {
        auto ffi = m_ffi.lock();
        if (!ffi)
            return;
        // The dialog gets its own copies, so the selection mode can end right below while the
        // dialog is still open, and the listed peers are not shared with it.
        QList<PeerPtr> copies;
        for (const auto &peer : m_model->selectedPeers())
            copies.append(directory::copyPeer(*peer));
        dialogs::addPeersToAbDialog(*ffi, copies);
        m_model->setMultiSelectionMode(false);
    });
    line->addWidget(m_selAb);
    m_selTag = pageActionButton(QStringLiteral("selectionEditTag"), tr("Edit Tag"));
    themeIcon(m_selTag, kPageTagSvg);
    connect(m_selTag, &QToolButton::clicked, this, [this] {
        auto ffi = m_ffi.lock();
        if (!ffi || !ffi->abModel)
            return;
        // Fixed when the dialog opens: the tags go to the peers selected now, even if the
        // selection changes before the user confirms.
        const QStringList ids = pageIdsOf(m_model->selectedPeers());
        // Weak pointers, so an open dialog keeps neither model alive.
        std::weak_ptr<directory::AbModel> model = ffi->abModel;
        std::weak_ptr<PeerTabModel> tabs = m_model;
        engine::Engine *engine = &m_engine;
        dialogs::editAbTagDialog(*ffi, {}, [model, tabs, ids, engine](QStringList tags) {
            return pageTagSelected(model, tabs, ids, std::move(tags), engine);
        });
    });
    line->addWidget(m_selTag);
    line->addStretch(1);
    m_selCount = new QLabel;
    m_selCount->setObjectName(QStringLiteral("selectionCount"));
    line->addWidget(m_selCount);
    m_selAll = pageActionButton(QStringLiteral("selectionAll"), tr("Select All"));
    themeIcon(m_selAll, kPageSelectAllSvg);
    connect(m_selAll, &QToolButton::clicked, this, [this] { m_model->selectAll(); });
    line->addWidget(m_selAll);
    auto *close = pageActionButton(QStringLiteral("selectionClose"), tr("Close"));
    themeIcon(close, kPageCloseSvg);
    connect(close, &QToolButton::clicked, this, [this] { m_model->setMultiSelectionMode(false); });
    line->addWidget(close);
    bar->hide();
    return bar;
}

void PeerTabPage::updateSelectionBar()
{
    const int tab = m_model->currentTab();
    const int selected = int(m_model->selectedPeers().size());
    auto ffi = m_ffi.lock();
    const bool signedIn = ffi && ffi->userModel && ffi->userModel->isLogin();
    bool canAdd = false;
    bool hasTags = false;
    // signedIn already implies that ffi is set. On the address book tab the current book is no
    // target, as its peers are in it already: with books A and B writable and A open, B remains
    // and the button shows; with A alone it is hidden.
    if (signedIn && ffi->abModel) {
        QStringList writable = ffi->abModel->addressBooksCanWrite();
        if (tab == int(PeerTabIndex::ab))
            writable.removeAll(ffi->abModel->current().name());
        canAdd = !writable.isEmpty();
        hasTags = !ffi->abModel->current().bookTags.value().isEmpty();
    }
    const bool any = selected > 0;
    // Delete is not offered on the group tab, where removeSelected() would do nothing, and
    // favourites can be added from the recent tab only.
    m_selDelete->setVisible(any && tab != int(PeerTabIndex::group));
    m_selFav->setVisible(any && tab == int(PeerTabIndex::recent));
    m_selAb->setVisible(any && canAdd);
    m_selTag->setVisible(any && signedIn && tab == int(PeerTabIndex::ab) && hasTags);
    m_selCount->setText(QString::number(selected) + QLatin1Char(' ') + shell::translate(m_engine, QStringLiteral("Selected")));
    // Compares counts: with 3 of 5 peers selected the button shows, with 5 of 5 it is hidden.
    m_selAll->setVisible(selected < m_model->currentTabCachedPeers().size());
}

QCoro::Task<void> PeerTabPage::deleteSelected()
{
    // Selection and tab are handed over as copies at the moment of confirming, so a later tab
    // switch does not change what is removed or where from.
    co_await removeSelected(m_model->selectedPeers(), m_model->currentTab());
}

QCoro::Task<void> PeerTabPage::removeSelected(QList<PeerPtr> selected, int tab)
{
    // All that is needed after a wait is held in locals, so the removal can run to its end without
    // the page.
    engine::Engine *engine = &m_engine;
    auto model = m_model;
    std::weak_ptr<session::FFI> weakFfi = m_ffi;
    QuillonImpl &core = pageCore(*engine);
    const QStringList ids = pageIdsOf(selected);
    // A failing call ends the action: later ids stay, the mode stays on.
    try {
        switch (PeerTabIndex(tab)) {
        case PeerTabIndex::recent:
            // One call per peer, in turn, and a single reload after the last, so the list is
            // refreshed once and not for each peer.
            for (const QString &id : ids)
                co_await core.mainRemovePeer(id);
            co_await core.mainLoadRecentPeers();
            break;
        case PeerTabIndex::fav: {
            // The favourites are stored as a whole list: read, reduced by the ids, written back.
            // An id that is not in it changes nothing.
            QStringList favs = co_await core.mainGetFav();
            for (const QString &id : ids)
                favs.removeAll(id);
            co_await core.mainStoreFav(favs);
            co_await core.mainLoadFavPeers();
            break;
        }
        case PeerTabIndex::lan:
            for (const QString &id : ids)
                co_await core.mainRemoveDiscovered(id);
            co_await core.mainLoadLanPeers();
            break;
        case PeerTabIndex::ab:
            // ffi lives until the end of this statement and so keeps the address book alive during
            // the wait.
            if (auto ffi = weakFfi.lock(); ffi && ffi->abModel)
                co_await ffi->abModel->deletePeers(ids);
            break;
        case PeerTabIndex::group:
            // Leaves before the lines below, so on the group tab the selection mode stays on and
            // no success is reported.
            co_return;
        }
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "Removing the selected peers failed:" << error.what();
        co_return;
    }
    model->setMultiSelectionMode(false);
    // No toast from here for the address book tab; the other tabs report success themselves.
    if (tab != int(PeerTabIndex::ab))
        shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Successful")));
}

QCoro::Task<void> PeerTabPage::addSelectedToFavorites()
{
    engine::Engine *engine = &m_engine;
    auto model = m_model;
    QuillonImpl &core = pageCore(*engine);
    // Taken before the first wait, so a selection changed meanwhile does not alter what is added.
    const QStringList ids = pageIdsOf(model->selectedPeers());
    try {
        QStringList favs = co_await core.mainGetFav();
        // Keeps the order and adds no id twice: favourites a, b and selected b, c give a, b, c.
        for (const QString &id : ids) {
            if (!favs.contains(id))
                favs.append(id);
        }
        co_await core.mainStoreFav(favs);
    } catch (const std::exception &error) {
        // The selection mode stays on after a failure, so the user can try again with the same
        // peers.
        qCWarning(lcHome) << "Adding the selected peers to the favourites failed:" << error.what();
        co_return;
    }
    model->setMultiSelectionMode(false);
    shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Successful")));
}

} // namespace quillon::home
