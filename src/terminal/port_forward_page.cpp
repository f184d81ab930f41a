/*
 * Shows a peer's port-forward rules in a tab and sends additions and removals to the core; in RDP
 * mode it offers a button for an RDP tunnel instead. The screen creates a tab page, which answers
 * calls from other windows and opens one page per peer id, each with its own core session. The
 * core's peer record is the source of the rules: after an edit succeeds, the record is read again
 * and the rows are rebuilt from it. Callbacks and resumed tasks that touch a page check its
 * m_alive token first, because the page may be gone by then.
 */
#include "terminal/port_forward_page.h"

#include "terminal/terminal_log.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "session/ffi.h"
#include "session/run_detached.h"
#include "shell/multi_window_manager.h"
#include "shell/window_names.h"
#include "ui/action_icon.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/port_validator.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace quillon::terminal {

namespace {

constexpr int kRowHeight = 60;
constexpr int kHeaderHeight = 25;
// fromRgba reads the number as alpha, red, green, blue: FF, 00, 7F, 00 is an opaque mid green.
const QColor kBannerColor = QColor::fromRgba(0xFF007F00);

// A task nobody waits for; its failure goes to the terminal's log.
QCoro::Task<void> detached(QCoro::Task<void> task, const char *what)
{
    // The name is copied into a QString, so the task's log line does not depend on the caller's
    // pointer.
    return session::runDetachedTask(std::move(task), QString::fromUtf8(what), &lcTerminal);
}

} // namespace

QString portRefusedText(engine::Engine &engine)
{
    return shell::translate(engine, QStringLiteral("Enter a port from 0 to 65535."));
}

namespace {

QString failureText(const std::exception &e)
{
    // addRule and removeRule take a non-empty text as the sign of failure, so a core error without
    // a message must still yield its code.
    if (const auto *core = dynamic_cast<const CoreCallError *>(&e))
        return core->message().isEmpty() ? core->code() : core->message();
    return QString::fromUtf8(e.what());
}

// A table row: the theme's background for odd rules, a shade for even ones.
class TableRow : public QWidget
{
public:
    // shade: -1 none (header, add row), else the rule's index.
    TableRow(int shade, int height) : m_shade(shade) { setFixedHeight(height); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Without a shade nothing is painted, and the page's background shows through.
        if (m_shade < 0)
            return;
        const shell::ThemeData &theme = shell::MyTheme::of(this);
        QPainter painter(this);
        const QColor even = theme.dark ? QColor::fromRgba(0xFF202020) : QColor::fromRgba(0xFFF4F5F6);
        // The index counts from zero: the first rule (0) gets the shade, the second (1) the
        // background.
        painter.fillRect(rect(), m_shade % 2 == 1 ? theme.scaffoldBackground : even);
    }

private:
    int m_shade;
};

// The table's frame: a one-pixel border in the theme's divider colour.
class TableFrame : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(shell::MyTheme::of(this).divider);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height. In a widget 100
        // wide the rectangle is made 99 wide, and the line falls on pixels 0 to 99; unadjusted,
        // the right and bottom lines would be cut off.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The strip behind the "Listening ..." lines, filled with the same colour in both themes.
class Banner : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), kBannerColor); }
};

// The size is set in pixels despite the parameter's name. The label has no parent until a layout
// takes it.
QLabel *cellLabel(const QString &text, int pointSize)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pointSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The arrow between a local port and where it goes, in the theme's text colour.
class ArrowCell : public QWidget
{
public:
    ArrowCell() { setFixedWidth(40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QPixmap arrow = shell::shellIcon(shell::ShellIcon::ArrowRight, 20, shell::MyTheme::of(this).text);
        // Centres the 20-pixel icon: in a cell 40 wide and 60 high it starts at x 10, y 20.
        QPainter(this).drawPixmap((width() - 20) / 2, (height() - 20) / 2, arrow);
    }
};

QWidget *arrowLabel(QWidget *) { return new ArrowCell; }

// Header and rows share these margins and gaps, and their columns line up only as long as they do.
QHBoxLayout *rowLayout(QWidget *row)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    return layout;
}

} // namespace

