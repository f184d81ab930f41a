// The connection servers of this device (four global options), their
// exchange text, the checked save, import and export, the API-server
// warning, and the other default settings of new sessions.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

class QLineEdit;
class QLabel;
class QSlider;
class QCheckBox;
class QTimer;

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::shell {

struct ServerConfig
{
    QString idServer;    // "custom-rendezvous-server"
    QString relayServer; // "relay-server"
    QString apiServer;   // "api-server"
    QString key;         // "key"

    // Each text trimmed.
    static ServerConfig make(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key);
    static ServerConfig fromOptions(const QJsonObject &options);
    // Plain JSON, or the exchange text. Throws std::invalid_argument.
    static ServerConfig decode(const QString &text);
    // JSON {"host","relay","api","key"} -> URL-safe base64 with padding -> reversed.
    QString encode() const;

    bool operator==(const ServerConfig &) const = default;
};

using ErrorText = engine::Observable<QString>;

// What saving needs from the rest of the app.
struct ServerConfigContext
{
    engine::Engine &engine;
    QuillonImpl &core;
    // Called with the previous API server when saving changed it; signs the
    // user out there when someone is signed in at that moment (the
    // directory's serverChangeSignOut). Unset: nothing happens.
    std::function<void(const QString &apiServer)> signOut;
    std::function<void(const QString &text)> toast;
};

// The four field editors, in the order ID, relay, API, key.
using ServerFields = std::array<QLineEdit *, 4>;
// The error texts of the ID, relay and API fields.
using ServerErrors = std::array<std::shared_ptr<ErrorText>, 3>;

// Checks and stores the four options; false (with an error text) when a
// server is refused, and nothing stored then.
QCoro::Task<bool> setServerConfig(ServerConfigContext context, std::optional<ServerFields> fields, ServerErrors errors, ServerConfig config);
// Imports a clipboard text; the decoded record whenever decoding succeeded.
QCoro::Task<std::optional<ServerConfig>> importConfig(ServerConfigContext context, std::optional<ServerFields> fields, ServerErrors errors,
                                                      QString text);

// An http address of a host other than this computer: tokens would cross the network in the clear.
bool shouldWarnApiServer(const QString &url);
// The effective API server of the two fields, as the core resolves it. Throws std::runtime_error.
QString resolveApiServer(QuillonImpl &core, const QString &api, const QString &custom);

// The import and export icon buttons of the server settings.
QWidget *serverConfigImportExportWidgets(ServerConfigContext context, ServerFields fields, ServerErrors errors, QWidget *parent = nullptr);

// The orange line under the API-server field when requests would go over plain http.
class ApiServerWarning : public QWidget
{
    Q_OBJECT

public:
    using Resolver = std::function<QString(const QString &api, const QString &custom)>;

    ApiServerWarning(QLineEdit *apiField, QLineEdit *idField, QString filledText, QString emptyText, Resolver resolver,
                     QWidget *parent = nullptr);

    bool isWarning() const;
    QString text() const;

private:
    void refresh();

    QLineEdit *m_api;
    QLineEdit *m_id;
    QString m_filledText;
    QString m_emptyText;
    Resolver m_resolver;
    QLabel *m_label;
};

// ---- other default settings of new sessions ----

struct DefaultSetting
{
    const char *labelKey;
    const char *optionKey;
};
const std::array<DefaultSetting, 20> &otherDefaultSettings();

QString getOtherDefaultSettingOption(QuillonImpl &core, const QString &key);
QCoro::Task<void> setOtherDefaultSettingOption(QuillonImpl &core, QString key, QString value);
bool isOtherDefaultSettingReadOnly(QuillonImpl &core, const QString &key);
// The text stored when a row is switched off.
QString otherDefaultSettingOffValue(QuillonImpl &core, const QString &key);

// ---- custom image quality ----

class CustomImageQualityWidget : public QWidget
{
    Q_OBJECT

public:
    using Setter = std::function<void(double)>;

    static constexpr int kDebounceMs = 1000;

    CustomImageQualityWidget(engine::Engine &engine, double quality, double fps, Setter setQuality, Setter setFps, bool showFps,
                             bool showMoreQuality, QWidget *parent = nullptr);

    double quality() const { return m_quality; }
    double fps() const { return m_fps; }
    bool moreQuality() const { return m_more; }
    QSlider *qualitySlider() const { return m_qualitySlider; }
    QSlider *fpsSlider() const { return m_fpsSlider; }
    QCheckBox *moreBox() const { return m_moreBox; }

private:
    void setMore(bool more);
    void showValues();

    double m_quality;
    double m_fps;
    bool m_more = false;
    bool m_offerMore;
    Setter m_setQuality;
    Setter m_setFps;
    QSlider *m_qualitySlider = nullptr;
    QSlider *m_fpsSlider = nullptr;
    QCheckBox *m_moreBox = nullptr;
    QLabel *m_qualityValue = nullptr;
    QLabel *m_fpsValue = nullptr;
    QTimer *m_qualityDebounce = nullptr;
    QTimer *m_fpsDebounce = nullptr;
};

// The control over the user defaults "custom_image_quality" and "custom-fps".
QWidget *customImageQualitySetting(engine::Engine &engine, QuillonImpl &core, QWidget *parent = nullptr);

} // namespace quillon::shell
