// Deep links of the app's URI scheme and the link-derived command-line
// switches. Links become switches first, so one reader serves both; the
// switches end in the multi-window manager, reached through a small seam.
// All of it runs on the main window's UI thread.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::engine {
class Engine;
class LinkSource;
} // namespace quillon::engine

namespace quillon::shell {

using engine::LinkSource;

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// A link read by the generic URI syntax: scheme ":" ["//" authority] path
// ["?" query] ["#" fragment]. The authority is kept as written: a peer id is
// not a host name, and a general URL parser would turn "123456789" into an
// IPv4 address.
struct UriLink
{
    QString scheme;
    QString authority; // percent-decoded
    QString path;      // percent-decoded
    // Names and values percent-decoded, "+" read as a blank; in link order.
    QList<std::pair<QString, QString>> query;

    // nullopt for a text that is no URI: no scheme, a blank or control
    // character, or a broken percent escape.
    static std::optional<UriLink> parse(const QString &text);
};

// The switches a link stands for: the empty list for the prefix alone
// (bring the main window to the front), nullopt for a link that asks for
// nothing this app does.
std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri);

// A query value as it goes into a URL: everything but the unreserved
// characters percent-encoded ("+" too, which readers take for a blank).
QString encodeQueryValue(const QString &value);

// A link as logs may show it: without its query (passwords, keys) and
// fragment.
QString linkForLog(const QString &link);
// Switches as logs may show them: the value of "--password" masked, links
// without their query.
QStringList cmdArgsForLog(const QStringList &args);

// What a link asks of the session it opens.
struct LinkSession
{
    QString id;
    std::optional<QString> password;
    std::optional<bool> forceRelay; // true with "--relay", else none
    QString loginMethod;            // empty or "request-approval"
    bool terminalAdmin = false;     // a terminal's shells are the administrator's
};

// The multi-window manager as links use it. Implemented by the main window's
// manager; a failure of an opening is logged by the caller.
class LinkSessionOpener
{
public:
    virtual ~LinkSessionOpener() = default;

    // Brings the main window to the front (windowOnTop(null)).
    virtual void windowOnTop() = 0;
    virtual QCoro::Task<void> newRemoteDesktop(LinkSession session, std::optional<QString> switchUuid) = 0;
    virtual QCoro::Task<void> newFileTransfer(LinkSession session) = 0;
    virtual QCoro::Task<void> newViewCamera(LinkSession session) = 0;
    virtual QCoro::Task<void> newPortForward(LinkSession session, bool isRDP) = 0;
    virtual QCoro::Task<void> newTerminal(LinkSession session) = 0;
};

// handleUriLink's named arguments; one of them is given.
struct UriLinkRequest
{
    std::optional<QStringList> cmdArgs = {};
    std::optional<UriLink> uri = {};
    std::optional<QString> uriString = {};
};

// Links that keep arriving while this lives; ends with it.
class LinkSubscription
{
public:
    LinkSubscription() = default;
    explicit LinkSubscription(std::vector<QMetaObject::Connection> connections);
    LinkSubscription(LinkSubscription &&other) noexcept;
    LinkSubscription &operator=(LinkSubscription &&other) noexcept;
    LinkSubscription(const LinkSubscription &) = delete;
    LinkSubscription &operator=(const LinkSubscription &) = delete;
    ~LinkSubscription();

    void cancel();

private:
    std::vector<QMetaObject::Connection> m_connections;
};

// The deep links of one window, filed in its engine's registry.
class DeepLinks : public std::enable_shared_from_this<DeepLinks>
{
public:
    // Files the window's deep links; replaces earlier ones.
    static std::shared_ptr<DeepLinks> install(engine::Engine &engine, std::shared_ptr<LinkSessionOpener> opener,
                                              std::shared_ptr<LinkSource> source);
    // Throws std::logic_error before install.
    static DeepLinks &instance(engine::Engine &engine);

    DeepLinks(engine::Engine &engine, std::shared_ptr<LinkSessionOpener> opener, std::shared_ptr<LinkSource> source);

    // True when the request asks for something; what it asks for (a session,
    // or the main window in front) happens on the next turn of the event
    // loop, so the caller can hide or show the main window first.
    bool handleUriLink(const UriLinkRequest &request);

    // Sets IS_TERMINAL_ADMIN to "Y" through the core; a core failure
    // reaches the caller.
    void setEnvTerminalAdmin();

    // Handles the link that started the app; false when there was none or
    // it asked for nothing.
    QCoro::Task<bool> initUniLinks();

    // Handles the links that reach the running app; with handleByUi false
    // they go to the core instead.
    LinkSubscription listenUniLinks(bool handleByUi = true);

private:
    struct Request;

    QString uriPrefix();
    void onLinkReceived(const QString &link, bool handleByUi);
    static QCoro::Task<void> startOpening(LinkSessionOpener &opener, const Request &request);
    static QCoro::Task<void> open(std::shared_ptr<DeepLinks> self, Request request);
    static QCoro::Task<void> sendToCore(std::shared_ptr<DeepLinks> self, QString link);

    QPointer<engine::Engine> m_engine;
    std::shared_ptr<LinkSessionOpener> m_opener;
    std::shared_ptr<LinkSource> m_source;
    std::optional<QString> m_uriPrefix;
};

// IS_TERMINAL_ADMIN is "Y" while this lives and "" after it. An
// administrator terminal adds its session inside it, so no other terminal,
// before or after, inherits the process-wide variable. Throws when the core
// cannot set it.
class TerminalAdminScope
{
public:
    explicit TerminalAdminScope(engine::Engine &engine);
    ~TerminalAdminScope();
    TerminalAdminScope(const TerminalAdminScope &) = delete;
    TerminalAdminScope &operator=(const TerminalAdminScope &) = delete;

private:
    QPointer<engine::Engine> m_engine;
};

} // namespace quillon::shell
