// The account workspace: its card and empty-text tables without widgets,
// then the widget with fixture values: the remote table (search, online
// only, stale results, connect), the breakpoints and the account menu.
#include "account/desktop_account_workspace.h"
#include "engine/engine.h"
#include "test_main.h"
#include "ui/desktop_workspace.h"
#include "ui/popup_menu.h"
#include "ui/translate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillon;
using namespace quillon::account;
using detail::CardAction;
using detail::CardActionRun;
using detail::CardButtonKind;

// Checks the account workspace on two levels. Free functions that turn a few facts into a card
// label, card buttons, an empty text or layout numbers run against data tables, with no widget
// involved. The widget tests feed whole sets of values to a live workspace and read the result
// back through its accessors, object names and model roles. They share one fixture whose action
// callbacks only append to string lists, so a test clicks something and then compares a list. Each
// change of values or size is followed by a settling step, since geometry read earlier could be
// out of date.
Q_DECLARE_METATYPE(QList<CardAction>)

namespace {

using R = WindowsBindingResult;
using S = WindowsServiceState;
using G = WindowsBindingStage;

// Marks an absent value in the int columns of the tables. It works because a test function skips
// the assignment when it sees -1, so no enumerator used in a row may have that number.
constexpr int kNone = -1;

// Fixes the group and leaves the last field empty, so computers in these tests differ only in id,
// name and online state.
AccountComputer computer(const QString &id, const QString &name, bool online)
{
    return AccountComputer{id, name, online, QStringLiteral("mesh/demo/group"), std::nullopt};
}

// Five computers, two of them online, in display order.
QList<AccountComputer> fiveComputers()
{
    return {computer(QStringLiteral("node/d/1"), QStringLiteral("Zeta"), true),
            computer(QStringLiteral("node/d/2"), QStringLiteral("amaze"), true),
            computer(QStringLiteral("node/d/3"), QStringLiteral("Beta"), false),
            computer(QStringLiteral("node/d/4"), QStringLiteral("Gamma"), false),
            computer(QStringLiteral("node/d/5"), QStringLiteral("Office"), false)};
}

// Starts from default values on each call, so a test sets only the fields it is about and inherits
// nothing from the previous state. Leaving the argument out gives the five computers; passing {}
// gives a signed-in account with none.
DesktopAccountWorkspaceValues signedIn(QList<AccountComputer> computers = fiveComputers())
{
    DesktopAccountWorkspaceValues v;
    v.signedIn = true;
    v.username = QStringLiteral("demo");
    v.computers = std::move(computers);
    return v;
}

// A child's new size hint travels up to its parents through posted layout requests, and handling
// one can post another, so a single pass may leave geometry half done. Four rounds is a fixed
// number, not a test that nothing is pending: a deeper chain of layouts would need more.
void settle(QWidget *widget)
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        // The direct activation applies a pending layout of the top widget at once; a widget
        // without a layout still gets its events.
        if (widget->layout())
            widget->layout()->activate();
        QCoreApplication::processEvents();
    }
}

// Member order matters: members are destroyed in reverse, so the widget goes first, while the
// engine it was built with and the lists its callbacks write to still exist. The callbacks capture
// this, so the fixture has to stay where it was constructed.
struct Workspace
{
    engine::Engine engine;
    QStringList calls;
    QStringList connected;
    std::unique_ptr<DesktopAccountWorkspace> w;

    // Builds, shows and settles a workspace with default values, so it starts out signed out.
    // Passing false for canBind leaves the bind callback empty, and that is how the workspace
    // learns that binding is not on offer.
    explicit Workspace(bool canBind = true, int width = 1000)
    {
        DesktopAccountWorkspaceActions actions;
        actions.onRefresh = [this] { calls << QStringLiteral("refresh"); };
        actions.onSignOut = [this] { calls << QStringLiteral("signOut"); };
        actions.onOpenAccountManagement = [this] { calls << QStringLiteral("manage"); };
        // Records the name and not the id, so connection checks compare readable names; these go
        // in a list separate from the other actions.
        actions.onConnect = [this](const AccountComputer &c) { connected << c.name; };
        if (canBind)
            actions.onBindThisComputer = [this] { calls << QStringLiteral("bind"); };
        actions.onOpenStartupSettings = [this] { calls << QStringLiteral("startup"); };
        // Created without a parent and passed as a raw pointer. signInPage() later finds it among
        // the workspace's descendants by this object name.
        auto *form = new QLineEdit;
        form->setObjectName(QStringLiteral("loginForm"));
        w = std::make_unique<DesktopAccountWorkspace>(engine, form, std::move(actions));
        w->resize(width, 900);
        // Qt holds back the resize event of a hidden widget until it is shown, so sizes are worth
        // reading only after this.
        w->show();
        settle(w.get());
    }

    // Takes a copy, so a test can keep its own values, change one field and pass them in again.
    // The new set replaces the old one as a whole.
    void set(DesktopAccountWorkspaceValues values)
    {
        w->setValues(std::move(values));
        settle(w.get());
    }

    void resize(int width)
    {
        w->resize(width, 900);
        settle(w.get());
    }

    // The model holds what is left after search and online-only, so row numbers count shown
    // computers and not entries of the account's list.
    QAbstractItemModel *rows() const { return w->remoteTable()->model(); }

    // Keeps the model's order, so one comparison checks both which computers pass the filter and
    // that their order is kept.
    QStringList shownNames() const
    {
        QStringList names;
        for (int i = 0; i < rows()->rowCount(); ++i)
            names << rows()->index(i, 0).data().toString();
        return names;
    }

    // Reads the connect state from a role of each row, the same rows that clickConnect() aims at.
    QList<bool> connectEnabled() const
    {
        QList<bool> out;
        for (int i = 0; i < rows()->rowCount(); ++i)
            out << rows()->index(i, 0).data(detail::ConnectEnabledRole).toBool();
        return out;
    }

    // isVisibleTo() asks whether the part would be visible if the workspace were, so a part inside
    // a hidden page counts as not shown. A null part also gives false, so a negative check alone
    // does not prove that the part exists.
    bool shown(const QWidget *part) const { return part && part->isVisibleTo(w.get()); }

    // Maps to workspace coordinates, which makes rectangles of widgets with different parents
    // comparable.
    QRect in(const QWidget *part) const { return QRect(part->mapTo(w.get(), QPoint()), part->size()); }

    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the view. The click is sent whether or not the row can be connected, which lets the tests
    // show that a disabled button does nothing.
    void clickConnect(int row)
    {
        QAbstractItemView *view = w->remoteTable();
        const QRect rect = view->visualRect(rows()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, detail::connectButtonRect(rect).center());
    }

