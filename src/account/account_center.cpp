/*
 * Builds the account page and keeps it in step with a shared session holder: a sign-in prompt
 * while there is no session, the details page while there is one. AccountCenter::follow takes each
 * session change and either hands it to the existing details or replaces the page. The details
 * start QCoro coroutines for usage, sign-out, the user list and the password change. Since the
 * page can be retired or deleted while one waits, code that resumes checks a QPointer and, where
 * needed, a retired flag or run number first. Sign-out and expiry leave through the session's
 * callbacks, and a changed password ends in a forced sign-out.
 */
#include "account/account_center.h"

#include "account/account_credits.h"
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account/account_log.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_workspace.h"
#include "ui/elided_label.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace quillon::account {

namespace {

constexpr int kPageSpace = 20;
// Least width of one usage column. The four columns with three gaps of 18 need at least 4 * 93 + 3
// * 18 = 426 pixels in the totals row.
constexpr int kTotalWidth = 93;

// The group glyph of "用户管理"; the other icons are the shell's.
constexpr const char *kGroupGlyph =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='9' cy='8' r='3.2' fill='none' stroke='#000' "
    "stroke-width='1.8'/><path d='M3 19 C3.5 15 6 13.5 9 13.5 C12 13.5 14.5 15 15 19' fill='none' stroke='#000' stroke-width='1.8'/>"
    "<circle cx='16.5' cy='8.5' r='2.6' fill='none' stroke='#000' stroke-width='1.6'/><path d='M16 13.3 C19 13.3 20.7 15 21 18.5' "
    "fill='none' stroke='#000' stroke-width='1.6'/></svg>";
constexpr const char *kLockGlyph =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='5' y='10' width='14' height='11' rx='2' fill='none' "
    "stroke='#000' stroke-width='1.8'/><path d='M8 10 V7 A4 4 0 0 1 16 7 V10' fill='none' stroke='#000' stroke-width='1.8'/></svg>";

// The text format is fixed to plain because QLabel otherwise guesses it, and a text that looks
// like markup would be rendered instead of shown as it is. The name is more than decoration:
// shownRows finds its labels by it. Word wrap is on, so a caller that needs a single line must
// turn it off.
QLabel *plainLabel(const QString &text, const char *name, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A label that follows the window's language.
QLabel *keyedLabel(engine::Engine &engine, const QString &key, const char *name)
{
    // Starts empty and gets its text from the binding, so callers pass the untranslated key and
    // need no language handler of their own.
    auto *label = plainLabel(QString(), name);
    shell::bindTranslatedText(engine, label, key);
    return label;
}

// A label in a workspace text style, kept in it when the theme changes (restyle).
void styled(QLabel *label, const char *role, const QWidget *context)
{
    // The role is stored on the label itself, which is how restyle later knows what to apply
    // again. A role other than "heading" or "section" gets the body style.
    label->setProperty("workspaceText", QByteArray(role));
    const QByteArray name(role);
    const auto style = name == "heading" ? shell::DesktopWorkspaceStyle::workspaceHeading(context)
                       : name == "section" ? shell::DesktopWorkspaceStyle::workspaceSection(context)
                                           : shell::DesktopWorkspaceStyle::workspaceBody(context);
    style.applyTo(label);
}

// Visits labels at any depth below root. A label that never went through styled has no role
// property, reads back as an empty array and is left alone. Each label is now its own context,
// unlike at build time, when it often had no parent and the page had to stand in for it.
void restyle(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QByteArray role = label->property("workspaceText").toByteArray();
        if (!role.isEmpty())
            styled(label, role.constData(), label);
    }
}

QProgressBar *thinProgress(QWidget *parent = nullptr)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("thinProgress"));
    // An empty range, minimum equal to maximum, puts QProgressBar into its busy animation. No
    // value is ever set, so showing and hiding the bar is all the control it needs.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    return bar;
}

QIcon glyphIcon(const char *svg, const QColor &color)
{
    return QIcon(shell::renderSvg(QByteArray(svg), QSize(36, 36), color));
}

