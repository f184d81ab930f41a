/*
 * Signs in through identity providers by polling the core for the state of an account
 * authentication and showing it under the pressed provider's button. Pressing an entry asks the
 * shared controller to start that provider, the entry then queries the core at once and every
 * second, and a reply ends the attempt with an auth body, a failure text or a URL for the browser.
 * The controller's currentOp names the one operation in progress, and the entries listen to it to
 * redraw themselves. Results that arrive after an await count only if the attempt they belong to
 * is still the current one. Provider icons from the server are checked before they are drawn, with
 * built-in icons as the fallback.
 */
#include "dialogs/oidc_auth.h"

#include "bridge/quillon_impl.h"
#include "directory/directory_log.h"
#include "engine/engine.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

static void initDirectoryAssets() // outside any namespace, as Qt's resource macro needs
{
    Q_INIT_RESOURCE(sign_in_assets);
}

namespace quillon::directory {

namespace {

constexpr int kEntryWidth = 200;
constexpr int kButtonHeight = 36;
constexpr int kIconWidth = 30;
constexpr int kBuiltinIconWidth = 20;
constexpr int kLabelPadding = 5;
constexpr int kIconGap = 6; // the style's room between icon and label, with a little to spare
constexpr int kLabelFontSize = 13;
constexpr int kMinLabelFontSize = 10;
constexpr qsizetype kMaxIconBytes = 256 * 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// Compared letter for letter with the core's state_msg in updateState, and both texts also serve
// as translation keys, so rewording one here changes behaviour as well as display.
const QString kRequesting = QStringLiteral("Requesting account auth");
const QString kWaiting = QStringLiteral("Waiting account auth");

// Runs from construction until destruction: the QTimer is a member, so dropping the last shared
// pointer to this object ends the ticks and releases the callback.
class QtSignInTimer : public SignInTimer
{
public:
    QtSignInTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> onTimeout)
    {
        m_timer.setSingleShot(!repeat);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [onTimeout = std::move(onTimeout)] { onTimeout(); });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class QtSignInClock : public SignInClock
{
public:
    std::shared_ptr<SignInTimer> start(std::chrono::milliseconds interval, bool repeat, std::function<void()> onTimeout) override
    {
        return std::make_shared<QtSignInTimer>(interval, repeat, std::move(onTimeout));
    }
};

// Gives the services a type of their own, by which signInServices finds them in the engine's
// registry.
struct SignInServicesHolder
{
    SignInServices services;
};

// Only a drawing: no scripts, no foreign content, nothing fetched from
// outside the document (links to its own parts and data: URIs stay in it).
bool isStaticSvg(const QString &svg)
{
    QXmlStreamReader reader(svg);
    // A syntax error also ends this loop, because the reader then reports atEnd. That is why the
    // result depends on hasError and a document that breaks off halfway is refused.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isDTD()) {
            for (const auto &entity : reader.entityDeclarations()) {
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty())
                    return false;
            }
        }
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        if (name.compare(u"script", Qt::CaseInsensitive) == 0 || name.compare(u"foreignObject", Qt::CaseInsensitive) == 0)
            return false;
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            const QStringView key = attribute.name();
            const QString value = attribute.value().toString().trimmed();
            if (key.startsWith(u"on", Qt::CaseInsensitive))
                return false;
            if (key == u"href" && !value.startsWith(QLatin1Char('#')) && !value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
                return false;
            if (value.contains(QLatin1String("url(")) && !value.contains(QLatin1String("url(#")))
                return false;
        }
    }
    return !reader.hasError();
}

// Draws the SVG as large as fits with its proportions kept, centred on a transparent ground. A
// 40x20 drawing in a 30x30 pixmap becomes 30x15 and starts 7.5 pixels from the top. A drawing
// without a usable default size is stretched over the whole target.
QPixmap renderInto(QSvgRenderer &renderer, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSizeF drawn = renderer.defaultSize();
    if (drawn.isEmpty())
        drawn = QSizeF(size);
    drawn.scale(QSizeF(size), Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn));
    return pixmap;
}

void initResources()
{
    // The function-local static registers the resources on the first call and makes later calls do
    // nothing, so every button can call this in its constructor.
    static const bool once = [] {
        initDirectoryAssets();
        return true;
    }();
    Q_UNUSED(once);
}

} // namespace

