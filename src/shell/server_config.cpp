/*
 * Handles the ID, relay and API server settings with their key, and some default session settings.
 * A configuration travels as JSON in reversed base64: export encodes the fields to the clipboard,
 * import decodes a text and hands it to setServerConfig, which tidies it, shows it in the fields,
 * tests the servers and only then stores the options. A separate label warns when the resolved API
 * server uses plain http. Further functions choose which store a default setting lives in, and a
 * slider widget edits image quality and frame rate, saving through delayed setters.
 */
#include "server_config.h"

#include "bridge/quillon_impl.h"
#include "shell/options.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include "shell/shell_log.h"

#include <QLoggingCategory>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>


namespace quillon::shell {

namespace {

// A missing or null member counts as an empty text; any other type that is not a string throws,
// which makes decode reject the whole configuration.
QString textMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
    return value.toString();
}

// Removes one slash at most: "host//" becomes "host/".
QString removeTrailingSlash(QString text)
{
    text = text.trimmed();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString reversed(const QString &text)
{
    QString out = text;
    std::reverse(out.begin(), out.end());
    return out;
}

// The index follows the server order 0 ID, 1 relay, 2 API. Null entries are skipped, so a caller
// may leave out messages it does not show.
void setError(const ServerErrors &errors, int index, const QString &text)
{
    if (errors[static_cast<size_t>(index)])
        errors[static_cast<size_t>(index)]->set(text);
}

} // namespace

ServerConfig ServerConfig::make(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key)
{
    return {idServer.trimmed(), relayServer.trimmed(), apiServer.trimmed(), key.trimmed()};
}

ServerConfig ServerConfig::fromOptions(const QJsonObject &options)
{
    return {options.value(QLatin1String("custom-rendezvous-server")).toString(), options.value(QLatin1String("relay-server")).toString(),
            options.value(QLatin1String("api-server")).toString(), options.value(QLatin1String("key")).toString()};
}

// Accepts plain JSON as well as the text made by encode. The JSON attempt comes first; only when
// it gives no object is the text reversed and decoded as base64. Throws std::invalid_argument when
// neither works or a member has the wrong type. An object without any known member still decodes,
// to four empty texts.
ServerConfig ServerConfig::decode(const QString &text)
{
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        QByteArray base64 = reversed(text.trimmed()).toLatin1();
        // Restores padding that got lost: 54 characters get two '='.
        while (base64.size() % 4)
            base64.append('=');
        // Both alphabets are accepted.
        base64.replace('-', '+').replace('_', '/');
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::invalid_argument("not a server configuration");
        // The detour through QString puts replacement characters in place of invalid UTF-8, since
        // fromJson would refuse the raw bytes.
        document = QJsonDocument::fromJson(QString::fromUtf8(*decoded).toUtf8());
        if (!document.isObject())
            throw std::invalid_argument("not a server configuration");
    }
    const QJsonObject object = document.object();
    return {textMember(object, "host"), textMember(object, "relay"), textMember(object, "api"), textMember(object, "key")};
}

QString ServerConfig::encode() const
{
    // By hand: the members keep this order, which QJsonObject would sort.
    auto quoted = [](const QString &value) {
        // A one-element array lets Qt do the escaping: the value a"b becomes ["a\"b"], and cutting
        // off the brackets leaves the quoted member text.
        const QByteArray array = QJsonDocument(QJsonArray{value.trimmed()}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    const QByteArray json = "{\"host\":" + quoted(idServer) + ",\"relay\":" + quoted(relayServer) + ",\"api\":" + quoted(apiServer)
        + ",\"key\":" + quoted(key) + "}";
    // The padding is kept and ends up in front. With four empty members the JSON has 40 bytes,
    // which gives 56 base64 characters ending in "==", so the result starts with "==".
    return reversed(QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding)));
}

