/*
 * Builds and refreshes the account page: a sign-in panel, or a card for this computer beside or
 * above a list of remote ones. setValues and setActions store what they get and run apply(), which
 * picks the page, fills in its texts and ends in relayout(); a resize runs relayout() alone. Pure
 * functions at the top turn the values into label, buttons, empty text and layout numbers. The
 * remote list flows from m_remote through a model and a filter into a view whose delegate draws
 * the connect button. Clicks leave through the callbacks in m_actions.
 */
#include "account/desktop_account_workspace.h"

#include "ui/desktop_workspace.h"
#include "ui/menu_entry.h"
#include "ui/my_theme.h"
#include "ui/popup_menu.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QAccessible>
#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace quillon::account {

using shell::DesktopWorkspaceStyle::workspaceColors;
using shell::WorkspaceColorScheme;

namespace detail {

// ---------------------------------------------------------------- tables

ThisComputerFacts ThisComputerFacts::of(const DesktopAccountWorkspaceValues &values)
{
    // Parts that the values lack leave the matching fact at its default, so the functions below
    // work on plain facts and need no access to the page.
    ThisComputerFacts facts;
    if (values.bindingStatus)
        facts.result = values.bindingStatus->result;
    if (values.serviceStatus)
        facts.service = values.serviceStatus->state;
    facts.stage = values.bindingStage;
    facts.deviceStatusStale = values.deviceStatusStale;
    facts.bindingMessageShown = values.bindingMessage.has_value();
    return facts;
}

bool ThisComputerFacts::stale() const
{
    // The flag casts doubt on online and offline alone. Waiting, otherAccount and existingAgent
    // keep their own label and buttons even while the device status is stale.
    return deviceStatusStale && (result == WindowsBindingResult::online || result == WindowsBindingResult::offline);
}

// The first match wins: a running stage, then a stale answer, then no answer, then the result
// itself. The fresh online answer is the one case that passes true for positive;
// thisComputerActions relies on that to leave out its buttons.
ThisComputerLabel thisComputerLabel(const ThisComputerFacts &f)
{
    using R = WindowsBindingResult;
    using S = WindowsServiceState;
    // A running stage hides an older result: with installing set and offline as the last result,
    // the card shows the text of the installation.
    if (f.stage) {
        switch (*f.stage) {
        case WindowsBindingStage::preparing:
            return {shell::uiKey("正在准备"), shell::uiKey("正在登记电脑并检查远控组件。")};
        case WindowsBindingStage::installing:
            return {shell::uiKey("安装远控服务"),
                    shell::uiKey("如 Windows 请求管理员权限，请选择「是」。Tavelin会自动检查是否上线。")};
        case WindowsBindingStage::checkingConnection:
            return {shell::uiKey("正在检查连接"), shell::uiKey("正在等待这台电脑上线。")};
        }
    }
    if (f.stale())
        return {shell::uiKey("状态待刷新"), shell::uiKey("请检查网络，再查看这台电脑的连接状态。")};
    if (!f.result)
        return {shell::uiKey("未绑定"), shell::uiKey("绑定会安装Tavelin远控服务。完成后，用同一个Tavelin账号在手机上连接。")};
    switch (*f.result) {
    case R::online:
        return {shell::uiKey("已绑定 · 在线"), shell::uiKey("手机登录同一个Tavelin账号，在「我的电脑」里选择这台电脑。"), true};
    case R::offline:
        return {shell::uiKey("已绑定 · 离线"), shell::uiKey("请检查电脑联网和远控组件是否运行，再刷新状态。")};
    case R::waiting:
        // While the binding waits, the service state tells what holds it up. States without a test
        // here, running and starting among them, fall through to the general waiting text.
        if (f.service == S::notInstalled)
            return {shell::uiKey("待安装远控服务"),
                    shell::uiKey("这台电脑的绑定尚未完成。安装远控服务后，Tavelin会自动检查上线。")};
        if (f.service == S::disabled)
            return {shell::uiKey("远控服务已禁用"), shell::uiKey("请由本机管理员启用Tavelin远控服务，然后刷新本机状态。")};
        if (f.service == S::stopped || f.service == S::needsPermission)
            return {shell::uiKey("远控服务未启动"), shell::uiKey("服务已安装。请使用有权限的 Windows 账号启动远控服务。")};
        if (f.service == S::unavailable)
            return {shell::uiKey("服务状态待刷新"), shell::uiKey("暂时无法读取 Windows 服务状态，请刷新本机状态。")};
        return {shell::uiKey("等待上线"), shell::uiKey("Tavelin正在等待这台电脑连接服务器。可以检查最新状态。")};
    case R::otherAccount:
        return {shell::uiKey("已绑定到其他账号"), shell::uiKey("请切换回原来的Tavelin账号，继续使用这台电脑的绑定。")};
    case R::existingAgent:
        return {shell::uiKey("已有远控组件"), shell::uiKey("请在网页管理中核对这台电脑的已有绑定。")};
    }
    return {};
}

QList<CardAction> thisComputerActions(const ThisComputerFacts &f)
{
    using R = WindowsBindingResult;
    using S = WindowsServiceState;
    using K = CardButtonKind;
    using Run = CardActionRun;
    using I = CardActionIcon;
    // No buttons during a stage or for a fresh online answer. The label is asked and not the
    // result, because a stale online is not positive and has to go on to the refresh button below.
    if (f.stage || thisComputerLabel(f).positive)
        return {};
    const CardAction refreshLocal{shell::uiKey("刷新本机状态"), K::outlined, Run::refresh, I::refresh};
    if (f.result == R::otherAccount)
        return {{shell::uiKey("切换账号"), K::outlined, Run::signOut, I::none}};
    if (f.result == R::existingAgent)
        return {{shell::uiKey("打开网页管理"), K::outlined, Run::openAccountManagement, I::openInNew}};
    // The stale test is needed beside offline: a stale online also gets this far.
    if (f.result == R::offline || f.stale())
        return {refreshLocal};
    if (f.result == R::waiting) {
        if (f.service == S::notInstalled)
            return {{shell::uiKey("安装并继续绑定"), K::filled, Run::bindThisComputer, I::install}};
        if (f.service == S::disabled || f.service == S::unavailable)
            return {refreshLocal};
        if (f.service == S::running || f.service == S::starting)
            return {{shell::uiKey("检查是否上线"), K::filled, Run::refresh, I::refresh}};
        // Reached while waiting with the service stopped or lacking permission, among others.
        // Binding again is then the main button and a mere check the plain one.
        return {{shell::uiKey("重试绑定"), K::filled, Run::bindThisComputer, I::none},
                {shell::uiKey("检查是否上线"), K::text, Run::refresh, I::none}};
    }
    // The results handled above have all returned, so there is no binding yet. A binding message
    // on show means that an attempt was made: the button's text turns into a retry, while its
    // action stays the same.
    return {{f.bindingMessageShown ? shell::uiKey("重试绑定") : shell::uiKey("绑定这台电脑"), K::filled,
             Run::bindThisComputer, I::link}};
}

// This computer has a card of its own, so its id is taken out of the list. While no id of its own
// is known the list passes whole; the order stays as it came in both cases.
QList<AccountComputer> remoteComputers(const QList<AccountComputer> &computers,
                                       const std::optional<WindowsBindingStatus> &bindingStatus)
{
    const std::optional<QString> own = bindingStatus ? bindingStatus->computerId : std::nullopt;
    if (!own)
        return computers;
    QList<AccountComputer> out;
    out.reserve(computers.size());
    for (const AccountComputer &computer : computers) {
        if (computer.id != *own)
            out.append(computer);
    }
    return out;
}

QString remoteEmptyText(const RemoteListFacts &f)
{
    // The order of the tests decides the text. With three computers, all offline, the online-only
    // filter on and no search text, the second test answers that none is online; with a search
    // text as well, the third answers that nothing matches.
    if (f.deviceStatusStale)
        return shell::uiKey("设备状态暂时不可用。");
    if (!f.remoteListEmpty && f.onlineOnlyApplies && f.searchEmpty)
        return shell::uiKey("当前没有在线电脑。");
    if (!f.remoteListEmpty)
        return shell::uiKey("没有找到匹配的电脑。");
    // From here on there is no remote computer at all. While busy the list may still be on its
    // way, so the hint about adding a computer waits until the work is over.
    if (f.busy)
        return shell::uiKey("正在读取设备列表。");
    return shell::uiKey("在另一台电脑上登录同一账号并完成绑定，它就会出现在这里。");
}

// Limits are compared with the width divided by the text scale: 900 pixels at scale 1.5 count as
// 600, below 610, and give the compact paddings. The numbers returned are plain pixels and are not
// scaled back. Two columns need canBind, since without it there is no card to put beside the
// panel.
WorkspaceLayout workspaceLayout(double width, double textScale, bool signedIn, bool verificationRequired, bool canBind)
{
    const double w = width / (textScale > 0 ? textScale : 1.0);
    WorkspaceLayout l;
    l.compact = w < 610;
    l.horizontalPadding = l.compact ? 14 : 28;
    l.verticalPadding = l.compact ? 18 : 30;
    l.signInPadding = l.compact ? 18 : 26;
    l.wideSignIn = !signedIn && w >= 770 && !verificationRequired;
    l.twoColumns = signedIn && w >= 818 && canBind;
    l.maxContentWidth = signedIn ? 1170 : (l.wideSignIn ? 790 : 438);
    return l;
}

// ---------------------------------------------------------------- painting helpers

namespace {

// Row heights for both the delegate's sizeHint and fitRows. The two have to agree: the table has
// no scroll bar and is made exactly rows times height tall, so five wide rows take 5 * 64 = 320
// pixels.
constexpr int kWsRowHeightWide = 64;
// Taller, because a narrow row puts the state label under the name and not in a column beside it.
constexpr int kWsRowHeightNarrow = 86;
constexpr int kWsRowPadding = 12;
constexpr int kWsTileSize = 36;
constexpr int kWsButtonHeight = 34;

QColor wsAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QFont wsFont(const QFont &base, int pixelSize, int weight)
{
    // The base font gives family and style; its size is replaced by a pixel size, which does not
    // follow the screen's font resolution.
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

// Left room 10, the dot 6, a gap of 6 and right room 10 make 32 pixels around the text. The text's
// width is rounded up: 40.3 becomes 41, and the pill is 73 wide.
QSize stateLabelSize(const QFont &base, const QString &text)
{
    const QFontMetricsF metrics(wsFont(base, 12, QFont::DemiBold));
    return QSize(10 + 6 + 6 + int(std::ceil(metrics.horizontalAdvance(text))) + 10, 24);
}

// The 30 pixels taken off are two fewer than stateLabelSize adds, so a label at its own size has
// room to spare: a pill of 73 leaves 43 for a text of 41. A pill held to a narrower column gets an
// ellipsis.
QString stateLabelText(const QFont &base, const QString &label, int width)
{
    // The text's room: the dot's 22 on the left and 8 on the right.
    return QFontMetrics(wsFont(base, 12, QFont::DemiBold)).elidedText(label, Qt::ElideRight, qMax(0, width - 30));
}

namespace {

void paintStateLabel(QPainter &painter, const QRect &rect, const QFont &base, const QString &text, bool positive,
                     const WorkspaceColorScheme &c)
{
    const QColor fg = positive ? c.positiveText : c.onSurfaceVariant;
    const QColor bg = positive ? c.positiveContainer : c.canvas;
    // The delegate passes in the painter it is drawing a row with and goes on to draw the button,
    // so pen, brush and font have to be put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter.fillPath(pill, bg);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fg);
    // Centre 13 and radius 3 make the dot span pixels 10 to 16, as stateLabelSize counts it; the
    // text starts 6 further on, at 22.
    painter.drawEllipse(QPointF(rect.left() + 13, rect.center().y() + 0.5), 3, 3);
    painter.setPen(fg);
    painter.setFont(wsFont(base, 12, QFont::DemiBold));
    painter.drawText(rect.adjusted(22, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, stateLabelText(base, text, rect.width()));
    painter.restore();
}

// Up to maxLines lines of text in width, the last one cut with an ellipsis.
QStringList wsWrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each line needs its width before the next is created, because the width decides where its
    // text ends and the next one starts.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes all the remaining text, not just the part that was
            // broken off for it. Otherwise elidedText would see a text that fits and show no sign
            // that more follows. simplified() turns line breaks in that rest into spaces.
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QIcon wsIcon(shell::ShellIcon icon, const QColor &color)
{
    return QIcon(shell::shellIcon(icon, 18, color));
}

} // namespace

// Used both to draw the button and to test a click against it, so the two stay in step.
// QRect::right() is left + width - 1, hence the + 1: in a row covering pixels 0 to 599 the
// button's last pixel is 587, which leaves 12 free.
QRect connectButtonRect(const QRect &row)
{
    return QRect(row.right() - kWsRowPadding - kActionColumnWidth + 1, row.top() + (row.height() - kWsButtonHeight) / 2,
                 kActionColumnWidth, kWsButtonHeight);
}

// ---------------------------------------------------------------- state label

StateLabel::StateLabel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stateLabel"));
    // Fixed in both directions: the layout gives the label exactly its sizeHint(), which is why
    // setState has to call updateGeometry() when the text may have another width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StateLabel::setState(const QString &label, bool positive)
{
    // Compared before m_label is overwritten. The same text still leads to a repaint, since
    // positive may have changed, but it is not read out a second time.
    const bool changed = label != m_label;
    m_label = label;
    m_positive = positive;
    setAccessibleName(label);
    updateGeometry();
    update();
    if (changed) {
        // A live region: the new state is read out.
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        Q_EMIT announced(label);
    }
}

QSize StateLabel::sizeHint() const
{
    return stateLabelSize(font(), m_label);
}

void StateLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintStateLabel(painter, rect(), font(), m_label, m_positive, workspaceColors(this));
}

// ---------------------------------------------------------------- notice box

NoticeBox::NoticeBox(QWidget *parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("noticeBox"));
    // Messages are shown as they are written; with automatic detection a text that looks like
    // markup would be rendered as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(8);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    applyColors();
}

QColor NoticeBox::textColor(bool dark)
{
    return QColor::fromRgba(dark ? 0xFFFFDFA3 : 0xFF754608);
}

QColor NoticeBox::backgroundColor(bool dark)
{
    return QColor::fromRgba(dark ? 0xFF462F18 : 0xFFFFF2D8);
}

void NoticeBox::setText(const QString &text)
{
    // The page sets its message again with each new set of values; stopping here keeps an
    // unchanged one from being announced each time.
    if (text == m_text->text())
        return;
    m_text->setText(text);
    // The name is set before the event goes out, because a screen reader asks for the name once it
    // hears that it changed.
    setAccessibleName(text);
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    Q_EMIT announced(text);
}

QString NoticeBox::text() const
{
    return m_text->text();
}

void NoticeBox::applyColors()
{
    const bool dark = workspaceColors(this).dark;
    const QColor fg = textColor(dark);
    m_icon->setPixmap(shell::shellIcon(shell::ShellIcon::Info, 18, fg));
    shell::WorkspaceTextStyle body = shell::DesktopWorkspaceStyle::workspaceBody(this);
    body.color = fg;
    body.applyTo(m_text);
}

void NoticeBox::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon and the text label hold the colours that applyColors put into them, so a new style
    // or parent has to put them in again. The background needs no such step: paintEvent looks it
    // up at each paint.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
        applyColors();
}

void NoticeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, backgroundColor(workspaceColors(this).dark));
}