// ---- services ----

void setSignInServices(engine::Engine &engine, SignInServices services)
{
    engine.registry().put(std::make_shared<SignInServicesHolder>(SignInServicesHolder{std::move(services)}), QString(), true);
}

// Fills in whatever was not set with the desktop's browser opener and a QTimer clock. The defaults
// go into the local value, not into the registered holder, so services set later take effect at
// the next call.
SignInServices signInServices(engine::Engine &engine)
{
    auto holder = engine.registry().find<SignInServicesHolder>();
    SignInServices services = holder ? holder->services : SignInServices{};
    if (!services.launchUrl)
        services.launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!services.clock)
        services.clock = std::make_shared<QtSignInClock>();
    return services;
}

// ---- the controller ----

const QString OidcAuthController::kPasswordOp = QStringLiteral("quillon");

OidcAuthController::OidcAuthController(QuillonImpl &core)
    : m_core(core)
    , m_backendChain(std::make_shared<shell::DialogCompleter>())
{
    // The chain begins with a finished link, so the first start or cancel finds nothing to wait
    // for.
    m_backendChain->complete(std::nullopt);
}

// To be asked again after each co_await: a newer start or cancel raises the generation, close sets
// m_closed, and a widget may have changed currentOp in the meantime.
bool OidcAuthController::isCurrent(quint64 attempt, const QString &name) const
{
    return !m_closed && attempt == m_generation && currentOp.value() == name;
}

// Makes a new, open link the tail of the chain and hands the former tail back through previous.
// Each caller waits for previous and completes its own link when done, so queued starts and
// cancels reach the core one at a time, in the order they were called.
std::shared_ptr<shell::DialogCompleter> OidcAuthController::chainLink(std::shared_ptr<shell::DialogCompleter> &previous)
{
    previous = m_backendChain;
    m_backendChain = std::make_shared<shell::DialogCompleter>();
    return m_backendChain;
}

namespace {

// Completes a link of the chain however the step ends.
struct LinkDone
{
    std::shared_ptr<shell::DialogCompleter> link;
    ~LinkDone() { link->complete(std::nullopt); }
};

} // namespace

// Takes over as current operation at once, before the first suspension, then waits its turn,
// cancels what the core may still be running and starts the provider. If a second start takes over
// while this one awaits the cancel, this one finds a newer generation, returns false without
// calling mainAccountAuth and lets the second proceed. True means the attempt still held when the
// core answered; errors of the core reach the caller.
QCoro::Task<bool> OidcAuthController::start(QString name)
{
    // Holds the controller across the suspensions, during which the widgets that own it may be
    // destroyed.
    auto self = shared_from_this();
    if (!canStart())
        co_return false;
    const quint64 attempt = ++m_generation;
    currentOp.set(name);
    std::shared_ptr<shell::DialogCompleter> previous;
    LinkDone done{chainLink(previous)};
    if (!previous->isCompleted()) {
        shell::DialogCompleter::Awaiter previousWaiter{previous};
        co_await previousWaiter;
    }
    if (!isCurrent(attempt, name))
        co_return false;
    co_await m_core.mainAccountAuthCancel();
    if (!isCurrent(attempt, name))
        co_return false;
    co_await m_core.mainAccountAuth(name, true);
    co_return isCurrent(attempt, name);
}

// Cancels the core's authentication for the named provider while currentOp still names it;
// clearing currentOp is left to the caller. The new generation makes a start that is still waiting
// give up. True means nothing else took over during the cancel.
QCoro::Task<bool> OidcAuthController::cancelCurrent(QString name)
{
    auto self = shared_from_this();
    if (!canStart() || currentOp.value() != name)
        co_return false;
    const quint64 attempt = ++m_generation;
    cancelling.set(true);
    // Lowers the flag on every way out, a throwing cancel included, since the entries would
    // otherwise stay in the cancelling state. It holds a plain pointer, which works because self
    // is declared earlier and so destroyed later.
    struct Cleared
    {
        OidcAuthController *controller;
        ~Cleared() { controller->cancelling.set(false); }
    } cleared{this};
    std::shared_ptr<shell::DialogCompleter> previous;
    LinkDone done{chainLink(previous)};
    if (!previous->isCompleted()) {
        shell::DialogCompleter::Awaiter previousWaiter{previous};
        co_await previousWaiter;
    }
    co_await m_core.mainAccountAuthCancel();
    co_return isCurrent(attempt, name);
}

