/*
 * Turns links and command-line switches into sessions. A link is parsed into a UriLink, rewritten
 * as the switches a command line would carry, and read by handleUriLink(), so both sources share
 * one reading of the switches. Opening is queued on the event loop and runs as a coroutine that
 * logs its own failures. Links come from the link source, once as the initial link and later
 * through a subscription, which passes them either to this handling or to the core. DeepLinks must
 * be owned by a shared pointer, since queued work and signal handlers hold weak ones.
 */
#include "deep_links.h"

#include "bridge/core_call_error.h"

#include "engine/link_source.h"
#include "shell_log.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QHash>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace quillon::shell {

namespace {

const QString kTerminalAdminVariable = QStringLiteral("IS_TERMINAL_ADMIN");
// Used both as the query name in a link and as the login method of the session.
const QString kRequestApproval = QStringLiteral("request-approval");

// ASCII letters only, as schemes require; QChar::isLetter() would let other alphabets in.
bool isSchemeStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSchemeChar(QChar c)
{
    return isSchemeStart(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The decoder works on bytes, hence the UTF-8 step: "%C3%A9" comes back as one character.
QString percentDecoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The session switches with a value: the peer id.
struct SessionSwitch
{
    QLatin1StringView name;
    UriLinkType kind;
    bool terminalAdmin;
};

// Two switches can share a kind: --play opens the same session as --connect, and --terminal-admin
// differs from --terminal only in its flag.
constexpr SessionSwitch kSessionSwitches[] = {
    {QLatin1StringView("--connect"), UriLinkType::remoteDesktop, false},
    {QLatin1StringView("--play"), UriLinkType::remoteDesktop, false},
    {QLatin1StringView("--file-transfer"), UriLinkType::fileTransfer, false},
    {QLatin1StringView("--view-camera"), UriLinkType::viewCamera, false},
    {QLatin1StringView("--port-forward"), UriLinkType::portForward, false},
    {QLatin1StringView("--rdp"), UriLinkType::rdp, false},
    {QLatin1StringView("--terminal"), UriLinkType::terminal, false},
    {QLatin1StringView("--terminal-admin"), UriLinkType::terminal, true},
};

// Link authorities that name their switch; the path is the peer id.
constexpr QLatin1StringView kCommandAuthorities[] = {
    QLatin1StringView("connect"),     QLatin1StringView("play"),         QLatin1StringView("file-transfer"),
    QLatin1StringView("view-camera"), QLatin1StringView("port-forward"), QLatin1StringView("rdp"),
    QLatin1StringView("terminal"),    QLatin1StringView("terminal-admin"),
};

// Matches the whole argument with regard to case. The result points into the static table, so it
// stays valid; null means the argument is no session switch.
const SessionSwitch *sessionSwitch(const QString &argument)
{
    for (const SessionSwitch &entry : kSessionSwitches) {
        if (argument == entry.name)
            return &entry;
    }
    return nullptr;
}

void setEnv(engine::Engine &engine, const QString &key, const QString &value)
{
    PlatformFFI::instance(engine).ffiBind().mainSetEnv(key, value);
}

} // namespace

// ---- links and switches ----

std::optional<UriLink> UriLink::parse(const QString &text)
{
    // Blanks, control characters and broken percent escapes refuse the whole link before anything
    // is decoded. "%4" at the end fails because two hex digits must follow the sign.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        if (c == u'%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    // Below 1 covers both a missing colon (-1) and a link that starts with one (0).
    const qsizetype colon = text.indexOf(u':');
    if (colon < 1 || !isSchemeStart(text[0]))
        return std::nullopt;
    for (qsizetype i = 1; i < colon; ++i) {
        if (!isSchemeChar(text[i]))
            return std::nullopt;
    }

    UriLink link;
    link.scheme = text.left(colon).toLower();
    // The fragment is cut off first, so a "?" behind the "#" is not mistaken for the start of a
    // query.
    QStringView rest = QStringView(text).mid(colon + 1);
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.left(hash);
    QStringView query;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    // Splitting is done on the raw text and decoding afterwards, so an escaped "/" (%2F) does not
    // end the authority. From "//connect/123" come the authority "connect" and the path "/123",
    // which keeps its slash. Without "//" the authority stays empty and everything is path.
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView authority = slash < 0 ? rest : rest.left(slash);
        link.authority = percentDecoded(authority.toString());
        rest = rest.mid(authority.size());
    }
    link.path = percentDecoded(rest.toString());
    // Query parts as forms write them: "+" stands for a blank.
    auto decode = [](QStringView part) -> QString {
        QString plain = part.toString();
        // Must come before the decoding: an escaped plus (%2B) then survives as "+", while a bare
        // one becomes a blank.
        plain.replace(u'+', u' ');
        return percentDecoded(plain);
    };
    // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c". A part without "=" keeps
    // its name with an empty value.
    for (QStringView item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        const QStringView name = equals < 0 ? item : item.left(equals);
        const QStringView value = equals < 0 ? QStringView() : item.mid(equals + 1);
        link.query.append({decode(name), decode(value)});
    }
    return link;
}

// Has three outcomes: no value when the link names nothing to open, an empty list for a bare link,
// which only brings the window to the top, and otherwise a switch with its peer id followed by the
// options.
std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri)
{
    const QString &authority = uri.authority;
    const QString &path = uri.path;
    if (authority.isEmpty() && std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c == u'/'; }))
        return QStringList();

    // Authorities compare like host names: without regard to case.
    auto authorityIs = [&authority](QLatin1StringView name) {
        return authority.compare(name, Qt::CaseInsensitive) == 0;
    };
    std::optional<QString> command;
    QString id;
    // The five characters of "/new/" are cut off: "connection" with "/new/123" becomes --connect
    // 123.
    if (authorityIs(QLatin1StringView("connection")) && path.startsWith(QLatin1StringView("/new/"))) {
        command = QStringLiteral("--connect");
        id = path.mid(5);
    } else if (authorityIs(QLatin1StringView("config")) || authorityIs(QLatin1StringView("password"))) {
        // Refused before the last branch, which would otherwise take these words for peer ids.
        return std::nullopt;
    } else if (auto it = std::find_if(std::begin(kCommandAuthorities), std::end(kCommandAuthorities), authorityIs);
               it != std::end(kCommandAuthorities)) {
        // Built from the table's entry, not the link's own text, so "CONNECT" still yields
        // "--connect", which sessionSwitch() compares exactly. An empty path or a lone "/" leaves
        // the id empty, and the link is refused below.
        command = QStringLiteral("--") + QString(*it);
        if (path.size() > 1)
            id = path.mid(1);
    } else if (authority.size() >= 3) {
        if (path.isEmpty() || path == QLatin1StringView("/") || path == QLatin1StringView("/r")
            || path.startsWith(QLatin1StringView("/r@"))) {
            command = QStringLiteral("--connect");
            id = path.size() > 1 ? authority + path : authority;
        }
    }

    // Names in lower case; a name given twice keeps its last value.
    QHash<QString, QString> query;
    for (const auto &[name, value] : uri.query)
        query.insert(name.toLower(), value);
    const bool requestApproval = query.value(kRequestApproval) == QLatin1StringView("true");
    // Asking the peer's user to accept replaces the password, so the two never go out together in
    // the switches.
    if (requestApproval)
        query.remove(QStringLiteral("password"));
    // The key was decoded during parsing and is encoded again because it becomes part of a query
    // once more: "a+b=" is appended as "?key=a%2Bb%3D". An empty id is left empty, or the key
    // alone would get past the check for a missing peer.
    if (!id.isEmpty() && query.contains(QStringLiteral("key")))
        id += QStringLiteral("?key=") + encodeQueryValue(query.value(QStringLiteral("key")));

    if (!command || id.isEmpty())
        return std::nullopt;
    QStringList args{*command, id};
    if (auto it = query.constFind(QStringLiteral("password")); it != query.cend())
        args << QStringLiteral("--password") << *it;
    if (requestApproval)
        args << QStringLiteral("--request-approval");
    if (auto it = query.constFind(QStringLiteral("switch_uuid")); it != query.cend())
        args << QStringLiteral("--switch_uuid") << *it;
    // The name alone is enough; "?relay" without a value asks for the relay.
    if (query.contains(QStringLiteral("relay")))
        args << QStringLiteral("--relay");
    return args;
}