// Returns true once the options are stored and false when a check fails; all checks come before
// the first write, so a rejected configuration changes no option. The fields are filled before the
// checks, so they hold the tidied texts even then. Null fields are skipped.
QCoro::Task<bool> setServerConfig(ServerConfigContext context, std::optional<ServerFields> fields, ServerErrors errors, ServerConfig config)
{
    config.idServer = removeTrailingSlash(config.idServer);
    config.relayServer = removeTrailingSlash(config.relayServer);
    config.apiServer = removeTrailingSlash(config.apiServer);
    config.key = config.key.trimmed();
    if (fields) {
        const QString texts[] = {config.idServer, config.relayServer, config.apiServer, config.key};
        for (size_t i = 0; i < 4; ++i) {
            if ((*fields)[i])
                (*fields)[i]->setText(texts[i]);
        }
    }
    for (int i = 0; i < 3; ++i)
        setError(errors, i, QString());

    const std::pair<int, QString> servers[] = {{0, config.idServer}, {1, config.relayServer}};
    for (const auto &[index, server] : servers) {
        if (server.isEmpty())
            continue;
        // An empty answer means the server passed. The first failure ends the run, so a bad ID
        // server leaves the relay server untested.
        const QString answer = co_await context.core.mainTestIfValidServer(server, true);
        if (!answer.isEmpty()) {
            setError(errors, index, translate(context.engine, answer));
            co_return false;
        }
    }
    // An empty API server is allowed. The comparison is case-sensitive, so the scheme has to be
    // written in lower case.
    if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://"))
        && !config.apiServer.startsWith(QLatin1String("https://"))) {
        setError(errors, 2, translate(context.engine, QStringLiteral("API Server")) + QStringLiteral(": ")
                                + translate(context.engine, QStringLiteral("invalid_http")));
        co_return false;
    }

    // Has to be read before the writes, because the sign-out below needs the address that was in
    // effect until now.
    const QString oldApiServer = co_await context.core.mainGetApiServer();
    co_await context.core.mainSetOption(QStringLiteral("custom-rendezvous-server"), config.idServer);
    co_await context.core.mainSetOption(QStringLiteral("relay-server"), config.relayServer);
    co_await context.core.mainSetOption(QStringLiteral("api-server"), config.apiServer);
    co_await context.core.mainSetOption(QStringLiteral("key"), config.key);
    const QString newApiServer = co_await context.core.mainGetApiServer();
    if (!oldApiServer.isEmpty() && oldApiServer != newApiServer && context.signOut)
        context.signOut(oldApiServer);
    co_return true;
}

// A returned configuration only tells that the text could be decoded: it also comes back when the
// ID server is missing or setServerConfig refuses it. It holds the decoded texts, not the tidied
// ones, as setServerConfig works on its own copy. An empty or unreadable text gives nullopt.
QCoro::Task<std::optional<ServerConfig>> importConfig(ServerConfigContext context, std::optional<ServerFields> fields, ServerErrors errors,
                                                      QString text)
{
    auto toast = [&context](const QString &key) {
        if (context.toast)
            context.toast(translate(context.engine, key));
    };
    text = text.trimmed();
    if (text.isEmpty()) {
        toast(uiKey("Clipboard is empty"));
        co_return std::nullopt;
    }
    ServerConfig config;
    try {
        config = ServerConfig::decode(text);
    } catch (const std::exception &error) {
        qCInfo(lcShell) << "Invalid server configuration:" << error.what();
        toast(uiKey("Invalid server configuration"));
        co_return std::nullopt;
    }
    if (config.idServer.trimmed().isEmpty()) {
        toast(uiKey("Invalid server configuration"));
        co_return config;
    }
    const bool saved = co_await setServerConfig(context, fields, errors, config);
    toast(saved ? uiKey("Import server configuration successfully") : uiKey("Invalid server configuration"));
    co_return config;
}

// Warns for plain http to a host other than the three listed. A text without a scheme has no host
// and gives no warning. QUrl lower-cases scheme and host and drops the brackets of an IPv6
// address, so they match the list as written.
bool shouldWarnApiServer(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    static const QStringList local{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    return parsed.scheme() == QLatin1String("http") && !local.contains(parsed.host());
}

// The two texts travel as a JSON array, so no separator inside them can be misread. An answer with
// an error member throws; one that is not a JSON object reads as an empty object and gives an
// empty address, for which shouldWarnApiServer returns false.
QString resolveApiServer(QuillonImpl &core, const QString &api, const QString &custom)
{
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray{api.trimmed(), custom.trimmed()}).toJson(QJsonDocument::Compact));
    const QJsonObject answer = QJsonDocument::fromJson(core.mainGetCommonSync(QStringLiteral("resolve-api-server:") + list).toUtf8()).object();
    if (answer.contains(QLatin1String("error")))
        throw std::runtime_error(("Failed to resolve API server: " + answer.value(QLatin1String("error")).toString()).toStdString());
    return answer.value(QLatin1String("url")).toString();
}