// Logs the core's error instead of passing it on, so that close still reaches its wait and its
// second cancel after a failed first one.
QCoro::Task<void> OidcAuthController::cancelBackend()
{
    try {
        co_await m_core.mainAccountAuthCancel();
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to cancel account authentication ") + QString::fromUtf8(error.what());
    }
}

// Ends the controller for good. The first cancel goes out without queueing, so it can reach a
// sign-in already under way; after that the last link is awaited and the cancel repeated. A
// password sign-in or an idle controller sends no cancel but still waits for the chain. A second
// call returns at once.
QCoro::Task<void> OidcAuthController::close()
{
    auto self = shared_from_this();
    if (m_closed)
        co_return;
    const QString op = currentOp.value();
    const bool providerRan = !op.isEmpty() && op != kPasswordOp;
    // Set before currentOp changes, so that the listeners called by that change already find the
    // controller closed.
    m_closed = true;
    ++m_generation;
    currentOp.set(QString());
    if (providerRan)
        co_await cancelBackend();
    const auto tail = m_backendChain;
    if (!tail->isCompleted()) {
        shell::DialogCompleter::Awaiter tailWaiter{tail};
        co_await tailWaiter;
    }
    // A start still queued above may have started it meanwhile.
    if (providerRan)
        co_await cancelBackend();
}

// ---- branding and icons ----

OidcProviderBranding oidcProviderBranding(const QString &name)
{
    // The comparison ignores case, and the icon key is lower case because builtinIconPath looks it
    // up exactly: "GitHub" gives the key "github", while "Azure" becomes Microsoft in both label
    // and icon.
    const QString lower = name.toLower();
    if (lower == QLatin1String("azure"))
        return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
    QString label;
    if (lower == QLatin1String("github"))
        label = QStringLiteral("GitHub");
    else if (lower == QLatin1String("gitlab"))
        label = QStringLiteral("GitLab");
    else
        label = shell::toCapitalized(name);
    return {label, lower};
}

QString builtinIconPath(const QString &iconKey)
{
    static const QStringList known = {QStringLiteral("github"), QStringLiteral("gitlab"), QStringLiteral("google"),
                                      QStringLiteral("apple"),  QStringLiteral("okta"),   QStringLiteral("facebook"),
                                      QStringLiteral("azure"),  QStringLiteral("auth0"),  QStringLiteral("microsoft")};
    // Only names from the list become part of the path; a provider called "example" gets
    // auth-default.svg.
    const QString key = known.contains(iconKey) ? iconKey : QStringLiteral("default");
    return QStringLiteral(":/assets/auth-") + key + QStringLiteral(".svg");
}

std::optional<QPixmap> serverIcon(const QString &svg, QSize size)
{
    // The limit is 262144 bytes of UTF-8. That form never has fewer bytes than the string has
    // UTF-16 units, so the first test merely spares converting a text that is already too long.
    // 100000 characters of three bytes each pass the first test and fail the second with 300000.
    if (svg.size() > kMaxIconBytes || svg.toUtf8().size() > kMaxIconBytes) {
        qCWarning(lcDirectory) << "a sign-in provider's icon is larger than 256 KiB; the built-in one is shown";
        return std::nullopt;
    }
    if (!isStaticSvg(svg)) {
        qCWarning(lcDirectory) << "a sign-in provider's icon is no plain SVG drawing; the built-in one is shown";
        return std::nullopt;
    }
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid()) {
        qCWarning(lcDirectory) << "a sign-in provider's icon does not render; the built-in one is shown";
        return std::nullopt;
    }
    return renderInto(renderer, size);
}