// A scrolling workspace page with space around its content.
QWidget *scrollingPage(QWidget *owner, QWidget **content, QVBoxLayout **layout)
{
    // Returns the scroll area for the caller's layout and hands back the canvas and its layout
    // through the two out parameters, which must not be null. The scroll area owns the canvas, and
    // the canvas owns the layout.
    auto *scroll = new QScrollArea(owner);
    scroll->setObjectName(QStringLiteral("accountCenterScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The canvas follows the width of the viewport, so long labels wrap. This matters because the
    // horizontal scroll bar is switched off and could not reveal text running past the edge.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    *content = new QWidget;
    (*content)->setObjectName(QStringLiteral("accountCenterCanvas"));
    scroll->setWidget(*content);
    *layout = new QVBoxLayout(*content);
    (*layout)->setContentsMargins(kPageSpace, kPageSpace, kPageSpace, kPageSpace);
    (*layout)->setSpacing(16);
    return scroll;
}

QLabel *pageTitle(engine::Engine &engine, QWidget *context)
{
    // The new label has no parent yet, so the style is resolved from the context widget instead of
    // from the label.
    auto *title = keyedLabel(engine, QStringLiteral("Tavelin账户"), "accountCenterTitle");
    styled(title, "heading", context);
    return title;
}

// Takes text that is already translated. Unlike a keyedLabel it has no language binding, so the
// title keeps the language in which the dialog was opened.
QLabel *dialogTitle(const QString &text)
{
    auto *title = plainLabel(text, "dialogTitle");
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

shell::DialogButtonOptions outlined()
{
    shell::DialogButtonOptions options;
    options.isOutline = true;
    return options;
}

} // namespace

// The credits panel's place in the details.
QWidget *accountCreditsPanel(engine::Engine &engine, AccountGateway &gateway, QWidget *parent)
{
    return new AccountCredits(engine, &gateway, parent);
}

// ---------------------------------------------------------------- details

AccountDetails::AccountDetails(engine::Engine &engine, std::shared_ptr<AccountCenterSession> session,
                               AccountCenterServices services, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_session(std::move(session)), m_services(std::move(services))
{
    setObjectName(QStringLiteral("accountDetails"));
    // Filled in before any click can reach showUsers, which copies this function into the user
    // directory. A caller can pass its own launcher to replace the desktop's.
    if (!m_services.launchUrl)
        m_services.launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *content = nullptr;
    QVBoxLayout *page = nullptr;
    outer->addWidget(scrollingPage(this, &content, &page));
    page->addWidget(pageTitle(engine, this));

    // The account panel: the name, the state, the saved login and the actions.
    auto *account = new QWidget;
    auto *accountLayout = new QVBoxLayout(account);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    accountLayout->setSpacing(6);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("accountIcon"));
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Account, 28, shell::DesktopWorkspaceStyle::workspaceColors(this).primary));
    nameRow->addWidget(icon);
    auto *name = new shell::ElidedLabel;
    name->setObjectName(QStringLiteral("accountName"));
    styled(name, "section", this);
    // applyAccount casts m_name back to ElidedLabel with an unchecked static_cast, so the widget
    // stored here must stay of that type.
    m_name = name;
    nameRow->addWidget(m_name, 1);
    accountLayout->addLayout(nameRow);
    // State, remembered login and name stay empty here; applyAccount fills them, because their
    // texts depend on the session and not on a single translation key.
    m_state = plainLabel(QString(), "accountState");
    styled(m_state, "body", this);
    accountLayout->addWidget(m_state);
    m_remembered = plainLabel(QString(), "accountRemembered");
    styled(m_remembered, "body", this);
    accountLayout->addWidget(m_remembered);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    const QColor iconColor = shell::DesktopWorkspaceStyle::workspaceColors(this).primary;
    m_passwordButton = new QPushButton(glyphIcon(kLockGlyph, iconColor), QString());
    shell::bindTranslatedText(engine, m_passwordButton, QStringLiteral("修改密码"));
    m_passwordButton->setObjectName(QStringLiteral("changePassword"));
    m_usersButton = new QPushButton(glyphIcon(kGroupGlyph, iconColor), QString());
    shell::bindTranslatedText(engine, m_usersButton, QStringLiteral("用户管理"));
    m_usersButton->setObjectName(QStringLiteral("manageUsers"));
    m_signOutButton = new QPushButton;
    shell::bindTranslatedText(engine, m_signOutButton, QStringLiteral("退出账号"));
    m_signOutButton->setObjectName(QStringLiteral("accountSignOut"));
    m_signOutButton->setFlat(true);
    m_signOutButton->setProperty("flat", true);
    for (QPushButton *button : {m_passwordButton, m_usersButton, m_signOutButton}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    accountLayout->addSpacing(6);
    accountLayout->addLayout(actions);
    page->addWidget(new shell::DesktopWorkspacePanel(account));

    QPointer<AccountDetails> self(this);
    // The tasks these slots start are dropped. A QCoro task starts at once and runs on without its
    // Task object, so the coroutines guard themselves against the page going away.
    connect(m_passwordButton, &QPushButton::clicked, this, [self] { if (self) self->showPassword(); });
    connect(m_usersButton, &QPushButton::clicked, this, [self] { if (self) self->showUsers(); });
    connect(m_signOutButton, &QPushButton::clicked, this, [self] { if (self) self->signOut(); });

    // The credits panel is tied to this one gateway for the life of the page. That holds because
    // AccountCenter::follow keeps a page only for a session with the same gateway and builds a new
    // page otherwise. Without a gateway the page has no credits panel.
    if (m_session->gateway) {
        m_credits = accountCreditsPanel(engine, *m_session->gateway, this);
        if (m_credits)
            page->addWidget(m_credits);
    }

    // The usage panel.
    auto *usage = new QWidget;
    auto *usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(0, 0, 0, 0);
    usageLayout->setSpacing(8);
    auto *heading = new QHBoxLayout;
    auto *usageTitle = keyedLabel(engine, QStringLiteral("远控使用时长"), "cardTitle");
    styled(usageTitle, "section", this);
    heading->addWidget(usageTitle, 1);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("refreshUsage"));
    m_refresh->setAutoRaise(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Refresh, 20, iconColor)));
    shell::bindTranslatedToolTip(engine, m_refresh, QStringLiteral("刷新使用时长"));
    connect(m_refresh, &QToolButton::clicked, this, [self] { if (self) self->refreshUsage(); });
    heading->addWidget(m_refresh);
    usageLayout->addLayout(heading);
    auto *note = keyedLabel(engine, QStringLiteral("按当前账号已结束的远控会话统计，覆盖登录Tavelin账号的各端。"), "usageNote");
    styled(note, "body", this);
    usageLayout->addWidget(note);
    // The progress bar, the failure note and the totals row share one place in the panel.
    // applyUsage shows the one that fits the usage state.
    m_usageProgress = thinProgress();
    usageLayout->addWidget(m_usageProgress);
    m_usageFailure = keyedLabel(engine, QStringLiteral("暂时无法读取统计，可以刷新重试。"), "usageFailure");
    styled(m_usageFailure, "body", this);
    usageLayout->addWidget(m_usageFailure);
    m_totalsRow = new QWidget;
    auto *totals = new QHBoxLayout(m_totalsRow);
    totals->setContentsMargins(0, 4, 0, 0);
    totals->setSpacing(18);
    // The order is a contract with applyUsage, which fills m_totals by index: 0 is today, 1 the
    // seven days, 2 the thirty days and 3 the session count. A caption that is moved or inserted
    // here needs the same change there.
    for (const QString &label : {QStringLiteral("今天"), QStringLiteral("近 7 天"), QStringLiteral("近 30 天"), QStringLiteral("近 30 天会话")}) {
        auto *total = new QWidget;
        total->setObjectName(QStringLiteral("usageTotal"));
        total->setMinimumWidth(kTotalWidth);
        auto *column = new QVBoxLayout(total);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto *caption = keyedLabel(engine, label, "usageLabel");
        styled(caption, "body", this);
        auto *value = plainLabel(QString(), "usageValue");
        styled(value, "section", this);
        column->addWidget(caption);
        column->addWidget(value);
        m_totals.append(value);
        totals->addWidget(total);
    }
    totals->addStretch(1);
    usageLayout->addWidget(m_totalsRow);
    page->addWidget(new shell::DesktopWorkspacePanel(usage));
    page->addStretch(1);

    // Labels bound to a key follow the language by themselves. The state, the remembered date and
    // the totals are put together from translated pieces and values, so they have to be built
    // again.
    shell::onLanguageChange(this, [this] {
        applyAccount();
        applyUsage();
    });
    // These come last because both write to widgets created above. loadUsage runs synchronously up
    // to its first suspension, so the loading state is already applied when the constructor
    // returns.
    applyAccount();
    loadUsage();
}

