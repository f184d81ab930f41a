/*
 * Builds request URLs and headers for the directory server and turns its replies into JSON or an
 * error text. The throwing readers stack up: parseBody() checks the length and parses,
 * decodeJsonObject() and decodeJsonArray() check the shape, and readObjectReply() and
 * readArrayReply() check the status. Their DirectoryError carries one text for the user and one
 * for the log, while readActionReply() returns its text instead. pullPages() reads a list page by
 * page through readObjectReply(), and the two appenders at the end write JSON string literals
 * without building a document.
 */
#include "directory/directory_api.h"

#include "bridge/quillon_impl.h"
#include "directory/directory_log.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quillon::directory {

namespace {

// In characters: the longest body throwUnreadable() shows as it is, and the length an HTML title
// is cut to.
constexpr qsizetype kShortBody = 127;
// A page's entries are taken over several turns of the event loop once one
// turn has run this long, so that a window keeps painting during a big pull.
constexpr qint64 kPageTurnMs = 4;

QString statusPrefix(int status)
{
    return QStringLiteral("HTTP ") + QString::number(status);
}

QString headerValue(const shell::HttpHeaders &headers, const QString &name)
{
    // Header names compare without regard to case, so the headers are walked. A missing one gives
    // an empty text, which cutShort() takes as no announced length.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return {};
}

bool isHtml(const shell::HttpResponse &response)
{
    if (headerValue(response.headers, QStringLiteral("Content-Type")).contains(QLatin1String("text/html"), Qt::CaseInsensitive))
        return true;
    // No JSON text starts with '<', so such a body counts as HTML whatever its Content-Type says.
    const QByteArray trimmed = response.body.trimmed();
    return trimmed.startsWith('<');
}

// The page's title as one line, or nothing.
QString htmlTitle(const QByteArray &body)
{
    // The lazy group stops at the first closing tag, and the dot matches line breaks too, so a
    // title spread over lines is found; simplified() then folds it into one.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A title sits in the head; a huge page need not be decoded whole.
    const QRegularExpressionMatch match = title.match(QString::fromUtf8(body.left(64 * 1024)));
    if (!match.hasMatch())
        return {};
    QString text = match.captured(1).simplified();
    // The ampersand is decoded last: "&amp;lt;" has to become "&lt;", and decoding it first would
    // turn it into "<".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.left(kShortBody);
}

// A body that is not what the reader wanted, in the words of the user and
// of the log.
[[noreturn]] void throwUnreadable(const shell::HttpResponse &response, const QString &decoderText, const char *wanted)
{
    const int status = response.statusCode;
    if (isHtml(response)) {
        const QString title = htmlTitle(response.body);
        throw DirectoryError(title.isEmpty() ? statusPrefix(status) : statusPrefix(status) + QStringLiteral(", ") + title,
                             statusPrefix(status) + QStringLiteral(", an HTML page"), status);
    }
    const QString body = QString::fromUtf8(response.body);
    // A body of 1 to 127 characters is shown itself, any other is replaced by the decoder's text.
    // A 502 with the body "Bad gateway" reads "HTTP 502, Bad gateway"; with status 200 the prefix
    // is left out. The log text gets the body's size, not its content.
    const QString text = (body.size() >= 1 && body.size() <= kShortBody) ? body : decoderText;
    const QString logText = statusPrefix(status) + QStringLiteral(", a reply of %1 bytes that is not %2").arg(response.body.size()).arg(QLatin1String(wanted));
    throw DirectoryError(status == 200 ? text : statusPrefix(status) + QStringLiteral(", ") + text, logText, status);
}

// A body shorter than its announced length: the connection closed mid-reply.
std::optional<QString> cutShort(const shell::HttpResponse &response)
{
    // A missing or unreadable length leaves ok false and gives no verdict, and a body longer than
    // announced passes as well.
    bool ok = false;
    const qint64 announced = headerValue(response.headers, QStringLiteral("Content-Length")).toLongLong(&ok);
    if (!ok || response.body.size() >= announced)
        return std::nullopt;
    return QStringLiteral("The connection closed after %1 of %2 bytes of the reply").arg(response.body.size()).arg(announced);
}

// Returns a null document when the body cannot be parsed and leaves the reason in decoderText; the
// caller's shape test then fails and throws with that reason. Valid JSON of the wrong shape leaves
// decoderText empty, so the caller uses words of its own. A reply cut short is thrown from here,
// or it would be reported as bad JSON.
QJsonDocument parseBody(const shell::HttpResponse &response, QString *decoderText)
{
    if (const auto cut = cutShort(response))
        throw DirectoryError(*cut, *cut, response.statusCode);
    if (response.body.isEmpty()) {
        *decoderText = QStringLiteral("The reply is empty");
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        *decoderText = QStringLiteral("The reply is not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    return document;
}

QByteArray valueJson(const QJsonValue &value)
{
    // A QJsonDocument takes only an array or an object at the top, so the value is wrapped in an
    // array and the brackets are cut off again: 5 is written as [5] and returned as 5.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QString valueText(const QJsonValue &value)
{
    // A text comes back without quotes, any other value as its compact JSON.
    return value.isString() ? value.toString() : QString::fromUtf8(valueJson(value));
}

} // namespace

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The log text goes to the base class and so comes out of what() and errorText(); the user's text
// is kept apart in m_text. fromServer marks words the server itself sent, as for the "error"
// member in readObjectReply().
DirectoryError::DirectoryError(QString text, const QString &logText, std::optional<int> statusCode, bool fromServer)
    : std::runtime_error(logText.toStdString())
    , m_text(std::move(text))
    , m_statusCode(statusCode)
    , m_fromServer(fromServer)
{
}

std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    // A missing key and a null both mean no value, while an empty text is a value. Any other type
    // throws, so a malformed member is not mistaken for a missing one.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonTypeError(std::string("\"") + key + "\" is not a text");
    return value.toString();
}

QString textOrEmpty(const QJsonObject &object, const char *key)
{
    return optionalText(object, key).value_or(QString());
}

QUrl apiUrl(const QString &apiServer, const QString &path)
{
    // Nothing is put between the two parts, so one of them has to bring the slash.
    return QUrl(apiServer + path);
}

QUrl apiQueryUrl(const QString &apiServer, const QString &path, const QueryItems &query)
{
    // Scheme, host, port and path are all that is taken from the server's address. A base path of
    // /x and a path of /list ask for /x/list.
    const QUrl base(apiServer);
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    // The path may hold encoded segments (pathSegment): kept as they are.
    url.setPath(base.path() + path, QUrl::TolerantMode);
    // Keys and values are encoded here and set in strict mode, so a '&', '=' or '+' inside a value
    // cannot split or change the query: "a&b" goes out as a%26b.
    QByteArray text;
    for (const auto &[key, value] : query) {
        if (!text.isEmpty())
            text += '&';
        text += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(text), QUrl::StrictMode);
    return url;
}

QString pathSegment(const QString &value)
{
    // Percent encoding leaves dots alone, so "." and ".." would be taken as steps in the path, and
    // an empty value would leave no segment at all. A slash is encoded as %2F and stays inside its
    // segment.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        throw DirectoryError(QStringLiteral("The server named an entry \"%1\" that cannot be addressed").arg(value),
                             QStringLiteral("an identifier that cannot be a path segment"));
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

shell::HttpHeaders bearerHeader(QuillonImpl &core)
{
    return shell::getHttpHeaders(core);
}

shell::HttpHeaders bearerJsonHeaders(QuillonImpl &core)
{
    shell::HttpHeaders headers = shell::getHttpHeaders(core);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return headers;
}

std::optional<QString> errorOf(const QJsonObject &object)
{
    // Whatever is present and not null counts as an error, so a number 5 gives "5". An empty text
    // counts too for readObjectReply(), while readActionReply() goes on as if there were none.
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isUndefined() || error.isNull())
        return std::nullopt;
    return valueText(error);
}

// The status is not judged here: an object sent with a 500 is returned like any other, and the
// caller has to look at the code.
QJsonObject decodeJsonObject(const shell::HttpResponse &response)
{
    QString decoderText;
    const QJsonDocument document = parseBody(response, &decoderText);
    if (!document.isObject())
        throwUnreadable(response, decoderText.isEmpty() ? QStringLiteral("The reply is not a JSON object") : decoderText, "a JSON object");
    return document.object();
}

QJsonArray decodeJsonArray(const shell::HttpResponse &response)
{
    QString decoderText;
    const QJsonDocument document = parseBody(response, &decoderText);
    if (!document.isArray())
        throwUnreadable(response, decoderText.isEmpty() ? QStringLiteral("The reply is not a JSON array") : decoderText, "a JSON array");
    return document.array();
}

QJsonObject readObjectReply(const shell::HttpResponse &response)
{
    const QJsonObject object = decodeJsonObject(response);
    // The server's own words go before the status: a 403 with an "error" member shows that text,
    // one without it shows "HTTP 403".
    if (const auto error = errorOf(object))
        throw DirectoryError(*error, QStringLiteral("the server answered: ") + *error, response.statusCode, true);
    if (response.statusCode != 200)
        throw DirectoryError(statusPrefix(response.statusCode), statusPrefix(response.statusCode), response.statusCode);
    return object;
}

QJsonArray readArrayReply(const shell::HttpResponse &response)
{
    // An error object sent in place of the list fails here by its shape; its raw body reaches the
    // user if it has at most 127 characters.
    const QJsonArray array = decodeJsonArray(response);
    if (response.statusCode != 200)
        throw DirectoryError(statusPrefix(response.statusCode), statusPrefix(response.statusCode), response.statusCode);
    return array;
}

QString readActionReply(const shell::HttpResponse &response)
{
    // Checked before the empty body below, or a 200 whose body was lost on the way would pass as
    // done.
    if (const auto cut = cutShort(response))
        return *cut;
    // The one way to an empty result, which means no error; each later return gives some text,
    // even for a 200.
    if (response.statusCode == 200 && response.body.isEmpty())
        return {};
    if (isHtml(response)) {
        const QString title = htmlTitle(response.body);
        return title.isEmpty() ? statusPrefix(response.statusCode) : statusPrefix(response.statusCode) + QStringLiteral(", ") + title;
    }
    QString text;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject())
        text = errorOf(document.object()).value_or(QString());
    if (!text.isEmpty())
        return text;
    if (response.statusCode != 200)
        text = statusPrefix(response.statusCode);
    // Status and body are joined: a 500 with the body "busy" gives "HTTP 500, busy", a 200 with a
    // body gives the body alone.
    if (!response.body.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QString::fromUtf8(response.body);
    }
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Asks for pages from 1 on until the announced total is covered. Entries go to take as they are
// read, so a throw on a later page leaves the earlier ones with the caller. lastStatus may be
// null; otherwise it has to outlive the task, and it is written before the reply is judged, so
// that the status is known after a throw as well.
QCoro::Task<void> pullPages(PageRequest request, PageEntry take, int *lastStatus)
{
    qint64 total = 0;
    int page = 0;
    qint64 taken = 0;
    do {
        // A server that announces more than it can have, with new entries on
        // every page, would otherwise be asked for ever.
        if (page >= kMaxPullPages) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("a paged list ends after %1 pages; the server announced %2 entries")
                                                    .arg(kMaxPullPages)
                                                    .arg(total);
            break;
        }
        ++page;
        const shell::HttpResponse response = co_await request(page);
        // Started once the reply is in, so the wait for the network does not count towards the
        // turn.
        QElapsedTimer turn;
        turn.start();
        if (lastStatus)
            *lastStatus = response.statusCode;
        const QJsonObject object = readObjectReply(response);
        // Without a "total" the pull ends quietly and this page's entries are not taken. A null
        // one reads as 0: the page is still taken and is the last.
        const QJsonValue pageTotal = object.value(QLatin1String("total"));
        if (pageTotal.isUndefined())
            break;
        // Read as nothing, a bad member would be cached as an empty list.
        if (!pageTotal.isNull() && (!pageTotal.isDouble() || pageTotal.toDouble() != double(pageTotal.toInteger())))
            throw DirectoryError(QStringLiteral("The server's \"total\" is not a number"), QStringLiteral("page %1: \"total\" is not an integer").arg(page),
                                 response.statusCode);
        // A missing "data" reads as an empty list and ends the pull below; a null one is refused
        // like any other wrong type.
        const QJsonValue data = object.value(QLatin1String("data"));
        if (!data.isUndefined() && !data.isArray())
            throw DirectoryError(QStringLiteral("The server's \"data\" is not a list"), QStringLiteral("page %1: \"data\" is not a list").arg(page),
                                 response.statusCode);
        // The first page's total sets the end for the whole pull, as a total of 0 stops the loop
        // after that page. If a page held 100 entries, a total of 250 would end it after page 3.
        if (total == 0)
            total = pageTotal.toInteger();
        const QJsonArray entries = data.toArray();
        bool full = false;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // The first entry of a page never waits. Other events run during the sleep, so take's
            // owner may find its state changed between two entries.
            if (i > 0 && turn.elapsed() >= kPageTurnMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                turn.restart();
            }
            if (!entries[i].isObject())
                throw DirectoryError(QStringLiteral("An entry of the server's list is not an object"),
                                     QStringLiteral("page %1 entry %2 is not an object").arg(page).arg(i), response.statusCode);
            // Tested with one more entry in hand, so a list of exactly the limit ends without the
            // warning. full carries the stop out to the page loop.
            if (taken == kMaxPullEntries) {
                qCWarning(lcDirectory).noquote() << QStringLiteral("a paged list ends at %1 entries; the rest from page %2 on is left out")
                                                        .arg(kMaxPullEntries)
                                                        .arg(page);
                full = true;
                break;
            }
            take(entries[i].toObject());
            ++taken;
        }
        if (full)
            break;
        // A page that brings nothing cannot bring the rest either: a total
        // the pages never reach would otherwise ask for ever.
        if (entries.isEmpty())
            break;
    } while (qint64(page) * kPageSize < total);
}