// ---------------------------------------------------------------- remote table

class RemoteComputerModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows in a model reset, which drops the view's current row; the view takes one
    // again when it next gets the focus. m_lowerNames holds one entry per row in the same order,
    // so filtering on a keystroke does not lower-case the names again.
    void setRows(const QList<AccountComputer> &rows, bool stale, bool busy)
    {
        beginResetModel();
        m_rows = rows;
        m_lowerNames.clear();
        m_lowerNames.reserve(rows.size());
        for (const AccountComputer &computer : rows)
            m_lowerNames.append(computer.name.toLower());
        m_stale = stale;
        m_busy = busy;
        endResetModel();
    }

    const AccountComputer &computer(int row) const { return m_rows.at(row); }
    const QString &lowerName(int row) const { return m_lowerNames.at(row); }
    // The flag as last reported, even when the list is stale; what the page shows comes from
    // status().
    bool online(int row) const { return m_rows.at(row).online; }

    // A stale list hides the flag: a computer reported online turns unknown, and with that
    // ConnectEnabledRole turns false.
    AccountDeviceStatus status(int row) const
    {
        if (m_stale)
            return AccountDeviceStatus::unknown;
        return m_rows.at(row).online ? AccountDeviceStatus::online : AccountDeviceStatus::offline;
    }

    // Rows have no children, so a valid parent has to give 0; an answer of the row count there
    // would make the list look like a tree without end.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const AccountComputer &computer = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return computer.name;
        case Qt::ToolTipRole:
            // Tooltips take rich text: a name is shown as it is written.
            return computer.name.toHtmlEscaped();
        case ComputerIdRole:
            return computer.id;
        case DeviceStatusRole:
            return int(status(index.row()));
        case ConnectEnabledRole:
            // The one rule for whether a row can be connected. The drawn button, the click, the
            // key and connectRow read this role and do not test the state themselves.
            return status(index.row()) == AccountDeviceStatus::online && !m_busy;
        default:
            return {};
        }
    }

private:
    QList<AccountComputer> m_rows;
    QStringList m_lowerNames;
    bool m_stale = false;
    bool m_busy = false;
};

class RemoteComputerFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // query has to come lower-cased, as applyFilter passes it: it is matched case-sensitively
    // against lower-cased names, so "PC" would not find "pc-1". Stopping on unchanged criteria
    // loses nothing when new rows arrive, because the reset of the source model makes the proxy
    // filter them anyway.
    void setCriteria(const QString &query, bool onlineOnly)
    {
        if (query == m_query && onlineOnly == m_onlineOnly)
            return;
        m_query = query;
        m_onlineOnly = onlineOnly;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        // The cast relies on buildRemotePanel setting a RemoteComputerModel as the source; with
        // another source model these calls would be undefined behaviour.
        auto *model = static_cast<const RemoteComputerModel *>(sourceModel());
        if (m_onlineOnly && !model->online(row))
            return false;
        return m_query.isEmpty() || model->lowerName(row).contains(m_query);
    }

private:
    QString m_query;
    bool m_onlineOnly = false;
};

namespace {

// Draws a row: the tinted tile, the name (two lines at most), the state
// label and the connect button.
class RemoteComputerDelegate : public QStyledItemDelegate
{
public:
    // onConnect gets the row as the view counts it, after filtering; the callback has to map it
    // back to the model.
    RemoteComputerDelegate(QObject *parent, std::function<void(int)> onConnect)
        : QStyledItemDelegate(parent)
        , m_onConnect(std::move(onConnect))
    {
    }