AccountDetails::~AccountDetails()
{
    // This body runs before the base class destructor clears the QPointer guards, so a coroutine
    // that resumes in between still sees the page as retired.
    m_retired = true;
}

void AccountDetails::setSession(std::shared_ptr<AccountCenterSession> session)
{
    // Meant for a session on the same gateway: the name, the login date and the buttons are
    // refreshed, while loaded usage stays as it is. Coroutines already running hold their own
    // shared pointer to the former session and finish with that one.
    m_session = std::move(session);
    applyAccount();
}

shell::OverlayDialogManager &AccountDetails::dialogs()
{
    if (m_services.dialogManager)
        return *m_services.dialogManager;
    // Without a manager from the services, one is created on first use and then reused. It is a
    // child of this page and is deleted with it.
    if (!m_ownDialogs)
        m_ownDialogs = new shell::OverlayDialogManager(m_engine, this);
    return *m_ownDialogs;
}

// Shows the two largest units and drops the rest. 3725 s gives m = 62 and h = 1, so "1 小时 2 分",
// and the 5 seconds are lost. 125 s gives "2 分 5 秒", 45 s gives "45 秒" and zero gives "0 秒".
QString AccountDetails::duration(engine::Engine &engine, std::chrono::seconds value)
{
    const qint64 s = value.count();
    const qint64 m = s / 60;
    const qint64 h = s / 3600;
    if (h > 0)
        return QString::number(h) + shell::translate(engine, QStringLiteral(" 小时 ")) + QString::number(m - 60 * h)
               + shell::translate(engine, QStringLiteral(" 分"));
    if (m == 0)
        return QString::number(s) + shell::translate(engine, QStringLiteral(" 秒"));
    return QString::number(m) + shell::translate(engine, QStringLiteral(" 分 ")) + QString::number(s - 60 * m)
           + shell::translate(engine, QStringLiteral(" 秒"));
}