ButtonOP::ButtonOP(engine::Engine &engine, const ConfigOP &config, QWidget *parent)
    : QPushButton(parent)
{
    initResources();
    setObjectName(QStringLiteral("providerButton:") + config.name);
    const OidcProviderBranding branding = oidcProviderBranding(config.name);
    setText(shell::translate(engine, QStringLiteral("Continue with {") + branding.label + QLatin1Char('}')));
    setFixedSize(kEntryWidth, kButtonHeight);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);

    std::optional<QPixmap> icon;
    if (config.icon && !config.icon->isEmpty()) {
        icon = serverIcon(*config.icon, QSize(kIconWidth, kIconWidth));
        if (icon)
            m_iconSource = QStringLiteral("server");
    }
    // Reached when the server sent no icon or serverIcon refused it. The built-in drawing is 20
    // pixels wide on a 30 pixel pixmap, 5 in from each side, so labels start at the same place for
    // both kinds of icon.
    if (!icon) {
        m_iconSource = builtinIconPath(branding.iconKey);
        QSvgRenderer renderer(m_iconSource);
        QPixmap builtin(kIconWidth, kIconWidth);
        builtin.fill(Qt::transparent);
        QPainter painter(&builtin);
        painter.drawPixmap((kIconWidth - kBuiltinIconWidth) / 2, (kIconWidth - kBuiltinIconWidth) / 2,
                           renderInto(renderer, QSize(kBuiltinIconWidth, kBuiltinIconWidth)));
        icon = builtin;
    }
    setIcon(QIcon(*icon));
    setIconSize(QSize(kIconWidth, kIconWidth));

    m_background = shell::str2color(config.name, 127);
    // The label fits the button whole: a long provider name gets a smaller
    // font (down to 10 pixels) before its end is cut.
    const int room = kEntryWidth - 2 * kLabelPadding - kIconWidth - kIconGap;
    QFont font = this->font();
    m_fontSize = kLabelFontSize;
    // The room is 200 - 2 * 5 - 30 - 6 = 154 pixels. Sizes 13, 12 and 11 are measured in turn; if
    // none fits, the loop ends at 10 without measuring, and a longer label is cut.
    for (; m_fontSize > kMinLabelFontSize; --m_fontSize) {
        font.setPixelSize(m_fontSize);
        if (QFontMetrics(font).horizontalAdvance(text()) <= room)
            break;
    }
    applyLook();
}

void ButtonOP::showEvent(QShowEvent *event)
{
    // The colours read on the background of the dialog the button is in.
    applyLook();
    QPushButton::showEvent(event);
}

// Called from the constructor and again on every show, because the button may only then be inside
// its dialog and the theme may have changed while it was hidden. The style sheet is rebuilt only
// when dark and light have swapped since the last time.
void ButtonOP::applyLook()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    const int key = theme.dark ? 1 : 0;
    if (key == m_lookFor)
        return;
    m_lookFor = key;
    // The label on the provider's colour, laid half-transparent over the
    // dialog: black or white, whichever stands out more.
    const QColor shown = shell::lerpColor(theme.dialogBackground, QColor(m_background.rgb()), m_background.alphaF());
    // The contrast is taken against the blended colour that is really seen, not the provider's
    // full colour. Black wins a tie.
    const QColor label = contrastRatio(Qt::black, shown) >= contrastRatio(Qt::white, shown) ? QColor(Qt::black) : QColor(Qt::white);
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 4px; padding-left: %3px; "
                                 "padding-right: %3px; text-align: left; font-size: %4px; }"
                                 "QPushButton:disabled { color: palette(mid); }")
                      .arg(m_background.name(QColor::HexArgb), label.name())
                      .arg(kLabelPadding)
                      .arg(m_fontSize));
}

// The order of the two colours does not matter. White on black gives (1 + 0.05) / (0 + 0.05) = 21,
// the highest value, and equal colours give 1.
double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance and contrast as the web's accessibility guidelines
    // define them.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---- the status view ----