std::optional<QList<PortForwardRule>> parsePortForwards(const QString &peerRecord)
{
    // Broken JSON or a record that is no object ends up as an empty object here, so it is refused
    // by the array test like a missing key.
    const QJsonValue list = QJsonDocument::fromJson(peerRecord.toUtf8()).object().value(QLatin1String("port_forwards"));
    // nullopt means unreadable, an empty list means no rules. refreshTunnelConfig keeps the old
    // rows for the first and clears them for the second.
    if (!list.isArray())
        return std::nullopt;
    QList<PortForwardRule> rules;
    for (const QJsonValue &entry : list.toArray()) {
        const QJsonArray rule = entry.toArray();
        // One bad entry refuses the whole list, so a partly read list is not shown. [8080,
        // "localhost", 80] passes and elements after the third are ignored; ["8080", "localhost",
        // 80] fails because a port must be a JSON number.
        if (!entry.isArray() || rule.size() < 3 || !rule.at(0).isDouble() || !rule.at(1).isString() || !rule.at(2).isDouble())
            return std::nullopt;
        // toInt gives 0 for a number that is not whole, such as 80.5.
        rules.append({rule.at(0).toInt(), rule.at(1).toString(), rule.at(2).toInt()});
    }
    return rules;
}

PortForwardArguments PortForwardArguments::parse(const QJsonObject &arguments)
{
    PortForwardArguments out;
    // Assigns only the base part of the result; isRDP is the one field read here.
    static_cast<PeerConnectArguments &>(out) = PeerConnectArguments::parse(arguments);
    // A missing value, or one that is not a boolean, counts as false.
    out.isRDP = arguments.value(QLatin1String("isRDP")).toBool(false);
    return out;
}

// ---------------------------------------------------------------- page

PortForwardPage::PortForwardPage(engine::Engine &engine, PortForwardArguments arguments,
                                 std::shared_ptr<shell::DesktopTabController> controller, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_arguments(std::move(arguments))
    , m_controller(std::move(controller))
{
    setObjectName(QStringLiteral("portForwardPage"));
    m_ffi = session::FFI::create(engine);
    session::StartArguments start = m_arguments.startArguments();
    start.isPortForward = true;
    start.isRdp = m_arguments.isRDP;
    m_ffi->start(m_arguments.id, std::move(start));
    // The registry shares the session under a tag made from the peer id; the destructor takes the
    // entry out again.
    m_engine.registry().put(m_ffi, QStringLiteral("pf_") + m_arguments.id, true);
    qCInfo(lcTerminal).noquote() << "Port forward page init success with id" << m_arguments.id;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = makeBanner();
    column->addWidget(m_banner);
    auto *frame = new TableFrame;
    auto *frameLayout = new QVBoxLayout(frame);
    // Keeps the scroll area off the one-pixel border that TableFrame paints.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("portForwardTable"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The page paints the theme's background under the table.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    m_table = new QVBoxLayout(content);
    m_table->setContentsMargins(0, 0, 0, 0);
    m_table->setSpacing(0);
    m_table->addWidget(makeHeader(!m_arguments.isRDP));
    // Only makeAddRow creates the three input fields, so code that uses them must stay out of RDP
    // mode.
    m_table->addWidget(m_arguments.isRDP ? makeRdpRow() : makeAddRow());
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("portForwardError"));
    m_error->setContentsMargins(12, 4, 12, 4);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #E04F5F;"));
    m_error->hide();
    // The error line marks the end of the rules: rebuildRules inserts in front of it, so it must
    // be in the table before the first refresh at the end of this constructor.
    m_table->addWidget(m_error);
    // Takes up the spare height, so that the rows stay at the top.
    m_table->addStretch(1);
    scroll->setWidget(content);
    // setWidget fills the content's background; the page's shows through.
    content->setAutoFillBackground(false);
    frameLayout->addWidget(scroll);
    column->addWidget(frame, 1);
    // An RDP page shows the banner from the start; otherwise rebuildRules shows it as soon as
    // there is a rule.
    m_banner->setVisible(m_arguments.isRDP);

    // The title follows once the page is on screen.
    const std::weak_ptr<int> alive = m_alive;
    // addTab builds the page before it adds the tab, so the controller does not know this tab yet.
    // The zero timer waits until control is back in the event loop.
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.expired() && m_controller && m_controller->onSelected)
            m_controller->onSelected(m_arguments.id);
    });
    if (!m_arguments.isRDP)
        refreshTunnelConfig();
}