    // Matches the complete button text and gives null when no button has it. Look the button up
    // again after set(), as thisComputerCard() does, instead of keeping a pointer to it.
    QPushButton *cardButton(const QString &text) const
    {
        for (QPushButton *button : w->cardActionButtons()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after. The class has no members and each widget test builds its own fixture, so
// no test depends on another having run.
class TstDesktopAccountWorkspace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix an order of precedence. A running stage wins over everything: the first row has
    // an online result, a running service and stale data, and still expects the preparing text.
    // Next comes the binding result, with staleness replacing the text for online and offline. The
    // service state decides only while the result is waiting.
    void cardLabel_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("positive");
        // Converts the narrow literals from UTF-8, which the Chinese texts need. The positive flag
        // defaults to false, and the plain online row is the one that sets it.
        auto row = [](const char *name, int result, int service, int stage, bool stale, const char *label,
                      const char *description, bool positive = false) {
            QTest::newRow(name) << result << service << stage << stale << QString::fromUtf8(label)
                                << QString::fromUtf8(description) << positive;
        };
        row("preparing", int(R::online), int(S::running), int(G::preparing), true, "正在准备", "正在登记电脑并检查远控组件。");
        row("installing", kNone, kNone, int(G::installing), false, "安装远控服务",
            "如 Windows 请求管理员权限，请选择「是」。Tavelin会自动检查是否上线。");
        row("checking", kNone, kNone, int(G::checkingConnection), false, "正在检查连接", "正在等待这台电脑上线。");
        // The result is online, yet the positive flag stays false: old data must not be presented
        // as a live connection.
        row("online while stale", int(R::online), kNone, kNone, true, "状态待刷新", "请检查网络，再查看这台电脑的连接状态。");
        row("offline while stale", int(R::offline), kNone, kNone, true, "状态待刷新", "请检查网络，再查看这台电脑的连接状态。");
        row("online", int(R::online), int(S::running), kNone, false, "已绑定 · 在线",
            "手机登录同一个Tavelin账号，在「我的电脑」里选择这台电脑。", true);
        row("offline", int(R::offline), kNone, kNone, false, "已绑定 · 离线", "请检查电脑联网和远控组件是否运行，再刷新状态。");
        row("waiting, not installed", int(R::waiting), int(S::notInstalled), kNone, false, "待安装远控服务",
            "这台电脑的绑定尚未完成。安装远控服务后，Tavelin会自动检查上线。");
        // Staleness counts only for a listed computer.
        row("waiting, not installed, stale", int(R::waiting), int(S::notInstalled), kNone, true, "待安装远控服务",
            "这台电脑的绑定尚未完成。安装远控服务后，Tavelin会自动检查上线。");
        row("waiting, disabled", int(R::waiting), int(S::disabled), kNone, false, "远控服务已禁用",
            "请由本机管理员启用Tavelin远控服务，然后刷新本机状态。");
        row("waiting, stopped", int(R::waiting), int(S::stopped), kNone, false, "远控服务未启动",
            "服务已安装。请使用有权限的 Windows 账号启动远控服务。");
        // Shares its texts with the stopped state, so the label does not tell the two apart.
        row("waiting, needs permission", int(R::waiting), int(S::needsPermission), kNone, false, "远控服务未启动",
            "服务已安装。请使用有权限的 Windows 账号启动远控服务。");
        row("waiting, unavailable", int(R::waiting), int(S::unavailable), kNone, false, "服务状态待刷新",
            "暂时无法读取 Windows 服务状态，请刷新本机状态。");
        // An absent service status reads the same as these three states. The temporary string
        // behind qPrintable() lives until the row call ends, and Qt Test copies the row name, so
        // nothing dangles.
        for (int service : {kNone, int(S::needsBinding), int(S::running), int(S::starting)})
            row(qPrintable(QStringLiteral("waiting, service %1").arg(service)), int(R::waiting), service, kNone, false,
                "等待上线", "Tavelin正在等待这台电脑连接服务器。可以检查最新状态。");
        // The stale flag is set here on purpose: it has no effect on this result.
        row("other account", int(R::otherAccount), kNone, kNone, true, "已绑定到其他账号",
            "请切换回原来的Tavelin账号，继续使用这台电脑的绑定。");
        row("existing agent", int(R::existingAgent), int(S::running), kNone, false, "已有远控组件",
            "请在网页管理中核对这台电脑的已有绑定。");
        // Without a result the service state is ignored, so a service that is not installed still
        // gives the unbound text and not the install one.
        row("no result", kNone, int(S::notInstalled), kNone, true, "未绑定",
            "绑定会安装Tavelin远控服务。完成后，用同一个Tavelin账号在手机上连接。");
    }

    // Rebuilds the facts from the row and asks the label function directly. The stage and the
    // results are ints in the table because an enum column could not hold the absent value.
    void cardLabel()
    {
        QFETCH(int, result);
        QFETCH(int, service);
        QFETCH(int, stage);
        QFETCH(bool, stale);
        detail::ThisComputerFacts facts;
        // Casting -1 would produce a value outside the enumerators, so an absent result leaves the
        // field at its default. The same goes for service and stage.
        if (result != kNone)
            facts.result = R(result);
        if (service != kNone)
            facts.service = S(service);
        if (stage != kNone)
            facts.stage = G(stage);
        facts.deviceStatusStale = stale;
        const detail::ThisComputerLabel label = detail::thisComputerLabel(facts);
        QTEST(label.label, "label");
        QTEST(label.description, "description");
        QTEST(label.positive, "positive");
    }

    // The order within a list is the order expected on the card, and an empty list means the card
    // offers no button at all.
    void cardActions_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("bindingMessage");
        QTest::addColumn<QList<CardAction>>("actions");
        using K = CardButtonKind;
        using Run = CardActionRun;
        using I = detail::CardActionIcon;
        // Runs the same refresh as the button that checks whether the computer is online; text,
        // kind and icon are what tell them apart.
        const CardAction refreshLocal{QStringLiteral("刷新本机状态"), K::outlined, Run::refresh, I::refresh};
        QTest::newRow("other account") << int(R::otherAccount) << kNone << kNone << false << false
                                       << QList<CardAction>{{QStringLiteral("切换账号"), K::outlined, Run::signOut, I::none}};
        QTest::newRow("existing agent")
            << int(R::existingAgent) << kNone << kNone << false << false
            << QList<CardAction>{{QStringLiteral("打开网页管理"), K::outlined, Run::openAccountManagement, I::openInNew}};
        QTest::newRow("offline") << int(R::offline) << kNone << kNone << false << false << QList<CardAction>{refreshLocal};
        // Staleness changes the label of an offline computer but not its button.
        QTest::newRow("offline while stale") << int(R::offline) << kNone << kNone << true << false << QList<CardAction>{refreshLocal};
        // Stale takes the positive label away, so the card offers a refresh.
        QTest::newRow("online while stale") << int(R::online) << kNone << kNone << true << false << QList<CardAction>{refreshLocal};
        // A fresh online result leaves nothing to do, so the list is empty. The row above differs
        // only in the stale flag and gets a refresh.
        QTest::newRow("online") << int(R::online) << kNone << kNone << false << false << QList<CardAction>{};
        QTest::newRow("not installed")
            << int(R::waiting) << int(S::notInstalled) << kNone << false << false
            << QList<CardAction>{{QStringLiteral("安装并继续绑定"), K::filled, Run::bindThisComputer, I::install}};
        QTest::newRow("disabled") << int(R::waiting) << int(S::disabled) << kNone << false << false << QList<CardAction>{refreshLocal};
        QTest::newRow("unavailable") << int(R::waiting) << int(S::unavailable) << kNone << false << false
                                     << QList<CardAction>{refreshLocal};
        // With the service running or starting, binding again is not offered; the single filled
        // button is the check.
        for (S service : {S::running, S::starting})
            QTest::addRow("waiting, service %d", int(service))
                << int(R::waiting) << int(service) << kNone << false << false
                << QList<CardAction>{{QStringLiteral("检查是否上线"), K::filled, Run::refresh, I::refresh}};
        // These four share the waiting text or not, but get the same two buttons: retry is filled
        // and comes first, the check is a plain text button. An absent service status belongs
        // here, although its label matches that of a running service.
        for (int service : {kNone, int(S::stopped), int(S::needsPermission), int(S::needsBinding)})
            QTest::addRow("waiting, other service %d", service)
                << int(R::waiting) << service << kNone << false << false
                << QList<CardAction>{{QStringLiteral("重试绑定"), K::filled, Run::bindThisComputer, I::none},
                                     {QStringLiteral("检查是否上线"), K::text, Run::refresh, I::none}};
        QTest::newRow("no result") << kNone << kNone << kNone << false << false
                                   << QList<CardAction>{{QStringLiteral("绑定这台电脑"), K::filled, Run::bindThisComputer, I::link}};
        // An earlier binding message changes only the text of the button; its kind, icon and
        // action are those of the row before. The retry button of a waiting computer has no icon,
        // so the two are not equal.
        QTest::newRow("no result after a failure")
            << kNone << kNone << kNone << false << true
            << QList<CardAction>{{QStringLiteral("重试绑定"), K::filled, Run::bindThisComputer, I::link}};
        // The binding message is set, as in the row before, where it gave a retry button. A
        // running stage removes that button, so a second binding cannot be started from the card
        // meanwhile.
        for (G stage : {G::preparing, G::installing, G::checkingConnection})
            QTest::addRow("stage %d", int(stage)) << kNone << kNone << int(stage) << false << true << QList<CardAction>{};
    }