    // Decides the row's height and the places inside it. Whoever changes it has to emit
    // sizeHintChanged as placeRemoteParts does, or the view keeps the old row heights.
    bool wide = true;
    QString connectText;
    // Indexed by AccountDeviceStatus: 0 online, 1 offline, 2 unknown. applyRemote fills the three
    // entries; a further status would need a larger array and its own text there.
    QString statusTexts[3];
    // The status column: as wide as its longest label needs, never below the standard width.
    int statusWidth = kStatusColumnWidth;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(0, wide ? kWsRowHeightWide : kWsRowHeightNarrow);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *view = option.widget;
        const WorkspaceColorScheme &c = workspaceColors(view);
        const QRect row = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Marks the row that Enter or Space would connect, and does so only while the table itself
        // has the keyboard focus.
        if (option.state & QStyle::State_HasFocus && view && view->hasFocus()) {
            painter->fillRect(row, wsAlpha(c.primaryContainer, 0.6));
        }
        // Divider under every row but the last.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(QPen(c.outline, 1));
            painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
        }
        // The tile is 36 pixels square and the icon 20, so an offset of (36 - 20) / 2 = 8 centres
        // the icon.
        const QRect tile(row.left() + kWsRowPadding, row.top() + (row.height() - kWsTileSize) / 2, kWsTileSize, kWsTileSize);
        QPainterPath tilePath;
        tilePath.addRoundedRect(QRectF(tile), 10, 10);
        painter->fillPath(tilePath, c.primaryContainer);
        painter->drawPixmap(tile.left() + 8, tile.top() + 8, shell::shellIcon(shell::ShellIcon::RemoteDesktop, 20, c.primary));

        const auto status = AccountDeviceStatus(index.data(DeviceStatusRole).toInt());
        const QString statusText = statusTexts[int(status)];
        const QRect button = connectButtonRect(row);
        // 60 pixels from the row's left edge: 12 of padding, the tile's 36 and a gap of 12. The +
        // 1 is there because right() names the tile's last pixel.
        const int textLeft = tile.right() + 1 + 12;
        // A wide row keeps a status column between name and button, statusWidth wide with 12
        // pixels on either side. The table header uses the same margins, gaps and widths, so its
        // labels stand above these columns; changing one side alone would shift them apart.
        const int nameRight = (wide ? button.left() - 12 - statusWidth : button.left()) - 12;
        const QFont nameFont = wsFont(option.font, 14, QFont::DemiBold);
        // At least 10, so that a very narrow row does not ask for lines of zero or negative width.
        const QStringList lines = wsWrappedLines(index.data(Qt::DisplayRole).toString(), nameFont, qMax(10, nameRight - textLeft), 2);
        const QFontMetrics metrics(nameFont);
        const QSize pill = stateLabelSize(option.font, statusText);
        const int nameHeight = int(lines.size()) * metrics.height();
        // A narrow row centres the name, a gap of 6 and the pill as one block. One text line of 18
        // pixels gives (86 - 18 - 6 - 24) / 2 = 19 pixels above it; two lines give 10.
        int y = wide ? row.top() + (row.height() - nameHeight) / 2 : row.top() + (row.height() - nameHeight - 6 - pill.height()) / 2;
        painter->setFont(nameFont);
        painter->setPen(c.onSurface);
        for (const QString &line : lines) {
            painter->drawText(QRect(textLeft, y, nameRight - textLeft, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.height();
        }
        // The loop above has left y just below the last name line, which is where a narrow row's
        // pill goes. In a wide row the pill sits in its column and is cut to statusWidth.
        const QRect pillRect = wide ? QRect(button.left() - 12 - statusWidth, row.top() + (row.height() - pill.height()) / 2,
                                            qMin(pill.width(), statusWidth), pill.height())
                                    : QRect(textLeft, y + 6, pill.width(), pill.height());
        paintStateLabel(*painter, pillRect, option.font, statusText, status == AccountDeviceStatus::online, c);

        const bool enabled = index.data(ConnectEnabledRole).toBool();
        QPainterPath buttonPath;
        buttonPath.addRoundedRect(QRectF(button), 11, 11);
        painter->fillPath(buttonPath, enabled ? c.primary : wsAlpha(c.onSurface, 0.12));
        painter->setPen(enabled ? c.onPrimary : wsAlpha(c.onSurface, 0.38));
        painter->setFont(wsFont(option.font, 14, QFont::DemiBold));
        painter->drawText(button, Qt::AlignCenter, connectText);
        painter->restore();
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index) override
    {
        // The button is only painted, so a click is recognised by its position: a left release
        // inside connectButtonRect of this row. Other events answer false and stay with the view.
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !connectButtonRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        // A release on a button that is off counts as handled too; it just starts no connection.
        if (index.data(ConnectEnabledRole).toBool())
            m_onConnect(index.row());
        return true;
    }

private:
    std::function<void(int)> m_onConnect;
};

// The table: as tall as its rows (the page scrolls), Enter or Space
// connects the current row.
class RemoteComputerView : public QListView
{
public:
    explicit RemoteComputerView(std::function<void(int)> onConnect, QWidget *parent = nullptr)
        : QListView(parent)
        , m_onConnect(std::move(onConnect))
    {
        setObjectName(QStringLiteral("remoteComputers"));
        // Lets the view measure one row and use that height for the others. The delegate keeps to
        // this: its sizeHint depends on wide and not on the row.
        setUniformItemSizes(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setMouseTracking(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    }

    // Has to run after a change of the shown row count or of the row height, since a row beyond
    // the fixed height could not be reached without a scroll bar. applyFilter, which both kinds of
    // change go through, takes care of it.
    void fitRows(int rowHeight)
    {
        m_rowHeight = rowHeight;
        const int rows = model() ? model()->rowCount() : 0;
        setFixedHeight(rows * rowHeight);
    }

    QSize sizeHint() const override { return QSize(200, height()); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            && currentIndex().isValid()) {
            // The key is accepted even when the row cannot be connected now, so that it does not
            // travel on to a parent widget and act there.
            if (currentIndex().data(ConnectEnabledRole).toBool())
                m_onConnect(currentIndex().row());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // After a model reset there is no current row. Taking the first one gives Enter and Space
        // a target as soon as the table is entered, without an arrow key first.
        if (!currentIndex().isValid() && model() && model()->rowCount() > 0)
            setCurrentIndex(model()->index(0, 0));
        QListView::focusInEvent(event);
    }

private:
    std::function<void(int)> m_onConnect;
    int m_rowHeight = kWsRowHeightWide;
};

} // namespace

// ---------------------------------------------------------------- account menu button

QString accountMenuText(const QFont &base, const QString &name, int buttonWidth)
{
    // The 74 pixels taken off are kTextLeft (40) and kTextRight (34) of AccountMenuButton written
    // out, so they have to change together. A button at its limit of 250 pixels leaves 176 for the
    // name.
    const int room = buttonWidth - 12 - 20 - 8 - 6 - 18 - 10;
    return QFontMetrics(wsFont(base, 14, QFont::DemiBold)).elidedText(name, Qt::ElideRight, qMax(0, room));
}

// A rounded outlined box with an account icon, the user name on one line
// and a drop-down arrow.
class AccountMenuButton : public QAbstractButton
{
public:
    explicit AccountMenuButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("accountMenu"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Maximum lets the layout press the button below its sizeHint, down to minimumSizeHint,
        // but not stretch it.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    void setUsername(const QString &name)
    {
        m_name = name;
        setAccessibleName(name);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        // Rounded up: a name drawn in a box of its advance rounded down ends in an ellipsis.
        const QFontMetricsF metrics(wsFont(font(), 14, QFont::DemiBold));
        // A name 100.2 pixels wide gives 40 + 101 + 34 = 175. One of 300 would need 374, stops at
        // kMaxWidth and is shortened by accountMenuText when painted.
        const int width = kTextLeft + int(std::ceil(metrics.horizontalAdvance(m_name))) + kTextRight;
        return QSize(qMin(kMaxWidth, width), 40);
    }
    // Keeps 40 pixels for the name between icon and arrow: 40 + 40 + 34 = 114.
    QSize minimumSizeHint() const override { return QSize(qMin(kMaxWidth, kTextLeft + 40 + kTextRight), 40); }

    static constexpr int kMaxWidth = 250;
    // The icon before the name, the arrow after it.
    static constexpr int kTextLeft = 12 + 20 + 8;
    static constexpr int kTextRight = 6 + 18 + 10;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const WorkspaceColorScheme &c = workspaceColors(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.5);
        QPainterPath shape;
        // Moving the edge half a pixel inward lays a one-pixel outline onto whole pixels; on the
        // edge itself it would be smeared over two and half cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        painter.fillPath(shape, underMouse() || hasFocus() ? c.primaryContainer : c.surface);
        painter.setPen(QPen(hasFocus() ? c.primary : c.outline, hasFocus() ? 2 : 1));
        painter.drawPath(shape);
        const int mid = height() / 2;
        painter.drawPixmap(12, mid - 10, shell::shellIcon(shell::ShellIcon::Account, 20, c.primary));
        const QFont nameFont = wsFont(font(), 14, QFont::DemiBold);
        painter.setFont(nameFont);
        painter.setPen(c.onSurface);
        const QRect textRect(kTextLeft, 0, width() - kTextLeft - kTextRight, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, accountMenuText(font(), m_name, width()));
        painter.drawPixmap(width() - 10 - 18, mid - 9, shell::shellIcon(shell::ShellIcon::ExpandMore, 18, c.onSurfaceVariant));
    }