PortForwardPage::~PortForwardPage()
{
    // A destructor cannot wait, so the close runs on as a detached task and logs its own failure.
    detached(m_ffi->close(), "closing the port-forward session");
    m_ffi->dialogManager().dismissAll();
    const QString tag = QStringLiteral("pf_") + m_arguments.id;
    // The tag may by now belong to another session for the same peer; only this page's own entry
    // is removed.
    if (m_engine.registry().find<session::FFI>(tag) == m_ffi)
        m_engine.registry().remove<session::FFI>(tag);
}

void PortForwardPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), shell::MyTheme::of(this).scaffoldBackground);
}

// The local port takes the focus only while no child of the page has it, so coming back to a tab
// leaves the cursor where the user had put it.
void PortForwardPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A tab shown again reads the rules again.
    if (!m_arguments.isRDP) {
        refreshTunnelConfig();
        // Typing starts in the add row.
        if (!focusWidget())
            m_localPort->setFocus();
    }
}

QWidget *PortForwardPage::makeBanner()
{
    auto *banner = new Banner;
    banner->setObjectName(QStringLiteral("portForwardBanner"));
    banner->setFixedHeight(45);
    auto *lines = new QVBoxLayout(banner);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(0);
    auto *listening = cellLabel(QString(), 16);
    listening->setStyleSheet(QStringLiteral("color: white;"));
    shell::bindTranslatedText(m_engine, listening, QStringLiteral("Listening ..."));
    auto *tip = cellLabel(QString(), 10);
    tip->setStyleSheet(QStringLiteral("color: #DDDDDD;"));
    shell::bindTranslatedText(m_engine, tip, QStringLiteral("not_close_tcp_tip"));
    lines->addWidget(listening);
    lines->addWidget(tip);
    return banner;
}

QWidget *PortForwardPage::makeHeader(bool withAction)
{
    auto *row = new TableRow(-1, kHeaderHeight);
    row->setObjectName(QStringLiteral("portForwardHeader"));
    auto *layout = rowLayout(row);
    QStringList keys{QStringLiteral("Local Port"), QStringLiteral("Remote Host"), QStringLiteral("Remote Port")};
    if (withAction)
        keys.append(QStringLiteral("Action"));
    for (int i = 0; i < keys.size(); ++i) {
        // Rule rows have an arrow between their first two columns: 8 + 40 + 8 = 56 pixels. The
        // header's own gap of 8 and this 48 add up to the same, which keeps the columns in line.
        if (i == 1)
            layout->addSpacing(48);
        auto *label = new QLabel;
        label->setAlignment(Qt::AlignCenter);
        shell::bindTranslatedText(m_engine, label, keys.at(i));
        layout->addWidget(label, 1);
    }
    return row;
}

