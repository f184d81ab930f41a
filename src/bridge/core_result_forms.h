// Readers of the JSON and text answers of the core's option, settings and
// build queries, plus the small JSON helpers every reader here shares.
//
// Each reader is a pure function of the answer: nothing it is given can make
// it crash; a record it cannot read is logged (never with its contents when
// they may hold secrets) and skipped, and the caller gets what could be read.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include "bridge/bridge_log.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <optional>


namespace quillon::forms {

// ---- shared helpers ----

// A whole number held by a JSON number (integral and within 64 bits).
std::optional<qint64> jsonInteger(const QJsonValue &value);
// Parses a JSON object or array text; on failure sets error (when given).
std::optional<QJsonObject> jsonObject(const QString &text, QString *error = nullptr);
std::optional<QJsonArray> jsonArray(const QString &text, QString *error = nullptr);

// ---- global options and peer records ----

// mainGetOptions: every global option by key. An answer that is not a JSON
// object is logged as "Invalid server config: " and gives nothing; members
// that are not texts are skipped.
std::optional<QHash<QString, QString>> parseGlobalOptions(const QString &text);

struct PortForwardRule
{
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForwardRule &) const = default;
};

struct PeerSyncRecord
{
    QString hostname; // "info" -> "hostname"; empty when missing
    QList<PortForwardRule> portForwards;
};

// mainGetPeerSync. A text that is not an object gives nothing ("Failed to get
// hostname:" is logged); a port-forward rule that is not [number, text,
// number] with ports in 0..65535 is skipped.
std::optional<PeerSyncRecord> parsePeerSync(const QString &text);

// The label of a peer's tab with its host name: label + "@" + hostname unless
// the host name is empty or the label already contains it, in any case.
QString labelWithHostname(const QString &label, const QString &hostname);

struct LanguageEntry
{
    QString code;
    QString name;
    bool operator==(const LanguageEntry &) const = default;
};

// mainGetLangs: [code, name] pairs in the order shown; other items skipped.
QList<LanguageEntry> parseLangs(const QString &text);

// ---- HTTP through the core ----

struct HttpReply
{
    int statusCode = 0;
    QHash<QString, QString> headers;
    QString body;
};

struct HttpStatus
{
    enum class State { Running, Failed, Done };
    State state = State::Failed;
    HttpReply reply;      // when Done
    QString error;        // when Failed: the text the HTTP service fails with
};

// mainGetHttpStatus: " " while the request runs; absent when it failed ("The
// HTTP request failed"); else {"status_code", "headers", "body"}. A reply that
// does not read fails with "Failed to parse response." and the answer on a
// new line. Header values that are not texts are skipped.
HttpStatus parseHttpStatus(const std::optional<QString> &answer);

// mainGetAsyncStatus (and the other " "-while-running answers).
struct AsyncStatus
{
    enum class State { Running, Done, Failed };
    State state = State::Done;
    QString error; // when Failed
};
AsyncStatus parseAsyncStatus(const QString &answer);

// ---- options whose values have a form ----

struct SocksProxy
{
    QString address;
    QString username;
    QString password;
};

// mainGetSocks: [address, user name, password]; any other count is no proxy.
std::optional<SocksProxy> parseSocks(const QStringList &items);

// The local UI-only options "peer-tab-visible" (5 booleans) and
// "peer-tab-order" (the 5 tab indexes, each once). Anything else gives
// nothing and the default tabs stay; an unreadable non-empty text is logged.
constexpr int kPeerTabCount = 5;
std::optional<QList<bool>> parsePeerTabVisible(const QString &text);
std::optional<QList<int>> parsePeerTabOrder(const QString &text);
// "peer-tab-index": a decimal in 0..4, anything else is 0.
int parsePeerTabIndex(const QString &text);

// "draggablePosition..." options: x and y in decimal joined by ",".
struct Position
{
    double x = 0;
    double y = 0;
    bool operator==(const Position &) const = default;
};
std::optional<Position> parseDraggablePosition(const QString &text);

// "remoteMenubarState": {"pin": bool}; nothing when it holds no such flag.
std::optional<bool> parseMenubarPinned(const QString &text);

// ---- common queries ----

// "download-data-" + id.
struct DownloadData
{
    enum class Kind { Progress, Error, Unreadable };
    Kind kind = Kind::Unreadable;
    QString error;                  // Error: the text after "error:"; Progress: "error" when a text
    std::optional<qint64> totalSize; // null until the size is known
    qint64 downloadedSize = 0;
    bool finished = false;
};
DownloadData parseDownloadData(const QString &answer);

// "resolve-api-server:" + [api, custom]: {"url": text} or {"error": text}.
// The error reads "Failed to resolve API server: " + the core's error.
struct ResolvedApiServer
{
    QString url;
    QString error; // empty when resolved
};
ResolvedApiServer parseResolvedApiServer(const QString &answer);

} // namespace quillon::forms