    // paintEvent asks underMouse() for the fill, so the pointer coming in or going out needs a
    // repaint of its own.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QString m_name;
};

} // namespace detail

// ---------------------------------------------------------------- the workspace

namespace {

QProgressBar *wsThinProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // With minimum and maximum both 0, Qt shows a busy bar that runs without a percentage, since
    // no progress figure is known here.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setObjectName(QStringLiteral("thinProgress"));
    return bar;
}

QLabel *wsPlainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The labels also carry names and summaries that come in with the values; these are to appear
    // literally even when they contain angle brackets.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void wsSetVisible(QWidget *widget, bool visible)
{
    // setHidden before the page is shown, so isHidden answers the tests.
    widget->setHidden(!visible);
}

void wsSetIcon(QPushButton *button, shell::ShellIcon icon, const QColor &color)
{
    button->setIcon(detail::wsIcon(icon, color));
    button->setIconSize(QSize(18, 18));
}

// A row laid out side by side while its parts fit its width at their natural
// size, one under another once they don't (longer translations), so no text
// is cut. It answers its height for a width before it is laid out: the page
// around it makes room instead of squeezing the fields above it.
class StackingLayout : public QBoxLayout
{
public:
    StackingLayout(QWidget *parent, int spacing) : QBoxLayout(QBoxLayout::LeftToRight, parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }

    bool hasHeightForWidth() const override { return true; }
    // Uses the same test as setGeometry, so the height promised fits the direction chosen later.
    // Parts 200 and 120 wide with a spacing of 10 have a natural width of 330: at 320 the answer
    // is the sum of both heights plus 10, at 330 it is the taller of the two.
    int heightForWidth(int width) const override
    {
        int side = 0;
        int stacked = 0;
        const QList<QWidget *> parts = shownParts();
        for (QWidget *part : parts) {
            side = qMax(side, part->sizeHint().height());
            stacked += part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
        }
        stacked += qMax(0, int(parts.size()) - 1) * spacing();
        return width < naturalWidth() ? stacked : side;
    }
    QSize sizeHint() const override { return QSize(naturalWidth(), heightForWidth(naturalWidth())); }
    // No wider than the widest single part, so the row may be narrowed below its natural width and
    // change to one part under another. A minimum of the natural width would keep it from ever
    // stacking.
    QSize minimumSize() const override
    {
        int widest = 0;
        for (QWidget *part : shownParts())
            widest = qMax(widest, part->minimumSizeHint().width());
        return QSize(widest, heightForWidth(widest));
    }
    void setGeometry(const QRect &rect) override
    {
        // The direction is settled here, where the real width is known, and before the base class
        // hands out the places.
        const auto wanted = rect.width() < naturalWidth() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (direction() != wanted)
            setDirection(wanted);
        QBoxLayout::setGeometry(rect);
    }

private:
    QList<QWidget *> shownParts() const
    {
        // Stretches have no widget and hidden parts take no room, so neither counts. isHidden() is
        // asked and not isVisible(): before the page is on screen nothing is visible, and the row
        // would measure as empty.
        QList<QWidget *> parts;
        for (int i = 0; i < count(); ++i) {
            QWidget *w = itemAt(i)->widget();
            if (w && !w->isHidden())
                parts.append(w);
        }
        return parts;
    }
    int naturalWidth() const
    {
        const QList<QWidget *> parts = shownParts();
        int width = qMax(0, int(parts.size()) - 1) * spacing();
        for (QWidget *part : parts)
            width += part->sizeHint().width();
        return width;
    }
};

class StackingRow : public QWidget
{
public:
    StackingRow(QWidget *parent, int spacing) : QWidget(parent) { new StackingLayout(this, spacing); }
    // The cast relies on the layout made in the constructor staying in place; the layout belongs
    // to the widget and goes with it.
    QBoxLayout *box() const { return static_cast<QBoxLayout *>(layout()); }
};

void wsFilled(QPushButton *button, bool filled)
{
    // Qt does not look at style sheet rules again when a dynamic property changes. Taking the
    // style off and putting it on again makes a rule on filled take effect.
    button->setProperty("filled", filled);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace

DesktopAccountWorkspace::DesktopAccountWorkspace(engine::Engine &engine, QWidget *loginForm, DesktopAccountWorkspaceActions actions,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_actions(std::move(actions))
    , m_loginForm(loginForm ? loginForm : new QWidget)
{
    // A null login form has been replaced by an empty widget in the initialiser above, so the code
    // from here on uses m_loginForm without testing it.
    setObjectName(QStringLiteral("DesktopAccountWorkspace"));
    shell::useDesktopWorkspaceTheme(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("workspaceScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport, so it never needs to scroll sideways; relayout
    // fits the column into that width, and only the height scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("workspaceCanvas"));
    m_scroll->setWidget(m_page);
    // The canvas is painted by this widget, behind the scrolling page.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#workspaceScroll, QWidget#workspaceCanvas { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_pageLayout = new QVBoxLayout(m_page);
    m_column = new QWidget(m_page);
    m_column->setObjectName(QStringLiteral("workspaceColumn"));
    // Centred between stretches, not by an alignment: the scroll area asks the page's height for the
    // page's width, and an aligned column would answer for that width, not its own narrower one, and
    // then be squeezed into the shorter page.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(m_column);
    centred->addStretch(1);
    m_pageLayout->addLayout(centred);
    // Takes up spare height below the column, which therefore stays at the top of a tall window.
    m_pageLayout->addStretch(1);
    auto *columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    buildSignInPage();
    buildWorkspacePage();
    columnLayout->addWidget(m_signInPage);
    columnLayout->addWidget(m_workspacePage);
    // Has to come after the two addWidget calls: before them the pages have no parent, and making
    // one visible would open it as a window of its own.
    apply();
}

DesktopAccountWorkspace::~DesktopAccountWorkspace() = default;

QAbstractItemView *DesktopAccountWorkspace::remoteTable() const
{
    return m_table;
}

QWidget *DesktopAccountWorkspace::remotePanel() const
{
    return m_remotePanel;
}

QWidget *DesktopAccountWorkspace::accountMenuButton() const
{
    return m_menuButton;
}

QString DesktopAccountWorkspace::searchText() const
{
    return m_search->text();
}

void DesktopAccountWorkspace::buildSignInPage()
{
    m_signInPage = new QWidget;
    m_signInPage->setObjectName(QStringLiteral("signInPage"));
    auto *pageLayout = new QVBoxLayout(m_signInPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    m_signInColumn = new QWidget;
    m_signInColumn->setObjectName(QStringLiteral("signInColumn"));
    auto *column = new QVBoxLayout(m_signInColumn);
    column->setSpacing(12);
    m_brandMark = new shell::DesktopWorkspaceBrandMark(42, m_signInColumn);
    column->addWidget(m_brandMark, 0, Qt::AlignLeft);
    m_signInHeading = wsPlainLabel(m_signInColumn, "signInHeading");
    m_signInHeading->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(m_signInHeading);
    m_signInSubtitle = wsPlainLabel(m_signInColumn, "signInSubtitle");
    column->addWidget(m_signInSubtitle);
    m_signInProgress = wsThinProgress(m_signInColumn);
    column->addWidget(m_signInProgress);
    m_signInNotice = new detail::NoticeBox(m_signInColumn);
    column->addWidget(m_signInNotice);
    // The form becomes a child of the sign-in column, which from now on owns it and deletes it
    // with the page.
    m_loginForm->setParent(m_signInColumn);
    column->addWidget(m_loginForm);
    auto *linksRow = new StackingRow(m_signInColumn, 8);
    m_signInLinks = linksRow;
    QBoxLayout *links = linksRow->box();
    m_manageLink = new QPushButton(m_signInLinks);
    m_manageLink->setObjectName(QStringLiteral("manageAccountLink"));
    m_manageLink->setFlat(true);
    m_startupLink = new QPushButton(m_signInLinks);
    m_startupLink->setObjectName(QStringLiteral("startupSettingsLink"));
    m_startupLink->setFlat(true);
    links->addWidget(m_manageLink, 0, Qt::AlignLeft);
    links->addWidget(m_startupLink, 0, Qt::AlignLeft);
    links->addStretch(1);
    column->addWidget(m_signInLinks);
    // m_actions is read at the moment of the click, not when the connection is made. So setActions
    // needs no reconnecting, and an empty callback makes the click do nothing.
    connect(m_manageLink, &QPushButton::clicked, this, [this] {
        if (m_actions.onOpenAccountManagement)
            m_actions.onOpenAccountManagement();
    });
    connect(m_startupLink, &QPushButton::clicked, this, [this] {
        if (m_actions.onOpenStartupSettings)
            m_actions.onOpenStartupSettings();
    });

    auto *backdropContent = new QWidget;
    auto *backdropLayout = new QVBoxLayout(backdropContent);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    backdropLayout->setSpacing(18);
    backdropLayout->addStretch(1);
    auto *largeIcon = new QLabel(backdropContent);
    largeIcon->setObjectName(QStringLiteral("backdropDesktop"));
    largeIcon->setPixmap(shell::shellIcon(shell::ShellIcon::DesktopWindows, 96, shell::DesktopWorkspaceDeviceBackdrop::largeIconColor()));
    largeIcon->setAlignment(Qt::AlignCenter);
    backdropLayout->addWidget(largeIcon);
    m_backdropText = wsPlainLabel(backdropContent, "backdropText");
    m_backdropText->setAlignment(Qt::AlignCenter);
    backdropLayout->addWidget(m_backdropText);
    backdropLayout->addStretch(1);
    m_signInBackdrop = new shell::DesktopWorkspaceDeviceBackdrop(backdropContent, QMargins(24, 32, 24, 32), false);
    m_signInBackdrop->setCornerRadii(0, shell::DesktopWorkspacePanel::kRadius, shell::DesktopWorkspacePanel::kRadius, 0);

    auto *split = new QWidget;
    auto *splitLayout = new QHBoxLayout(split);
    splitLayout->setContentsMargins(0, 0, 0, 0);
    splitLayout->setSpacing(0);
    // The form and the backdrop share the width 13 to 10. Once relayout hides the backdrop, the
    // form's column takes the whole width.
    splitLayout->addWidget(m_signInColumn, 13);
    splitLayout->addWidget(m_signInBackdrop, 10);
    m_signInPanel = new shell::DesktopWorkspacePanel(split, QMargins(26, 26, 26, 26));
    m_signInPanel->setObjectName(QStringLiteral("signInPanel"));
    pageLayout->addWidget(m_signInPanel);
}

void DesktopAccountWorkspace::buildWorkspacePage()
{
    m_workspacePage = new QWidget;
    m_workspacePage->setObjectName(QStringLiteral("workspacePage"));
    auto *layout = new QVBoxLayout(m_workspacePage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    m_menuButton = new detail::AccountMenuButton;
    connect(m_menuButton, &QAbstractButton::clicked, this, &DesktopAccountWorkspace::openAccountMenu);
    m_header = new shell::DesktopWorkspacePageHeader(QString(), QString(), m_menuButton, m_workspacePage);
    layout->addWidget(m_header);
    m_rememberedLine = wsPlainLabel(m_workspacePage, "rememberedLogin");
    layout->addWidget(m_rememberedLine);

    m_body = new QWidget(m_workspacePage);
    m_bodyLayout = new QGridLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 0);
    m_bodyLayout->setSpacing(detail::kColumnGap);
    layout->addWidget(m_body);
    // The card and the panel are created as children of m_body but are not in its grid yet.
    // relayout gives them their cells, since the width decides whether they stand side by side.
    buildCard();
    buildRemotePanel();
}

void DesktopAccountWorkspace::buildCard()
{
    auto *inside = new QWidget;
    auto *rows = new QVBoxLayout(inside);
    // No margins here, so that the backdrop reaches the card's edges; the texts under it get
    // theirs from bodyRows.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto *headerContent = new QWidget;
    auto *headerRows = new QVBoxLayout(headerContent);
    headerRows->setContentsMargins(0, 0, 0, 0);
    headerRows->setSpacing(4);
    m_cardTitle = wsPlainLabel(headerContent, "cardTitle");
    m_cardTitle->setWordWrap(false);
    m_cardTitle->setStyleSheet(QStringLiteral("color: white; font-size: 19px; font-weight: 700;"));
    headerRows->addWidget(m_cardTitle);
    m_cardComputerName = wsPlainLabel(headerContent, "cardComputerName");
    m_cardComputerName->setWordWrap(false);
    m_cardComputerName->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;")
                                          .arg(shell::DesktopWorkspaceDeviceBackdrop::secondaryText().name()));
    headerRows->addWidget(m_cardComputerName);
    auto *backdrop = new shell::DesktopWorkspaceDeviceBackdrop(headerContent, QMargins(20, 22, 20, 22), true);
    backdrop->setCornerRadii(shell::DesktopWorkspacePanel::kRadius, shell::DesktopWorkspacePanel::kRadius, 0, 0);
    rows->addWidget(backdrop);

    auto *body = new QWidget;
    auto *bodyRows = new QVBoxLayout(body);
    bodyRows->setContentsMargins(20, 18, 20, 20);
    bodyRows->setSpacing(12);
    m_cardState = new detail::StateLabel(body);
    bodyRows->addWidget(m_cardState, 0, Qt::AlignLeft);
    m_cardDescription = wsPlainLabel(body, "cardDescription");
    bodyRows->addWidget(m_cardDescription);
    m_cardProgress = wsThinProgress(body);
    bodyRows->addWidget(m_cardProgress);
    m_cardNotice = new detail::NoticeBox(body);
    bodyRows->addWidget(m_cardNotice);
    m_cardActions = new QWidget(body);
    m_cardActions->setObjectName(QStringLiteral("cardActions"));
    // Stays empty for now: applyCard fills it once the facts about this computer ask for buttons.
    auto *actions = new QHBoxLayout(m_cardActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    bodyRows->addWidget(m_cardActions);
    m_cardDivider = new QWidget(body);
    m_cardDivider->setObjectName(QStringLiteral("cardDivider"));
    m_cardDivider->setFixedHeight(1);
    bodyRows->addWidget(m_cardDivider);
    // The button goes under the texts when both do not fit the card's width (a longer translation).
    auto *service = new StackingRow(body, 10);
    service->setObjectName(QStringLiteral("serviceRow"));
    auto *serviceTexts = new QWidget(service);
    auto *serviceText = new QVBoxLayout(serviceTexts);
    serviceText->setContentsMargins(0, 0, 0, 0);
    serviceText->setSpacing(2);
    m_serviceTitle = wsPlainLabel(serviceTexts, "serviceTitle");
    m_serviceLine = wsPlainLabel(serviceTexts, "serviceLine");
    serviceText->addWidget(m_serviceTitle);
    serviceText->addWidget(m_serviceLine);
    service->box()->addWidget(serviceTexts, 1);
    m_cardStartup = new QPushButton(service);
    m_cardStartup->setObjectName(QStringLiteral("cardStartupSettings"));
    connect(m_cardStartup, &QPushButton::clicked, this, [this] {
        if (m_actions.onOpenStartupSettings)
            m_actions.onOpenStartupSettings();
    });
    service->box()->addWidget(m_cardStartup, 0, Qt::AlignLeft | Qt::AlignVCenter);
    bodyRows->addWidget(service);
    rows->addWidget(body);

    auto *panel = new shell::DesktopWorkspacePanel(inside, QMargins(0, 0, 0, 0), m_body);
    panel->setObjectName(QStringLiteral("thisComputerCard"));
    m_card = panel;
}

void DesktopAccountWorkspace::buildRemotePanel()
{
    m_remoteContent = new QWidget;
    m_remoteContent->setObjectName(QStringLiteral("remoteContent"));
    auto *rows = new QVBoxLayout(m_remoteContent);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_remoteTitle = wsPlainLabel(m_remoteContent, "remoteTitle");
    m_countLine = wsPlainLabel(m_remoteContent, "countLine");
    titles->addWidget(m_remoteTitle);
    titles->addWidget(m_countLine);
    titleRow->addLayout(titles, 1);
    m_refresh = new QPushButton(m_remoteContent);
    m_refresh->setObjectName(QStringLiteral("refreshComputers"));
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_actions.onRefresh)
            m_actions.onRefresh();
    });
    titleRow->addWidget(m_refresh, 0, Qt::AlignTop);
    rows->addLayout(titleRow);

    m_remoteProgress = wsThinProgress(m_remoteContent);
    rows->addWidget(m_remoteProgress);
    m_remoteNotice = new detail::NoticeBox(m_remoteContent);
    rows->addWidget(m_remoteNotice);

    // Has no layout yet. placeRemoteParts tests for that and builds the first one, in the form the
    // width calls for.
    m_searchRow = new QWidget(m_remoteContent);
    m_searchRow->setObjectName(QStringLiteral("searchRow"));
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("computerSearch"));
    m_search->setMinimumHeight(38);
    m_searchIcon = m_search->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_clearSearch = m_search->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
    m_clearSearch->setVisible(false);
    connect(m_clearSearch, &QAction::triggered, m_search, &QLineEdit::clear);
    // Each keystroke filters the rows already in the model; nothing is fetched for it, and the
    // values stay as they are.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clearSearch->setVisible(!text.isEmpty());
        applyFilter();
    });
    m_chip = new QPushButton(m_searchRow);
    m_chip->setObjectName(QStringLiteral("onlineOnlyChip"));
    m_chip->setProperty("chip", true);
    m_chip->setCheckable(true);
    connect(m_chip, &QPushButton::toggled, this, [this](bool on) {
        // While the status is stale the chip is only shown as off. Returning here keeps the user's
        // choice in m_onlineOnly, so it comes back with the next fresh list.
        if (m_values.deviceStatusStale)
            return;
        m_onlineOnly = on;
        applyFilter();
    });
    rows->addWidget(m_searchRow);

    m_tableHeader = new QWidget(m_remoteContent);
    m_tableHeader->setObjectName(QStringLiteral("remoteTableHeader"));
    m_tableHeader->setAutoFillBackground(true);
    auto *head = new QHBoxLayout(m_tableHeader);
    head->setContentsMargins(12, 8, 12, 8);
    head->setSpacing(12);
    // The object names serve as keys: the lines below and applyRemote find the labels by them to
    // set widths and texts, so a renamed label would give a null pointer there.
    for (const char *name : {"headName", "headStatus", "headAction"}) {
        auto *label = wsPlainLabel(m_tableHeader, name);
        label->setWordWrap(false);
        head->addWidget(label, QByteArray(name) == "headName" ? 1 : 0);
    }
    m_tableHeader->findChild<QLabel *>(QStringLiteral("headStatus"))->setFixedWidth(detail::kStatusColumnWidth);
    m_tableHeader->findChild<QLabel *>(QStringLiteral("headAction"))->setFixedWidth(detail::kActionColumnWidth);
    rows->addWidget(m_tableHeader);