QString AccountDetails::rememberedText(engine::Engine &engine, const QDateTime &until)
{
    // The parts are read in the machine's local time zone. Only the minute is padded, to two
    // digits, so five past nine on 3 March comes out as "3月3日 9:05". The date pattern is a
    // translation key of its own, which lets a language reorder its placeholders.
    const QDateTime local = until.toLocalTime();
    return shell::translate(engine, QStringLiteral("本机保持登录至 "))
           + shell::translate(engine, QStringLiteral("%1月%2日 %3:%4"))
                 .arg(local.date().month())
                 .arg(local.date().day())
                 .arg(local.time().hour())
                 .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

void AccountDetails::applyAccount()
{
    // The identity can be missing, either without a gateway or before the gateway knows it. The
    // page then shows the session's user name and hides the password and user management buttons.
    // That is why loadUsage calls this method again at its end.
    const std::optional<AccountIdentity> identity = m_session->gateway ? m_session->gateway->identity() : std::nullopt;
    static_cast<shell::ElidedLabel *>(m_name)->setFullText(identity ? identity->name : m_session->username);
    const bool manager = identity && identity->mayManageUsers();
    m_state->setText(manager ? shell::translate(m_engine, QStringLiteral("用户管理员 · 已登录"))
                             : shell::translate(m_engine, QStringLiteral("已登录")));
    // A session without a stored expiry hides the line; its old text may remain in the hidden
    // label.
    m_remembered->setVisible(m_session->rememberedUntil.has_value());
    if (m_session->rememberedUntil)
        m_remembered->setText(rememberedText(m_engine, *m_session->rememberedUntil));
    m_passwordButton->setVisible(identity && identity->mayChangeOwnPassword());
    m_usersButton->setVisible(manager);
}

void AccountDetails::applyUsage()
{
    // The three comparisons exclude each other, so a refresh hides the earlier totals until the
    // new answer is in. The values are written only when there is a usage record to read.
    m_usageProgress->setVisible(m_usageState == UsageState::loading);
    m_usageFailure->setVisible(m_usageState == UsageState::failed);
    m_totalsRow->setVisible(m_usageState == UsageState::loaded);
    if (m_usageState == UsageState::loaded && m_usage) {
        m_totals.at(0)->setText(duration(m_engine, m_usage->today));
        m_totals.at(1)->setText(duration(m_engine, m_usage->lastSevenDays));
        m_totals.at(2)->setText(duration(m_engine, m_usage->lastThirtyDays));
        m_totals.at(3)->setText(QString::number(m_usage->sessions) + shell::translate(m_engine, QStringLiteral(" 次")));
    }
}

// Loads the totals and ends in loaded or failed. It may be called again while an earlier call
// still waits; only the latest call writes its result.
QCoro::Task<void> AccountDetails::loadUsage()
{
    QPointer<AccountDetails> self(this);
    // Numbers this call. If a load with run 1 is waiting and a refresh starts run 2, the first
    // finds 1 != 2 when it resumes and leaves the panel to the second.
    const int run = ++m_usageRun;
    m_usageState = UsageState::loading;
    applyUsage();
    // A local owner keeps the session and its callbacks alive across the awaits, even if
    // setSession replaces m_session or the page is deleted meanwhile.
    std::shared_ptr<AccountCenterSession> session = m_session;
    std::optional<AccountUsage> usage;
    bool expired = false;
    try {
        // A missing gateway is thrown into the same path as a failed request, so the page offers
        // the retry note for both.
        if (!session->gateway)
            throw AccountStateError("No gateway.");
        usage = co_await session->gateway->usage();
    } catch (const AccountAuthenticationExpired &) {
        // Only noted here, because C++ does not allow co_await inside a catch handler. The expiry
        // callback is awaited after the try block.
        expired = true;
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "usage unavailable:" << error.what();
    }
    // A retired page must not expire the login, since another page may already be showing a newer
    // session. The callback can itself replace this page, so the checks after it have to follow
    // this await and cannot be moved up.
    if (expired && self && !self->m_retired && session->expire)
        co_await session->expire();
    // A later refresh owns the panel now.
    if (!self || self->m_retired || run != m_usageRun)
        co_return;
    m_usage = usage;
    // usage has a value only if the request returned normally. Both exception branches leave it
    // empty, which is what selects the failed state.
    m_usageState = usage ? UsageState::loaded : UsageState::failed;
    applyUsage();
    // The identity has come with the control socket by now.
    applyAccount();
}

QCoro::Task<void> AccountDetails::refreshUsage()
{
    return loadUsage();
}

// Asks first, then runs the session's sign-out callback. Cancelling, dismissing the dialog or
// losing the page while it is open ends here without signing out.
QCoro::Task<void> AccountDetails::signOut()
{
    QPointer<AccountDetails> self(this);
    engine::Engine *engine = &m_engine;
    // The builder captures the engine pointer by value and not this page, so building the dialog
    // does not depend on the page's members.
    const shell::DialogValue consent = co_await dialogs().show([engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("退出Tavelin账号？")));
        setup.content = keyedLabel(*engine, QStringLiteral("退出后，此设备会清除已保存的登录会话。"), "signOutText");
        setup.actions << shell::dialogButton(*engine, QStringLiteral("取消"), [close] { close(std::nullopt); }, outlined());
        setup.actions << shell::dialogButton(*engine, QStringLiteral("退出"), [close] { close(QVariant(true)); });
        setup.onCancel = [close] { close(std::nullopt); };
        // Submitting gives the same value as the confirm button, and cancelling gives no value, as
        // the cancel button does.
        setup.onSubmit = [close] { close(QVariant(true)); };
        return new shell::CustomAlertDialog(std::move(setup));
    });
    // Only the presence of a value is tested. Any path that closes this dialog with a value
    // therefore counts as consent, so a new button that does not mean consent must close with
    // nullopt.
    if (!consent || !self || self->m_retired)
        co_return;
    // Read after the dialog has closed, so it is the session current at that moment. The copy
    // keeps the callback alive while it runs, since signing out can retire this page.
    std::shared_ptr<AccountCenterSession> session = m_session;
    if (session->signOut)
        co_await session->signOut(false);
}