OidcAuthFallback::OidcAuthFallback(engine::Engine &engine, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_hint = new QLabel(shell::translate(engine, QStringLiteral("Browser didn't open? Use the url below to sign in.")), this);
    m_hint->setObjectName(QStringLiteral("authUrlHint"));
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(shell::MyTheme::of(this).hintColor.name()));
    column->addWidget(m_hint);

    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("authUrlBox"));
    m_box->setMinimumHeight(28);
    // The selector names the frame because QLabel is a QFrame too: a bare QFrame rule would draw
    // the border around the full-URL label inside as well.
    m_box->setStyleSheet(QStringLiteral("QFrame#authUrlBox { border: 1px solid %1; border-radius: 6px; }")
                             .arg(shell::MyTheme::of(this).dialogBorder.name()));
    auto *inner = new QVBoxLayout(m_box);
    inner->setContentsMargins(6, 2, 6, 2);
    m_link = new QPushButton(m_box);
    m_link->setObjectName(QStringLiteral("authUrlLink"));
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; text-decoration: underline; color: %1; }")
                              .arg(palette().color(QPalette::Link).name()));
    // One click does both: it swaps the shortened link for the whole URL and runs the copy action,
    // if there is one.
    connect(m_link, &QPushButton::clicked, this, [this] {
        m_expanded = true;
        showUrl();
        if (m_copy)
            m_copy();
    });
    inner->addWidget(m_link);
    m_full = new QLabel(m_box);
    m_full->setObjectName(QStringLiteral("authUrlFull"));
    m_full->setTextFormat(Qt::PlainText);
    m_full->setWordWrap(true);
    m_full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(m_full);
    column->addWidget(m_box);
    showUrl();
}

void OidcAuthFallback::setUrl(const QString &url, const QString &tooltip, std::function<void()> copyAction)
{
    // Every rebuild of the entry comes through here, mostly with the same URL, so an opened URL
    // stays open until a different one arrives.
    if (url != m_url)
        m_expanded = false;
    m_url = url;
    m_copy = std::move(copyAction);
    m_link->setToolTip(m_copy ? tooltip : QString());
    showUrl();
}

void OidcAuthFallback::showUrl()
{
    // A long URL breaks anywhere once it is shown whole.
    QString breakable;
    // Adds a zero-width space after each character, which gives the label's word wrap a place to
    // break in a text without blanks.
    for (QChar c : m_url)
        breakable += QString(c) + QChar(0x200B);
    m_full->setText(breakable);
    m_full->setVisible(m_expanded);
    m_link->setVisible(!m_expanded);
    // The margins of 6 and the border of 1 on either side use 14 of the 16 pixels taken off. The
    // minimum of 40 covers a box that has no real width yet; resizeEvent shortens the text anew
    // once it has.
    const int room = std::max(40, m_box->width() - 16);
    m_link->setText(m_link->fontMetrics().elidedText(m_url, Qt::ElideRight, room));
}

void OidcAuthFallback::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showUrl();
}

OidcAuthStatus::OidcAuthStatus(engine::Engine &engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("authState"));
    m_state->setTextFormat(Qt::PlainText);
    m_state->setWordWrap(true);
    m_state->setAlignment(Qt::AlignCenter);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_state->setStyleSheet(QStringLiteral("font-size: 12px;"));
    column->addWidget(m_state);
    m_fallback = new OidcAuthFallback(engine, this);
    column->addWidget(m_fallback);
}

void OidcAuthStatus::setState(const QString &stateText, const QString &url, std::function<void()> copyAction)
{
    m_state->setText(stateText);
    m_fallback->setVisible(!url.isEmpty());
    // Also called with an empty URL, while the fallback is hidden, so that the URL and copy action
    // of an earlier attempt do not linger.
    m_fallback->setUrl(url, shell::translate(m_engine, QStringLiteral("Copy to clipboard")), std::move(copyAction));
}

// ---- one provider ----