    m_model = new detail::RemoteComputerModel(this);
    m_filter = new detail::RemoteComputerFilter(this);
    m_filter->setSourceModel(m_model);
    // Both ways to connect end here, the key in the view and the click in the delegate. proxyRow
    // counts the shown rows: when the filter hides the first of three computers, shown row 0 is
    // row 1 of the model.
    auto connectRow = [this](int proxyRow) {
        const QModelIndex source = m_filter->mapToSource(m_filter->index(proxyRow, 0));
        // A row that no longer exists maps to an invalid index and is ignored. The role is read
        // again from the model, so the rule holds here whoever calls.
        if (!source.isValid() || !source.data(detail::ConnectEnabledRole).toBool() || !m_actions.onConnect)
            return;
        // A copy: the tab may set new values from within the call.
        const AccountComputer computer = m_model->computer(source.row());
        m_actions.onConnect(computer);
    };
    auto *view = new detail::RemoteComputerView(connectRow, m_remoteContent);
    view->setModel(m_filter);
    // An item view does not take ownership of its delegate, so the view is made its parent and
    // deletes it.
    view->setItemDelegate(new detail::RemoteComputerDelegate(view, connectRow));
    m_table = view;
    rows->addWidget(m_table);
    m_emptyLine = wsPlainLabel(m_remoteContent, "emptyLine");
    rows->addWidget(m_emptyLine);

    m_remotePanel = new shell::DesktopWorkspacePanel(m_remoteContent, QMargins(20, 20, 20, 20), m_body);
    m_remotePanel->setObjectName(QStringLiteral("remotePanel"));
}

void DesktopAccountWorkspace::setValues(DesktopAccountWorkspaceValues values)
{
    // Worked out before m_values is replaced, since it needs the old and the new state side by
    // side.
    const bool signedOut = m_values.signedIn && !values.signedIn;
    m_values = std::move(values);
    if (signedOut) {
        // The search text and the online-only choice belong to the login that ended and must not
        // narrow the list of the next one. The chip itself is brought in line by applyRemote at
        // the next sign-in.
        m_search->clear();
        m_onlineOnly = false;
    }
    apply();
}

void DesktopAccountWorkspace::setActions(DesktopAccountWorkspaceActions actions)
{
    m_actions = std::move(actions);
    // Whether onBindThisComputer is set decides if the card is shown and if two columns are
    // possible, so contents and places have to be worked out again.
    apply();
}

void DesktopAccountWorkspace::setTextScaleFactor(double factor)
{
    // Zero or a negative factor counts as 1. Only the places are worked out again here; the fonts
    // are left as they are.
    m_textScale = factor > 0 ? factor : 1.0;
    relayout();
}

void DesktopAccountWorkspace::apply()
{
    // Remembered for changeEvent, which compares it with the theme in force to see whether a style
    // change calls for new colours.
    m_appliedDark = workspaceColors(this).dark;
    wsSetVisible(m_signInPage, !m_values.signedIn);
    wsSetVisible(m_workspacePage, m_values.signedIn);
    if (m_values.signedIn)
        applyWorkspace();
    else
        applySignIn();
    // Comes last because it places what the chosen page now holds. When signed in, it also filters
    // again with the row height for the current width; the run inside applyRemote still used the
    // one from the layout before.
    relayout();
}

void DesktopAccountWorkspace::applySignIn()
{
    const auto &v = m_values;
    m_signInHeading->setText(v.verificationRequired ? shell::translate(m_engine, QStringLiteral("双重验证"))
                                                    : shell::translate(m_engine, QStringLiteral("登录Tavelin")));
    // The name goes in after the translation. The lookup key therefore stays the same for each
    // user, and the name itself is not translated.
    if (v.verificationRequired)
        m_signInSubtitle->setText(shell::translate(m_engine, QStringLiteral("为 {} 输入身份验证器或备用验证码。"))
                                      .replace(QStringLiteral("{}"), v.username));
    else
        m_signInSubtitle->setText(shell::translate(m_engine, QStringLiteral("手机和电脑使用同一个Tavelin账号。")));
    m_backdropText->setText(shell::translate(m_engine, QStringLiteral("手机和电脑使用同一个Tavelin账号。")));
    wsSetVisible(m_signInProgress, v.busy);
    wsSetVisible(m_signInNotice, v.message.has_value());
    if (v.message)
        m_signInNotice->setText(*v.message);
    wsSetVisible(m_signInLinks, !v.verificationRequired);
    m_manageLink->setText(shell::translate(m_engine, QStringLiteral("网页账号管理")));
    m_manageLink->setEnabled(!v.busy);
    m_startupLink->setText(shell::translate(m_engine, QStringLiteral("启动设置")));
    const WorkspaceColorScheme &c = workspaceColors(this);
    // Colours, fonts and icons only when new or in the other theme: style
    // sheets and icons cost more than the texts.
    if (m_signInStyled == c.dark)
        return;
    // The texts above are set on each run; what follows is done once per theme, so a new text
    // belongs above the return and a new colour or icon below it.
    m_signInStyled = c.dark;
    wsSetIcon(m_manageLink, shell::ShellIcon::OpenInNew, c.primary);
    wsSetIcon(m_startupLink, shell::ShellIcon::Settings, c.primary);
    shell::DesktopWorkspaceStyle::workspaceHeading(this).applyTo(m_signInHeading);
    shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_signInSubtitle);
    shell::WorkspaceTextStyle backdrop = shell::DesktopWorkspaceStyle::workspaceBody(this);
    // This text lies on the backdrop and not on the panel, so it takes a fixed white in place of
    // the theme's body colour.
    backdrop.color = Qt::white;
    backdrop.pixelSize = 16;
    backdrop.applyTo(m_backdropText);
}

void DesktopAccountWorkspace::applyWorkspace()
{
    const auto &v = m_values;
    m_header->titleLabel()->setText(shell::translate(m_engine, QStringLiteral("我的电脑")));
    m_header->titleLabel()->setAccessibleName(m_header->titleLabel()->text());
    m_header->subtitleLabel()->setText(shell::translate(m_engine, QStringLiteral("查看本机状态并连接已授权的电脑。")));
    m_menuButton->setUsername(v.username);
    m_menuButton->setToolTip(shell::translate(m_engine, QStringLiteral("账号操作")).toHtmlEscaped());
    m_menuButton->setEnabled(!v.busy);
    m_header->updateGeometry();
    wsSetVisible(m_rememberedLine, v.rememberedLoginSummary.has_value());
    m_rememberedLine->setText(v.rememberedLoginSummary.value_or(QString()));
    if (m_workspaceStyled != workspaceColors(this).dark)
        shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_rememberedLine);
    // Without a callback for binding there is no card, and filling it is skipped as well.
    // m_cardStyled is kept apart from m_workspaceStyled for this reason: a card that first appears
    // later still gets its colours then.
    wsSetVisible(m_card, bool(m_actions.onBindThisComputer));
    if (m_actions.onBindThisComputer)
        applyCard();
    applyRemote();
    // Set only after applyRemote, which compares m_workspaceStyled with the current theme to
    // decide about its own icons and fonts. Set any earlier, it would make applyRemote skip them
    // and leave them in the old theme.
    m_workspaceStyled = workspaceColors(this).dark;
}