// Nothing after the await touches the page, so no guard is needed here. The directory receives a
// plain gateway pointer and does not own it; the gateway has to outlive the dialog.
QCoro::Task<void> AccountDetails::showUsers()
{
    engine::Engine *engine = &m_engine;
    AccountGateway *gateway = m_session->gateway;
    auto launch = m_services.launchUrl;
    co_await dialogs().show([engine, gateway, launch](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new UserDirectory(*engine, gateway, launch);
        // The action buttons are placed in the dialog frame, outside the directory widget, so
        // their handlers check that the directory still exists.
        QPointer<UserDirectory> guard(content);
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("用户管理")));
        setup.content = content;
        setup.maxContentWidth = UserDirectory::kContentWidth;
        setup.actions << shell::dialogButton(*engine, QStringLiteral("刷新"), [guard] { if (guard) guard->refresh(); }, outlined());
        setup.actions << shell::dialogButton(*engine, QStringLiteral("关闭"), [close] { close(std::nullopt); }, outlined());
        auto *admin = shell::dialogButton(*engine, QStringLiteral("打开网页后台"), [guard] { if (guard) guard->openAdmin(); });
        admin->setObjectName(QStringLiteral("openAdmin"));
        setup.actions << admin;
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    });
}

// Runs the password dialog, then wipes its fields and, after a confirmed change, announces it and
// forces a sign-out so that the new password is needed.
QCoro::Task<void> AccountDetails::showPassword()
{
    QPointer<AccountDetails> self(this);
    engine::Engine *engine = &m_engine;
    AccountGateway *gateway = m_session->gateway;
    // Carries the dialog from the builder lambda back to this coroutine. The shared pointer lets
    // both sides reach the slot, and the QPointer inside reads null if the builder never ran or
    // the dialog is already deleted.
    auto content = std::make_shared<QPointer<PasswordDialog>>();
    shell::DialogShowOptions options;
    // A click on the mask or a back action does not close the dialog. Closing is meant to go
    // through PasswordDialog::cancel, which refuses while a change is being submitted.
    options.clickMaskDismiss = false;
    options.backDismiss = false;
    const shell::DialogValue result = co_await dialogs().show(
        [engine, gateway, content](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
            auto close = controls.close;
            auto *dialog = new PasswordDialog(*engine, gateway, [close](bool changed) {
                // Turns the dialog's boolean into the manager's convention: true becomes a value,
                // false becomes no value, the same as a cancelled dialog.
                close(changed ? shell::DialogValue(QVariant(true)) : std::nullopt);
            });
            *content = dialog;
            QPointer<PasswordDialog> guard(dialog);
            shell::CustomAlertDialog::Setup setup;
            setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("修改密码")));
            setup.content = dialog;
            setup.maxContentWidth = PasswordDialog::kContentWidth;
            // The dialog creates and updates these two buttons, but they are shown in the frame's
            // action row. From here on the frame is expected to parent them; the dialog's
            // destructor deletes them only if they have no parent.
            setup.actions << dialog->cancelButton() << dialog->saveButton();
            setup.onSubmit = [guard] { if (guard) guard->save(); };
            setup.onCancel = [guard] { if (guard) guard->cancel(); };
            auto *frame = new shell::CustomAlertDialog(std::move(setup));
            // The frame is still being built here and is not yet on screen, so the focus waits for
            // the next turn of the event loop. With the dialog as the timer's context, the call is
            // dropped if the dialog is deleted first.
            QTimer::singleShot(0, dialog, [guard] {
                if (guard)
                    guard->currentField()->setFocus(Qt::OtherFocusReason);
            });
            return frame;
        },
        options);
    // However it closed, the typed passwords go now, not when the mask is deleted.
    if (*content)
        (*content)->clearFields();
    if (!result || !result->toBool() || !self || self->m_retired)
        co_return;
    // The notice comes before the sign-out because it uses this page's engine and services, and
    // the sign-out can take the page away.
    shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("密码已修改，请使用新密码登录。")), QPointF(0.0, 0.8),
                     QColor(), m_services.passwordNotice);
    std::shared_ptr<AccountCenterSession> session = m_session;
    if (session->forceSignOut)
        co_await session->forceSignOut();
}

// ---------------------------------------------------------------- users

UserDirectory::UserDirectory(engine::Engine &engine, AccountGateway *gateway, std::function<bool(const QUrl &url)> launchUrl,
                             QWidget *parent)
    : QWidget(parent), m_engine(engine), m_gateway(gateway), m_launchUrl(std::move(launchUrl))
{
    setObjectName(QStringLiteral("userDirectory"));
    if (!m_launchUrl)
        m_launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    setFixedWidth(kContentWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Builds an empty frame for the list; the message, the progress bar and the rows are all set
    // by apply from the current state.
    layout->addWidget(keyedLabel(engine, QStringLiteral("已授权查看的用户。新建、停用和权限修改在网页后台完成。"), "usersNote"));
    m_messageLabel = plainLabel(QString(), "usersMessage");
    layout->addWidget(m_messageLabel);
    m_progress = thinProgress();
    layout->addWidget(m_progress);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Longer lists scroll inside the dialog instead of making it taller.
    scroll->setMaximumHeight(320);
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(2);
    scroll->setWidget(m_list);
    layout->addWidget(scroll);
    // Has to come last: it calls apply before its first suspension, and apply uses the label, the
    // progress bar and the list layout created above.
    refresh();
}

QStringList UserDirectory::shownRows() const
{
    QStringList rows;
    // Collects user names and also the notice rows, because apply gives both the same object name.
    // A failed or empty list therefore returns its one notice and not an empty result.
    for (QLabel *label : m_list->findChildren<QLabel *>(QStringLiteral("userRowText")))
        rows << label->text();
    return rows;
}

QCoro::Task<void> UserDirectory::refresh()
{
    QPointer<UserDirectory> self(this);
    // Same scheme as loadUsage: a call overtaken by a later refresh drops its answer.
    const int run = ++m_run;
    m_state = ListState::loading;
    apply();
    QList<AccountIdentity> users;
    // Separates a failed request from an empty answer. Both leave users empty, but the first shows
    // the account permission hint and the second says that there is nobody to list.
    bool ok = false;
    try {
        if (!m_gateway)
            throw AccountStateError("No gateway.");
        users = co_await m_gateway->managedUsers();
        ok = true;
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "user list unavailable:" << error.what();
    }
    if (!self || run != m_run)
        co_return;
    m_users = users;
    m_state = ok ? ListState::loaded : ListState::failed;
    apply();
}

void UserDirectory::openAdmin()
{
    QUrl address = accountPortal();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("viewmode"), QStringLiteral("4"));
    // Replaces the whole query of the portal address, so a query it already carried is lost and
    // the address ends in "?viewmode=4".
    address.setQuery(query);
    bool opened = false;
    try {
        opened = m_launchUrl(address);
    } catch (const std::exception &error) {
        qCWarning(lcAccount) << "the web console cannot be opened:" << error.what();
    }
    // A launcher that returns false and one that throws end up in the same message. It is
    // translated now and stored as text, so it does not follow a later language change.
    if (!opened) {
        m_message = shell::translate(m_engine, QStringLiteral("无法打开网页管理员控制台，请稍后重试。"));
        apply();
    }
}