WidgetOP::WidgetOP(engine::Engine &engine, QuillonImpl &core, ConfigOP config, std::shared_ptr<OidcAuthController> controller,
                   AuthBodyAction onAuthBody, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_core(core)
    , m_config(std::move(config))
    , m_controller(std::move(controller))
    , m_onAuthBody(std::move(onAuthBody))
{
    setObjectName(QStringLiteral("provider:") + m_config.name);
    setFixedWidth(kEntryWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_button = new ButtonOP(engine, m_config, this);
    connect(m_button, &QPushButton::clicked, this, [this] { onPressed(); });
    column->addWidget(m_button);

    m_area = new QWidget(this);
    auto *area = new QVBoxLayout(m_area);
    area->setContentsMargins(0, 0, 0, 0);
    m_status = new OidcAuthStatus(engine, m_area);
    area->addWidget(m_status);
    m_failure = new QFrame(m_area);
    m_failure->setObjectName(QStringLiteral("authFailure"));
    const QColor error = shell::MyTheme::of(this).error;
    QColor pale = error;
    pale.setAlpha(30);
    m_failure->setStyleSheet(QStringLiteral("QFrame#authFailure { background: %1; border-left: 3px solid %2; border-radius: 4px; }")
                                 .arg(pale.name(QColor::HexArgb), error.name()));
    auto *failureRow = new QHBoxLayout(m_failure);
    failureRow->setContentsMargins(6, 4, 6, 4);
    auto *icon = new QLabel(m_failure);
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Warning, 16, error));
    failureRow->addWidget(icon, 0, Qt::AlignTop);
    m_failureText = new QLabel(m_failure);
    m_failureText->setObjectName(QStringLiteral("authFailureText"));
    m_failureText->setTextFormat(Qt::PlainText);
    m_failureText->setWordWrap(true);
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failureText->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(error.name()));
    failureRow->addWidget(m_failureText, 1);
    area->addWidget(m_failure);
    column->addWidget(m_area);

    // Both listeners capture this, so the destructor has to remove them: the controller is shared
    // and can outlive the entry.
    m_opListener = m_controller->currentOp.listen([this](const QString &) { rebuild(); });
    m_cancellingListener = m_controller->cancelling.listen([this](const bool &) { rebuild(); });
    rebuild();
}

WidgetOP::~WidgetOP()
{
    m_controller->currentOp.unlisten(m_opListener);
    m_controller->cancelling.unlisten(m_cancellingListener);
}

QString WidgetOP::shownFailure() const
{
    // isVisibleTo asks whether the parts would show if this entry did, so the answer also holds
    // while the dialog itself is not on screen.
    return m_area->isVisibleTo(this) && m_failure->isVisibleTo(this) ? m_failureText->text() : QString();
}

// Both halves are needed. The number is the entry's own and tells its successive attempts apart;
// currentOp tells whether another provider, the password sign-in or a close has taken over.
bool WidgetOP::isCurrentAuthAttempt(int attempt) const
{
    return attempt == m_authAttempt && m_controller->currentOp.value() == m_config.name;
}

// Makes pending queries and copy actions that carry the old number stale. The URL goes with it, so
// that the next attempt can accept and open a new one.
void WidgetOP::invalidateAuthAttempt()
{
    ++m_authAttempt;
    m_authUrl.clear();
}

void WidgetOP::resetState()
{
    stopTimer();
    invalidateAuthAttempt();
    m_stateMsg = kWaiting;
    m_failedMsg.clear();
}

// Derives everything shown from currentOp, the controller's state and the entry's own messages,
// and may be called at any time. A failure takes the place of the state text; an entry that is
// neither current nor failed hides its whole area.
void WidgetOP::rebuild()
{
    const QString op = m_controller->currentOp.value();
    const bool current = op == m_config.name;
    // Another operation clears an old failure, but an empty currentOp does not. The failure text
    // therefore stays readable after the failed attempt has released currentOp.
    if (!op.isEmpty() && !current)
        m_failedMsg.clear();
    m_button->setEnabled(op != OidcAuthController::kPasswordOp && m_controller->canStart());
    if (m_failedMsg.isEmpty() && !current) {
        m_area->hide();
        return;
    }
    const bool showState = !m_stateMsg.isEmpty() && m_failedMsg.isEmpty();
    m_status->setVisible(showState);
    m_failure->setVisible(!m_failedMsg.isEmpty());
    if (showState) {
        std::function<void()> copy;
        if (!m_authUrl.isEmpty()) {
            QPointer<WidgetOP> self(this);
            // Attempt and URL are fixed at the time of this rebuild, and copyAuthUrl compares both
            // with the present ones, so a link from an ended attempt copies nothing.
            copy = [self, attempt = m_authAttempt, url = m_authUrl] {
                if (self)
                    self->copyAuthUrl(attempt, url);
            };
        }
        m_status->setState(shell::translate(m_engine, m_stateMsg), m_authUrl, std::move(copy));
    }
    if (!m_failedMsg.isEmpty())
        m_failureText->setText(shell::translate(m_engine, m_failedMsg));
    m_area->show();
}