void DesktopAccountWorkspace::applyCard()
{
    const auto &v = m_values;
    // One set of facts feeds both the label and the buttons, so the two cannot speak of different
    // states.
    const detail::ThisComputerFacts facts = detail::ThisComputerFacts::of(v);
    const detail::ThisComputerLabel label = detail::thisComputerLabel(facts);
    m_cardTitle->setText(shell::translate(m_engine, QStringLiteral("这台电脑")));
    wsSetVisible(m_cardComputerName, v.computerName.has_value());
    m_cardComputerName->setText(v.computerName.value_or(QString()));
    m_cardState->setState(shell::translate(m_engine, label.label), label.positive);
    m_cardDescription->setText(shell::translate(m_engine, label.description));
    const WorkspaceColorScheme &c = workspaceColors(this);
    // True on the first run and after a change of theme. On other runs the fonts, icons and the
    // divider's style sheet are left alone and just texts and states are set.
    const bool style = m_cardStyled != c.dark;
    m_cardStyled = c.dark;
    if (style)
        shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_cardDescription);
    wsSetVisible(m_cardProgress, v.bindingStage.has_value());
    wsSetVisible(m_cardNotice, v.bindingMessage.has_value());
    if (v.bindingMessage)
        m_cardNotice->setText(*v.bindingMessage);

    const QList<detail::CardAction> actions = detail::thisComputerActions(facts);
    // The buttons are made anew only when the list differs. With the same list they are kept, so a
    // refresh of the values does not take the keyboard focus away from one of them.
    const bool newButtons = actions != m_shownActions;
    if (newButtons) {
        qDeleteAll(m_cardButtons);
        m_cardButtons.clear();
        m_shownActions = actions;
        auto *layout = static_cast<QHBoxLayout *>(m_cardActions->layout());
        for (const detail::CardAction &action : actions) {
            auto *button = new QPushButton(m_cardActions);
            button->setObjectName(QStringLiteral("cardAction"));
            button->setProperty("actionKey", action.text);
            if (action.kind == detail::CardButtonKind::filled)
                wsFilled(button, true);
            if (action.kind == detail::CardButtonKind::text)
                button->setFlat(true);
            // Copied for the lambda: action refers into a list that ends with this method, long
            // before a click comes.
            const detail::CardActionRun run = action.run;
            connect(button, &QPushButton::clicked, this, [this, run] { runCardAction(run); });
            layout->addWidget(button);
            m_cardButtons.append(button);
        }
        layout->addStretch(1);
        // New buttons go to the end of the focus chain: put them back between
        // the account menu and the card's start-up settings.
        QWidget *previous = m_menuButton;
        for (QPushButton *button : std::as_const(m_cardButtons)) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
        QWidget::setTabOrder(previous, m_cardStartup);
    }
    // m_cardButtons and m_shownActions belong together by index. Texts are set on each run, since
    // the language may have changed under the same list; icons follow only for new buttons or
    // another theme.
    for (int i = 0; i < m_cardButtons.size(); ++i) {
        const detail::CardAction &action = m_shownActions.at(i);
        QPushButton *button = m_cardButtons.at(i);
        button->setText(shell::translate(m_engine, action.text));
        button->setEnabled(!v.busy);
        if (!newButtons && !style)
            continue;
        // A filled button needs the icon in the colour its text has, onPrimary; the outlined and
        // the plain ones take primary itself.
        const QColor iconColor = action.kind == detail::CardButtonKind::filled ? c.onPrimary : c.primary;
        switch (action.icon) {
        case detail::CardActionIcon::none:
            button->setIcon(QIcon());
            break;
        case detail::CardActionIcon::openInNew:
            wsSetIcon(button, shell::ShellIcon::OpenInNew, iconColor);
            break;
        case detail::CardActionIcon::refresh:
            wsSetIcon(button, shell::ShellIcon::Refresh, iconColor);
            break;
        case detail::CardActionIcon::install:
            wsSetIcon(button, shell::ShellIcon::Install, iconColor);
            break;
        case detail::CardActionIcon::link:
            wsSetIcon(button, shell::ShellIcon::Link, iconColor);
            break;
        }
    }
    // Hidden when there is no button, as an empty row would still cost one more spacing of 12
    // pixels between its neighbours.
    wsSetVisible(m_cardActions, !actions.isEmpty());

    m_serviceTitle->setText(shell::translate(m_engine, QStringLiteral("账号远控服务")));
    // No status at all means that the service has not been asked yet or has not answered, and
    // reads as a check in progress; a status that could not be read has a label of its own.
    m_serviceLine->setText(v.serviceStatus ? shell::translate(m_engine, windowsServiceLabel(*v.serviceStatus))
                                           : shell::translate(m_engine, QStringLiteral("正在检查")));
    m_cardStartup->setText(shell::translate(m_engine, QStringLiteral("启动设置")));
    if (!style)
        return;
    m_cardDivider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(c.outline.name()));
    QFont semibold = m_serviceTitle->font();
    semibold.setWeight(QFont::DemiBold);
    m_serviceTitle->setFont(semibold);
    shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_serviceLine);
    wsSetIcon(m_cardStartup, shell::ShellIcon::Settings, c.primary);
}

void DesktopAccountWorkspace::runCardAction(detail::CardActionRun run)
{
    // The callback is called through a copy. It may set new actions on this page while it runs,
    // and that would destroy the function in m_actions under its own feet. An empty one is
    // skipped.
    std::function<void()> call;
    switch (run) {
    case detail::CardActionRun::signOut:
        call = m_actions.onSignOut;
        break;
    case detail::CardActionRun::openAccountManagement:
        call = m_actions.onOpenAccountManagement;
        break;
    case detail::CardActionRun::refresh:
        call = m_actions.onRefresh;
        break;
    case detail::CardActionRun::bindThisComputer:
        call = m_actions.onBindThisComputer;
        break;
    }
    if (call)
        call();
}

void DesktopAccountWorkspace::applyRemote()
{
    const auto &v = m_values;
    const WorkspaceColorScheme &c = workspaceColors(this);
    // Kept as a member because applyFilter, which also runs on a keystroke or a resize, has to
    // tell a list that was empty from one that the filter emptied.
    m_remote = detail::remoteComputers(v.computers, v.bindingStatus);
    const bool style = m_workspaceStyled != c.dark;
    m_remoteTitle->setText(shell::translate(m_engine, QStringLiteral("远程设备")));
    m_table->setAccessibleName(m_remoteTitle->text());
    if (style)
        shell::DesktopWorkspaceStyle::workspaceSection(this).applyTo(m_remoteTitle);
    wsSetVisible(m_countLine, !m_remote.isEmpty());
    // Stale online flags are not counted; the line says instead that the last known result is
    // shown.
    if (v.deviceStatusStale) {
        m_countLine->setText(shell::translate(m_engine, QStringLiteral("显示最近一次查询结果")));
    } else {
        qsizetype online = 0;
        for (const AccountComputer &computer : std::as_const(m_remote))
            online += computer.online ? 1 : 0;
        // The two placeholders are filled one after the other. With 2 of 5 online, the first {}
        // becomes 2, and the second search then finds the one that is left and puts in 5. A
        // translation that lacks a placeholder is shown without that number. Both numbers cover
        // the whole list, whatever the filter hides.
        QString line = shell::translate(m_engine, QStringLiteral("{} 台在线 · 共 {} 台"));
        const qsizetype first = line.indexOf(QStringLiteral("{}"));
        if (first >= 0)
            line.replace(first, 2, QString::number(online));
        const qsizetype second = line.indexOf(QStringLiteral("{}"));
        if (second >= 0)
            line.replace(second, 2, QString::number(m_remote.size()));
        m_countLine->setText(line);
    }
    m_refresh->setText(shell::translate(m_engine, QStringLiteral("刷新")));
    if (style) {
        shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_countLine);
        wsSetIcon(m_refresh, shell::ShellIcon::Refresh, c.primary);
        m_searchIcon->setIcon(detail::wsIcon(shell::ShellIcon::Search, c.onSurfaceVariant));
        m_clearSearch->setIcon(detail::wsIcon(shell::ShellIcon::Close, c.onSurfaceVariant));
    }
    m_refresh->setEnabled(!v.busy);
    // While a binding stage runs, the bar on the card shows the work, so this one stays away.
    wsSetVisible(m_remoteProgress, v.busy && !v.bindingStage);
    wsSetVisible(m_remoteNotice, v.message.has_value());
    if (v.message)
        m_remoteNotice->setText(*v.message);

    wsSetVisible(m_searchRow, !m_remote.isEmpty());
    m_search->setPlaceholderText(shell::translate(m_engine, QStringLiteral("搜索电脑")));
    m_search->setAccessibleName(m_search->placeholderText());
    m_clearSearch->setToolTip(shell::translate(m_engine, QStringLiteral("清除搜索")).toHtmlEscaped());
    m_clearSearch->setText(shell::translate(m_engine, QStringLiteral("清除搜索")));
    m_chip->setText(shell::translate(m_engine, QStringLiteral("仅看在线")));
    m_chip->setEnabled(!v.deviceStatusStale);
    {
        // Without the blocker the change would reach the toggled handler, which would filter at
        // once: with the new values but still on the rows of the previous ones. When stale, the
        // chip shows off although m_onlineOnly may be true.
        const QSignalBlocker block(m_chip);
        m_chip->setChecked(m_onlineOnly && !v.deviceStatusStale);
    }

    // The delegate is given its texts and widths before setRows further down, whose reset makes
    // the view draw the rows again with them.
    auto *delegate = static_cast<detail::RemoteComputerDelegate *>(m_table->itemDelegate());
    delegate->connectText = shell::translate(m_engine, QStringLiteral("连接"));
    delegate->statusTexts[int(AccountDeviceStatus::online)] = shell::translate(m_engine, QStringLiteral("在线"));
    delegate->statusTexts[int(AccountDeviceStatus::offline)] = shell::translate(m_engine, QStringLiteral("离线"));
    delegate->statusTexts[int(AccountDeviceStatus::unknown)] = shell::translate(m_engine, QStringLiteral("待刷新"));
    // Starts from the standard width on each run, so the column also gets narrower again when
    // shorter labels follow longer ones. The header's label takes the same result to stay above
    // the pills.
    delegate->statusWidth = detail::kStatusColumnWidth;
    for (const QString &text : delegate->statusTexts)
        delegate->statusWidth = qMax(delegate->statusWidth, detail::stateLabelSize(m_table->font(), text).width());
    m_tableHeader->findChild<QLabel *>(QStringLiteral("headStatus"))->setFixedWidth(delegate->statusWidth);
    const QString heads[] = {shell::uiKey("电脑名称"), shell::uiKey("状态"), shell::uiKey("操作")};
    const char *headNames[] = {"headName", "headStatus", "headAction"};
    for (int i = 0; i < 3; ++i) {
        auto *label = m_tableHeader->findChild<QLabel *>(QString::fromLatin1(headNames[i]));
        label->setText(shell::translate(m_engine, heads[i]));
        if (!style)
            continue;
        QFont font = label->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    }
    QPalette headPalette = m_tableHeader->palette();
    headPalette.setColor(QPalette::Window, c.canvas);
    m_tableHeader->setPalette(headPalette);

    // The rows go in before the filter runs, because applyFilter counts the rows left over to size
    // the table and to choose between it and the empty line.
    m_model->setRows(m_remote, v.deviceStatusStale, v.busy);
    applyFilter();
}