QWidget *PortForwardPage::makeAddRow()
{
    auto *row = new TableRow(-1, kRowHeight);
    row->setObjectName(QStringLiteral("portForwardAddRow"));
    auto *layout = rowLayout(row);
    engine::Engine *engine = &m_engine;
    // The rejection handlers run long after this function has returned, so the engine's address is
    // captured by value.
    auto portField = [engine](const QString &name) {
        auto *field = new QLineEdit;
        field->setObjectName(name);
        // An edit that leaves no port is refused and the field says why.
        field->setValidator(new shell::PortValidator(0, field));
        // The field is also the context object, so the handler goes when the field does.
        QObject::connect(field, &QLineEdit::inputRejected, field, [engine, field] {
            QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), portRefusedText(*engine), field);
        });
        return field;
    };
    m_localPort = portField(QStringLiteral("localPortField"));
    m_remoteHost = new QLineEdit;
    m_remoteHost->setObjectName(QStringLiteral("remoteHostField"));
    m_remoteHost->setPlaceholderText(QStringLiteral("localhost"));
    m_remotePort = portField(QStringLiteral("remotePortField"));
    auto *add = new QPushButton;
    add->setObjectName(QStringLiteral("portForwardAdd"));
    shell::bindTranslatedText(m_engine, add, QStringLiteral("Add"));
    // m_alive dies with the page's members, before the QObject part drops its connections; a
    // signal that comes in between finds the token expired.
    const std::weak_ptr<int> alive = m_alive;
    connect(add, &QPushButton::clicked, this, [this, alive] {
        if (!alive.expired())
            detached(addRule(), "adding a port forward");
    });
    // Enter in a field goes through the button's click, so both ways of adding follow the same
    // path.
    for (QLineEdit *field : {m_localPort, m_remoteHost, m_remotePort})
        connect(field, &QLineEdit::returnPressed, add, &QPushButton::click);
    layout->addWidget(m_localPort, 1);
    layout->addWidget(arrowLabel(this));
    layout->addWidget(m_remoteHost, 1);
    layout->addWidget(m_remotePort, 1);
    layout->addWidget(add, 1);
    return row;
}

QWidget *PortForwardPage::makeRdpRow()
{
    auto *row = new TableRow(-1, kRowHeight);
    row->setObjectName(QStringLiteral("portForwardRdpRow"));
    auto *layout = rowLayout(row);
    // The wrapper takes the column's stretch, while the button inside keeps its fixed width at the
    // left edge.
    auto *cell = new QWidget;
    auto *cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("newRdpButton"));
    button->setFixedWidth(120);
    shell::bindTranslatedText(m_engine, button, QStringLiteral("New RDP"));
    const std::weak_ptr<int> alive = m_alive;
    connect(button, &QPushButton::clicked, this, [this, alive] {
        if (!alive.expired())
            detached(newRdp(), "opening an RDP tunnel");
    });
    cellLayout->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(cell, 1);
    layout->addWidget(arrowLabel(this));
    layout->addWidget(cellLabel(QStringLiteral("localhost"), 20), 1);
    layout->addWidget(cellLabel(QStringLiteral("RDP"), 20), 1);
    return row;
}

QWidget *PortForwardPage::makeRuleRow(int index, const PortForwardRule &rule)
{
    auto *row = new TableRow(index, kRowHeight);
    row->setObjectName(QStringLiteral("portForwardRule"));
    row->setProperty("localPort", rule.localPort);
    auto *layout = rowLayout(row);
    layout->addWidget(cellLabel(QString::number(rule.localPort), 20), 1);
    layout->addWidget(arrowLabel(this));
    layout->addWidget(cellLabel(rule.remoteHost, 20), 1);
    layout->addWidget(cellLabel(QString::number(rule.remotePort), 20), 1);
    const std::weak_ptr<int> alive = m_alive;
    // The port is copied because the rule is a reference into m_rules, which the next refresh
    // replaces. It is also what the core needs to find the rule.
    const int port = rule.localPort;
    auto *remove = new shell::ActionIcon(m_engine, QString(), shell::TabbarGlyph::close, [this, alive, port] {
        if (!alive.expired())
            detached(removeRule(port), "removing a port forward");
    });
    remove->setObjectName(QStringLiteral("removeRule"));
    auto *cell = new QWidget;
    auto *cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->addWidget(remove, 0, Qt::AlignCenter);
    layout->addWidget(cell, 1);
    return row;
}