// Starts a fresh attempt under a new number and begins polling once the core has accepted it. The
// first rebuild may still find another currentOp; the one that shows the waiting text follows when
// start sets it.
QCoro::Task<void> WidgetOP::onPressed()
{
    QPointer<WidgetOP> self(this);
    auto controller = m_controller;
    if (!controller->canStart())
        co_return;
    resetState();
    const int attempt = m_authAttempt;
    const QString name = m_config.name;
    rebuild();
    bool started = false;
    // The error is carried out of the catch block because C++ allows no co_await inside a handler,
    // and handleAuthFailure has to be awaited.
    std::optional<QString> failure;
    try {
        started = co_await controller->start(name);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The dialog may have been closed during the await, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    if (failure) {
        co_await handleAuthFailure(attempt, *failure, QStringLiteral("start account authentication"));
        co_return;
    }
    if (started && isCurrentAuthAttempt(attempt))
        beginQueryState(attempt);
}

// Queries once right away, so that the URL need not wait for the first tick, and then every 1000
// milliseconds with the same attempt number.
void WidgetOP::beginQueryState(int attempt)
{
    stopTimer();
    runAuthStatusQuery(attempt);
    QPointer<WidgetOP> self(this);
    m_queryTimer = signInServices(m_engine).clock->start(kPollInterval, true, [self, attempt] {
        if (self)
            self->runAuthStatusQuery(attempt);
    });
}

void WidgetOP::runAuthStatusQuery(int attempt)
{
    // One query at a time: if the core takes longer than a second to answer, the ticks in between
    // are skipped instead of piling up.
    if (m_queryRunning)
        return;
    m_queryRunning = true;
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would live in the closure object, gone at the end of this
    // statement while the query is still waiting.
    [](QPointer<WidgetOP> self, int attempt) -> QCoro::Task<void> {
        co_await self->updateState(attempt);
        if (self)
            self->m_queryRunning = false;
    }(QPointer<WidgetOP>(this), attempt);
}

QCoro::Task<void> WidgetOP::updateState(int attempt)
{
    QPointer<WidgetOP> self(this);
    // When another entry or the password sign-in takes over, rebuild leaves the timer running; the
    // next tick arrives here and ends the polling.
    if (!isCurrentAuthAttempt(attempt)) {
        stopTimer();
        co_return;
    }
    QString text;
    std::optional<QString> failure;
    try {
        text = co_await m_core.mainAccountAuthResult();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        co_await handleAuthFailure(attempt, *failure, QStringLiteral("query account authentication"));
        co_return;
    }
    // Asked again because the attempt may have ended during the await. An empty text means the
    // core has nothing to report yet.
    if (!isCurrentAuthAttempt(attempt) || text.isEmpty())
        co_return;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        // Text that does not parse gives a null document and is passed over silently; valid JSON
        // of another shape, such as an array, is logged.
        if (!document.isNull())
            qCWarning(lcDirectory) << "the core's account auth state is no JSON object; ignored";
        co_return;
    }
    const QJsonObject reply = document.object();
    QString stateText = reply.value(QLatin1String("state_msg")).toString();
    const QString failedText = reply.value(QLatin1String("failed_msg")).toString();
    const QString url = reply.value(QLatin1String("url")).toString();
    const bool urlLaunched = reply.value(QLatin1String("url_launched")).toBool(false);
    // Until there is a URL, the core's requesting state is shown as waiting. That equals the text
    // set by resetState, so these early replies cause no rebuild.
    if (stateText == kRequesting && url.isEmpty())
        stateText = kWaiting;

    const QJsonValue body = reply.value(QLatin1String("auth_body"));
    // The sign-in has an answer. Polling is stopped and currentOp cleared first, so the action
    // runs last and finds the controller free for a next operation.
    if (body.isObject()) {
        stopTimer();
        invalidateAuthAttempt();
        m_controller->currentOp.set(QString());
        if (m_onAuthBody)
            m_onAuthBody(body.toObject());
        co_return;
    }
    if (!body.isNull() && !body.isUndefined())
        qCWarning(lcDirectory) << "the core's account auth body is no object; ignored";

    // A URL counts as new only while the attempt has none. The core may repeat it in each reply,
    // yet the browser is opened for the first one alone.
    const std::optional<QString> newUrl = m_authUrl.isEmpty() && !url.isEmpty() ? std::optional<QString>(url) : std::nullopt;
    if (stateText != m_stateMsg || failedText != m_failedMsg || newUrl) {
        m_stateMsg = stateText;
        m_failedMsg = failedText;
        if (newUrl)
            m_authUrl = *newUrl;
        // The message is stored before currentOp is cleared, so the rebuild set off by that change
        // already finds the failure and keeps the area open.
        if (!failedText.isEmpty()) {
            invalidateAuthAttempt();
            stopTimer();
            // Rebuilds every entry, this one included.
            m_controller->currentOp.set(QString());
        }
        rebuild();
    }
    // Works on the local copy, and skips the launch if the core reports that it has opened the URL
    // itself or the same reply carries a failure.
    if (newUrl && failedText.isEmpty() && !urlLaunched)
        launchAuthUrl(*newUrl);
}