    void cardActions()
    {
        QFETCH(int, result);
        QFETCH(int, service);
        QFETCH(int, stage);
        detail::ThisComputerFacts facts;
        if (result != kNone)
            facts.result = R(result);
        if (service != kNone)
            facts.service = S(service);
        if (stage != kNone)
            facts.stage = G(stage);
        QFETCH(bool, stale);
        QFETCH(bool, bindingMessage);
        facts.deviceStatusStale = stale;
        facts.bindingMessageShown = bindingMessage;
        QFETCH(QList<CardAction>, actions);
        const QList<CardAction> got = detail::thisComputerActions(facts);
        // QCOMPARE leaves the function on a mismatch, so the loop below cannot index past the
        // shorter list.
        QCOMPARE(got.size(), actions.size());
        for (int i = 0; i < got.size(); ++i) {
            // Checked apart from the whole action because QCOMPARE prints both texts on failure,
            // while QVERIFY on the comparison would print only the expression.
            QCOMPARE(got[i].text, actions[i].text);
            QVERIFY(got[i] == actions[i]);
        }
    }

    void emptyText_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("listEmpty");
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<bool>("searchEmpty");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("text");
        // The first row that holds wins.
        QTest::newRow("stale first") << true << false << true << true << true << QStringLiteral("设备状态暂时不可用。");
        QTest::newRow("online only") << false << false << true << true << true << QStringLiteral("当前没有在线电脑。");
        // Once there is a search text, the search is named as the cause and not the online-only
        // filter.
        QTest::newRow("online only with a search") << false << false << true << false << false << QStringLiteral("没有找到匹配的电脑。");
        // The search is empty here and the text is still the no-match one: a list that is not
        // empty and has no online-only filter falls through to it, busy or not.
        QTest::newRow("no match") << false << false << false << false << true << QStringLiteral("没有找到匹配的电脑。");
        // Busy counts only when the list itself is empty, as this row and the next show.
        QTest::newRow("busy and empty") << false << true << false << true << true << QStringLiteral("正在读取设备列表。");
        QTest::newRow("empty") << false << true << false << true << false
                               << QStringLiteral("在另一台电脑上登录同一账号并完成绑定，它就会出现在这里。");
    }

    void emptyText()
    {
        detail::RemoteListFacts facts;
        QFETCH(bool, stale);
        QFETCH(bool, listEmpty);
        QFETCH(bool, onlineOnly);
        QFETCH(bool, searchEmpty);
        QFETCH(bool, busy);
        facts.deviceStatusStale = stale;
        facts.remoteListEmpty = listEmpty;
        facts.onlineOnlyApplies = onlineOnly;
        facts.searchEmpty = searchEmpty;
        facts.busy = busy;
        QTEST(detail::remoteEmptyText(facts), "text");
    }

    // Widths are divided by the text scale before they meet the limits: compact below 610, wide
    // sign-in from 770, two columns from 818. The rows sit on both sides of each limit. The
    // maximum content width depends on the kind of page: 1170 signed in, 790 for the wide sign-in
    // and 438 for the narrow one.
    void breakpoints_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("verification");
        QTest::addColumn<bool>("canBind");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("wideSignIn");
        QTest::addColumn<bool>("twoColumns");
        QTest::addColumn<int>("maxWidth");
        QTest::newRow("609 is compact") << 609.0 << 1.0 << false << false << true << true << false << false << 438;
        QTest::newRow("610 is not") << 610.0 << 1.0 << false << false << true << false << false << false << 438;
        QTest::newRow("770 signs in wide") << 770.0 << 1.0 << false << false << true << false << true << false << 790;
        QTest::newRow("769 does not") << 769.0 << 1.0 << false << false << true << false << false << false << 438;
        QTest::newRow("a pending code stays narrow") << 1200.0 << 1.0 << false << true << true << false << false << false << 438;
        QTest::newRow("818 has two columns") << 818.0 << 1.0 << true << false << true << false << false << true << 1170;
        QTest::newRow("817 has one") << 817.0 << 1.0 << true << false << true << false << false << false << 1170;
        // Without the bind action there is no card to fill a second column, so 1200 still gives
        // one.
        QTest::newRow("two columns need the bind action") << 1200.0 << 1.0 << true << false << false << false << false << false << 1170;
        // 1000 / 1.3 counts as 769.
        QTest::newRow("large text") << 1000.0 << 1.3 << true << false << true << false << false << false << 1170;
        QTest::newRow("large text signed out") << 1000.0 << 1.3 << false << false << true << false << false << false << 438;
        // 780 / 1.3 is 600, below 610, so this is compact although the window itself is wider than
        // the limit. The maximum stays at 1170 because it does not depend on compact.
        QTest::newRow("large text compact") << 780.0 << 1.3 << true << false << true << true << false << false << 1170;
    }

    void breakpoints()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(bool, signedIn);
        QFETCH(bool, verification);
        QFETCH(bool, canBind);
        const detail::WorkspaceLayout l = detail::workspaceLayout(width, scale, signedIn, verification, canBind);
        QTEST(l.compact, "compact");
        QTEST(l.wideSignIn, "wideSignIn");
        QTEST(l.twoColumns, "twoColumns");
        QTEST(l.maxContentWidth, "maxWidth");
        // The paddings follow from compact alone, so they are derived here and need no columns of
        // their own.
        QCOMPARE(l.horizontalPadding, l.compact ? 14 : 28);
        QCOMPARE(l.verticalPadding, l.compact ? 18 : 30);
        QCOMPARE(l.signInPadding, l.compact ? 18 : 26);
    }

    // The computer to leave out is found by the device id in the binding status. A status without
    // an id, or no status, removes nothing, so all five stay.
    void remoteListLeavesThisComputerOut()
    {
        WindowsBindingStatus own{R::online, QStringLiteral("node/d/3"), std::nullopt};
        const QList<AccountComputer> rest = detail::remoteComputers(fiveComputers(), own);
        QCOMPARE(rest.size(), 4);
        for (const AccountComputer &c : rest)
            QVERIFY(c.id != QStringLiteral("node/d/3"));
        QCOMPARE(detail::remoteComputers(fiveComputers(), WindowsBindingStatus{R::waiting, std::nullopt, std::nullopt}).size(), 5);
        QCOMPARE(detail::remoteComputers(fiveComputers(), std::nullopt).size(), 5);
    }

    // Both rows must look the same: when the account's one computer is this computer, taking it
    // out leaves the remote list as empty as that of a new account.
    void emptyAccountShowsTheHintAndNoSearch_data()
    {
        QTest::addColumn<bool>("onlyThisComputer");
        QTest::newRow("no computers") << false;
        QTest::newRow("only this computer") << true;
    }

    void emptyAccountShowsTheHintAndNoSearch()
    {
        QFETCH(bool, onlyThisComputer);
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn({});
        if (onlyThisComputer) {
            v.computers = {computer(QStringLiteral("node/d/me"), QStringLiteral("This PC"), true)};
            // The id has to equal that of the listed computer; the matching id is what takes it
            // off the remote list.
            v.bindingStatus = WindowsBindingStatus{R::online, QStringLiteral("node/d/me"), std::nullopt};
        }
        f.set(v);
        QVERIFY(f.shown(f.w->emptyLine()));
        QCOMPARE(f.w->emptyLine()->text(), QStringLiteral("在另一台电脑上登录同一账号并完成绑定，它就会出现在这里。"));
        QVERIFY(!f.shown(f.w->searchField()));
        QVERIFY(!f.shown(f.w->onlineOnlyChip()));
        QVERIFY(!f.shown(f.w->countLine()));
        QVERIFY(!f.shown(f.w->remoteTable()));
    }

    // One widget goes through all the steps, so search text and chip carry over from step to step
    // unless a step clears them.
    void countSearchAndOnlineOnly()
    {
        Workspace f;
        f.set(signedIn());
        QCOMPARE(f.w->countLine()->text(), QStringLiteral("2 台在线 · 共 5 台"));
        QCOMPARE(f.shownNames().size(), 5);
        QVERIFY(f.shown(f.w->searchField()));

        // Case and surrounding spaces do not matter; the order is kept.
        QTest::keyClicks(f.w->searchField(), QStringLiteral("  ZE "));
        // The typed text is trimmed and compared without case, as "ze". That starts Zeta and ends
        // amaze, so a match anywhere in the name counts.
        QCOMPARE(f.shownNames(), (QStringList{QStringLiteral("Zeta"), QStringLiteral("amaze")}));
        QVERIFY(f.shown(f.w->remoteTable()));

        f.w->searchField()->setText(QStringLiteral("nothing"));
        settle(f.w.get());
        QVERIFY(!f.shown(f.w->remoteTable()));
        QCOMPARE(f.w->emptyLine()->text(), QStringLiteral("没有找到匹配的电脑。"));

        // The search has to go first, or the chip would filter an already empty table.
        f.w->searchField()->clear();
        f.w->onlineOnlyChip()->click();
        QVERIFY(f.w->onlineOnly());
        QCOMPARE(f.shownNames(), (QStringList{QStringLiteral("Zeta"), QStringLiteral("amaze")}));

        // Nobody online: the online-only line, not the no-match one.
        QList<AccountComputer> offline = fiveComputers();
        for (AccountComputer &c : offline)
            c.online = false;
        f.set(signedIn(offline));
        // The new values do not touch the user's choice, so the chip still applies to a list where
        // nobody is online.
        QVERIFY(f.w->onlineOnly());
        QCOMPARE(f.w->emptyLine()->text(), QStringLiteral("当前没有在线电脑。"));
        // The count covers the whole remote list: it says five in total while the filtered table
        // has no rows.
        QCOMPARE(f.w->countLine()->text(), QStringLiteral("0 台在线 · 共 5 台"));
    }

    void staleResults()
    {
        Workspace f;
        f.set(signedIn());
        // Switched on before the data turns stale, so the test can see the choice suspended and
        // then restored.
        f.w->onlineOnlyChip()->click();
        QCOMPARE(f.shownNames().size(), 2);

        DesktopAccountWorkspaceValues v = signedIn();
        v.deviceStatusStale = true;
        f.set(v);
        QVERIFY(!f.w->onlineOnlyChip()->isEnabled());
        // The chip only looks unchecked. The choice is remembered apart from it, which the end of
        // this test relies on.
        QVERIFY(!f.w->onlineOnlyChip()->isChecked());
        // Online-only does not apply: every computer shows, none as online.
        QCOMPARE(f.shownNames().size(), 5);
        // The status is stored in the role as an int and cast back. The size check above makes the
        // five indexes valid.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(AccountDeviceStatus(f.rows()->index(i, 0).data(detail::DeviceStatusRole).toInt()), AccountDeviceStatus::unknown);
        QCOMPARE(f.connectEnabled(), QList<bool>(5, false));
        QCOMPARE(f.w->countLine()->text(), QStringLiteral("显示最近一次查询结果"));
        f.clickConnect(0);
        QVERIFY(f.connected.isEmpty());

        // The choice comes back with fresh results.
        f.set(signedIn());
        QVERIFY(f.w->onlineOnlyChip()->isChecked());
        QCOMPARE(f.shownNames().size(), 2);
    }

    // Connecting needs both an online computer and an idle workspace. The test tries it with the
    // mouse and the keyboard, first idle and then busy.
    void connectOnlyToAnOnlineComputerWhileIdle()
    {
        Workspace f;
        f.set(signedIn());
        QCOMPARE(f.connectEnabled(), (QList<bool>{true, true, false, false, false}));
        // Row 2 is Beta, which is offline, so the click lands on its button and must record
        // nothing.
        f.clickConnect(2);
        QVERIFY(f.connected.isEmpty());
        f.clickConnect(1);
        QCOMPARE(f.connected, QStringList{QStringLiteral("amaze")});

        // The keyboard: Tab into the table, Enter on the current row.
        f.w->remoteTable()->setFocus();
        // Enter acts on the current row, so the row is chosen here; no mouse click is involved.
        f.w->remoteTable()->setCurrentIndex(f.rows()->index(0, 0));
        QTest::keyClick(f.w->remoteTable(), Qt::Key_Return);
        // The list still holds amaze from the mouse click, so only the last entry belongs to the
        // key press.
        QCOMPARE(f.connected.last(), QStringLiteral("Zeta"));

        DesktopAccountWorkspaceValues busy = signedIn();
        busy.busy = true;
        f.set(busy);
        QCOMPARE(f.connectEnabled(), QList<bool>(5, false));
        // Emptied so that the check below covers both the click and the Enter key sent while busy.
        f.connected.clear();
        f.clickConnect(0);
        QTest::keyClick(f.w->remoteTable(), Qt::Key_Return);
        QVERIFY(f.connected.isEmpty());
        QVERIFY(!f.w->refreshButton()->isEnabled());
        QVERIFY(!f.w->accountMenuButton()->isEnabled());
    }

    // With busy set and no binding stage, the panel shows its own progress. In thisComputerCard()
    // a stage is running, and the card shows it instead.
    void busyWithoutComputers()
    {
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn({});
        v.busy = true;
        f.set(v);
        QCOMPARE(f.w->emptyLine()->text(), QStringLiteral("正在读取设备列表。"));
        QVERIFY(f.shown(f.w->remoteProgress()));
    }

    void serviceTextsArePlain()
    {
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn({computer(QStringLiteral("node/d/9"), QStringLiteral("<b>x</b>"), true)});
        v.computerName = QStringLiteral("<i>pc</i>");
        v.message = QStringLiteral("<img src=x>");
        f.set(v);
        // A tooltip has no text format to set, and Qt renders text that looks like markup as rich
        // text, so the name is escaped for this role.
        QCOMPARE(f.rows()->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
        // QLabel guesses the format by default and would render such tags. Searching all labels
        // for "<" also covers labels added later, as long as one of these three texts reaches
        // them.
        for (QLabel *label : f.w->findChildren<QLabel *>()) {
            if (label->text().contains(u'<'))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(f.w->remoteNotice()->text(), QStringLiteral("<img src=x>"));
    }

    void signingOutResetsSearchAndChip()
    {
        Workspace f;
        f.set(signedIn());
        f.w->searchField()->setText(QStringLiteral("ze"));
        f.w->onlineOnlyChip()->click();
        // Rebuilds while signed in keep both.
        f.set(signedIn());
        QCOMPARE(f.w->searchText(), QStringLiteral("ze"));
        QVERIFY(f.w->onlineOnly());

        f.set(DesktopAccountWorkspaceValues{});
        QVERIFY(f.shown(f.w->signInPage()));
        QVERIFY(!f.shown(f.w->workspacePage()));
        // Checked before the next sign-in, so the reset has to happen on signing out; otherwise
        // the next account would start with the previous search.
        QVERIFY(f.w->searchText().isEmpty());
        QVERIFY(!f.w->onlineOnly());
        f.set(signedIn());
        QCOMPARE(f.shownNames().size(), 5);
        QVERIFY(!f.w->onlineOnlyChip()->isChecked());
    }

    // Moves one card through its states in turn: installing, a failed binding, waiting while busy,
    // another account, and online. The same values are reused in the later steps, so fields not
    // set again keep their earlier content.
    void thisComputerCard()
    {
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn();
        v.busy = true;
        v.bindingStage = G::installing;
        v.computerName = QStringLiteral("DESK-1");
        f.set(v);
        QVERIFY(f.shown(f.w->thisComputerCard()));
        QCOMPARE(f.w->cardStateLabel()->label(), QStringLiteral("安装远控服务"));
        QVERIFY(f.shown(f.w->cardProgress()));
        // A running stage removes the buttons. Being busy without a stage, further down, keeps the
        // button and only disables it.
        QVERIFY(f.w->cardActionButtons().isEmpty());
        // The card shows the binding's progress; the panel shows none of its own.
        QVERIFY(!f.shown(f.w->remoteProgress()));
        // No service status was given, and that reads as still checking, not as missing.
        QCOMPARE(f.w->serviceLine()->text(), QStringLiteral("正在检查"));

        v = signedIn();
        v.bindingMessage = QStringLiteral("连接服务失败，请检查网络后重试绑定。");
        // Running gives the first half of the service line and the true after it the second half,
        // the start with Windows.
        v.serviceStatus = WindowsServiceStatus{S::running, true, std::nullopt, std::nullopt};
        f.set(v);
        QVERIFY(!f.shown(f.w->cardProgress()));
        QVERIFY(f.shown(f.w->cardNotice()));
        QCOMPARE(f.w->cardNotice()->text(), *v.bindingMessage);
        // The failure does not change the state label: the computer is still unbound. Only the
        // notice and the retry text tell that an attempt was made.
        QCOMPARE(f.w->cardStateLabel()->label(), QStringLiteral("未绑定"));
        QPushButton *retry = f.cardButton(QStringLiteral("重试绑定"));
        QVERIFY(retry);
        // The button's kind is visible from outside as a dynamic property, which is what the test
        // can read.
        QCOMPARE(retry->property("filled").toBool(), true);
        retry->click();
        QCOMPARE(f.calls, QStringList{QStringLiteral("bind")});
        QCOMPARE(f.w->serviceLine()->text(), QStringLiteral("运行中 · 随 Windows 启动"));

        v = signedIn();
        v.bindingStatus = WindowsBindingStatus{R::waiting, std::nullopt, std::nullopt};
        v.serviceStatus = WindowsServiceStatus{S::notInstalled, false, std::nullopt, std::nullopt};
        v.busy = true;
        f.set(v);
        QCOMPARE(f.w->cardStateLabel()->label(), QStringLiteral("待安装远控服务"));
        QPushButton *install = f.cardButton(QStringLiteral("安装并继续绑定"));
        QVERIFY(install);
        QVERIFY(!install->isEnabled());

        v.busy = false;
        // The service status is still the not-installed one from the step before, but the other
        // account wins, so the card offers to switch accounts and not to install.
        v.bindingStatus = WindowsBindingStatus{R::otherAccount, std::nullopt, std::nullopt};
        f.set(v);
        f.calls.clear();
        f.cardButton(QStringLiteral("切换账号"))->click();
        QCOMPARE(f.calls, QStringList{QStringLiteral("signOut")});

        // This is the id of Zeta, which therefore leaves the remote list and makes it four.
        v.bindingStatus = WindowsBindingStatus{R::online, QStringLiteral("node/d/1"), std::nullopt};
        f.set(v);
        QVERIFY(f.w->cardStateLabel()->positive());
        QVERIFY(f.w->cardActionButtons().isEmpty());
        // This computer is not in its own remote list.
        QCOMPARE(f.shownNames().size(), 4);
        QVERIFY(!f.shownNames().contains(QStringLiteral("Zeta")));

        f.calls.clear();
        // Looked up by object name because it is not one of the action buttons; that list is empty
        // at this point.
        f.w->findChild<QPushButton *>(QStringLiteral("cardStartupSettings"))->click();
        QCOMPARE(f.calls, QStringList{QStringLiteral("startup")});
    }

    void tabGoesFromTheMenuToTheCard()
    {
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn();
        // Waiting without a service status is the case with two buttons, which gives the Tab order
        // two stops to check.
        v.bindingStatus = WindowsBindingStatus{R::waiting, std::nullopt, std::nullopt};
        f.set(v);
        // The card's buttons are made after the rest: they still come next.
        f.w->activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus checks depend on this.
        QVERIFY(QTest::qWaitForWindowActive(f.w.get()));
        f.w->accountMenuButton()->setFocus();
        QTest::keyClick(f.w->accountMenuButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.cardButton(QStringLiteral("重试绑定")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.cardButton(QStringLiteral("检查是否上线")));
    }

    // At 1000 wide there would be two columns, so only the absent callback can explain the single
    // one.
    void noCardWithoutTheBindAction()
    {
        Workspace f(false);
        f.set(signedIn());
        QVERIFY(!f.shown(f.w->thisComputerCard()));
        QVERIFY(!f.w->currentLayout().twoColumns);
        QVERIFY(f.shown(f.w->remotePanel()));
    }

    void cardAndNoticeAreAnnounced()
    {
        Workspace f;
        // The first values go in before the spies exist, so the counts below cover only the change
        // that follows.
        f.set(signedIn());
        QSignalSpy label(f.w->cardStateLabel(), &detail::StateLabel::announced);
        QSignalSpy notice(f.w->remoteNotice(), &detail::NoticeBox::announced);
        DesktopAccountWorkspaceValues v = signedIn();
        v.bindingStage = G::preparing;
        v.message = QStringLiteral("暂时无法更新设备状态，请检查网络后刷新。");
        f.set(v);
        QCOMPARE(label.size(), 1);
        QCOMPARE(label.at(0).at(0).toString(), QStringLiteral("正在准备"));
        QCOMPARE(notice.size(), 1);
        // The same values again announce nothing.
        f.set(v);
        QCOMPARE(label.size(), 1);
        QCOMPARE(notice.size(), 1);
    }

    // Checks the colours as constants first, then one painted pixel, so a box that paints
    // something other than its own background also fails.
    void noticeIsAmberInBothThemes()
    {
        QCOMPARE(detail::NoticeBox::textColor(false), QColor::fromRgba(0xFF754608));
        QCOMPARE(detail::NoticeBox::backgroundColor(false), QColor::fromRgba(0xFFFFF2D8));
        QCOMPARE(detail::NoticeBox::textColor(true), QColor::fromRgba(0xFFFFDFA3));
        QCOMPARE(detail::NoticeBox::backgroundColor(true), QColor::fromRgba(0xFF462F18));
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn();
        v.message = QStringLiteral("notice");
        f.set(v);
        // The image starts transparent and the render flags leave out the window background, so
        // pixels the box does not paint keep alpha 0. The last check uses that to find the rounded
        // corner.
        QImage image(f.w->remoteNotice()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        f.w->remoteNotice()->render(&image, {}, {}, QWidget::DrawChildren);
        // Inside the 8 px corner, past the text: the light background.
        QCOMPARE(image.pixelColor(image.width() - 3, image.height() / 2).rgb(), QColor::fromRgba(0xFFFFF2D8).rgb());
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // Both rows have the same width. Only the text scale moves the panel below the card: 1000 /
    // 1.3 is about 769, under the 818 that two columns need.
    void layoutAt_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("beside");
        QTest::newRow("1000 wide") << 1000 << 1.0 << true;
        QTest::newRow("1000 wide, text at 1.3") << 1000 << 1.3 << false;
    }

    void layoutAt()
    {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(bool, beside);
        Workspace f;
        f.w->setTextScaleFactor(scale);
        f.set(signedIn());
        const QRect card = f.in(f.w->thisComputerCard());
        const QRect panel = f.in(f.w->remotePanel());
        if (beside) {
            QCOMPARE(card.width(), detail::kCardWidth);
            // QRect::right() is left + width - 1, hence the extra 1. A card at 0 that is 10 wide
            // has its right at 9; with a panel at 14, the gap is 14 - 9 - 1 = 4.
            QCOMPARE(panel.left() - card.right() - 1, detail::kColumnGap);
            QCOMPARE(card.top(), panel.top());
        } else {
            QCOMPARE(card.left(), panel.left());
            QCOMPARE(card.width(), panel.width());
            QCOMPARE(panel.top() - card.bottom() - 1, detail::kColumnGap);
        }
        // The fixture is built with its default width, not with this column, so a row with a width
        // other than 1000 fails here.
        QCOMPARE(width, f.w->width());
    }

    void narrowPanel()
    {
        // 440 wide: padding 14, panel padding 16, so the table is 380 wide.
        Workspace f(true, 440);
        f.set(signedIn());
        QVERIFY(f.w->currentLayout().compact);
        QCOMPARE(f.w->remoteTable()->width(), 380);
        // Three signs of the narrow form: no table header, rows taller than 64, and a search field
        // wider than the fixed width it has in the wide form.
        QVERIFY(!f.shown(f.w->remoteTableHeader()));
        QVERIFY(f.w->remoteTable()->visualRect(f.rows()->index(0, 0)).height() > 64);
        QVERIFY(f.w->searchField()->width() > detail::kWideSearchWidth);

        // 1000 wide, two columns: the panel's table is wide enough for both.
        f.resize(1000);
        QVERIFY(f.shown(f.w->remoteTableHeader()));
        QCOMPARE(f.w->searchField()->width(), detail::kWideSearchWidth);
    }

    // Lies on both sides of the 610 limit. Even at 700 the column is 700 - 56 = 644 wide, far
    // below the 1170 maximum, so it is not centred and its left edge is the padding itself.
    void compactPaddingsAt600()
    {
        Workspace f(true, 600);
        f.set(signedIn());
        QVERIFY(f.w->currentLayout().compact);
        QCOMPARE(f.in(f.w->contentColumn()).left(), 14);
        QCOMPARE(f.in(f.w->contentColumn()).top(), 18);
        f.resize(700);
        QCOMPARE(f.in(f.w->contentColumn()).left(), 28);
        QCOMPARE(f.in(f.w->contentColumn()).top(), 30);
    }

    void signInPage()
    {
        Workspace f(true, 800);
        DesktopAccountWorkspaceValues v;
        v.message = QStringLiteral("登录已过期，请重新登录。");
        f.set(v);
        QVERIFY(f.w->currentLayout().wideSignIn);
        QVERIFY(f.shown(f.w->signInBackdrop()));
        QVERIFY(!f.shown(f.w->signInBrandMark()));
        QVERIFY(!f.shown(f.w->signInSubtitle()));
        QCOMPARE(f.w->signInHeading()->text(), QStringLiteral("登录Tavelin"));
        QVERIFY(f.shown(f.w->findChild<QLineEdit *>(QStringLiteral("loginForm"))));
        QVERIFY(f.shown(f.w->signInNotice()));
        // 800 less a padding of 28 on both sides is 744, which is 790 - 46. The padding decides
        // the width here; the 790 maximum is not reached.
        QCOMPARE(f.in(f.w->contentColumn()).width(), 790 - 46);

        auto *manage = f.w->findChild<QPushButton *>(QStringLiteral("manageAccountLink"));
        auto *startup = f.w->findChild<QPushButton *>(QStringLiteral("startupSettingsLink"));
        manage->click();
        startup->click();
        QCOMPARE(f.calls, (QStringList{QStringLiteral("manage"), QStringLiteral("startup")}));
        v.busy = true;
        // Busy blocks the account link but leaves the startup settings usable, since those do not
        // depend on the sign-in.
        f.set(v);
        QVERIFY(!manage->isEnabled());
        QVERIFY(startup->isEnabled());
        QVERIFY(f.shown(f.w->signInProgress()));

        // A pending code: the narrow form, whatever the width.
        v = {};
        v.verificationRequired = true;
        v.username = QStringLiteral("demo");
        f.set(v);
        QVERIFY(!f.w->currentLayout().wideSignIn);
        QVERIFY(!f.shown(f.w->signInBackdrop()));
        QVERIFY(f.shown(f.w->signInBrandMark()));
        QCOMPARE(f.w->signInHeading()->text(), QStringLiteral("双重验证"));
        QCOMPARE(f.w->signInSubtitle()->text(), QStringLiteral("为 demo 输入身份验证器或备用验证码。"));
        // The pointer was found before several calls of set(), so the page has to hide this button
        // and not delete it.
        QVERIFY(!f.shown(manage));
        // The padding would allow 744, so this time the 438 maximum of the narrow form decides.
        QCOMPARE(f.in(f.w->contentColumn()).width(), 438);
    }

    // Longer translations of the two links: one under the other, each whole.
    void signInLinksStackWhenTheyDoNotFit()
    {
        Workspace f(true, 800);
        f.set(DesktopAccountWorkspaceValues{});
        auto *manage = f.w->findChild<QPushButton *>(QStringLiteral("manageAccountLink"));
        auto *startup = f.w->findChild<QPushButton *>(QStringLiteral("startupSettingsLink"));
        QCOMPARE(f.in(startup).top(), f.in(manage).top());

        // The texts are set on the buttons directly, without new values, so the layout itself has
        // to notice that the size hints grew.
        manage->setText(QStringLiteral("Web account management"));
        startup->setText(QStringLiteral("Startup settings"));
        settle(f.w.get());
        QVERIFY(f.in(startup).top() > f.in(manage).bottom());
        for (QPushButton *link : {manage, startup}) {
            // At least its size hint wide means the text is not squeezed; the message names the
            // link that failed.
            QVERIFY2(link->width() >= link->sizeHint().width(), qPrintable(link->text()));
            QVERIFY(f.in(link).right() <= f.in(f.w->contentColumn()).right());
        }

        // Shorter texts must bring the single row back: stacking follows the current texts and is
        // not kept once it has happened.
        manage->setText(QStringLiteral("Account"));
        startup->setText(QStringLiteral("Startup"));
        settle(f.w.get());
        QCOMPARE(f.in(startup).top(), f.in(manage).top());
    }

    // A label longer than the status column (an English one) ends in an
    // ellipsis instead of being cut mid-letter.
    void stateLabelsCutWhatDoesNotFit()
    {
        const QFont font;
        // A text that fits comes back unchanged, without an ellipsis.
        QCOMPARE(detail::stateLabelText(font, QStringLiteral("待刷新"), detail::kStatusColumnWidth), QStringLiteral("待刷新"));
        const QString longLabel = QStringLiteral("Needs refresh after the network is back");
        const QString shown = detail::stateLabelText(font, longLabel, detail::kStatusColumnWidth);
        QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() < longLabel.size(), qPrintable(shown));
        // Measures in 12 px demi-bold, because a width taken in the default font would say little
        // about a label drawn in this one.
        QFont label = font;
        label.setPixelSize(12);
        label.setWeight(QFont::DemiBold);
        // The text may not use the whole column: at least 30 px have to stay free for the rest of
        // the label.
        QVERIFY(QFontMetrics(label).horizontalAdvance(shown) <= detail::kStatusColumnWidth - 30);
    }

    // A short name shows whole in the account menu: the box is as wide as the name, rounded up.
    void accountMenuShowsAShortNameWhole_data()
    {
        // The names mix wide and narrow letters, because text widths can be fractions of a pixel
        // and a box rounded down would cut some names and not others.
        QTest::addColumn<QString>("name");
        for (const char *name : {"coded", "demo", "Mara", "olek", "admin", "W", "ii", "ZZZZ"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void accountMenuShowsAShortNameWhole()
    {
        QFETCH(QString, name);
        Workspace f;
        DesktopAccountWorkspaceValues v = signedIn();
        v.username = name;
        f.set(v);
        QWidget *button = f.w->accountMenuButton();
        // Runs the cutting function with the button's real font and width after layout. Getting
        // the name back unchanged means that nothing was cut.
        QCOMPARE(detail::accountMenuText(button->font(), name, button->width()), name);
    }

    // English texts where the layout was made for Chinese ones: the status column takes the
    // widest status, and the card's service line puts its button under its texts.
    void longerTranslationsKeepTheirWords()
    {
        Workspace f(true, 1000);
        // Installed before the values are set, so the texts made from them go through it. The keys
        // are the Chinese texts themselves.
        shell::setKeyTranslator(f.engine, [](const QString &key) {
            static const QHash<QString, QString> english{
                {QStringLiteral("待刷新"), QStringLiteral("Needs refresh")},
                {QStringLiteral("账号远控服务"), QStringLiteral("Account remote-control service")},
                {QStringLiteral("启动设置"), QStringLiteral("Startup settings")},
                {QStringLiteral("正在检查"), QStringLiteral("Checking")},
            };
            // A key without an entry returns itself, so the remaining texts stay Chinese and only
            // these four grow.
            return english.value(key, key);
        });
        DesktopAccountWorkspaceValues v = signedIn();
        // Stale data gives the rows the status that needs a refresh, whose English text is the
        // long one that the column has to hold.
        v.deviceStatusStale = true;
        f.set(v);
        QVERIFY(f.w->currentLayout().twoColumns);
        auto *status = f.w->findChild<QLabel *>(QStringLiteral("headStatus"));
        QVERIFY(status);
        // The header label has the width of its column, so it stands for the column here. The
        // width is compared with the full label size, and the next check confirms that the text is
        // not cut.
        QVERIFY(status->width() >= detail::stateLabelSize(f.w->remoteTable()->font(), QStringLiteral("Needs refresh")).width());
        QCOMPARE(detail::stateLabelText(f.w->remoteTable()->font(), QStringLiteral("Needs refresh"), status->width()),
                 QStringLiteral("Needs refresh"));

        auto *title = f.w->findChild<QLabel *>(QStringLiteral("serviceTitle"));
        auto *startup = f.w->findChild<QPushButton *>(QStringLiteral("cardStartupSettings"));
        QVERIFY(title && startup);
        QCOMPARE(title->text(), QStringLiteral("Account remote-control service"));
        // The title keeps the card's width, on one line; the button lies under it, whole.
        QVERIFY2(title->height() < 2 * title->fontMetrics().height(), qPrintable(QString::number(title->height())));
        // Being below the title is not enough: the button must also keep its size hint and stay
        // inside the card, as the next two checks require.
        QVERIFY(f.in(startup).top() > f.in(title).bottom());
        QVERIFY(startup->width() >= startup->sizeHint().width());
        QVERIFY(f.in(startup).right() <= f.in(f.w->findChild<QWidget *>(QStringLiteral("thisComputerCard"))).right());
    }

    void accountMenu()
    {
        Workspace f;
        f.set(signedIn());
        auto *button = qobject_cast<QAbstractButton *>(f.w->accountMenuButton());
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("账号操作"));
        QVERIFY(button->height() >= 40);
        QVERIFY(button->width() <= 250);
        // Choosing an entry closes the menu, so it is opened anew for each of the two.
        for (int entry : {0, 1}) {
            QTest::mouseClick(button, Qt::LeftButton);
            auto *layer = f.w->findChild<shell::PopupMenuLayer *>();
            QVERIFY(layer);
            const QList<QWidget *> items = layer->menu()->items();
            QCOMPARE(items.size(), 2);
            QVERIFY(items[0]->findChild<QLabel *>()->text() == QStringLiteral("打开网页管理"));
            QVERIFY(items[1]->findChild<QLabel *>()->text() == QStringLiteral("退出账号"));
            // The texts keep clear of the menu's rounded border.
            QWidget *menu = layer->menu();
            // The menu may get its size only after the event loop has run, so the test waits for
            // it before measuring the texts against its edges.
            QTRY_VERIFY(menu->isVisible() && menu->width() > 0);
            for (QWidget *item : items) {
                const QLabel *label = item->findChild<QLabel *>();
                const QRect text(label->mapTo(menu, QPoint(0, 0)), label->size());
                QVERIFY2(text.left() >= 8 && text.right() <= menu->width() - 8,
                         qPrintable(QStringLiteral("%1 in a menu %2 wide").arg(text.left()).arg(menu->width())));
            }
            qobject_cast<QAbstractButton *>(items[entry])->click();
            // Waits until the layer is gone; otherwise the next round would find the old one by
            // type and click a closing menu.
            QTRY_VERIFY(!f.w->findChild<shell::PopupMenuLayer *>());
        }
        QCOMPARE(f.calls, (QStringList{QStringLiteral("manage"), QStringLiteral("signOut")}));

        // A long name is cut; the button stays within 250.
        DesktopAccountWorkspaceValues v = signedIn();
        // Eighty wide letters are far more than 250 px can hold, so the button is expected to stop
        // at exactly the limit, not merely below it.
        v.username = QString(80, u'w');
        f.set(v);
        QCOMPARE(button->width(), 250);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included after its
// definition; without it the meta-object that Qt Test uses to find the slots would be undefined.
TAVELIN_TEST(TstDesktopAccountWorkspace)
#include "tst_desktop_account_workspace.moc"
