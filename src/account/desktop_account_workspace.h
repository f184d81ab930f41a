// The screen of the account tab on the desktop: the sign-in page around the
// sign-in form while signed out; while signed in the workspace with the
// account menu, this computer's card and the table of the account's other
// computers. It keeps no account state: the tab hands it values and
// callbacks, and its own state is only the search text and the online-only
// choice.
#pragma once

#include "account/account_records.h"
#include "account/windows_binding_status.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractItemView;
class QAction;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {
class DesktopWorkspaceBrandMark;
class DesktopWorkspaceDeviceBackdrop;
class DesktopWorkspacePageHeader;
class DesktopWorkspacePanel;
}

namespace quillon::account {

// What the account tab shows, set again on each change of the tab.
struct DesktopAccountWorkspaceValues
{
    bool signedIn = false;
    bool verificationRequired = false;
    bool busy = false;
    QString username; // trimmed
    QList<AccountComputer> computers; // in display order
    std::optional<QString> message; // the tab's notice
    std::optional<QString> rememberedLoginSummary;
    std::optional<WindowsBindingStatus> bindingStatus;
    std::optional<WindowsBindingStage> bindingStage;
    std::optional<QString> bindingMessage;
    std::optional<QString> computerName;
    bool deviceStatusStale = false;
    std::optional<WindowsServiceStatus> serviceStatus;
};

// What the workspace asks of the tab. An empty onBindThisComputer means
// this computer cannot be bound here: its card is not shown.
struct DesktopAccountWorkspaceActions
{
    std::function<void()> onRefresh;
    std::function<void()> onSignOut;
    std::function<void()> onOpenAccountManagement;
    std::function<void(const AccountComputer &)> onConnect;
    std::function<void()> onBindThisComputer;
    std::function<void()> onOpenStartupSettings;
};

namespace detail {

// The facts this computer's card is chosen by.
struct ThisComputerFacts
{
    std::optional<WindowsBindingResult> result;
    std::optional<WindowsServiceState> service;
    std::optional<WindowsBindingStage> stage;
    bool deviceStatusStale = false;
    bool bindingMessageShown = false;

