// What every request to the directory server shares: where it goes, the
// bearer header, how a reply is read and how paged lists are walked. The
// requests themselves live with the models that make them.
#pragma once

#include "engine/ordered_json.h"
#include "shell/http_service.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillon {
class QuillonImpl;
}

namespace quillon::directory {

// A request the server answered with something we cannot use. text is for
// the user (it may quote a short reply); what() is for the log and never
// carries the reply's body.
class DirectoryError : public std::runtime_error
{
public:
    DirectoryError(QString text, const QString &logText, std::optional<int> statusCode = std::nullopt, bool fromServer = false);

    const QString &text() const { return m_text; }
    std::optional<int> statusCode() const { return m_statusCode; }
    // The reply carried an "error" of the server's own.
    bool fromServer() const { return m_fromServer; }

private:
    QString m_text;
    std::optional<int> m_statusCode;
    bool m_fromServer;
};

// what() of an error as text.
QString errorText(const std::exception &error);

// A JSON record with a member of the wrong type.
class JsonTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Members of a record: absent or null gives nothing (or the empty text);
// another type than asked throws JsonTypeError naming the key.
std::optional<QString> optionalText(const QJsonObject &object, const char *key);
QString textOrEmpty(const QJsonObject &object, const char *key);

// The API-server address with the path appended as it stands.
QUrl apiUrl(const QString &apiServer, const QString &path);
// Scheme, host, port and path of the API-server address, then the path,
// with only the given query items, each written "key=value" (also for an
// empty value): a query of the configured address is dropped.
using QueryItems = QList<std::pair<QString, QString>>;
QUrl apiQueryUrl(const QString &apiServer, const QString &path, const QueryItems &query);
// A value of the server (a book guid) as one path segment: every character
// that could end the segment, start a query or a fragment is encoded. ".",
// ".." and the empty text would still move the target: DirectoryError.
QString pathSegment(const QString &value);

// {"Authorization": "Bearer " + the local option "access_token"}.
shell::HttpHeaders bearerHeader(QuillonImpl &core);
// The bearer header and "Content-Type": "application/json".
shell::HttpHeaders bearerJsonHeaders(QuillonImpl &core);

// A non-null "error" member as text (another type than text as its JSON).
std::optional<QString> errorOf(const QJsonObject &object);

// The body as a JSON object or array, whatever the status. Throws
// DirectoryError as readObjectReply says for a body that is neither.
QJsonObject decodeJsonObject(const shell::HttpResponse &response);
QJsonArray decodeJsonArray(const shell::HttpResponse &response);

// Reads a reply that must be a JSON object. Throws DirectoryError:
// - the body is shorter than its Content-Length (the connection closed
//   mid-reply): says so;
// - the body is not a JSON object: the body itself when it has 1 to 127
//   characters, else the decoder's text; an HTML page gives its title
//   instead. With a status other than 200 "HTTP <status>, " goes first
//   (an HTML page: "HTTP <status>" alone when it has no title);
// - the object has a non-null "error": its text (fromServer);
// - any other status than 200: "HTTP <status>".
QJsonObject readObjectReply(const shell::HttpResponse &response);
// The same for a reply that must be a JSON array (it has no "error").
QJsonArray readArrayReply(const shell::HttpResponse &response);
// An action's reply: empty for success (status 200 and an empty body),
// else the error text for the user.
QString readActionReply(const shell::HttpResponse &response);

// Page size of every paged list.
inline constexpr int kPageSize = 100;

// The most a paged list is read to: what a server sends beyond is logged
// once and left out, and the list ends as read.
inline constexpr int kMaxPullPages = 1000;
inline constexpr qint64 kMaxPullEntries = 100000;

// Walks a paged list {"total", "data"}: asks page 1, 2, ... while the page
// number times 100 is below the first non-zero total, and stops at a page
// without entries or at the limits above. Each object of "data" goes to take in order; a page
// without "total" gives nothing. A "total" that is not an integer, a "data"
// that is not a list or an entry that is not an object fails. lastStatus
// (when given) holds the status of the last reply. Throws DirectoryError or
// shell::HttpError.
using PageRequest = std::function<QCoro::Task<shell::HttpResponse>(int page)>;
using PageEntry = std::function<void(const QJsonObject &entry)>;
QCoro::Task<void> pullPages(PageRequest request, PageEntry take, int *lastStatus = nullptr);

// A JSON object text with its members in the given order (the engine's).
using engine::orderedJson;
// Appends text as a JSON string, as QJsonDocument writes it (read back as
// UTF-16).
void appendJsonString(QString &out, QStringView text);
// The same string as UTF-8: byte for byte appendJsonString's text in UTF-8.
void appendJsonUtf8(QByteArray &out, QStringView text);

} // namespace quillon::directory