// Redraws the whole list from m_state, m_users and m_message, so callers change those fields first
// and then call this. While loading there are no rows and only the progress bar shows.
void UserDirectory::apply()
{
    m_messageLabel->setVisible(m_message.has_value());
    m_messageLabel->setText(m_message.value_or(QString()));
    m_progress->setVisible(m_state == ListState::loading);
    // takeAt hands over the layout item but not the widget in it, so the two are released
    // separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    auto textRow = [this](const QString &text) {
        auto *label = plainLabel(text, "userRowText");
        m_listLayout->addWidget(label);
    };
    if (m_state == ListState::failed) {
        textRow(shell::translate(m_engine, QStringLiteral("用户清单暂不可用，请检查账号权限。")));
    } else if (m_state == ListState::loaded && m_users.isEmpty()) {
        textRow(shell::translate(m_engine, QStringLiteral("没有可查看的用户。")));
    } else if (m_state == ListState::loaded) {
        const QColor muted = shell::DesktopWorkspaceStyle::workspaceColors(this).onSurfaceVariant;
        for (const AccountIdentity &user : std::as_const(m_users)) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("userRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(4, 4, 4, 4);
            line->setSpacing(8);
            auto *icon = new QLabel;
            icon->setPixmap(shell::shellIcon(shell::ShellIcon::Account, 18, muted));
            line->addWidget(icon);
            auto *name = new shell::ElidedLabel;
            name->setObjectName(QStringLiteral("userRowText"));
            name->setFullText(user.name);
            line->addWidget(name, 1);
            if (user.mayManageUsers()) {
                auto *badge = keyedLabel(m_engine, QStringLiteral("用户管理员"), "userRowBadge");
                // plainLabel turns wrapping on. The badge must stay on one line beside the name,
                // which takes the remaining width and shortens itself.
                badge->setWordWrap(false);
                line->addWidget(badge);
            }
            m_listLayout->addWidget(row);
        }
    }
}

// ---------------------------------------------------------------- password