QWidget *serverConfigImportExportWidgets(ServerConfigContext context, ServerFields fields, ServerErrors errors, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // The icons ship with the app: a desktop's icon theme may have none.
    const QColor iconColor = MyTheme::of(parent).text;
    auto *importButton = new QToolButton(box);
    importButton->setObjectName(QStringLiteral("importServerConfig"));
    importButton->setIcon(QIcon(shellIcon(ShellIcon::Import, 20, iconColor)));
    bindTranslatedToolTip(context.engine, importButton, QStringLiteral("Import server config"));
    auto *exportButton = new QToolButton(box);
    exportButton->setObjectName(QStringLiteral("exportServerConfig"));
    exportButton->setIcon(QIcon(shellIcon(ShellIcon::Export, 20, iconColor)));
    bindTranslatedToolTip(context.engine, exportButton, QStringLiteral("Export Server Config"));
    layout->addWidget(importButton);
    layout->addWidget(exportButton);
    QObject::connect(importButton, &QToolButton::clicked, box, [context, fields, errors] {
        importConfig(context, fields, errors, QGuiApplication::clipboard()->text());
    });
    QObject::connect(exportButton, &QToolButton::clicked, box, [context, fields] {
        // All four fields are read here, so unlike in setServerConfig none may be null.
        const QString text = ServerConfig::make(fields[0]->text(), fields[1]->text(), fields[2]->text(), fields[3]->text()).encode();
        // The exchange text holds only server addresses and a public key.
        qCInfo(lcShell).noquote() << "ServerConfig export: " + text;
        QGuiApplication::clipboard()->setText(text);
        if (context.toast)
            context.toast(translate(context.engine, QStringLiteral("Export server configuration successfully")));
    });
    return box;
}

ApiServerWarning::ApiServerWarning(QLineEdit *apiField, QLineEdit *idField, QString filledText, QString emptyText, Resolver resolver,
                                   QWidget *parent)
    : QWidget(parent)
    , m_api(apiField)
    , m_id(idField)
    , m_filledText(std::move(filledText))
    , m_emptyText(std::move(emptyText))
    , m_resolver(std::move(resolver))
    , m_label(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_label->setStyleSheet(QStringLiteral("color: #F57C00;"));
    layout->addWidget(m_label);
    connect(m_api, &QLineEdit::textChanged, this, &ApiServerWarning::refresh);
    connect(m_id, &QLineEdit::textChanged, this, &ApiServerWarning::refresh);
    refresh();
}

bool ApiServerWarning::isWarning() const
{
    // isHidden() reflects the label's own setting; isVisible() would also be false while the page
    // around it is not shown.
    return !m_label->isHidden();
}

QString ApiServerWarning::text() const
{
    return m_label->text();
}

void ApiServerWarning::refresh()
{
    bool warn = false;
    try {
        warn = shouldWarnApiServer(m_resolver(m_api->text().trimmed(), m_id->text().trimmed()));
    } catch (const std::exception &error) {
        // Never blocks saving: the warning just stays hidden.
        qCWarning(lcShell) << "while resolving the API server warning:" << error.what();
    }
    m_label->setText(m_api->text().trimmed().isEmpty() ? m_emptyText : m_filledText);
    m_label->setVisible(warn);
}