// Plain characters are copied in runs, broken only where an escape is needed. For a"b the quote at
// index 1 writes out the a, moves run to 2 and adds its escape; the b follows after the loop.
void appendJsonString(QString &out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += u'"';
    qsizetype run = 0; // the start of the characters copied as they are
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && !QChar::isSurrogate(u))
            continue;
        // A whole surrogate pair stays in the run, so both of its units are stepped over.
        if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        out += text.mid(run, i - run);
        run = i + 1;
        out += u'\\';
        switch (u) {
        case u'"':
            out += u'"';
            break;
        case u'\\':
            out += u'\\';
            break;
        case u'\b':
            out += u'b';
            break;
        case u'\f':
            out += u'f';
            break;
        case u'\n':
            out += u'n';
            break;
        case u'\r':
            out += u'r';
            break;
        case u'\t':
            out += u't';
            break;
        default:
            // Other control characters, and halves of broken surrogate pairs.
            out += u'u';
            // Four hex digits, the highest first: 0x1f is written as 001f.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(kHex[(u >> shift) & 0xf]);
        }
    }
    out += text.mid(run);
    out += u'"';
}

// Escapes the same characters as appendJsonString() but encodes to UTF-8 in the same pass. The
// room is reserved for the worst case up front, so the writes through p need no bounds check.
void appendJsonUtf8(QByteArray &out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const qsizetype size = text.size();
    const qsizetype start = out.size();
    // At most six bytes a UTF-16 unit (an escape), two for the quotes.
    out.resize(start + size * 6 + 2);
    // Taken after resize(), which may move the buffer.
    char *p = out.data() + start;
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        // The branches follow the length in UTF-8: one byte below 0x80, two below 0x800, three for
        // the rest that is no surrogate. 0xe9 becomes c3 a9.
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            *p++ = char(u);
        } else if (u >= 0x80 && u < 0x800) {
            *p++ = char(0xc0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3f));
        } else if (u >= 0x800 && !QChar::isSurrogate(u)) {
            *p++ = char(0xe0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3f));
            *p++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            // Both units are used up here and give four bytes, well within the twelve reserved for
            // them: U+1F600 becomes f0 9f 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            *p++ = char(0xf0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3f));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else {
            *p++ = '\\';
            switch (u) {
            case u'"':
                *p++ = '"';
                break;
            case u'\\':
                *p++ = '\\';
                break;
            case u'\b':
                *p++ = 'b';
                break;
            case u'\f':
                *p++ = 'f';
                break;
            case u'\n':
                *p++ = 'n';
                break;
            case u'\r':
                *p++ = 'r';
                break;
            case u'\t':
                *p++ = 't';
                break;
            default:
                // Other control characters, and halves of broken surrogate pairs.
                *p++ = 'u';
                for (int shift = 12; shift >= 0; shift -= 4)
                    *p++ = kHex[(u >> shift) & 0xf];
            }
        }
    }
    *p++ = '"';
    // Gives back the unused reserve: two plain letters reserve 14 bytes and keep 4, the quotes
    // included.
    out.truncate(p - out.constData());
}

} // namespace quillon::directory
