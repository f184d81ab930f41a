/*
 * Shows the group tab as a stack of pages and picks the page from the login state, the network
 * error and the progress of the pull. The user and group models hold the state: a search edit or a
 * tapped row writes to the group model's observables, and listeners on them rebuild the side
 * panel's rows or choose the page again. The view itself keeps no selection; each row carries its
 * own flag, computed from the model. Listeners are registered through watch() and removed in the
 * destructor, while the models are still held.
 */
#include "home/my_group.h"

#include "directory/group_model.h"
#include "directory/network_error_widget.h"
#include "directory/peers.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "home/peers_view.h"
#include "ui/arc_spinner.h"
#include "ui/my_theme.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::home {

using namespace directory;

namespace {

constexpr int kSidePanelWidth = 150;
constexpr int kRowHeight = 32;
constexpr int kAvatarSize = 20;
// Fills the "Me" badge as well as tinting the device-group icon.
constexpr QRgb kDeviceGroupColor = 0xFF463BD6;

const QByteArray kSearchIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                               "<circle cx='10' cy='10' r='6' fill='none' stroke='black' stroke-width='2'/>"
                               "<line x1='14.5' y1='14.5' x2='20' y2='20' stroke='black' stroke-width='2' stroke-linecap='round'/></svg>";
const QByteArray kDeviceGroupIcon = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                                    "<rect x='2' y='3' width='14' height='10' rx='1.5' fill='none' stroke='black' stroke-width='2'/>"
                                    "<rect x='8' y='10' width='14' height='10' rx='1.5' fill='black'/></svg>";

// The search text of the window's group tabs: it outlives a rebuilt tab.
std::shared_ptr<engine::Observable<QString>> searchUserController(engine::Engine &engine)
{
    return engine.registry().putValue<QString>(QStringLiteral("directory.searchUserController"), QString());
}

// A row of the side panel: the device-group icon or the user's avatar, the
// shown text, the badge "Me" for the signed-in user, the selection colour.
class AccessibleItemDelegate : public QStyledItemDelegate
{
public:
    AccessibleItemDelegate(engine::Engine &engine, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_engine(&engine)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {kSidePanelWidth, kRowHeight}; }

    // Paints from left to right: background, icon or avatar, text, badge. Selection comes from the
    // model's role rather than the view's state, and it wins over the hover colour.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QRect rect = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (index.data(AccessibleItemsModel::SelectedRole).toBool())
            painter->fillRect(rect, shell::MyTheme::color(widget).highlight);
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(rect, shell::MyTheme::of(widget).hoverColor);

        const QString text = index.data(Qt::DisplayRole).toString();
        // The +1 centres the icon, because QRect::center() rounds down. In a row from y 0 to 31
        // the centre is 15, so the icon starts at 15 - 10 + 1 = 6 and ends at 25, with six pixels
        // free above and below.
        const QRect icon(rect.left() + 8, rect.center().y() - kAvatarSize / 2 + 1, kAvatarSize, kAvatarSize);
        if (index.data(AccessibleItemsModel::IsDeviceGroupRole).toBool()) {
            painter->drawPixmap(icon, shell::renderSvg(kDeviceGroupIcon, icon.size(), QColor::fromRgba(kDeviceGroupColor)));
        } else {
            painter->setPen(Qt::NoPen);
            // The colour comes from the name and the letter below from the shown text, so a change
            // of the shown text alone does not recolour the avatar.
            painter->setBrush(shell::str2color(index.data(AccessibleItemsModel::NameRole).toString(), 175));
            painter->drawEllipse(icon);
            QFont initial = option.font;
            initial.setPixelSize(11);
            initial.setBold(true);
            painter->setFont(initial);
            painter->setPen(Qt::white);
            painter->drawText(icon, Qt::AlignCenter, text.left(1).toUpper());
        }

        QFont font = option.font;
        painter->setFont(font);
        const QFontMetrics metrics(font);
        const bool isMe = index.data(AccessibleItemsModel::IsMeRole).toBool();
        const QString me = isMe ? shell::translate(*m_engine, QStringLiteral("Me")) : QString();
        QFont badgeFont = font;
        badgeFont.setPixelSize(10);
        const QFontMetrics badgeMetrics(badgeFont);
        const int badgeWidth = isMe ? badgeMetrics.horizontalAdvance(me) + 8 : 0;
        const int left = icon.right() + 8;
        // Width left for the text after the right margin and the badge with its gap. In a row 150
        // wide starting at x 0, the icon ends at 27 and the text starts at 35, which leaves 149 -
        // 6 - 35 = 108. A badge 24 wide takes 28 of that and leaves 80. In a very narrow row this
        // goes negative, hence the clamps to zero below.
        const int room = rect.right() - 6 - left - (isMe ? badgeWidth + 4 : 0);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0, room));
        painter->setPen(shell::MyTheme::of(widget).text);
        painter->drawText(QRect(left, rect.top(), std::max(0, room), rect.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (isMe) {
            // Placed after the elided text as measured, not at the row's edge, so the badge
            // follows a short name closely. The room kept above makes it fit after a long one.
            const QRect badge(left + metrics.horizontalAdvance(shown) + 4, rect.center().y() - 7, badgeWidth, 15);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(kDeviceGroupColor));
            painter->drawRoundedRect(badge, 4, 4);
            painter->setPen(Qt::white);
            painter->setFont(badgeFont);
            painter->drawText(badge, Qt::AlignCenter, me);
        }
        painter->restore();
    }