QString encodeQueryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Keeps the part before the first "?" or "#", because the query can carry a password or key that
// should not reach the log.
QString linkForLog(const QString &link)
{
    const auto cut = std::find_if(link.cbegin(), link.cend(), [](QChar c) { return c == u'?' || c == u'#'; });
    return link.left(cut - link.cbegin());
}

// A password is recognised by the switch in front of it, so its value is replaced by "***" while
// the switch stays visible. Arguments containing "://" are shortened like links.
QStringList cmdArgsForLog(const QStringList &args)
{
    QStringList shown;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i - 1] == QLatin1StringView("--password"))
            shown << QStringLiteral("***");
        else
            shown << (args[i].contains(QLatin1StringView("://")) ? linkForLog(args[i]) : args[i]);
    }
    return shown;
}

// ---- subscription ----

LinkSubscription::LinkSubscription(std::vector<QMetaObject::Connection> connections)
    : m_connections(std::move(connections))
{
}

// The exchange leaves the source with an empty list, so that its destructor does not disconnect
// what was moved here.
LinkSubscription::LinkSubscription(LinkSubscription &&other) noexcept
    : m_connections(std::exchange(other.m_connections, {}))
{
}

LinkSubscription &LinkSubscription::operator=(LinkSubscription &&other) noexcept
{
    // The connections held so far are cut before the new ones are taken over. On self-assignment
    // that would cut the very connections to be kept.
    if (this != &other) {
        cancel();
        m_connections = std::exchange(other.m_connections, {});
    }
    return *this;
}