// The size in the return type has to follow the rows: with more rows the code does not compile,
// with fewer the rest stay empty entries.
const std::array<DefaultSetting, 20> &otherDefaultSettings()
{
    static const std::array<DefaultSetting, 20> settings{{
        {"View Mode", "view_only"},
        {"show_monitors_tip", "show_monitors_toolbar"},
        {"Collapse toolbar", "collapse_toolbar"},
        {"Show remote cursor", "show_remote_cursor"},
        {"Follow remote cursor", "follow_remote_cursor"},
        {"Follow remote window focus", "follow_remote_window"},
        {"Zoom cursor", "zoom-cursor"},
        {"Show quality monitor", "show_quality_monitor"},
        {"Mute", "disable_audio"},
        {"Enable file copy and paste", "enable-file-copy-paste"},
        {"Disable clipboard", "disable_clipboard"},
        {"Lock after session end", "lock_after_session_end"},
        {"Privacy mode", "privacy_mode"},
        {"True color (4:4:4)", "i444"},
        {"Reverse mouse wheel", "reverse_mouse_wheel"},
        {"swap-left-right-mouse", "swap-left-right-mouse"},
        {"Show displays as individual windows", "displays_as_individual_windows"},
        {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
        {"Keep terminal sessions on disconnect", "terminal-persistent"},
        {"Allow terminal apps to copy to clipboard", "allow-terminal-clipboard-write"},
    }};
    return settings;
}

namespace {
// The one key here that lives in the local options; the others go to the user defaults.
const QString kTerminalClipboard = QStringLiteral("allow-terminal-clipboard-write");
}

QString getOtherDefaultSettingOption(QuillonImpl &core, const QString &key)
{
    return key == kTerminalClipboard ? core.mainGetLocalOption(key) : core.mainGetUserDefaultOption(key);
}

QCoro::Task<void> setOtherDefaultSettingOption(QuillonImpl &core, QString key, QString value)
{
    // Anything but "Y" is stored as "N", so an empty off value is also written out explicitly.
    if (key == kTerminalClipboard)
        co_await core.mainSetLocalOption(key, value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N"));
    else
        co_await core.mainSetUserDefaultOption(key, value);
}

bool isOtherDefaultSettingReadOnly(QuillonImpl &core, const QString &key)
{
    return core.mainIsOptionFixed(key) || (key == kTerminalClipboard && core.isDisableSettings());
}

// Keys that begin with "enable-" count as on unless the text is "N", so the default off text would
// not switch this one off where it is empty.
QString otherDefaultSettingOffValue(QuillonImpl &core, const QString &key)
{
    if (key == QLatin1String("enable-file-copy-paste"))
        return QStringLiteral("N");
    return defaultOptionNo(core.isCustomClient());
}

namespace {

constexpr int kQualityMin = 10;
constexpr int kQualityMax = 100;
constexpr int kQualityMaxMore = 2000;
constexpr int kFpsMin = 5;
constexpr int kFpsMax = 120;

} // namespace

CustomImageQualityWidget::CustomImageQualityWidget(engine::Engine &engine, double quality, double fps, Setter setQuality, Setter setFps,
                                                   bool showFps, bool showMoreQuality, QWidget *parent)
    : QWidget(parent)
    , m_quality(quality)
    , m_fps(fps)
    , m_offerMore(showMoreQuality)
    , m_setQuality(std::move(setQuality))
    , m_setFps(std::move(setFps))
{
    const int maxQuality = m_offerMore ? kQualityMaxMore : kQualityMax;
    // Written as a negated range so that NaN fails it too. A value out of range falls back to the
    // default instead of being clamped: 150 without the More box becomes 50, not 100.
    if (!(m_quality >= kQualityMin && m_quality <= maxQuality))
        m_quality = 50;
    if (!(m_fps >= kFpsMin && m_fps <= kFpsMax))
        m_fps = 30;
    m_more = m_offerMore && m_quality > kQualityMax;

    auto *layout = new QVBoxLayout(this);
    auto *qualityRow = new QHBoxLayout;
    m_qualitySlider = new QSlider(Qt::Horizontal, this);
    m_qualityValue = new QLabel(this);
    qualityRow->addWidget(m_qualitySlider, 1);
    qualityRow->addWidget(m_qualityValue);
    qualityRow->addWidget(bindTranslatedText(engine, new QLabel(this), QStringLiteral("Bitrate")));
    if (m_offerMore) {
        m_moreBox = new QCheckBox(this);
        bindTranslatedText(engine, m_moreBox, QStringLiteral("More"));
        m_moreBox->setChecked(m_more);
        qualityRow->addWidget(m_moreBox);
    }
    layout->addLayout(qualityRow);

    // Setters run one second after the last movement of their slider.
    m_qualityDebounce = new QTimer(this);
    m_qualityDebounce->setSingleShot(true);
    m_qualityDebounce->setInterval(kDebounceMs);
    connect(m_qualityDebounce, &QTimer::timeout, this, [this] {
        if (m_setQuality)
            m_setQuality(m_quality);
    });
    m_fpsDebounce = new QTimer(this);
    m_fpsDebounce->setSingleShot(true);
    m_fpsDebounce->setInterval(kDebounceMs);
    connect(m_fpsDebounce, &QTimer::timeout, this, [this] {
        if (m_setFps)
            m_setFps(m_fps);
    });

    // An empty setter makes its controls read-only.
    m_qualitySlider->setEnabled(bool(m_setQuality));
    connect(m_qualitySlider, &QSlider::valueChanged, this, [this](int position) {
        // Position 8 is 10 + 8 * 5 = 50 in the normal range; in the wide one position 4 gives the
        // same 50.
        m_quality = kQualityMin + position * (m_more ? 10 : 5);
        showValues();
        m_qualityDebounce->start();
    });
    if (m_moreBox) {
        m_moreBox->setEnabled(bool(m_setQuality));
        connect(m_moreBox, &QCheckBox::toggled, this, &CustomImageQualityWidget::setMore);
    }

    if (showFps) {
        auto *fpsRow = new QHBoxLayout;
        m_fpsSlider = new QSlider(Qt::Horizontal, this);
        m_fpsSlider->setRange(0, (kFpsMax - kFpsMin) / 5); // 23 steps of 5
        // Set before the signal is connected, so showing the stored rate does not start a save. 30
        // gives position (30 - 5) / 5 = 5.
        m_fpsSlider->setValue(static_cast<int>(std::lround((m_fps - kFpsMin) / 5)));
        m_fpsSlider->setEnabled(bool(m_setFps));
        m_fpsValue = new QLabel(this);
        fpsRow->addWidget(m_fpsSlider, 1);
        fpsRow->addWidget(m_fpsValue);
        fpsRow->addWidget(bindTranslatedText(engine, new QLabel(this), QStringLiteral("FPS")));
        layout->addLayout(fpsRow);
        connect(m_fpsSlider, &QSlider::valueChanged, this, [this](int position) {
            m_fps = kFpsMin + position * 5;
            showValues();
            m_fpsDebounce->start();
        });
    }
    // The range and position of the quality slider are set here for the first time; the mode does
    // not change, so no save starts.
    setMore(m_more);
}

// Leaving the wide range cuts the quality to 100: 1500 becomes 100 at position 18, and the timer
// saves it. Entering it keeps the value: 55 is shown at position 5, since 45 / 10 rounds up from
// 4.5, and stays 55 until the slider moves.
void CustomImageQualityWidget::setMore(bool more)
{
    const bool changed = more != m_more;
    m_more = more;
    if (!m_more && m_quality > kQualityMax)
        m_quality = kQualityMax;
    // 18 steps of 5 up to 100, or 199 steps of 10 up to 2000.
    const QSignalBlocker blocker(m_qualitySlider);
    // Without the blocker, setRange and setValue could emit valueChanged, which would overwrite
    // the quality with the slider's grid value and start a save.
    m_qualitySlider->setRange(0, m_more ? (kQualityMaxMore - kQualityMin) / 10 : (kQualityMax - kQualityMin) / 5);
    m_qualitySlider->setValue(static_cast<int>(std::lround((m_quality - kQualityMin) / (m_more ? 10 : 5))));
    showValues();
    if (changed)
        m_qualityDebounce->start();
}

void CustomImageQualityWidget::showValues()
{
    m_qualityValue->setText(QString::number(std::lround(m_quality)) + QLatin1Char('%'));
    if (m_fpsValue)
        m_fpsValue->setText(QString::number(std::lround(m_fps)));
}

QWidget *customImageQualitySetting(engine::Engine &engine, QuillonImpl &core, QWidget *parent)
{
    auto number = [&core](const char *key, double fallback) {
        bool ok = false;
        // Text that is no number, the empty one included, gives the fallback.
        const double value = core.mainGetUserDefaultOption(QLatin1String(key)).toDouble(&ok);
        return ok ? value : fallback;
    };
    // A fixed option gets an empty setter, which disables its control. The returned lambda keeps
    // the bare key pointer, so pass string literals only; core must outlive the widget.
    auto setter = [&core](const char *key) -> CustomImageQualityWidget::Setter {
        if (core.mainIsOptionFixed(QLatin1String(key)))
            return {};
        return [&core, key](double value) {
            core.mainSetUserDefaultOption(QLatin1String(key), QString::number(value, 'f', 1));
        };
    };
    return new CustomImageQualityWidget(engine, number("custom_image_quality", 50), number("custom-fps", 30), setter("custom_image_quality"),
                                        setter("custom-fps"), true, true, parent);
}

} // namespace quillon::shell