void PortForwardPage::rebuildRules()
{
    for (QWidget *row : std::as_const(m_ruleRows)) {
        m_table->removeWidget(row);
        // Hidden at once, since the deletion happens only back in the event loop and the row would
        // be painted until then.
        row->hide();
        // Not deleted directly: the rebuild can be the result of a click on this very row's remove
        // button, whose handler may still be running.
        row->deleteLater();
    }
    m_ruleRows.clear();
    // Below the add row, above the error line.
    int at = m_table->indexOf(m_error);
    // With the old rows gone, the header is at 0, the add row at 1 and the error line at 2. The
    // first rule goes in at 2, the second at 3, each pushing the error line down.
    for (int i = 0; i < m_rules.size(); ++i) {
        QWidget *row = makeRuleRow(i, m_rules.at(i));
        m_table->insertWidget(at++, row);
        m_ruleRows.append(row);
    }
    m_banner->setVisible(m_arguments.isRDP || !m_rules.isEmpty());
    // Emitted after every rebuild, even when the rules are the same as before.
    Q_EMIT rulesChanged();
}

void PortForwardPage::refreshTunnelConfig()
{
    const QString record = PlatformFFI::instance(m_engine).ffiBind().mainGetPeerSync(m_arguments.id);
    const std::optional<QList<PortForwardRule>> rules = parsePortForwards(record);
    if (!rules) {
        qCWarning(lcTerminal) << "the port forwards of" << m_arguments.id << "cannot be read; the list stays";
        return;
    }
    // m_rules is replaced as a whole before the rebuild, which reads its rows from it.
    m_rules = *rules;
    rebuildRules();
}

// An empty text hides the line; this is how a successful edit clears an earlier failure.
void PortForwardPage::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Asks for visibility relative to the page, so the answer also holds while the tab itself is
// hidden.
QString PortForwardPage::errorText() const { return m_error->isVisibleTo(this) ? m_error->text() : QString(); }

bool PortForwardPage::bannerShown() const { return m_banner->isVisibleTo(this); }

// Counts the add or RDP row along with the rules, but not the header: two rules give 3.
int PortForwardPage::tableRowCount() const { return 1 + int(m_ruleRows.size()); }

QCoro::Task<void> PortForwardPage::addRule()
{
    bool localOk = false;
    bool remoteOk = false;
    const int localPort = m_localPort->text().toInt(&localOk);
    const int remotePort = m_remotePort->text().toInt(&remoteOk);
    // An empty port field fails to convert, so the click then does nothing and shows no error.
    if (!localOk || !remoteOk)
        co_return;
    const QString hostText = m_remoteHost->text();
    // An empty host means localhost, while blanks alone are refused: "" becomes "localhost", " db
    // " becomes "db", and "  " ends here.
    if (!hostText.isEmpty() && hostText.trimmed().isEmpty())
        co_return;
    const QString host = hostText.isEmpty() ? QStringLiteral("localhost") : hostText.trimmed();
    const std::weak_ptr<int> alive = m_alive;
    // The copy keeps the session alive during the wait, even if the page is destroyed meanwhile.
    const std::shared_ptr<session::FFI> ffi = m_ffi;
    QString failure;
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().sessionAddPortForward(ffi->sessionId, localPort, host, remotePort);
    } catch (const std::exception &e) {
        // Only the text is noted here, so that the one token test below covers success and failure
        // alike before any member is touched.
        failure = failureText(e);
    }
    if (alive.expired())
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcTerminal).noquote() << "adding the port forward of" << localPort << "failed:" << failure;
        showError(shell::translate(m_engine, QStringLiteral("Failed")) + QStringLiteral(": ") + failure);
        co_return;
    }
    // Reached only when the core has taken the rule; after a failure the fields keep their text
    // and can be corrected.
    showError(QString());
    m_localPort->clear();
    m_remoteHost->clear();
    m_remotePort->clear();
    // The new row comes from the core's record and not from what was typed.
    refreshTunnelConfig();
}