    static ThisComputerFacts of(const DesktopAccountWorkspaceValues &values);
    // The device status counts as stale only for a listed computer.
    bool stale() const;
};

// Texts are UI keys, translated where they are shown.
struct ThisComputerLabel
{
    QString label;
    QString description;
    bool positive = false;
    bool operator==(const ThisComputerLabel &) const = default;
};
ThisComputerLabel thisComputerLabel(const ThisComputerFacts &facts);

enum class CardButtonKind { filled, outlined, text };
enum class CardActionRun { signOut, openAccountManagement, refresh, bindThisComputer };
enum class CardActionIcon { none, openInNew, refresh, install, link };
struct CardAction
{
    QString text;
    CardButtonKind kind = CardButtonKind::filled;
    CardActionRun run = CardActionRun::refresh;
    CardActionIcon icon = CardActionIcon::none;
    bool operator==(const CardAction &) const = default;
};
// Empty while a stage runs or the label is positive.
QList<CardAction> thisComputerActions(const ThisComputerFacts &facts);

// The account's computers without this one (bindingStatus.computerId).
QList<AccountComputer> remoteComputers(const QList<AccountComputer> &computers,
                                       const std::optional<WindowsBindingStatus> &bindingStatus);

struct RemoteListFacts
{
    bool deviceStatusStale = false;
    bool remoteListEmpty = true;
    bool onlineOnlyApplies = false;
    bool searchEmpty = true;
    bool busy = false;
};
// The line shown in place of an empty table (a UI key).
QString remoteEmptyText(const RemoteListFacts &facts);

// Breakpoints on the width divided by the text scale.
struct WorkspaceLayout
{
    bool compact = false;
    bool wideSignIn = false;
    bool twoColumns = false;
    int maxContentWidth = 438;
    int horizontalPadding = 28;
    int verticalPadding = 30;
    int signInPadding = 26;
};
WorkspaceLayout workspaceLayout(double width, double textScale, bool signedIn, bool verificationRequired, bool canBind);

inline constexpr int kCardWidth = 288;
inline constexpr int kColumnGap = 16;
inline constexpr int kTableHeaderFrom = 392;
inline constexpr int kWideSearchFrom = 475;
inline constexpr int kWideSearchWidth = 310;
inline constexpr int kStatusColumnWidth = 104;
inline constexpr int kActionColumnWidth = 78;

// Roles of the remote table's model.
enum RemoteComputerRole {
    ComputerIdRole = Qt::UserRole + 1,
    DeviceStatusRole,   // AccountDeviceStatus as int
    ConnectEnabledRole, // bool
};

// Where a row's connect button is, in the row's rectangle.
QRect connectButtonRect(const QRect &row);
// What a state label of width shows: its label, cut with an ellipsis when it does not fit.
QString stateLabelText(const QFont &base, const QString &label, int width);
// The pill a state label needs for its whole text.
QSize stateLabelSize(const QFont &base, const QString &label);
// The user name as the account menu of this width shows it.
QString accountMenuText(const QFont &base, const QString &name, int buttonWidth);

// A small rounded pill with a dot and the label, green when positive.
class StateLabel : public QWidget
{
    Q_OBJECT

public:
    explicit StateLabel(QWidget *parent = nullptr);
    // Raises an accessibility event when the text changes, so that screen
    // readers read the new state out.
    void setState(const QString &label, bool positive);
    QString label() const { return m_label; }
    bool positive() const { return m_positive; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // With the accessibility event: the label changed.
    void announced(const QString &label);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_positive = false;
};

// The amber notice with an info icon; announced when its text changes.
class NoticeBox : public QWidget
{
    Q_OBJECT

public:
    explicit NoticeBox(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;
    // Text and background colours of the theme.
    static QColor textColor(bool dark);
    static QColor backgroundColor(bool dark);
    static constexpr int kRadius = 8;
    static constexpr int kPadding = 10;

Q_SIGNALS:
    // With the accessibility event: a new notice.
    void announced(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();
    QLabel *m_icon;
    QLabel *m_text;
};

class RemoteComputerModel;
class RemoteComputerFilter;
class AccountMenuButton;

} // namespace detail

class DesktopAccountWorkspace : public QWidget
{
    Q_OBJECT

public:
    // loginForm is the tab's sign-in form, shown on the sign-in page (the
    // workspace takes it as a child).
    DesktopAccountWorkspace(engine::Engine &engine, QWidget *loginForm, DesktopAccountWorkspaceActions actions,
                            QWidget *parent = nullptr);
    ~DesktopAccountWorkspace() override;

    void setValues(DesktopAccountWorkspaceValues values);
    const DesktopAccountWorkspaceValues &values() const { return m_values; }
    void setActions(DesktopAccountWorkspaceActions actions);

    // The available width is divided by this before the breakpoints.
    void setTextScaleFactor(double factor);
    double textScaleFactor() const { return m_textScale; }
    const detail::WorkspaceLayout &currentLayout() const { return m_layout; }

    // Own state.
    QString searchText() const;
    bool onlineOnly() const { return m_onlineOnly; }

    // The parts, for the tab's checks and the tests.
    QWidget *signInPage() const { return m_signInPage; }
    QWidget *workspacePage() const { return m_workspacePage; }
    QWidget *contentColumn() const { return m_column; }
    QWidget *thisComputerCard() const { return m_card; }
    QWidget *remotePanel() const;
    QAbstractItemView *remoteTable() const;
    QWidget *remoteTableHeader() const { return m_tableHeader; }
    QLineEdit *searchField() const { return m_search; }
    QPushButton *onlineOnlyChip() const { return m_chip; }
    QPushButton *refreshButton() const { return m_refresh; }
    QWidget *accountMenuButton() const;
    QLabel *countLine() const { return m_countLine; }
    QLabel *emptyLine() const { return m_emptyLine; }
    detail::StateLabel *cardStateLabel() const { return m_cardState; }
    QList<QPushButton *> cardActionButtons() const { return m_cardButtons; }
    QProgressBar *cardProgress() const { return m_cardProgress; }
    QProgressBar *remoteProgress() const { return m_remoteProgress; }
    QProgressBar *signInProgress() const { return m_signInProgress; }
    detail::NoticeBox *remoteNotice() const { return m_remoteNotice; }
    detail::NoticeBox *cardNotice() const { return m_cardNotice; }
    detail::NoticeBox *signInNotice() const { return m_signInNotice; }
    QLabel *signInHeading() const { return m_signInHeading; }
    QLabel *signInSubtitle() const { return m_signInSubtitle; }
    shell::DesktopWorkspaceBrandMark *signInBrandMark() const { return m_brandMark; }
    shell::DesktopWorkspaceDeviceBackdrop *signInBackdrop() const { return m_signInBackdrop; }
    QLabel *serviceLine() const { return m_serviceLine; }
    // The account menu's entries, for the tests: runs entry 0 or 1.
    void runAccountMenuEntry(int entry);
    // The menu as it opens from the button.
    void openAccountMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildSignInPage();
    void buildWorkspacePage();
    void buildCard();
    void buildRemotePanel();
    void apply();
    void applySignIn();
    void applyWorkspace();
    void applyCard();
    void applyRemote();
    void applyFilter();
    void relayout();
    void placeRemoteParts();
    void runCardAction(detail::CardActionRun run);