LinkSubscription::~LinkSubscription()
{
    cancel();
}

// Clearing the list makes a second call, such as the destructor's after an explicit cancel, do
// nothing.
void LinkSubscription::cancel()
{
    for (const auto &connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
}

// ---- the administrator terminal's environment variable ----

TerminalAdminScope::TerminalAdminScope(engine::Engine &engine) : m_engine(&engine)
{
    setEnv(engine, kTerminalAdminVariable, QStringLiteral("Y"));
}

TerminalAdminScope::~TerminalAdminScope()
{
    if (!m_engine)
        return;
    // An exception leaving a destructor would end the program, so a failure is only logged.
    try {
        setEnv(*m_engine, kTerminalAdminVariable, QString());
    } catch (...) {
        qCWarning(lcShell).noquote() << QStringLiteral("Failed to clear IS_TERMINAL_ADMIN: ")
                                            + errorText(std::current_exception());
    }
}

// ---- handling ----

struct DeepLinks::Request
{
    UriLinkType kind = UriLinkType::remoteDesktop;
    LinkSession session;
    std::optional<QString> switchUuid;
};

std::shared_ptr<DeepLinks> DeepLinks::install(engine::Engine &engine, std::shared_ptr<LinkSessionOpener> opener,
                                              std::shared_ptr<LinkSource> source)
{
    // The shared pointer is needed for weak_from_this() and shared_from_this() to work in the
    // methods below.
    return engine.registry().put(std::make_shared<DeepLinks>(engine, std::move(opener), std::move(source)), {},
                                 true);
}

// Throws instead of returning null, so install() has to run for this engine first.
DeepLinks &DeepLinks::instance(engine::Engine &engine)
{
    auto links = engine.registry().find<DeepLinks>();
    if (!links)
        throw std::logic_error("the window's deep links are not installed");
    return *links;
}

DeepLinks::DeepLinks(engine::Engine &engine, std::shared_ptr<LinkSessionOpener> opener,
                     std::shared_ptr<LinkSource> source)
    : m_engine(&engine)
    , m_opener(std::move(opener))
    , m_source(std::move(source))
{
}

// Asks the core once and keeps the answer. A failure is not kept: it gives an empty prefix this
// time, and the next call asks again.
QString DeepLinks::uriPrefix()
{
    if (!m_uriPrefix) {
        if (!m_engine)
            return {};
        try {
            m_uriPrefix = PlatformFFI::instance(*m_engine).ffiBind().mainUriPrefixSync();
        } catch (...) {
            qCWarning(lcShell).noquote() << QStringLiteral("Failed to get the URI prefix: ")
                                                + errorText(std::current_exception());
            return {};
        }
    }
    return *m_uriPrefix;
}

// True means the request was understood and its work queued, not that a session is open; later
// failures show up only in the log.
bool DeepLinks::handleUriLink(const UriLinkRequest &request)
{
    std::optional<QStringList> args;
    // Non-empty arguments win over a link, and a parsed link wins over its text.
    if (!request.cmdArgs || request.cmdArgs->isEmpty()) {
        std::optional<UriLink> uri = request.uri;
        if (!uri && request.uriString)
            uri = UriLink::parse(*request.uriString);
        if (uri)
            args = urlLinkToCmdArgs(*uri);
    } else {
        args = request.cmdArgs;
        const QString prefix = uriPrefix();
        // The first argument may itself be a link. If it parses, its switches replace the whole
        // list, further arguments included; if not, the list is read as it stands. An empty prefix
        // is excluded because every string starts with it.
        if (!prefix.isEmpty() && args->first().startsWith(prefix, Qt::CaseInsensitive)) {
            if (auto uri = UriLink::parse(args->first()))
                args = urlLinkToCmdArgs(*uri);
        }
    }
    if (!args)
        return false;

    if (args->isEmpty()) {
        // NB: after the caller's own hiding or showing, or the main window
        // started by the bare link would end up hidden.
        QTimer::singleShot(0, [weak = weak_from_this()] {
            if (auto links = weak.lock())
                links->m_opener->windowOnTop();
        });
        return true;
    }

    bool hasKind = false;
    Request next;
    QString id;
    bool requestApproval = false;
    bool relay = false;
    for (qsizetype i = 0; i < args->size(); ++i) {
        const QString &arg = args->at(i);
        const SessionSwitch *session = sessionSwitch(arg);
        // A switch with a value takes the next argument unread, even one that looks like a switch:
        // after "--password", "--relay" would be the password. Stepping i past the value keeps it
        // from being read again. Unknown arguments are skipped, and of several session switches
        // the last decides kind and peer.
        const bool takesValue = session || arg == QLatin1StringView("--password")
                                || arg == QLatin1StringView("--switch_uuid");
        if (takesValue && i + 1 >= args->size()) {
            qCWarning(lcShell).noquote() << QStringLiteral("The switch %1 has no value; it is ignored").arg(arg);
            break; // it is the last argument
        }
        if (session) {
            next.kind = session->kind;
            next.session.terminalAdmin = session->terminalAdmin;
            id = args->at(++i);
            hasKind = true;
        } else if (arg == QLatin1StringView("--password")) {
            next.session.password = args->at(++i);
        } else if (arg == QLatin1StringView("--switch_uuid")) {
            next.switchUuid = args->at(++i);
        } else if (arg == QLatin1StringView("--request-approval")) {
            requestApproval = true;
        } else if (arg == QLatin1StringView("--relay")) {
            relay = true;
        }
    }
    // Options such as --password name no peer by themselves, so without a session switch nothing
    // is opened.
    if (!hasKind || id.isEmpty())
        return false;
    Request opening = next;
    opening.session.id = id;
    // Applied after the loop so that the order of the switches does not matter: a --password
    // behind --request-approval is dropped as well.
    if (requestApproval) {
        opening.session.loginMethod = kRequestApproval;
        opening.session.password.reset();
    }
    if (relay)
        opening.session.forceRelay = true;

    // The weak pointer lets the request lapse if this object is gone when the event loop gets to
    // it. Once running, open() holds a shared pointer, which keeps the object alive until the
    // session call has finished.
    QTimer::singleShot(0, [weak = weak_from_this(), opening = std::move(opening)] {
        if (auto links = weak.lock())
            open(std::move(links), opening);
    });
    return true;
}

// Not a coroutine itself: it passes on the opener's task. The request is only referenced, so it
// has to outlive that task; open() sees to this by holding it in its own frame.
QCoro::Task<void> DeepLinks::startOpening(LinkSessionOpener &opener, const Request &request)
{
    switch (request.kind) {
    case UriLinkType::remoteDesktop:
        return opener.newRemoteDesktop(request.session, request.switchUuid);
    case UriLinkType::fileTransfer:
        return opener.newFileTransfer(request.session);
    case UriLinkType::viewCamera:
        return opener.newViewCamera(request.session);
    case UriLinkType::portForward:
        return opener.newPortForward(request.session, false);
    case UriLinkType::rdp:
        return opener.newPortForward(request.session, true);
    case UriLinkType::terminal:
        // Leaves the switch for the return at the end, so that the function returns a task on
        // every path without needing a default case.
        break;
    }
    return opener.newTerminal(request.session);
}

QCoro::Task<void> DeepLinks::open(std::shared_ptr<DeepLinks> self, Request request)
{
    // The administrator flag has a meaning for terminals only and is cleared for the other kinds.
    if (request.kind != UriLinkType::terminal)
        request.session.terminalAdmin = false;
    try {
        // NB: made outside the co_await expression; GCC 12 may destroy the
        // temporaries of a co_await expression twice.
        QCoro::Task<void> opening = startOpening(*self->m_opener, request);
        co_await std::move(opening);
    } catch (...) {
        // Nobody waits for this task, so an error not logged here would go unnoticed.
        qCWarning(lcShell).noquote() << QStringLiteral("Failed to open the session of a link: ")
                                            + errorText(std::current_exception());
    }
}

// Sets the variable and leaves it set; TerminalAdminScope is the form that clears it again when it
// ends.
void DeepLinks::setEnvTerminalAdmin()
{
    if (m_engine)
        setEnv(*m_engine, kTerminalAdminVariable, QStringLiteral("Y"));
}

QCoro::Task<bool> DeepLinks::initUniLinks()
{
    // Keeps the object alive while the coroutine waits for the source.
    auto self = shared_from_this();
    try {
        const std::optional<QString> link = co_await m_source->initialLink();
        qCInfo(lcShell).noquote() << QStringLiteral("initialLink: ")
                                         + (link ? linkForLog(*link) : QStringLiteral("null"));
        // No link, an empty one and a failure all give false, so the caller can go on to other
        // ways of starting.
        if (!link || link->isEmpty())
            co_return false;
        co_return handleUriLink({.uriString = *link});
    } catch (...) {
        qCWarning(lcShell).noquote() << QStringLiteral("Failed to handle the initial link: ")
                                            + errorText(std::current_exception());
        co_return false;
    }
}

// The connections last as long as the returned subscription, so the caller has to keep it. The
// handler holds a weak pointer so that listening does not keep this object alive.
LinkSubscription DeepLinks::listenUniLinks(bool handleByUi)
{
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(m_source.get(), &LinkSource::linkReceived, m_source.get(),
                                           [weak = weak_from_this(), handleByUi](const QString &link) {
                                               if (auto self = weak.lock())
                                                   self->onLinkReceived(link, handleByUi);
                                           }));
    connections.push_back(QObject::connect(m_source.get(), &LinkSource::failed, m_source.get(),
                                           [](const QString &error) {
                                               qCWarning(lcShell).noquote()
                                                   << QStringLiteral("uni links error: ") + error;
                                           }));
    return LinkSubscription(std::move(connections));
}

void DeepLinks::onLinkReceived(const QString &link, bool handleByUi)
{
    qCInfo(lcShell).noquote() << QStringLiteral("A uri was received: ") + linkForLog(link)
                                     + QStringLiteral(". handleByUi ")
                                     + (handleByUi ? QStringLiteral("true") : QStringLiteral("false"));
    if (link.isEmpty()) {
        qCWarning(lcShell) << "uni listen error: uri is empty.";
        return;
    }
    if (handleByUi)
        handleUriLink({.uriString = link});
    else
        sendToCore(shared_from_this(), link);
}

QCoro::Task<void> DeepLinks::sendToCore(std::shared_ptr<DeepLinks> self, QString link)
{
    try {
        if (!self->m_engine)
            co_return;
        co_await PlatformFFI::instance(*self->m_engine).ffiBind().sendUrlScheme(link);
    } catch (...) {
        qCWarning(lcShell).noquote() << QStringLiteral("Failed to hand a link to the core: ")
                                            + errorText(std::current_exception());
    }
}

} // namespace quillon::shell