// Shows a plain "Failed" at once, with the details going to the log, and then cancels in the core.
// Errors of a stale attempt are logged and change nothing on screen.
QCoro::Task<void> WidgetOP::handleAuthFailure(int attempt, QString error, QString action)
{
    QPointer<WidgetOP> self(this);
    qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to ") + action + QLatin1Char(' ') + error;
    if (!isCurrentAuthAttempt(attempt))
        co_return;
    stopTimer();
    m_failedMsg = QStringLiteral("Failed");
    rebuild();
    auto controller = m_controller;
    bool cancelled = false;
    try {
        cancelled = co_await controller->cancelCurrent(m_config.name);
    } catch (const std::exception &failure) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to cancel account authentication ") + QString::fromUtf8(failure.what());
    }
    // cancelCurrent raises the controller's generation but not the entry's attempt number, so this
    // still holds unless the button was pressed again or another operation took over. currentOp is
    // released only then, as it may otherwise belong to someone else.
    if (self && cancelled && isCurrentAuthAttempt(attempt)) {
        invalidateAuthAttempt();
        controller->currentOp.set(QString());
    }
}

void WidgetOP::launchAuthUrl(const QString &url)
{
    // Only a web address goes to the browser; anything else stays text.
    const auto link = shell::parseWebLink(url);
    if (!link) {
        qCWarning(lcDirectory) << "Failed to open OIDC authentication URL (not a web address)";
        return;
    }
    if (!signInServices(m_engine).launchUrl(*link))
        qCWarning(lcDirectory) << "Failed to open OIDC authentication URL";
}

void WidgetOP::copyAuthUrl(int attempt, const QString &url)
{
    if (!isCurrentAuthAttempt(attempt) || url.isEmpty() || url != m_authUrl)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qCWarning(lcDirectory) << "Failed to copy OIDC authentication URL (no clipboard)";
        shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("Failed")));
        return;
    }
    clipboard->setText(url);
    shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("Copied")));
}

// ---- the list ----

LoginWidgetOP::LoginWidgetOP(engine::Engine &engine, QuillonImpl &core, const QList<ConfigOP> &options,
                             std::shared_ptr<OidcAuthController> controller, WidgetOP::AuthBodyAction onAuthBody, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("providers"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame(content);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedWidth(kEntryWidth - 10);
            column->addWidget(divider, 0, Qt::AlignHCenter);
        }
        // All entries get the same controller, and through its currentOp only one of them can be
        // the running one.
        auto *entry = new WidgetOP(engine, core, options[i], controller, onAuthBody, content);
        m_entries.append(entry);
        column->addWidget(entry, 0, Qt::AlignHCenter);
    }
    setWidget(content);
    // On the dialog's own background: a filled viewport takes the
    // application's light palette under the window's style sheet.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setFixedWidth(kEntryWidth + 20);
    // The content's layout requests do not reach sizeHint by themselves; eventFilter turns them
    // into an updateGeometry of the list.
    content->installEventFilter(this);
}

QSize LoginWidgetOP::sizeHint() const
{
    constexpr int kMaxHeight = 360;
    const int height = widget() ? widget()->sizeHint().height() : 0;
    // Asks for the height of the content up to 360 pixels: 120 stays 120, while 500 becomes 360
    // and the rest is reached by scrolling.
    return QSize(kEntryWidth + 20, std::min(height, kMaxHeight));
}

bool LoginWidgetOP::eventFilter(QObject *watched, QEvent *event)
{
    // A status shown or hidden changes the height the list asks for.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The event is passed on after the update, since the content still has to lay itself out.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace quillon::directory