private:
    QPointer<engine::Engine> m_engine;
};

} // namespace

// ---- the side panel's rows ----

void AccessibleItemsModel::setRows(std::vector<Row> rows)
{
    // Every change replaces all rows through a reset. The selection survives because it is part of
    // each new row, not of the view.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int AccessibleItemsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AccessibleItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.shownText;
    case NameRole:
        return row.name;
    case IsDeviceGroupRole:
        return row.isDeviceGroup;
    case IsMeRole:
        return row.isMe;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

// ---- the tab ----

template<typename T, typename F>
void MyGroup::watch(T &observable, F &&onChange)
{
    // The listener can be called while the tab is going away, so it checks a guarded pointer
    // before running onChange.
    QPointer<MyGroup> self(this);
    const int id = observable.listen([self, onChange = std::forward<F>(onChange)](const auto &) {
        if (self)
            onChange();
    });
    // Keeps a reference to the observable, not a copy. The observable must therefore live until
    // the destructor has run these functions; those watched here are fields of the models this tab
    // holds.
    m_unlisten.push_back([&observable, id] { observable.unlisten(id); });
}

MyGroup::MyGroup(engine::Engine &engine, std::shared_ptr<UserModel> userModel, std::shared_ptr<GroupModel> groupModel,
                 std::function<void()> login, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_userModel(std::move(userModel))
    , m_groupModel(std::move(groupModel))
    , m_loginAction(std::move(login))
{
    setObjectName(QStringLiteral("myGroup"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // Must stay the first page added: refresh() finds it by index 0, while the other pages are
    // reached through their own pointers.
    m_stack->addWidget(loginPromptPage(
        engine,
        [this] {
            if (m_loginAction)
                m_loginAction();
        },
        &m_login));

    m_networkErrorPage = new NetworkErrorWidget(engine, m_userModel);
    m_stack->addWidget(m_networkErrorPage);

    m_loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    // Turns while the first pull runs.
    loadingLayout->addWidget(new shell::ArcSpinner({.size = 32, .penWidth = 3, .inset = 4, .stepDegrees = 30, .intervalMs = 50}), 0,
                             Qt::AlignCenter);
    m_stack->addWidget(m_loadingPage);

    m_listsPage = buildLists();
    m_stack->addWidget(m_listsPage);

    auto showing = [this] { refresh(); };
    // The peer cards follow the group model themselves.
    auto items = [this] { refreshItems(); };
    // The name matters twice: refresh() asks for the login state again, and refreshItems() moves
    // the "Me" mark to the matching row.
    watch(m_userModel->userName, [this] {
        refresh();
        refreshItems();
    });
    watch(m_userModel->networkError, showing);
    watch(m_groupModel->isPulling, showing);
    // Groups and users both fill rows and count in the test for the loading page, so a change to
    // either needs both updates.
    watch(m_groupModel->deviceGroups, [this] {
        refresh();
        refreshItems();
    });
    watch(m_groupModel->users, [this] {
        refresh();
        refreshItems();
    });
    // Peers make no rows in the side panel; they only help decide whether the loading page gives
    // way to the lists.
    watch(m_groupModel->peers, showing);
    watch(m_groupModel->isSelectedDeviceGroup, items);
    watch(m_groupModel->selectedAccessibleItemName, items);
    watch(m_groupModel->searchAccessibleItemNameText, items);

    // Applies what the models already hold, since they may have been filled before this tab was
    // built.
    refresh();
    refreshItems();
}

// The body runs before the members are released, so the model pointers still keep the observables
// alive here.
MyGroup::~MyGroup()
{
    for (const auto &unlisten : m_unlisten)
        unlisten();
}

QWidget *MyGroup::buildLists()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::weak_ptr<GroupModel> weakModel = m_groupModel;
    // Aliasing pointers: each points at one field but shares ownership of the whole model, so the
    // field cannot go while the banner's side holds the pointer.
    auto error = std::shared_ptr<engine::Observable<QString>>(m_groupModel, &m_groupModel->pullError);
    auto loading = std::shared_ptr<engine::Observable<bool>>(m_groupModel, &m_groupModel->isPulling);
    column->addWidget(shell::buildErrorBanner(
        m_engine,
        [weakModel] {
            // Closing the banner clears the error in the model, not just on screen.
            if (auto model = weakModel.lock())
                model->pullError.set(QString());
        },
        error, loading));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("groupSidePanel"));
    panel->setFixedWidth(kSidePanelWidth);
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(4);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("groupSearch"));
    m_search->setFrame(false);
    m_search->addAction(QIcon(shell::renderSvg(kSearchIcon, QSize(16, 16), QColor(0x88, 0x88, 0x88))), QLineEdit::LeadingPosition);
    QPointer<QLineEdit> search(m_search);
    engine::Engine *engine = &m_engine;
    // Runs once now and again on each language change; the guard covers a search field that is
    // already gone.
    auto placeholder = [engine, search] {
        if (search)
            search->setPlaceholderText(shell::translate(*engine, QStringLiteral("Search")));
    };
    placeholder();
    shell::onLanguageChange(m_search, placeholder);
    auto controller = searchUserController(m_engine);
    // setText() does not emit textEdited, so restoring the earlier search does not clear the
    // selection as typing does.
    m_search->setText(controller->value());
    connect(m_search, &QLineEdit::textEdited, this, [this, controller](const QString &text) {
        controller->set(text);
        m_groupModel->searchAccessibleItemNameText.set(text);
        // A new search drops the selection, so the peers are not left tied to an entry that the
        // search has hidden from the panel.
        m_groupModel->selectedAccessibleItemName.set(QString());
    });
    panelColumn->addWidget(m_search);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("accessibleItems"));
    m_list->setModel(&m_items);
    m_list->setItemDelegate(new AccessibleItemDelegate(m_engine, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // The view's own selection is off because the delegate draws the selected row from
    // SelectedRole; a second selection state could disagree with the model.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    // Holds because the delegate's sizeHint() is the same for every row. A delegate with varying
    // heights would need this off.
    m_list->setUniformItemSizes(true);
    // The page's background shows through, in either theme.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { tapRow(index.row()); });
    panelColumn->addWidget(m_list, 1);
    row->addWidget(panel);

    m_peers = new PeersView(m_engine, groupPeersSource(m_groupModel), nullptr);
    m_peers->setObjectName(QStringLiteral("groupPeerView"));
    row->addWidget(m_peers, 1);
    column->addLayout(row, 1);
    return page;
}

// The tests go by priority: no login hides everything else, then a network error, then loading.
// Loading needs a running pull and no data at all, so a later pull over existing entries leaves
// the lists on screen. With no groups, no users and three peers, a running pull still shows the
// lists.
void MyGroup::refresh()
{
    const GroupModel &group = *m_groupModel;
    Shown next = Shown::lists;
    if (!m_userModel->isLogin())
        next = Shown::login;
    else if (!m_userModel->networkError.value().isEmpty())
        next = Shown::networkError;
    else if (group.isPulling.value() && group.deviceGroups.value().isEmpty() && group.users.value().isEmpty() && group.peers.value().isEmpty())
        next = Shown::loading;
    m_shown = next;
    QWidget *page = next == Shown::login          ? m_stack->widget(0)
                    : next == Shown::networkError ? m_networkErrorPage
                    : next == Shown::loading      ? m_loadingPage
                                                  : m_listsPage;
    m_stack->setCurrentWidget(page);
}

// Rebuilds the rows from the model: matching device groups first, then matching users, each in the
// model's order. The search text is lowercased once here for both matchers.
void MyGroup::refreshItems()
{
    const GroupModel &group = *m_groupModel;
    const QString search = group.searchAccessibleItemNameText.value().toLower();
    const QString selected = group.selectedAccessibleItemName.value();
    const bool groupSelected = group.isSelectedDeviceGroup.value();
    std::vector<AccessibleItemsModel::Row> rows;
    for (const DeviceGroupPayload &deviceGroup : group.deviceGroups.value()) {
        // The kind is compared as well as the name, because a group and a user may share one. With
        // a group "ops" selected, a user "ops" stays unmarked.
        if (deviceGroupMatches(deviceGroup, search))
            rows.push_back({true, deviceGroup.name, deviceGroup.name, false, groupSelected && selected == deviceGroup.name});
    }
    // Matching users are gathered before any row is made, because shownUserTexts() takes the whole
    // list. Its result is read by the same index, so the two lists must keep the same order.
    QList<UserPayload> listed;
    for (const UserPayload &user : group.users.value()) {
        if (userMatches(user, search))
            listed.append(user);
    }
    const QList<QString> texts = shownUserTexts(listed);
    const QString me = m_userModel->userName.value();
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const UserPayload &user = listed[i];
        // The check for an empty name keeps a user without a name from being marked "Me" while no
        // user name is known.
        rows.push_back({false, user.name, texts[i], !me.isEmpty() && user.name == me, !groupSelected && selected == user.name});
    }
    m_items.setRows(std::move(rows));
}

void MyGroup::tapRow(int row)
{
    if (row < 0 || row >= m_items.rowCount())
        return;
    // A copy, not a reference: the set() calls below can reach refreshItems() through the
    // listeners, which replaces the rows while this one is still needed.
    const AccessibleItemsModel::Row tapped = m_items.row(row);
    m_groupModel->isSelectedDeviceGroup.set(tapped.isDeviceGroup);
    const bool again = m_groupModel->selectedAccessibleItemName.value() == tapped.name;
    // Tapping the selected row again clears the selection. A first tap on "anna" stores "anna"; a
    // second finds the same name and stores an empty string.
    m_groupModel->selectedAccessibleItemName.set(again ? QString() : tapped.name);
}

} // namespace quillon::home
