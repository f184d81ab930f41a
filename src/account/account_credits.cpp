/*
 * Shows the account's credit balance, packs and orders, and runs the ordering and cancelling
 * behind their buttons. Data flows one way: loadBalance fetches a JSON balance through the gateway
 * and stores it, and rebuild makes all widgets from it anew. order and cancel do not edit the
 * balance; they go through change, which awaits the command, requests a fresh balance and shows a
 * notice. The loading and busy flags are shared by these paths, and applyEnabled turns them into
 * button states. The coroutines can outlive the widget, so after waiting they check a QPointer
 * before they use members.
 */
#include "account_credits.h"

#include "account_errors.h"
#include "account_gateway.h"
#include "account_log.h"
#include "account_records.h"

#include "ui/custom_alert_dialog.h"
#include "ui/desktop_workspace.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quillon::account {

namespace {

// Fills the "{}" of a translated text in order.
QString creditsFill(QString text, const QStringList &values)
{
    // The search resumes behind each inserted value, so a "{}" inside a value is not filled by the
    // next one. "{} 分 {} 秒" with 5 and 7 gives "5 分 7 秒". Surplus values are dropped and surplus
    // places stay as they are.
    qsizetype from = 0;
    for (const QString &value : values) {
        const qsizetype at = text.indexOf(QLatin1String("{}"), from);
        if (at < 0)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

// Whole points as such, fractions with at most two decimals.
QString creditsPoints(double points)
{
    // Below 1e15 a double holds whole numbers exactly, so the conversion to qint64 neither
    // overflows nor changes the value.
    if (std::isfinite(points) && points == std::floor(points) && std::abs(points) < 1e15)
        return QString::number(qint64(points));
    QString text = QString::number(points, 'f', 2);
    // The text of a finite number has a decimal point here, so the trimming stops there at the
    // latest: "12.50" becomes "12.5", and "100.00" becomes "100." and then "100".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QLabel *creditsLabel(const char *name, const QString &text, bool selectable = false)
{
    auto *label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    // Some texts come from the service, such as the purchase note and order ids. As plain text,
    // any markup in them is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

} // namespace

// Negative input counts as zero. 3599 gives 59 分 59 秒, 3600 gives 1 小时 0 分, and 3725 gives 1 小时 2
// 分, its last 5 seconds dropped.
QString creditTime(engine::Engine &engine, qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 3600)
        return creditsFill(shell::translate(engine, QStringLiteral("{} 分 {} 秒")),
                           {QString::number(seconds / 60), QString::number(seconds % 60)});
    return creditsFill(shell::translate(engine, QStringLiteral("{} 小时 {} 分")),
                       {QString::number(seconds / 3600), QString::number(seconds % 3600 / 60)});
}

QString creditMoney(double fen)
{
    return QStringLiteral("¥") + QString::number(fen / 100.0, 'f', 2);
}

// The error is thrown again so that the catch clauses can sort it by type. It must not be null;
// change calls this only when it has caught something.
QString creditFailureText(engine::Engine &engine, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccountCreditFailure &failure) {
        // Only these three codes have a text of their own. Any other refusal, including the
        // "ordersdisabled" that creditCommand raises itself, gets the general one.
        if (failure.error == "pendingorder")
            return shell::translate(engine, QStringLiteral("已有待确认的订单，请刷新查看。"));
        if (failure.error == "packunavailable")
            return shell::translate(engine, QStringLiteral("套餐已变更，请刷新后再试。"));
        if (failure.error == "alreadypaid")
            return shell::translate(engine, QStringLiteral("该订单已入账，请刷新查看。"));
        return shell::translate(engine, QStringLiteral("暂时无法处理订单，请刷新后再试。"));
    } catch (...) {
        // Silence, a closed connection, an expired login: the order may have gone through.
        return shell::translate(engine, QStringLiteral("未收到订单结果，请刷新查看。"));
    }
}

AccountCredits::AccountCredits(engine::Engine &engine, AccountGateway *gateway, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_gateway(gateway)
    , m_dialogs(std::make_unique<shell::OverlayDialogManager>(engine))
{
    setObjectName(QStringLiteral("AccountCredits"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setHidden(true);
    // Runs before any panel exists, so applyEnabled and rebuild must cope with null pointers and
    // empty button lists.
    refresh();
}

// Defined here because the header only declares OverlayDialogManager, and the unique_ptr needs the
// full type to delete it.
AccountCredits::~AccountCredits() = default;

void AccountCredits::refresh()
{
    loadBalance();
}

QCoro::Task<void> AccountCredits::loadBalance()
{
    QPointer<AccountCredits> self(this);
    // Numbers the requests so that only the newest may store its answer. If request 1 is still
    // waiting when request 2 starts, the answer to 1 finds m_request at 2 and leaves without
    // clearing m_loading, which now belongs to 2.
    const int request = ++m_request;
    m_loading = true;
    applyEnabled();
    std::optional<QJsonObject> balance;
    try {
        // The gateway may have gone before the panel. Throwing takes the same path as a failed
        // request: it is logged and the balance stays empty.
        if (!m_gateway)
            throw AccountStateError("The account session has ended.");
        balance = co_await m_gateway->credits();
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "no credit balance:" << error.what();
    } catch (...) {
        qCInfo(lcAccount) << "no credit balance";
    }
    // The pointer must be tested first, because m_request is itself a member of the panel.
    if (!self || request != m_request)
        co_return;
    // An empty result replaces the old balance too, so after a failure, a timeout or a disabled
    // balance rebuild hides the panel.
    m_balance = std::move(balance);
    m_loading = false;
    rebuild();
}

QCoro::Task<void> AccountCredits::order(QString packId)
{
    // A second change is refused without a notice while one is running. This backs up the disabled
    // buttons, since order can also be called directly.
    if (m_busy)
        co_return;
    // The action captures this copy and not the panel, so it stays valid if the panel is destroyed
    // while the order is on its way.
    QPointer<AccountGateway> gateway = m_gateway;
    co_await change(
        [gateway, packId]() -> QCoro::Task<void> {
            if (!gateway)
                throw AccountStateError("The account session has ended.");
            co_await gateway->createCreditOrder(packId);
        },
        shell::translate(m_engine, QStringLiteral("已生成待确认充值单。")));
}

// Cancels without asking; the button goes through confirmCancel first. The guard and the captured
// gateway work as in order.
QCoro::Task<void> AccountCredits::cancel(QString orderId)
{
    if (m_busy)
        co_return;
    QPointer<AccountGateway> gateway = m_gateway;
    co_await change(
        [gateway, orderId]() -> QCoro::Task<void> {
            if (!gateway)
                throw AccountStateError("The account session has ended.");
            co_await gateway->cancelCreditOrder(orderId);
        },
        shell::translate(m_engine, QStringLiteral("订单已撤销。")));
}

QCoro::Task<void> AccountCredits::confirmCancel(QString orderId)
{
    QPointer<AccountCredits> self(this);
    // The builder captures the engine's address instead of the panel, so it does not depend on the
    // panel's lifetime.
    engine::Engine *engine = &m_engine;
    auto build = [engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        // Copied out of the controls because the button handlers run long after this function has
        // returned.
        const auto close = controls.close;
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("撤销待确认订单？")));
        title->setObjectName(QStringLiteral("creditCancelTitle"));
        QFont font = title->font();
        font.setPixelSize(21);
        title->setFont(font);
        auto *content = creditsLabel("creditCancelText", shell::translate(*engine, QStringLiteral("请先确认这笔订单尚未付款。")));
        shell::DialogButtonOptions outline;
        outline.isOutline = true;
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        // Going back and dismissing the dialog both close with no value; only the second button
        // closes with true. The check after the wait relies on this.
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("返回"), [close] { close(std::nullopt); }, outline),
                         shell::dialogButton(*engine, QStringLiteral("撤销订单"), [close] { close(QVariant(true)); })};
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogShowOptions options;
    options.tag = QStringLiteral("credit-cancel");
    shell::DialogValue consent;
    try {
        consent = co_await m_dialogs->show(build, options);
    } catch (const std::exception &error) {
        qCWarning(lcAccount) << "the cancel confirmation cannot be shown:" << error.what();
        co_return;
    }
    // The dialog can stay open for a long time. By its end the panel may be gone or another change
    // may be running, so both are checked again along with the answer.
    if (!self || !consent || !consent->toBool() || m_busy)
        co_return;
    co_await cancel(orderId);
}

// Runs one order or cancellation from start to finish. The action is taken by value so that the
// lambda, and with it the captures its coroutine uses, lives in this coroutine's frame until the
// wait is over.
QCoro::Task<void> AccountCredits::change(std::function<QCoro::Task<void>()> action, QString success)
{
    QPointer<AccountCredits> self(this);
    // Set before the first wait, so another click finds the panel busy. Callers must have checked
    // the flag themselves, as it is not tested here.
    m_busy = true;
    applyEnabled();
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    // With the panel gone there is nothing to update and no notice is shown, though the command
    // itself may have succeeded.
    if (!self)
        co_return;
    const QString message = error ? creditFailureText(m_engine, error) : success;
    // Cleared before the refresh, because a request that fails at once runs rebuild straight away
    // and the new state must not still read as busy. Otherwise m_loading takes over and keeps the
    // buttons disabled until the balance arrives. The refresh follows errors as well, since the
    // order may exist despite a lost reply.
    m_busy = false;
    refresh();
    shell::showToast(m_engine, message);
}

// Rebuilds from the stored balance without asking the service. The m_building flag keeps events
// raised during a rebuild from starting another one inside it.
void AccountCredits::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // New texts in the new language, or colours of the new theme.
    if (!m_building && m_balance
        && (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
            || event->type() == QEvent::StyleChange))
        rebuild();
}

// Safe to call at any stage: the refresh button may be null and the lists empty. A pack needs both
// an idle panel and no "blocked" mark, so it stays disabled after loading while an order is
// pending.
void AccountCredits::applyEnabled()
{
    const bool idle = !m_loading && !m_busy;
    if (m_refresh)
        m_refresh->setEnabled(idle);
    for (QPushButton *button : std::as_const(m_packs))
        button->setEnabled(idle && !button->property("blocked").toBool());
    for (QPushButton *button : std::as_const(m_cancels))
        button->setEnabled(idle);
}

void AccountCredits::rebuild()
{
    // Must be cleared on every way out, or later language and theme changes would be ignored.
    m_building = true;
    // May run inside a click of the old panel's buttons (a request that fails
    // at once): that panel leaves the layout now and goes later.
    if (m_panel) {
        m_panel->hide();
        m_panel->setParent(nullptr);
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    // These buttons belong to the old panel, which will be deleted. The pointers are dropped now
    // so that applyEnabled cannot reach them afterwards.
    m_refresh = nullptr;
    m_packs.clear();
    m_cancels.clear();
    if (!m_balance) {
        setHidden(true);
        m_building = false;
        return;
    }
    // A reference into m_balance, so the balance must not be replaced while the widgets are being
    // built.
    const QJsonObject &balance = *m_balance;
    const shell::WorkspaceColorScheme &c = shell::DesktopWorkspaceStyle::workspaceColors(this);
    const shell::WorkspaceTextStyle body = shell::DesktopWorkspaceStyle::workspaceBody(this);
    const shell::WorkspaceTextStyle section = shell::DesktopWorkspaceStyle::workspaceSection(this);
    auto text = [this](const char *key) { return shell::translate(m_engine, QString::fromUtf8(key)); };
    auto bodyLabel = [&body](QLabel *label) {
        body.applyTo(label);
        return label;
    };

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = creditsLabel("creditsTitle", shell::translate(m_engine, QStringLiteral("点数与时长")));
    title->setAccessibleName(title->text());
    section.applyTo(title);
    header->addWidget(title, 1);
    m_refresh = new QPushButton;
    m_refresh->setObjectName(QStringLiteral("creditsRefresh"));
    m_refresh->setFlat(true);
    m_refresh->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Refresh, 18, c.primary)));
    m_refresh->setIconSize(QSize(18, 18));
    // Tooltips detect rich text by themselves, so the translation is escaped here; the accessible
    // name is taken as it is.
    m_refresh->setToolTip(shell::translate(m_engine, QStringLiteral("刷新点数")).toHtmlEscaped());
    m_refresh->setAccessibleName(shell::translate(m_engine, QStringLiteral("刷新点数")));
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (!m_loading && !m_busy)
            refresh();
    });
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    // An administrator gets this one sentence in place of figures, packs and orders, which leaves
    // both button lists empty.
    if (balance.value(QLatin1String("administrator")) == QJsonValue(true)) {
        column->addWidget(bodyLabel(creditsLabel("creditsExempt", text("管理员账号免限额。收款确认可在网页工作台的点数与时长办理。"))));
    } else {
        // Any value other than "month", a missing one included, selects the daily texts.
        const bool monthly = balance.value(QLatin1String("freePeriod")) == QJsonValue(QStringLiteral("month"));
        const std::optional<qint64> freeSeconds = jsonInteger(balance.value(QLatin1String("freeSeconds")));
        const std::optional<qint64> paidSeconds = jsonInteger(balance.value(QLatin1String("paidSeconds")));
        const QJsonValue points = balance.value(QLatin1String("points"));
        // The three figures appear together or not at all, so an unreadable field does not show up
        // as a zero balance.
        if (freeSeconds && paidSeconds && points.isDouble()) {
            auto *row = new QHBoxLayout;
            row->setSpacing(18);
            auto figure = [&](const char *name, const QString &value) {
                auto *label = creditsLabel(name, value);
                label->setWordWrap(false);
                body.applyTo(label);
                QFont font = label->font();
                font.setWeight(QFont::DemiBold);
                label->setFont(font);
                row->addWidget(label);
            };
            figure("creditsFree", text(monthly ? "本月赠送高速" : "今日免费") + QLatin1Char(' ') + creditTime(m_engine, *freeSeconds));
            figure("creditsPaid", text(monthly ? "点数可用高速" : "点数可用") + QLatin1Char(' ') + creditTime(m_engine, *paidSeconds));
            // The balance keeps both decimals, so 12 points read "12.00" here, while a pack of 12
            // points reads "12".
            figure("creditsPoints", creditsFill(text("余额 {} 点"), {QString::number(points.toDouble(), 'f', 2)}));
            row->addStretch(1);
            column->addLayout(row);
        }
        column->addWidget(bodyLabel(creditsLabel(
            "creditsRule", monthly ? text("基础线路不限时。赠送高速时长在北京时间每月 1 日零点刷新。没有高速余额时自动降档。")
                                   : text("北京时间零点刷新免费时长。用完后，每分钟消耗 1 点。"))));
        // The line in use is named only for monthly accounts, and an unknown tier adds no label.
        if (monthly) {
            const QJsonValue tier = balance.value(QLatin1String("currentTier"));
            if (tier == QJsonValue(QStringLiteral("basic")))
                column->addWidget(bodyLabel(creditsLabel("creditsTier", text("正在使用基础线路"))));
            else if (tier == QJsonValue(QStringLiteral("high")))
                column->addWidget(bodyLabel(creditsLabel("creditsTier", text("正在使用高速线路"))));
        }

        const QJsonArray orders = balance.value(QLatin1String("orders")).toArray();
        bool pending = false;
        // Worked out before the packs are made, because one pending order blocks them all. Orders
        // that the list below skips as incomplete still count here.
        for (const QJsonValue &order : orders)
            pending = pending || order.toObject().value(QLatin1String("status")) == QJsonValue(QStringLiteral("pending"));
        // A pack or order needs a text id to act on and a numeric amount to show. Entries without
        // them are skipped.
        auto valid = [](const QJsonObject &item) {
            return item.value(QLatin1String("id")).isString() && item.value(QLatin1String("amountFen")).isDouble();
        };
        // 100 points for 990 fen read "100 点 · ¥9.90". Points are not checked by valid, so a
        // missing number shows as 0.
        auto amount = [this](const QJsonObject &item) {
            return creditsFill(shell::translate(m_engine, QStringLiteral("{} 点")),
                               {creditsPoints(item.value(QLatin1String("points")).toDouble())})
                + QStringLiteral(" · ") + creditMoney(item.value(QLatin1String("amountFen")).toDouble());
        };

        // Governs only the note and the packs. Existing orders are listed below either way, so a
        // pending one can still be cancelled.
        if (balance.value(QLatin1String("manualOrders")) == QJsonValue(true)) {
            column->addWidget(bodyLabel(creditsLabel("creditsOrdersNote", text("提交充值单，管理员核对实际到账后加点。"))));
            const QJsonValue note = balance.value(QLatin1String("purchaseNote"));
            if (note.isString() && !note.toString().isEmpty())
                column->addWidget(bodyLabel(creditsLabel("creditsPurchaseNote", note.toString(), true)));
            auto *packs = new QWidget;
            auto *grid = new QGridLayout(packs);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(8);
            for (const QJsonValue &value : balance.value(QLatin1String("packs")).toArray()) {
                const QJsonObject pack = value.toObject();
                if (!value.isObject() || !valid(pack))
                    continue;
                auto *button = new QPushButton(amount(pack));
                button->setObjectName(QStringLiteral("creditPack"));
                const QString id = pack.value(QLatin1String("id")).toString();
                button->setProperty("packId", id);
                button->setProperty("blocked", pending);
                // The id is captured by value because the pack is local to this loop pass, while
                // the click comes later.
                connect(button, &QPushButton::clicked, this, [this, id] { order(id); });
                // Three to a row: a long list wraps instead of widening the page.
                grid->addWidget(button, int(m_packs.size() / 3), int(m_packs.size() % 3));
                // Appended after placing, so the list's size is still the button's own index
                // above: the fifth pack sees 4 and lands in row 1, column 1.
                m_packs.append(button);
            }
            if (!m_packs.isEmpty()) {
                // Column 3 is the empty fourth one. It takes the spare width, so the buttons keep
                // to the left.
                grid->setColumnStretch(3, 1);
                column->addWidget(packs);
            } else {
                // Without a usable pack the container was not put into a layout and has no parent
                // to delete it.
                delete packs;
            }
        }

        for (const QJsonValue &value : orders) {
            const QJsonObject order = value.toObject();
            if (!value.isObject() || !valid(order))
                continue;
            const QJsonValue status = order.value(QLatin1String("status"));
            // Any status other than paid or cancelled reads as waiting, but the cancel button
            // below requires exactly "pending".
            const QString state = status == QJsonValue(QStringLiteral("paid"))        ? text("已入账")
                                  : status == QJsonValue(QStringLiteral("cancelled")) ? text("已撤销")
                                                                                      : text("待确认");
            auto *entry = new QWidget;
            entry->setObjectName(QStringLiteral("creditOrder"));
            auto *line = new QHBoxLayout(entry);
            line->setContentsMargins(0, 4, 0, 0);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *summary = creditsLabel("creditOrderLine", amount(order) + QStringLiteral(" · ") + state);
            body.applyTo(summary);
            summary->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurface.name()));
            texts->addWidget(summary);
            const QString id = order.value(QLatin1String("id")).toString();
            texts->addWidget(bodyLabel(creditsLabel("creditOrderId", creditsFill(text("订单号 {}"), {id}), true)));
            line->addLayout(texts, 1);
            if (status == QJsonValue(QStringLiteral("pending"))) {
                auto *cancelButton = new QPushButton(text("撤销订单"));
                cancelButton->setObjectName(QStringLiteral("creditCancel"));
                cancelButton->setFlat(true);
                cancelButton->setProperty("orderId", id);
                // Leads to the question first. The click may end in a rebuild that removes this
                // very button, so the id is passed on as a copy.
                connect(cancelButton, &QPushButton::clicked, this, [this, id] { confirmCancel(id); });
                line->addWidget(cancelButton, 0, Qt::AlignVCenter);
                m_cancels.append(cancelButton);
            }
            column->addWidget(entry);
        }
    }

    // The workspace's buttons look the same when disabled; blocked packs must not.
    const QColor off = c.onSurface;
    // Set on the content widget, from where it reaches the buttons inside. The text colour is
    // split into its three parts because the rgba form is needed to add the opacity.
    content->setStyleSheet(QStringLiteral("QPushButton:disabled { color: rgba(%1,%2,%3,0.38); border-color: %4; }")
                               .arg(off.red())
                               .arg(off.green())
                               .arg(off.blue())
                               .arg(c.outlineVariant.name()));
    m_panel = new shell::DesktopWorkspacePanel(content);
    m_panel->setObjectName(QStringLiteral("creditsPanel"));
    layout()->addWidget(m_panel);
    // New buttons start enabled. A rebuild for a language or theme change can fall into a running
    // request, and this call disables them again in that case.
    applyEnabled();
    setHidden(false);
    m_building = false;
}

} // namespace quillon::account