PasswordDialog::PasswordDialog(engine::Engine &engine, AccountGateway *gateway, std::function<void(bool changed)> close,
                               QWidget *parent)
    : QWidget(parent), m_engine(engine), m_gateway(gateway), m_close(std::move(close))
{
    setObjectName(QStringLiteral("passwordDialog"));
    setFixedWidth(kContentWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(keyedLabel(engine, QStringLiteral("修改成功后，本机将退出并要求使用新密码登录。"), "passwordNote"));
    // A theme without a valid error colour falls back to a fixed red, so messages still stand out
    // from the captions.
    const QColor error = shell::MyTheme::of(this).error.isValid() ? shell::MyTheme::of(this).error : QColor(0xD3, 0x2F, 0x2F);
    // Adds a caption, an input and an error label below it, returning the input and passing the
    // error label out. The error label starts hidden, and that matters: validate and fieldError
    // take a hidden label to mean that the field has no error.
    auto field = [&](const QString &label, const char *name, QLabel **errorLabel) {
        layout->addSpacing(6);
        layout->addWidget(plainLabel(label, "passwordLabel"));
        auto *edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setEchoMode(QLineEdit::Password);
        // Asks the input method not to predict, capitalise or remember what is typed, which the
        // password echo mode alone does not fully express.
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
        layout->addWidget(edit);
        *errorLabel = plainLabel(QString(), "passwordFieldError");
        (*errorLabel)->setStyleSheet(QStringLiteral("color: %1;").arg(error.name()));
        (*errorLabel)->hide();
        layout->addWidget(*errorLabel);
        return edit;
    };
    m_current = field(shell::translate(engine, QStringLiteral("当前密码")), "currentPassword", &m_currentError);
    m_new = field(shell::translate(engine, QStringLiteral("新密码")), "newPassword", &m_newError);
    m_confirm = field(shell::translate(engine, QStringLiteral("确认新密码")), "confirmPassword", &m_confirmError);
    m_messageLabel = plainLabel(QString(), "passwordMessage");
    m_messageLabel->setStyleSheet(QStringLiteral("color: %1;").arg(error.name()));
    layout->addSpacing(6);
    layout->addWidget(m_messageLabel);

    QPointer<PasswordDialog> self(this);
    // The buttons end up in the surrounding frame and not in this widget, so their handlers must
    // not assume that it still exists.
    m_cancel = shell::dialogButton(engine, QStringLiteral("取消"), [self] { if (self) self->cancel(); }, outlined());
    m_cancel->setObjectName(QStringLiteral("passwordCancel"));
    m_save = shell::dialogButton(engine, QStringLiteral("确认修改"), [self] { if (self) self->save(); });
    m_save->setObjectName(QStringLiteral("passwordSave"));
    apply();
}

PasswordDialog::~PasswordDialog()
{
    // The inputs are child widgets and still exist at this point; the base class destructor
    // deletes them afterwards.
    clearFields();
    for (QPushButton *button : {m_save.data(), m_cancel.data()}) {
        // A button with a parent belongs to that parent. One never placed in a frame would have no
        // owner, so it is deleted here. The guarded pointers read null for buttons the frame has
        // already deleted.
        if (button && !button->parent())
            delete button;
    }
}

QString PasswordDialog::fieldError(QLineEdit *field) const
{
    // A field that is not one of the three gives an empty text. The test uses isHidden because
    // isVisible would also be false while the dialog itself is not on screen.
    QLabel *label = field == m_current ? m_currentError : field == m_new ? m_newError : field == m_confirm ? m_confirmError : nullptr;
    return label && !label->isHidden() ? label->text() : QString();
}

// Called on cancel, on success, after the dialog has closed and from the destructor, so it must
// stay harmless when repeated.
void PasswordDialog::clearFields()
{
    for (QLineEdit *field : {m_current, m_new, m_confirm}) {
        if (field)
            field->clear();
    }
}

// Checks all three fields in one pass, so the user sees every problem at once, and returns true
// only if no error label is left showing.
bool PasswordDialog::validate()
{
    // Accepts 1 to 256 UTF-16 units: 256 passes and 257 does not. Nothing is trimmed, so a
    // password of spaces counts as filled in.
    auto usable = [](const QString &password) { return !password.isEmpty() && password.size() <= 256; };
    const auto show = [](QLabel *label, const QString &text) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    };
    const QString invalid = shell::translate(m_engine, QStringLiteral("请填写有效密码"));
    const QString current = m_current->text();
    const QString next = m_new->text();
    show(m_currentError, usable(current) ? QString() : invalid);
    // The length check wins over the comparison with the current password. With all fields empty,
    // the first two report an invalid password, and the third stays quiet because two empty texts
    // match.
    show(m_newError, !usable(next)       ? invalid
                     : next == current   ? shell::translate(m_engine, QStringLiteral("新密码必须与当前密码不同"))
                                         : QString());
    show(m_confirmError, m_confirm->text() == next ? QString() : shell::translate(m_engine, QStringLiteral("两次输入的新密码不一致")));
    return m_currentError->isHidden() && m_newError->isHidden() && m_confirmError->isHidden();
}

void PasswordDialog::cancel()
{
    // Refused while a change is in flight, because its outcome is still open. m_closed makes sure
    // that m_close is called at most once, whether by cancel or by save.
    if (m_busy || m_closed)
        return;
    // Set before the callback, since closing can lead back here or delete this widget. Nothing may
    // touch a member after m_close.
    m_closed = true;
    clearFields();
    m_close(false);
}

QCoro::Task<void> PasswordDialog::save()
{
    // validate comes last in the condition, so a second click during a submission does not rewrite
    // the field errors.
    if (m_busy || m_closed || !validate())
        co_return;
    QPointer<PasswordDialog> self(this);
    // Set and applied before the request starts, which disables the inputs and both buttons and
    // blocks a second submission or a cancel.
    m_busy = true;
    m_message.reset();
    apply();
    std::optional<QString> message;
    bool changed = false;
    try {
        if (!m_gateway)
            throw AccountStateError("No gateway.");
        // As typed: passwords may begin or end with spaces.
        const AccountPasswordChange result = co_await m_gateway->changeOwnPassword(m_current->text(), m_new->text());
        // These are definite answers from the server. Except for changed, each sets a message and
        // leaves the dialog open.
        switch (result) {
        case AccountPasswordChange::changed: changed = true; break;
        case AccountPasswordChange::incorrect: message = shell::translate(m_engine, QStringLiteral("当前密码不正确。")); break;
        case AccountPasswordChange::previouslyUsed: message = shell::translate(m_engine, QStringLiteral("新密码近期已使用过，请换一个。")); break;
        case AccountPasswordChange::tooCommon: message = shell::translate(m_engine, QStringLiteral("新密码过于常见，请换一个。")); break;
        case AccountPasswordChange::failed: message = shell::translate(m_engine, QStringLiteral("服务器未接受新密码，请检查密码要求。")); break;
        }
    } catch (const AccountAuthenticationExpired &) {
        message = shell::translate(m_engine, QStringLiteral("登录已失效，请重新登录后修改密码。"));
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "password change unconfirmed:" << error.what();
        // An exception here does not prove that the password is unchanged, as the answer may have
        // been lost after the server acted. The text therefore asks the user to check instead of
        // saying that the change failed.
        message = shell::translate(m_engine, QStringLiteral("未收到服务器确认，请先核对密码是否已生效。"));
    }
    if (!self || m_closed)
        co_return;
    m_busy = false;
    if (changed) {
        // From here save and cancel do nothing more, and the fields are emptied before the dialog
        // is told to close. The callback comes last because it can bring this widget down.
        m_closed = true;
        clearFields();
        apply();
        m_close(true);
        co_return;
    }
    // After a refusal the typed passwords stay in the fields, so the user can correct one and
    // submit again.
    m_message = message;
    apply();
}