// Follows the order of addRule: copy token and session, wait, test the token, then touch the page.
// Text typed in the add row is left alone.
QCoro::Task<void> PortForwardPage::removeRule(int localPort)
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<session::FFI> ffi = m_ffi;
    QString failure;
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().sessionRemovePortForward(ffi->sessionId, localPort);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (alive.expired())
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcTerminal).noquote() << "removing the port forward of" << localPort << "failed:" << failure;
        showError(shell::translate(m_engine, QStringLiteral("Failed")) + QStringLiteral(": ") + failure);
        co_return;
    }
    showError(QString());
    refreshTunnelConfig();
}

// Nothing of the page is used after the wait, so no token is needed. A failure passes to the
// detached task's log and not to the error line.
QCoro::Task<void> PortForwardPage::newRdp()
{
    co_await PlatformFFI::instance(m_engine).ffiBind().sessionNewRdp(m_ffi->sessionId);
}

// ---------------------------------------------------------------- tab page

PortForwardTabPage::PortForwardTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_arguments(std::move(arguments))
    , m_controller(shell::fileTabController(engine, std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::portForward)))
    , m_windowId(shell::windowIdArgument(m_arguments, engine))
{
    const std::weak_ptr<int> alive = m_alive;
    m_controller->onSelected = [this, alive](const QString &key) {
        if (!alive.expired())
            onSelected(key);
    };
    m_controller->onRemoved = [this, alive](int, const QString &) {
        if (!alive.expired())
            onRemoveId();
    };
    // Comes last, so the tab callbacks are already set when a call adds or clears tabs.
    engine::answerWindowCalls(m_engine, m_windowId, this, &PortForwardTabPage::handleCall);
}

PortForwardTabPage::~PortForwardTabPage()
{
    // The controller is shared and can outlive this object, for instance in the frame's close
    // callback, so its ways back into this object are cut first.
    m_controller->onSelected = nullptr;
    m_controller->onRemoved = nullptr;
    shell::unfileTabController(m_engine, m_controller);
}

// Kept apart from the constructor so that the screen can build the frame around the controller
// first. Without a peer id the window starts with no tab.
void PortForwardTabPage::addInitialTab()
{
    const PortForwardArguments arguments = PortForwardArguments::parse(m_arguments);
    if (!arguments.id.isEmpty())
        addTab(arguments);
}

void PortForwardTabPage::addTab(const PortForwardArguments &arguments)
{
    shell::TabInfo tab;
    // The peer id is the key, which is what handleCall searches for to keep a peer from getting a
    // second tab.
    tab.key = arguments.id;
    tab.label = arguments.id;
    // The icons are drawn once with the light theme's colour and do not follow a change of theme.
    const QColor iconColor = shell::MyTheme::lightTheme().tabbar.tabIconSelected;
    tab.activeIcon = QIcon(shell::shellIcon(shell::ShellIcon::PortForward, 16, iconColor));
    QColor outlined = iconColor;
    outlined.setAlphaF(0.6);
    tab.inactiveIcon = QIcon(shell::shellIcon(shell::ShellIcon::PortForward, 16, outlined));
    tab.canClose = true;
    tab.page = new PortForwardPage(m_engine, arguments, m_controller);
    m_controller->add(std::move(tab));
}

void PortForwardTabPage::onSelected(const QString &key)
{
    if (engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine))
        plugin->setTitle(m_windowId, shell::getWindowNameWithId(key, PlatformFFI::instance(m_engine).ffiBind(), shell::WindowType::PortForward));
}