void DesktopAccountWorkspace::applyFilter()
{
    // A stale list ignores the chip, since its online flags may be out of date. The choice itself
    // stays in m_onlineOnly.
    const bool onlineApplies = m_onlineOnly && !m_values.deviceStatusStale;
    const QString query = m_search->text().trimmed().toLower();
    m_filter->setCriteria(query, onlineApplies);
    // Counted after setCriteria, so it is the number of rows that pass the new criteria.
    const int shown = m_filter->rowCount();
    auto *view = static_cast<detail::RemoteComputerView *>(m_table);
    // Has to name the same height as the delegate's sizeHint, which follows m_remoteWide by way of
    // its own wide flag.
    view->fitRows(m_remoteWide ? detail::kWsRowHeightWide : detail::kWsRowHeightNarrow);
    wsSetVisible(m_table, shown > 0);
    // Narrow rows have no status column, so there the column titles would stand above nothing.
    wsSetVisible(m_tableHeader, shown > 0 && m_remoteWide);
    wsSetVisible(m_emptyLine, shown == 0);
    if (shown == 0) {
        detail::RemoteListFacts facts;
        facts.deviceStatusStale = m_values.deviceStatusStale;
        facts.remoteListEmpty = m_remote.isEmpty();
        facts.onlineOnlyApplies = onlineApplies;
        facts.searchEmpty = m_search->text().isEmpty();
        facts.busy = m_values.busy;
        m_emptyLine->setText(shell::translate(m_engine, detail::remoteEmptyText(facts)));
        // The line is styled when it first has something to say, and again when it is shown after
        // a change of theme.
        if (m_emptyLineStyled != workspaceColors(this).dark) {
            m_emptyLineStyled = workspaceColors(this).dark;
            shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_emptyLine);
        }
    }
}

void DesktopAccountWorkspace::relayout()
{
    m_layout = detail::workspaceLayout(width(), m_textScale, m_values.signedIn, m_values.verificationRequired,
                                       bool(m_actions.onBindThisComputer));
    m_pageLayout->setContentsMargins(m_layout.horizontalPadding, m_layout.verticalPadding, m_layout.horizontalPadding,
                                     m_layout.verticalPadding);
    // At 900 pixels and scale 1 a signed-in page has 900 - 2 * 28 = 844 pixels left, which is
    // under the limit of 1170, so the column gets all of them. At 1400 pixels 1344 would be free
    // and the column stops at 1170.
    const int available = qMax(0, width() - 2 * m_layout.horizontalPadding);
    const int columnWidth = qMin(available, m_layout.maxContentWidth);
    m_column->setFixedWidth(columnWidth);

    if (!m_values.signedIn) {
        const bool wide = m_layout.wideSignIn;
        const int p = m_layout.signInPadding;
        // Side by side the panel has no margins, so that the backdrop reaches its edges, and the
        // form's column holds them instead: 26 + 8 = 34 pixels on each side. In the single column
        // it is the other way round.
        m_signInPanel->layout()->setContentsMargins(wide ? QMargins() : QMargins(p, p, p, p));
        m_signInColumn->layout()->setContentsMargins(wide ? QMargins(p + 8, p + 8, p + 8, p + 8) : QMargins());
        wsSetVisible(m_brandMark, !wide);
        wsSetVisible(m_signInSubtitle, !wide);
        wsSetVisible(m_signInBackdrop, wide);
        // The hidden workspace parts keep their old places. The apply() that follows a sign-in
        // ends in relayout() again, and that run puts them right.
        return;
    }

    // The card beside the panel, or above it.
    if (m_placedTwoColumns != m_layout.twoColumns) {
        m_placedTwoColumns = m_layout.twoColumns;
        // Takes both widgets out of their cells without deleting them; they stay children of
        // m_body. Adding them again without this would leave the grid with two entries for one
        // widget.
        m_bodyLayout->removeWidget(m_card);
        m_bodyLayout->removeWidget(m_remotePanel);
        if (m_layout.twoColumns) {
            m_card->setFixedWidth(detail::kCardWidth);
            m_bodyLayout->addWidget(m_card, 0, 0, Qt::AlignTop);
            m_bodyLayout->addWidget(m_remotePanel, 0, 1, Qt::AlignTop);
            m_bodyLayout->setColumnStretch(0, 0);
            m_bodyLayout->setColumnStretch(1, 1);
        } else {
            // Undoes setFixedWidth, which had set both limits. Otherwise the card would keep
            // kCardWidth when it stands above the panel.
            m_card->setMinimumWidth(0);
            m_card->setMaximumWidth(QWIDGETSIZE_MAX);
            m_bodyLayout->addWidget(m_card, 0, 0);
            m_bodyLayout->addWidget(m_remotePanel, 1, 0);
            m_bodyLayout->setColumnStretch(0, 1);
            // The second column is empty now; with its old stretch it would still claim a share of
            // the width.
            m_bodyLayout->setColumnStretch(1, 0);
        }
    }
    const int pad = m_layout.compact ? 16 : 20;
    m_remotePanel->layout()->setContentsMargins(pad, pad, pad, pad);
    // The panel's inner width decides the table's header and the search width.
    const int panelWidth = m_layout.twoColumns ? columnWidth - detail::kCardWidth - detail::kColumnGap : columnWidth;
    // A single column of 844 pixels with a pad of 20 leaves 804, and that number is held against
    // both limits below. It is a real pixel width, not one divided by the text scale.
    const int inner = panelWidth - 2 * pad;
    m_remoteWide = inner >= detail::kTableHeaderFrom;
    m_searchWide = inner >= detail::kWideSearchFrom;
    // The delegate learns the row form first; applyFilter then sizes the table for the same
    // m_remoteWide.
    placeRemoteParts();
    applyFilter();
}

void DesktopAccountWorkspace::placeRemoteParts()
{
    auto *delegate = static_cast<detail::RemoteComputerDelegate *>(m_table->itemDelegate());
    if (delegate->wide != m_remoteWide) {
        delegate->wide = m_remoteWide;
        // The rows take their new height.
        Q_EMIT delegate->sizeHintChanged(QModelIndex());
    }
    // Rebuilt only for another form, or when there is no layout yet. A resize that keeps the form
    // leaves the search field and the chip untouched.
    if (m_searchRow->layout() && m_placedSearchWide == m_searchWide)
        return;
    m_placedSearchWide = m_searchWide;
    // QWidget::setLayout does not replace a layout that is already there, so the old one has to go
    // first. Deleting a layout leaves its widgets alive: the field and the chip stay children of
    // m_searchRow and move into the new one.
    delete m_searchRow->layout();
    QLayout *layout = nullptr;
    if (m_searchWide) {
        auto *row = new QHBoxLayout;
        m_search->setFixedWidth(detail::kWideSearchWidth);
        row->addWidget(m_search);
        row->addWidget(m_chip);
        row->addStretch(1);
        layout = row;
    } else {
        auto *column = new QVBoxLayout;
        // Lifts the fixed width of the wide form, so the field can fill the column.
        m_search->setMinimumWidth(0);
        m_search->setMaximumWidth(QWIDGETSIZE_MAX);
        column->addWidget(m_search);
        column->addWidget(m_chip, 0, Qt::AlignLeft);
        layout = column;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_searchRow->setLayout(layout);
}

void DesktopAccountWorkspace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), shell::DesktopWorkspaceStyle::workspaceCanvas(this));
}

void DesktopAccountWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DesktopAccountWorkspace::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // New texts, or the other theme's colours for the icons and labels.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange) {
        // A new language needs apply() in any case, since the texts are translated there; a style
        // change needs it only when the theme turned. m_appliedDark is set before the call, so a
        // style change raised from inside apply() finds no difference and ends here.
        const bool dark = workspaceColors(this).dark;
        if (event->type() == QEvent::LanguageChange || dark != m_appliedDark) {
            m_appliedDark = dark;
            apply();
        }
    }
}

void DesktopAccountWorkspace::openAccountMenu()
{
    if (!m_menuButton->isEnabled())
        return;
    // The page may be gone before the menu closes. An entry chosen after that finds self empty and
    // does nothing.
    QPointer<DesktopAccountWorkspace> self(this);
    // The index is what runAccountMenuEntry tells the entries apart by: 0 opens the web
    // management, 1 signs out.
    auto entry = [self](int index) {
        return [self, index] {
            if (self)
                self->runAccountMenuEntry(index);
        };
    };
    // Without side padding the texts would touch the menu's rounded border.
    const QMargins padding(12, 0, 12, 0);
    auto manage = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("打开网页管理"))), entry(0), padding, true);
    auto signOut = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("退出账号"))), entry(1), padding, true);
    QWidget *window = m_menuButton->window();
    // Worked out in the coordinates of the window, 4 pixels below the button. The rectangle passed
    // on from there has the button's width and a height of 1.
    const QPoint at = m_menuButton->mapTo(window, QPoint(0, m_menuButton->height() + 4));
    shell::MenuConfig config;
    const QList<QWidget *> items = shell::buildMenuItems({manage, signOut}, m_menuButton, config);
    // The lambda captures nothing on purpose: captures live in the lambda object, a temporary that
    // is gone after this statement, while the coroutine still waits for the menu. Parameters are
    // copied into the coroutine's frame, so the entries' shared pointers last as long as the wait
    // does.
    [](QPointer<QWidget> context, QList<QWidget *> items, QRectF position,
       shell::MenuEntries entries) -> QCoro::Task<void> {
        // The entries live until the menu closes.
        if (context)
            co_await shell::showMenu(context, items, position);
        Q_UNUSED(entries);
    }(QPointer<QWidget>(m_menuButton), items, QRectF(QPointF(at), QSizeF(m_menuButton->width(), 1)), {manage, signOut});
}

void DesktopAccountWorkspace::runAccountMenuEntry(int entry)
{
    // Called through a copy, as in runCardAction, because the callback may replace m_actions. An
    // index other than 0 signs out, so a third entry would need a case of its own here.
    const std::function<void()> call = entry == 0 ? m_actions.onOpenAccountManagement : m_actions.onSignOut;
    if (call)
        call();
}

} // namespace quillon::account