void PasswordDialog::apply()
{
    for (QLineEdit *field : {m_current, m_new, m_confirm})
        field->setEnabled(!m_busy);
    // The buttons can be deleted with their frame while this widget still exists; the dialog is
    // then on its way out and the rest need not be updated.
    if (!m_save || !m_cancel)
        return;
    m_save->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    m_save->setText(m_busy ? shell::translate(m_engine, QStringLiteral("正在提交…")) : shell::translate(m_engine, QStringLiteral("确认修改")));
    m_messageLabel->setVisible(m_message.has_value());
    m_messageLabel->setText(m_message.value_or(QString()));
}

// ---------------------------------------------------------------- center

AccountCenter::AccountCenter(engine::Engine &engine, std::shared_ptr<AccountCenterHolder> holder, std::function<void()> onOpenAccountTab,
                             AccountCenterServices services, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_holder(std::move(holder))
    , m_onOpenAccountTab(std::move(onOpenAccountTab))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("accountCenter"));
    // The theme and the layout must be in place before follow runs, because the pages take their
    // styles from this widget and are added to m_layout.
    shell::useDesktopWorkspaceTheme(this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    QPointer<AccountCenter> self(this);
    m_listener = m_holder->listen([self](const std::shared_ptr<AccountCenterSession> &session) {
        if (self)
            self->follow(session);
    });
    // Applies the session the holder has now; the listener above handles later changes. A null
    // value builds the sign-in prompt.
    follow(m_holder->value());
}

void AccountCenter::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Labels were styled while the pages were being built, often before the center was in its
    // final window. They are resolved again when it is shown.
    restyle(this);
}

void AccountCenter::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The window's theme changed, or the center went into a window.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
        restyle(this);
}

AccountCenter::~AccountCenter()
{
    // The holder is shared and can outlive this widget, so the listener is removed first. Retiring
    // the details then tells their waiting coroutines to stop; the widget itself is deleted as a
    // child.
    m_holder->unlisten(m_listener);
    if (m_details)
        m_details->retire();
}

// Makes the page match the session. A new gateway, or a page already retired, gets new details; a
// null session gets the prompt, which is built anew even if one is showing.
void AccountCenter::follow(const std::shared_ptr<AccountCenterSession> &session)
{
    // The same gateway means the same login with changed data, such as a new remembered date.
    // Keeping the page preserves its loaded usage and any open dialog of its own. Two sessions
    // that both lack a gateway also count as the same.
    if (session && m_details && !m_details->retired() && m_details->gateway() == session->gateway) {
        m_details->setSession(session);
        return;
    }
    // NB: this runs inside the old details' own calls (sign-out, expiry), so they go later.
    if (m_details) {
        m_details->retire();
        // Deletion waits for the event loop, so without hiding, the old page would share the
        // layout with its successor until then.
        m_details->hide();
        m_details->deleteLater();
        m_details = nullptr;
    }
    if (m_prompt) {
        m_prompt->hide();
        m_prompt->deleteLater();
        m_prompt = nullptr;
        // The button is a child of the prompt and goes with it, so its pointer must not outlive
        // the prompt's.
        m_signInButton = nullptr;
    }
    if (session) {
        m_details = new AccountDetails(m_engine, session, m_services, this);
        m_layout->addWidget(m_details);
        return;
    }
    m_prompt = new QWidget(this);
    m_prompt->setObjectName(QStringLiteral("accountSignInPrompt"));
    auto *outer = new QVBoxLayout(m_prompt);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *content = nullptr;
    QVBoxLayout *page = nullptr;
    outer->addWidget(scrollingPage(m_prompt, &content, &page));
    page->addWidget(pageTitle(m_engine, this));
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = keyedLabel(m_engine, QStringLiteral("请先登录"), "cardTitle");
    styled(heading, "section", this);
    column->addWidget(heading);
    auto *text = keyedLabel(m_engine, QStringLiteral("在「我的电脑」登录后，此处会同步显示同一个账号。"), "signInText");
    styled(text, "body", this);
    column->addWidget(text);
    m_signInButton = new QPushButton;
    shell::bindTranslatedText(m_engine, m_signInButton, QStringLiteral("前往登录"));
    m_signInButton->setObjectName(QStringLiteral("openAccountTab"));
    m_signInButton->setProperty("filled", true);
    m_signInButton->setCursor(Qt::PointingHandCursor);
    QPointer<AccountCenter> self(this);
    // The button only asks the shell to open the sign-in tab. The prompt is replaced later, when
    // the holder reports a session.
    connect(m_signInButton, &QPushButton::clicked, this, [self] {
        if (self && self->m_onOpenAccountTab)
            self->m_onOpenAccountTab();
    });
    column->addSpacing(6);
    column->addWidget(m_signInButton, 0, Qt::AlignLeft);
    page->addWidget(new shell::DesktopWorkspacePanel(panel));
    page->addStretch(1);
    m_layout->addWidget(m_prompt);
}

} // namespace quillon::account