void PortForwardTabPage::onRemoveId()
{
    // Relies on the removed tab no longer being counted: the window closes only when no tab is
    // left.
    if (m_controller->length() > 0)
        return;
    engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine);
    // Without the plug-in, or when it gives no manager for this id, nothing is closed.
    if (engine::WindowManager *window = plugin ? plugin->windowManager(m_windowId) : nullptr)
        window->close();
}

// The answer is an invalid QVariant for every method, unknown ones included.
QCoro::Task<QVariant> PortForwardTabPage::handleCall(QString method, QVariant argument, int64_t fromWindowId)
{
    // The argument reaches the log only through redactedCallArgument; new log lines should do the
    // same.
    qCInfo(lcTerminal).noquote().nospace() << "[Port Forward] call " << method << " with args " << shell::redactedCallArgument(argument)
                                           << " from window " << fromWindowId;
    if (method == QLatin1String("new_port_forward")) {
        // Text that is not a JSON object becomes an empty object.
        const PortForwardArguments arguments = PortForwardArguments::parse(QJsonDocument::fromJson(argument.toString().toUtf8()).object());
        // The window is raised before the id is looked at, so also for a peer that already has its
        // tab. Not waiting means that a failure to raise it does not hold up the new tab.
        detached(shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(int(m_windowId)), "windowOnTop");
        if (arguments.id.isEmpty()) {
            qCWarning(lcTerminal) << "a port forward without a peer id was ignored";
        } else if (m_controller->indexOf(arguments.id) >= 0) {
            qCInfo(lcTerminal).noquote().nospace() << "port forward " << arguments.id << " exists";
        } else {
            addTab(arguments);
        }
    } else if (method == QLatin1String("onDestroy")) {
        m_controller->clear();
    } else if (method == QLatin1String("rebuild")) {
        shell::QuillonMultiWindowManager::instance(m_engine).reloadCurrentWindow();
    }
    co_return QVariant();
}

shell::DesktopTabOptions PortForwardTabPage::frameOptions()
{
    shell::DesktopTabOptions options;
    // The callback shares the controller instead of capturing this, so it does not depend on the
    // tab page being alive.
    const std::shared_ptr<shell::DesktopTabController> controller = m_controller;
    options.onWindowCloseButton = [controller]() -> QCoro::Task<std::optional<bool>> {
        controller->clear();
        co_return std::optional<bool>(true);
    };
    options.selectedBorderColor = QColor::fromRgba(0xFF463BD6);
    // The label getter keeps this raw pointer, so the bridge must live as long as the frame that
    // uses it.
    QuillonImpl *core = &PlatformFFI::instance(m_engine).ffiBind();
    options.labelGetter = [core](const QString &label) { return shell::tablabelGetter(*core, label); };
    engine::Engine *engine = &m_engine;
    // The button adds no tab by itself; it asks the main window to come to the front.
    options.tail = shell::makeAddButton(m_engine, [engine] {
        // The engine is passed as a parameter because parameters are copied into the coroutine's
        // frame. A capture would belong to the temporary lambda, which is gone when this statement
        // ends, while the task may still be waiting.
        detached(
            [](engine::Engine *e) -> QCoro::Task<void> {
                co_await shell::QuillonMultiWindowManager::instance(*e).call(shell::WindowType::Main, QStringLiteral("main_window_on_top"),
                                                                            QString());
            }(engine),
            "main_window_on_top");
    });
    return options;
}

DesktopPortForwardScreen::DesktopPortForwardScreen(engine::Engine &engine, const QJsonObject &arguments,
                                                   const PortForwardFrameBuilder &frameBuilder, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopPortForwardScreen"));
    // As a child of the screen, the tab page is deleted with it.
    m_tabPage = new PortForwardTabPage(engine, arguments, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frameBuilder(m_tabPage->controller(), m_tabPage->frameOptions()));
    // The first tab is added after the frame has been built, so the frame already holds the
    // controller when the tab arrives.
    m_tabPage->addInitialTab();
}

} // namespace quillon::terminal