    engine::Engine &m_engine;
    DesktopAccountWorkspaceActions m_actions;
    DesktopAccountWorkspaceValues m_values;
    double m_textScale = 1.0;
    bool m_appliedDark = false;
    // The theme (dark or not) each part's colours were last set for.
    std::optional<bool> m_signInStyled;
    std::optional<bool> m_workspaceStyled;
    std::optional<bool> m_cardStyled;
    std::optional<bool> m_emptyLineStyled;
    detail::WorkspaceLayout m_layout;
    bool m_onlineOnly = false;
    bool m_remoteWide = true;
    bool m_searchWide = true;
    std::optional<bool> m_placedTwoColumns;
    std::optional<bool> m_placedSearchWide;
    QList<AccountComputer> m_remote;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_page = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QWidget *m_column = nullptr;

    // Sign-in page.
    QWidget *m_signInPage = nullptr;
    shell::DesktopWorkspacePanel *m_signInPanel = nullptr;
    QWidget *m_signInColumn = nullptr;
    shell::DesktopWorkspaceBrandMark *m_brandMark = nullptr;
    QLabel *m_signInHeading = nullptr;
    QLabel *m_signInSubtitle = nullptr;
    QProgressBar *m_signInProgress = nullptr;
    detail::NoticeBox *m_signInNotice = nullptr;
    QWidget *m_loginForm = nullptr;
    QWidget *m_signInLinks = nullptr;
    QPushButton *m_manageLink = nullptr;
    QPushButton *m_startupLink = nullptr;
    shell::DesktopWorkspaceDeviceBackdrop *m_signInBackdrop = nullptr;
    QLabel *m_backdropText = nullptr;

    // Workspace.
    QWidget *m_workspacePage = nullptr;
    shell::DesktopWorkspacePageHeader *m_header = nullptr;
    detail::AccountMenuButton *m_menuButton = nullptr;
    QLabel *m_rememberedLine = nullptr;
    QWidget *m_body = nullptr;
    QGridLayout *m_bodyLayout = nullptr;

    // This computer's card.
    QWidget *m_card = nullptr;
    QLabel *m_cardTitle = nullptr;
    QLabel *m_cardComputerName = nullptr;
    detail::StateLabel *m_cardState = nullptr;
    QLabel *m_cardDescription = nullptr;
    QProgressBar *m_cardProgress = nullptr;
    detail::NoticeBox *m_cardNotice = nullptr;
    QWidget *m_cardActions = nullptr;
    QWidget *m_cardDivider = nullptr;
    QList<QPushButton *> m_cardButtons;
    QList<detail::CardAction> m_shownActions;
    QLabel *m_serviceTitle = nullptr;
    QLabel *m_serviceLine = nullptr;
    QPushButton *m_cardStartup = nullptr;

    // Remote panel.
    shell::DesktopWorkspacePanel *m_remotePanel = nullptr;
    QWidget *m_remoteContent = nullptr;
    QLabel *m_remoteTitle = nullptr;
    QLabel *m_countLine = nullptr;
    QPushButton *m_refresh = nullptr;
    QProgressBar *m_remoteProgress = nullptr;
    detail::NoticeBox *m_remoteNotice = nullptr;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_searchIcon = nullptr;
    QAction *m_clearSearch = nullptr;
    QPushButton *m_chip = nullptr;
    QWidget *m_tableHeader = nullptr;
    QAbstractItemView *m_table = nullptr;
    detail::RemoteComputerModel *m_model = nullptr;
    detail::RemoteComputerFilter *m_filter = nullptr;
    QLabel *m_emptyLine = nullptr;
};

} // namespace quillon::account
