/*
 * Plays the far computer of a relayed desktop session over a web socket. onText follows the
 * opening texts and schedules the described events, onBinary turns input frames into m_state,
 * paint draws that state into m_desktop, and sendChanges sends the tiles that differ from m_sent.
 * Messages leave through out, which applies the latency, stops them after a stall and records them
 * in the journal. The static functions at the end build single frames, well-formed and malformed.
 */
#include "simulated_account_computer.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSet>
#include <QWebSocket>

#include <algorithm>
#include <cstring>

#include <optional>

namespace tavelin::test {

namespace {

// Counts the computers made in this process. It only grows, so a test should compare two readings.
int s_simConnections = 0;

const QColor kSimBackground(0x20, 0x34, 0x4a);
const QColor kSimGrid(0x2f, 0x4a, 0x66);
// The last click of each button, by down code.
QColor simClickColour(int down)
{
    // onBinary stores clicks for the down codes 2, 8 and 32, so the default colour is that of 32.
    switch (down) {
    case 2:
        return QColor(0xe5, 0x39, 0x35);
    case 8:
        return QColor(0x1e, 0x88, 0xe5);
    default:
        return QColor(0x43, 0xa0, 0x47);
    }
}

// Reads big-endian: 01 2c gives 300. The quint8 casts keep bytes from 0x80 up from turning
// negative, and the caller must have checked that at + 1 is inside the data.
quint16 simU16(const QByteArray &bytes, int at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// Writes the high byte first and keeps only the low 16 bits, so a larger value would wrap.
void simPut16(QByteArray &bytes, int value)
{
    bytes.append(char((value >> 8) & 0xff)).append(char(value & 0xff));
}

void simPut32(QByteArray &bytes, quint32 value)
{
    simPut16(bytes, int(value >> 16));
    simPut16(bytes, int(value & 0xffff));
}

// The CRC-32 that PNG asks for, one bit at a time. Subtracting the lowest bit from 0 gives a mask
// of all ones or all zeros, so the polynomial is applied only when that bit was 1.
quint32 simCrc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray simPngChunk(const char *type, const QByteArray &data)
{
    // In a PNG chunk the length counts the data alone, while the checksum covers the type and the
    // data.
    QByteArray chunk;
    simPut32(chunk, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    simPut32(chunk, simCrc32(body));
    return chunk;
}

// A small PNG whose header declares any size.
QByteArray simDeclaredPng(quint32 width, quint32 height, QByteArray idat = QByteArray::fromHex("789c636000000000010001"))
{
    QByteArray header;
    simPut32(header, width);
    simPut32(header, height);
    // Bit depth 8 and colour type 6 (RGBA), then the standard compression and filter methods and
    // no interlace.
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + simPngChunk("IHDR", header) + simPngChunk("IDAT", idat)
        + simPngChunk("IEND", {});
}

QByteArray simSolidPng(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return SimulatedAccountComputer::encodeTile(image, QStringLiteral("png"), 70);
}

QString simKeyName(int code)
{
    switch (code) {
    case 16:
        return QStringLiteral("Shift");
    case 17:
        return QStringLiteral("Ctrl");
    case 18:
        return QStringLiteral("Alt");
    case 91:
        return QStringLiteral("Win");
    case 13:
        return QStringLiteral("Enter");
    case 8:
        return QStringLiteral("Backspace");
    case 37:
        return QStringLiteral("Left");
    case 38:
        return QStringLiteral("Up");
    case 39:
        return QStringLiteral("Right");
    case 40:
        return QStringLiteral("Down");
    default:
        // Letters and digits have their ASCII codes as key codes, so 65 shows as A; any other code
        // shows as its number.
        if ((code >= 65 && code <= 90) || (code >= 48 && code <= 57))
            return QString(QChar(code));
        return QString::number(code);
    }
}

// What a key types on a US layout, with Shift or without; none for a key that types nothing.
std::optional<QChar> simTypedChar(int code, bool shift)
{
    // Indexed by digit, starting with 0: code 49 (the 1 key) with Shift gives the entry at 1, an
    // exclamation mark.
    static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
    struct Punctuation
    {
        int code;
        char plain;
        char shifted;
    };
    static constexpr Punctuation kPunctuation[] = {{186, ';', ':'}, {187, '=', '+'}, {188, ',', '<'}, {189, '-', '_'},
                                                   {190, '.', '>'}, {191, '/', '?'}, {192, '`', '~'}, {219, '[', '{'},
                                                   {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'}};
    if (code == 32)
        return QLatin1Char(' ');
    // Key codes match capital letters; adding 32 gives the small one, 65 to 97.
    if (code >= 65 && code <= 90)
        return QChar(shift ? code : code + 32);
    if (code >= 48 && code <= 57)
        return shift ? QLatin1Char(kShiftedDigits[code - 48]) : QChar(code);
    for (const Punctuation &p : kPunctuation) {
        if (p.code == code)
            return QLatin1Char(shift ? p.shifted : p.plain);
    }
    return std::nullopt;
}

// These keys neither type nor complete a combination; 160 to 165 are the separate left and right
// codes of Shift, Ctrl and Alt.
bool simIsModifier(int code)
{
    return code == 16 || code == 17 || code == 18 || code == 91 || code == 92 || (code >= 160 && code <= 165);
}

} // namespace

// Starts from the defaults and overwrites what the object names, so an empty object is a valid
// description. On failure it returns nothing and puts the reason into error, which may be null.
std::optional<ComputerDescription> ComputerDescription::fromJson(const QJsonObject &object, QString *error)
{
    ComputerDescription d;
    auto fail = [error](const QString &why) -> std::optional<ComputerDescription> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // An absent key keeps its default. A present one must be a whole number in range: 30.5 fails
    // because the cast to an integer gives 30. The range is tested first, so the cast sees only
    // values it can hold.
    auto number = [&object](const char *key, int fallback, int low, int high, bool *ok) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return fallback;
        const double n = value.toDouble(-1e18);
        // A failure only clears the shared flag, which is never set again, so one check after all
        // the numbers is enough.
        if (!value.isDouble() || n < low || n > high || n != double(qint64(n))) {
            *ok = false;
            return fallback;
        }
        return int(n);
    };
    bool ok = true;
    d.name = object.value(QLatin1String("name")).toString(d.name);
    // The size frame carries each side in 16 bits, hence the limit of 65535.
    d.width = number("width", d.width, 1, 65535, &ok);
    d.height = number("height", d.height, 1, 65535, &ok);
    d.encoding = object.value(QLatin1String("encoding")).toString(d.encoding);
    d.jpegQuality = number("jpeg_quality", d.jpegQuality, 1, 100, &ok);
    d.tile = number("tile", d.tile, 8, 65535, &ok);
    d.fps = number("fps", d.fps, 0, 120, &ok);
    d.latencyMs = number("latency_ms", d.latencyMs, 0, 60000, &ok);
    d.consent = object.value(QLatin1String("consent")).toString(d.consent);
    d.consentAfterMs = number("consent_after_ms", d.consentAfterMs, 0, 3600000, &ok);
    d.dropAfterMs = number("drop_after_ms", d.dropAfterMs, 0, 3600000, &ok);
    d.stallAfterMs = number("stall_after_ms", d.stallAfterMs, 0, 3600000, &ok);
    d.answersPings = object.value(QLatin1String("answers_pings")).toBool(d.answersPings);
    if (!ok)
        return fail(QStringLiteral("a number out of range"));
    if (!QStringList{QStringLiteral("auto"), QStringLiteral("png"), QStringLiteral("jpeg")}.contains(d.encoding))
        return fail(QStringLiteral("unknown encoding"));
    if (!QStringList{QStringLiteral("none"), QStringLiteral("ask"), QStringLiteral("deny")}.contains(d.consent))
        return fail(QStringLiteral("unknown consent"));
    if (object.contains(QLatin1String("resize"))) {
        const QJsonObject resize = object.value(QLatin1String("resize")).toObject();
        // A missing or non-numeric side becomes 0 and is refused below, so a resize must give
        // both.
        const int w = resize.value(QLatin1String("width")).toInt(0);
        const int h = resize.value(QLatin1String("height")).toInt(0);
        if (w < 1 || h < 1 || w > 65535 || h > 65535)
            return fail(QStringLiteral("a bad resize"));
        d.resize = QSize(w, h);
        d.resizeAtMs = std::max(0, resize.value(QLatin1String("at_ms")).toInt(0));
    }
    if (object.contains(QLatin1String("credit"))) {
        const QJsonObject credit = object.value(QLatin1String("credit")).toObject();
        d.creditReason = credit.value(QLatin1String("reason")).toString();
        d.creditAtMs = std::max(0, credit.value(QLatin1String("at_ms")).toInt(0));
    }
    for (const QJsonValue &value : object.value(QLatin1String("faults")).toArray()) {
        const QString kind = value.toObject().value(QLatin1String("kind")).toString();
        // Refused here, so every accepted fault has a message in malformedMessage when its time
        // comes.
        if (!SimulatedAccountComputer::malformedKinds().contains(kind))
            return fail(QStringLiteral("unknown fault kind"));
        d.faults.append({std::max(0, value.toObject().value(QLatin1String("at_ms")).toInt(0)), kind});
    }
    return d;
}

SimulatedAccountComputer::SimulatedAccountComputer(const QUrl &address, const QList<QSslCertificate> &cas,
                                                   ComputerDescription description, QObject *parent)
    : RelayAgent(address, cas, parent)
    , m_description(std::move(description))
{
    ++s_simConnections;
    // Raises the limit for incoming messages to 64 MiB.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(64) * 1024 * 1024);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &SimulatedAccountComputer::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &SimulatedAccountComputer::onBinary);
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        // Set first, so that delayed actions which still run send and paint nothing more. The
        // close is journalled before the signal, so a listener finds its code in the last entry.
        m_ended = true;
        m_clock.stop();
        record(true, false, {}, QStringLiteral("closed %1").arg(int(m_socket->closeCode())));
        Q_EMIT endedNow();
    });
    connect(&m_clock, &QTimer::timeout, this, [this] {
        // paint writes this count as the clock text, which gives a running clock something new to
        // show at each tick.
        ++m_ticks;
        step();
    });
}

SimulatedAccountComputer::~SimulatedAccountComputer() = default;

int SimulatedAccountComputer::connections()
{
    return s_simConnections;
}

QStringList SimulatedAccountComputer::receivedFrames() const
{
    QStringList frames;
    // The hex covers at most the first 64 bytes of a frame, since record cuts the rest.
    for (const Entry &entry : m_journal) {
        if (entry.received && entry.binary)
            frames << QString::fromLatin1(entry.data.toHex());
    }
    return frames;
}

void SimulatedAccountComputer::record(bool received, bool binary, const QByteArray &data, const QString &meaning)
{
    // The oldest entry makes room, so a long session does not grow the journal without end. An
    // index into it may therefore shift.
    if (m_journal.size() >= kMaxJournal)
        m_journal.removeFirst();
    m_journal.append({received, binary, data.left(64), data.size(), meaning});
    Q_EMIT journalGrew();
}

void SimulatedAccountComputer::later(int ms, std::function<void()> action)
{
    // The timer is tied to this object, so an action still waiting when the computer is destroyed
    // never runs.
    QTimer::singleShot(ms, this, std::move(action));
}

void SimulatedAccountComputer::out(const QByteArray &data, bool binary, const QString &meaning)
{
    if (m_stalled || m_ended)
        return;
    auto write = [this, data, binary, meaning] {
        // Checked again at writing time, because a stall or a disconnect may come during the
        // latency. The journal entry is made here too, so it lists what was really handed to the
        // socket.
        if (m_stalled || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        record(false, binary, data, meaning);
        if (binary)
            m_socket->sendBinaryMessage(data);
        else
            m_socket->sendTextMessage(QString::fromUtf8(data));
    };
    if (m_description.latencyMs > 0)
        later(m_description.latencyMs, write);
    else
        write();
}

void SimulatedAccountComputer::send(const QByteArray &frame)
{
    out(frame, true, QStringLiteral("frame"));
}

void SimulatedAccountComputer::sendText(const QString &text)
{
    out(text.toUtf8(), false, QStringLiteral("text"));
}

void SimulatedAccountComputer::fault(const QString &kind)
{
    // Before the first size frame there is no desktop, so the described size stands in for the
    // screen.
    if (const std::optional<QByteArray> message = malformedMessage(kind, m_desktop.isNull() ? QSize(m_description.width, m_description.height) : m_desktop.size()))
        out(*message, true, QStringLiteral("fault ") + kind);
}

void SimulatedAccountComputer::drop()
{
    m_clock.stop();
    // Ends the connection at once, without the closing handshake that close performs.
    m_socket->abort();
}

void SimulatedAccountComputer::close(int code)
{
    m_clock.stop();
    m_socket->close(QWebSocketProtocol::CloseCode(code));
}

void SimulatedAccountComputer::stall()
{
    // The socket stays open and input is still recorded and applied, but out drops everything,
    // including messages already waiting for their latency.
    m_stalled = true;
    m_clock.stop();
}

void SimulatedAccountComputer::step()
{
    // While consent is pending the session has started without a desktop; paint and sendChanges
    // then return at once.
    if (!m_started || m_ended)
        return;
    paint();
    sendChanges(false);
}

void SimulatedAccountComputer::onText(const QString &text)
{
    record(true, false, text.toUtf8(), QStringLiteral("text"));
    // The relay must report the other side with c or cr before anything counts; earlier texts are
    // journalled and otherwise ignored.
    if (!m_relayReady) {
        m_relayReady = text == QLatin1String("c") || text == QLatin1String("cr");
        return;
    }
    // Pings are answered as an agent answers them; a stalled computer answers nothing.
    const QJsonObject control = text.startsWith(QLatin1Char('{')) ? QJsonDocument::fromJson(text.toUtf8()).object() : QJsonObject();
    if (m_description.answersPings && control.value(QLatin1String("ctrlChannel")) == QLatin1String("498459")
        && control.value(QLatin1String("type")) == QLatin1String("ping")) {
        out(QByteArrayLiteral(R"({"ctrlChannel":"498459","type":"pong"})"), false, QStringLiteral("pong"));
        return;
    }
    // The text 2 starts the session once. A repeat is ignored, or every event below would be
    // scheduled twice.
    if (text != QLatin1String("2") || m_started)
        return;
    m_started = true;
    m_since.start();
    auto console = [this](int msgid) {
        out(QStringLiteral(R"({"ctrlChannel":"498459","type":"console","msgid":%1})").arg(msgid).toUtf8(), false,
            QStringLiteral("console"));
    };
    const ComputerDescription &d = m_description;
    if (d.consent == QLatin1String("none")) {
        startDesktop();
    } else {
        // Message 1 goes out while the question is open, then 2 for a refusal or 0 for consent. A
        // refusal leaves the connection open without a desktop.
        console(1);
        const bool deny = d.consent == QLatin1String("deny");
        later(d.consentAfterMs, [this, console, deny] {
            console(deny ? 2 : 0);
            if (!deny)
                startDesktop();
        });
    }
    // These delays, like those below, count from the start of the session and not from consent: a
    // drop after 2000 ms comes before a consent after 5000 ms.
    if (d.dropAfterMs >= 0)
        later(d.dropAfterMs, [this] { drop(); });
    if (d.stallAfterMs >= 0)
        later(d.stallAfterMs, [this] { stall(); });
    if (d.creditAtMs >= 0) {
        later(d.creditAtMs, [this] {
            const QString reason = m_description.creditReason;
            out(QStringLiteral(R"({"ctrlChannel":"498459","type":"tlCredits","reason":"%1"})").arg(reason).toUtf8(), false,
                QStringLiteral("credit"));
            // The close code follows the reason; any other reason closes with 1000, the normal
            // closure.
            const int code = reason == QLatin1String("exhausted") ? 4408
                : reason == QLatin1String("alreadyactive")        ? 4409
                : reason == QLatin1String("unavailable")          ? 4503
                                                                  : 1000;
            close(code);
        });
    }
    // A structured binding cannot be captured by name in C++17, so the kind is copied into the
    // lambda.
    for (const auto &[at, kind] : d.faults)
        later(at, [this, kind = kind] { fault(kind); });
    if (d.resize) {
        later(d.resizeAtMs, [this] {
            // The description itself changes, because sendSize takes the new size from it.
            m_description.width = m_description.resize->width();
            m_description.height = m_description.resize->height();
            sendSize();
            paint();
            sendChanges(true);
        });
    }
}

void SimulatedAccountComputer::startDesktop()
{
    // Consent may come after the connection has ended.
    if (m_ended)
        return;
    // The size must go before the tiles, which are placed on a screen of that size.
    sendSize();
    paint();
    sendChanges(true);
    // 30 frames a second gives 33 ms by whole division. At 0 the clock stays off and onBinary asks
    // for a frame after input.
    if (m_description.fps > 0)
        m_clock.start(1000 / m_description.fps);
}

void SimulatedAccountComputer::sendSize()
{
    const QSize size(m_description.width, m_description.height);
    // The new image has undefined pixels until paint fills it, so each caller paints before
    // sending tiles.
    m_desktop = QImage(size, QImage::Format_RGB32);
    // With no sent image left, the next sendChanges sends every tile.
    m_sent = QImage();
    // Opens a new group, so settings are filed under the size frame they followed.
    m_state.settingsAfterSize.append(QList<QByteArray>());
    out(sizeFrame(size.width(), size.height()), true, QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
}

void SimulatedAccountComputer::paint()
{
    if (m_desktop.isNull())
        return;
    const QSize size = m_desktop.size();
    QPainter p(&m_desktop);
    // Every paint redraws the whole screen from the state; finding what changed is left to
    // sendChanges.
    p.fillRect(m_desktop.rect(), kSimBackground);
    p.setPen(kSimGrid);
    for (int x = 100; x < size.width(); x += 100)
        p.drawLine(x, 0, x, size.height());
    for (int y = 100; y < size.height(); y += 100)
        p.drawLine(0, y, size.width(), y);
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QPoint(20, 30), QStringLiteral("%1 — %2 × %3").arg(m_description.name).arg(size.width()).arg(size.height()));
    // The width stays between 1 and 760 on any screen: 1280 gives 760, 400 gives 360 and 30 gives
    // 1.
    const QRect box(20, 50, std::min(760, std::max(1, size.width() - 40)), 110);
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    // Only the last 400 characters are drawn, so the newest typing stays in view.
    p.drawText(box.adjusted(6, 4, -6, -4), Qt::TextWrapAnywhere, m_state.typed.right(400));
    p.setPen(Qt::white);
    QStringList held;
    for (const auto &[code, extended] : m_state.keysHeld)
        held << simKeyName(code) + (extended ? QStringLiteral(" (ext)") : QString());
    p.drawText(QPoint(20, 190), QStringLiteral("Keys: ") + held.join(QStringLiteral(", ")));
    p.drawText(QPoint(20, 215), QStringLiteral("Last combination: ") + m_state.lastCombination);
    p.drawText(QPoint(20, 240), QStringLiteral("Pointer: %1, %2").arg(m_state.pointer.x()).arg(m_state.pointer.y()));
    p.drawText(QPoint(20, size.height() - 20), QStringLiteral("Clock: %1").arg(m_ticks));
    // A list scrolled by the wheel, one line per notch.
    const QRect list(std::max(0, size.width() - 260), 50, 240, 300);
    p.fillRect(list, QColor(0x14, 0x22, 0x30));
    // Scrolling down makes the total negative: -240 starts the list at item 2, and +120 at item
    // -1. Less than a full notch of 120 moves nothing.
    const int first = -m_state.wheelTotal / 120;
    for (int row = 0; row < 10; ++row)
        p.drawText(list.x() + 10, list.y() + 24 + row * 26, QStringLiteral("Item %1").arg(first + row));
    p.drawText(list.x() + 10, list.bottom() - 8, QStringLiteral("Wheel total: %1").arg(m_state.wheelTotal));
    if (m_state.drag) {
        p.setPen(QPen(QColor(0xff, 0xd5, 0x4f), 2));
        p.drawRect(*m_state.drag);
    }
    // An 11-pixel square centred on the last click of each button.
    for (auto it = m_state.clicks.cbegin(); it != m_state.clicks.cend(); ++it)
        p.fillRect(QRect(it.value() - QPoint(5, 5), QSize(11, 11)), simClickColour(it.key()));
    p.setPen(Qt::white);
    // Two short marks beside the pointer leave the pixels under it visible.
    p.drawLine(m_state.pointer + QPoint(-8, 0), m_state.pointer + QPoint(-6, 0));
    p.drawLine(m_state.pointer + QPoint(6, 0), m_state.pointer + QPoint(8, 0));
}

void SimulatedAccountComputer::sendChanges(bool all)
{
    if (m_desktop.isNull())
        return;
    // same reads both images at the same offsets, so they must agree in size first; a fresh copy
    // holds nothing useful, so everything is sent.
    if (m_sent.size() != m_desktop.size()) {
        m_sent = QImage(m_desktop.size(), QImage::Format_RGB32);
        all = true;
    }
    const int side = m_description.tile;
    auto same = [this](const QRect &cell) {
        for (int row = cell.top(); row <= cell.bottom(); ++row) {
            // Compares only the cell's part of each row, at 4 bytes a pixel in RGB32.
            const uchar *now = m_desktop.constScanLine(row) + cell.left() * 4;
            if (std::memcmp(now, m_sent.constScanLine(row) + cell.left() * 4, size_t(cell.width()) * 4) != 0)
                return false;
        }
        return true;
    };
    for (int y = 0; y < m_desktop.height(); y += side) {
        for (int x = 0; x < m_desktop.width(); x += side) {
            // Cells at the right and bottom edges are cut to the screen: with a tile of 64 on a
            // width of 1000, the last column starts at 960 and is 40 wide.
            const QRect cell = QRect(x, y, side, side) & m_desktop.rect();
            if (!all && same(cell))
                continue;
            const QImage now = m_desktop.copy(cell);
            // Copied cell by cell as tiles are handed to out, so m_sent follows what was queued
            // and not what has arrived.
            for (int row = cell.top(); row <= cell.bottom(); ++row)
                std::memcpy(m_sent.scanLine(row) + cell.left() * 4, m_desktop.constScanLine(row) + cell.left() * 4,
                            size_t(cell.width()) * 4);
            const QByteArray image = encodeTile(now, m_description.encoding, m_description.jpegQuality);
            out(tileFrame(x, y, image), true,
                QStringLiteral("tile %1,%2 %3x%4").arg(x).arg(y).arg(cell.width()).arg(cell.height()));
        }
    }
}

void SimulatedAccountComputer::onBinary(const QByteArray &data)
{
    QString meaning = QStringLiteral("unknown");
    // A frame starts with a 16-bit command and a 16-bit size. The size is not compared with the
    // data; each branch checks the real length before it reads its fields.
    if (data.size() >= 4) {
        const int command = simU16(data, 0);
        if (command == 1 && data.size() >= 6) {
            const int action = quint8(data[4]);
            const int code = quint8(data[5]);
            // Action 0 is a plain press and 4 an extended one; 3 is an extended release, and other
            // values are plain releases.
            const bool down = action == 0 || action == 4;
            const bool extended = action == 4 || action == 3;
            meaning = QStringLiteral("key %1 %2%3").arg(down ? QStringLiteral("down") : QStringLiteral("up")).arg(code).arg(extended ? QStringLiteral(" ext") : QString());
            // The extended flag is part of the key, so both variants of one code can be held and
            // released apart.
            const std::pair<int, bool> key{code, extended};
            if (!down) {
                m_state.keysHeld.removeAll(key);
            } else {
                auto heldCode = [this](int c) {
                    return std::any_of(m_state.keysHeld.cbegin(), m_state.keysHeld.cend(), [c](const auto &k) { return k.first == c; });
                };
                // Runs before the key joins keysHeld, so the list holds only keys pressed earlier.
                if (!simIsModifier(code)) {
                    QStringList combination;
                    // Modifiers appear in the order they were pressed: Ctrl, then Shift, then S
                    // gives Ctrl+Shift+S.
                    for (const auto &[c, e] : m_state.keysHeld) {
                        if (simIsModifier(c))
                            combination << simKeyName(c);
                    }
                    const bool shortcut = heldCode(17) || heldCode(18) || heldCode(91);
                    if (!combination.isEmpty())
                        m_state.lastCombination = (combination << simKeyName(code)).join(QLatin1Char('+'));
                    // With Ctrl, Alt or Win held, a key is a shortcut and types nothing; Shift
                    // alone still types.
                    if (!shortcut) {
                        if (code == 13)
                            m_state.typed += QLatin1Char('\n');
                        else if (code == 8)
                            m_state.typed.chop(1);
                        else if (const auto typed = simTypedChar(code, heldCode(16) || heldCode(160) || heldCode(161)))
                            m_state.typed += *typed;
                    }
                }
                // A repeated press types again but is held once.
                if (!m_state.keysHeld.contains(key))
                    m_state.keysHeld.append(key);
            }
        } else if (command == 0x55 && data.size() >= 7) {
            // One UTF-16 unit a message, so a character outside the basic plane takes two
            // messages, whose units join in the typed text.
            const char16_t unit = simU16(data, 5);
            meaning = QStringLiteral("text %1 %2").arg(quint8(data[4]) == 0 ? QStringLiteral("down") : QStringLiteral("up")).arg(int(unit), 4, 16, QLatin1Char('0'));
            if (quint8(data[4]) == 0)
                m_state.typed += QChar(unit);
        } else if (command == 2 && data.size() >= 10) {
            const int button = quint8(data[5]);
            const QPoint at(simU16(data, 6), simU16(data, 8));
            meaning = QStringLiteral("mouse %1 %2,%3").arg(button).arg(at.x()).arg(at.y());
            m_state.pointer = at;
            if (data.size() >= 12) {
                const int wheel = simU16(data, 10);
                // A negative amount comes as 65535 less its size, so 65415 is -120.
                const int amount = wheel > 32767 ? wheel - 65535 : wheel;
                m_state.wheelTotal += amount;
                meaning += QStringLiteral(" wheel %1").arg(amount);
            }
            if (button == 2 || button == 8 || button == 32) {
                m_state.buttonsHeld.append(button);
                m_state.clicks.insert(button, at);
                // The drag outlives the release, so paint shows it until the next press of button
                // 2.
                if (button == 2)
                    m_state.drag = QRect(at, at);
            } else if (button == 4 || button == 16 || button == 64) {
                // Each up code is twice its down code: 4 releases 2, 16 releases 8 and 64 releases
                // 32.
                m_state.buttonsHeld.removeAll(button / 2);
            } else if (button == 0 && m_state.buttonsHeld.contains(2) && m_state.drag) {
                m_state.drag = QRect(m_state.drag->topLeft(), at).normalized();
            }
        } else if (command == 5 || command == 8 || command == 6) {
            meaning = QStringLiteral("settings %1").arg(command);
            // Settings that arrive before any size frame are named in the journal but kept in no
            // group.
            if (!m_state.settingsAfterSize.isEmpty())
                m_state.settingsAfterSize.last().append(data);
        }
    }
    // Recorded after the state has changed, so a listener to the journal already sees the effect
    // of the input.
    record(true, true, data, meaning);
    Q_EMIT stateChanged();
    // One frame for a burst of input.
    if (m_description.fps == 0 && !m_stepPending) {
        // The zero timer runs once control returns to the event loop, and input that arrives
        // before then finds the flag set and shares the frame. With a frame rate above 0 the clock
        // picks the changes up.
        m_stepPending = true;
        QTimer::singleShot(0, this, [this] {
            m_stepPending = false;
            step();
        });
    }
}

// Command 7 with its whole length, 8: a screen of 1280 x 720 is 0007 0008 0500 02d0 in hex.
QByteArray SimulatedAccountComputer::sizeFrame(int width, int height)
{
    QByteArray frame;
    simPut16(frame, 7);
    simPut16(frame, 8);
    simPut16(frame, width);
    simPut16(frame, height);
    return frame;
}

QByteArray SimulatedAccountComputer::tileFrame(int x, int y, const QByteArray &image)
{
    QByteArray frame;
    // The 8 bytes are command, size, x and y. The size field has 16 bits, so images of more than
    // 65527 bytes take the jumbo form.
    const qint64 size = 8 + image.size();
    if (size <= 65535) {
        simPut16(frame, 3);
        simPut16(frame, int(size));
    } else {
        simPut16(frame, 27);
        simPut16(frame, 8);
        // The 32-bit size counts the inner frame alone, not the 8 bytes of the jumbo header before
        // it.
        simPut32(frame, quint32(size));
        simPut16(frame, 3);
        simPut16(frame, 0); // not read in a jumbo frame
    }
    simPut16(frame, x);
    simPut16(frame, y);
    return frame + image;
}

QByteArray SimulatedAccountComputer::encodeTile(const QImage &image, const QString &encoding, int jpegQuality)
{
    QString format = encoding;
    if (format == QLatin1String("auto")) {
        QSet<QRgb> colours;
        // Counting stops at the 65th colour, which is enough to choose JPEG; up to 64 colours give
        // PNG, which keeps flat areas exact. Pixels are read as 32-bit values, so auto needs a
        // 32-bit image.
        for (int y = 0; y < image.height() && colours.size() <= 64; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width() && colours.size() <= 64; ++x)
                colours.insert(line[x]);
        }
        format = colours.size() <= 64 ? QStringLiteral("png") : QStringLiteral("jpeg");
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format.toLatin1());
    if (format == QLatin1String("jpeg"))
        writer.setQuality(jpegQuality);
    writer.write(image);
    return bytes;
}

QStringList SimulatedAccountComputer::malformedKinds()
{
    // Keep these names in step with malformedMessage: fromJson accepts a fault only if it is
    // listed here.
    return {QStringLiteral("short"), QStringLiteral("oversize"), QStringLiteral("size3"), QStringLiteral("sizeBeyond"),
            QStringLiteral("jumboShort"), QStringLiteral("jumboBeyond"), QStringLiteral("offScreen"),
            QStringLiteral("unknownCommand"), QStringLiteral("zeroScreen"), QStringLiteral("hugeScreen"),
            QStringLiteral("gif"), QStringLiteral("svg"), QStringLiteral("bomb"), QStringLiteral("wideTile"),
            QStringLiteral("garbage"), QStringLiteral("20MiB"), QStringLiteral("65MiB")};
}

std::optional<QByteArray> SimulatedAccountComputer::malformedMessage(const QString &kind, QSize screen)
{
    // The ignored cases carry a payload that would end the session if it were read.
    const QByteArray zeroScreen = sizeFrame(0, 768);
    if (kind == QLatin1String("short"))
        return QByteArray("\x00\x07\x00", 3);
    // The whole message is 16 MiB and one byte long.
    if (kind == QLatin1String("oversize"))
        return zeroScreen + QByteArray(16777217 - zeroScreen.size(), '\0');
    // The size field says 3, less than the 4 bytes of the header itself.
    if (kind == QLatin1String("size3"))
        return QByteArray::fromHex("0007000300000300");
    if (kind == QLatin1String("sizeBeyond"))
        return QByteArray::fromHex("0007000c00000300");
    // The jumbo header announces 8 bytes, but only 3 follow.
    if (kind == QLatin1String("jumboShort"))
        return QByteArray::fromHex("001b000800000008000700");
    if (kind == QLatin1String("jumboBeyond"))
        return QByteArray::fromHex("001b0008000000640007000800000300");
    // The tile starts just past the right edge, at x equal to the width.
    if (kind == QLatin1String("offScreen"))
        return tileFrame(screen.width(), 0, simDeclaredPng(30000, 30000));
    if (kind == QLatin1String("unknownCommand"))
        return QByteArray::fromHex("0063000800000300");
    if (kind == QLatin1String("zeroScreen"))
        return zeroScreen;
    if (kind == QLatin1String("hugeScreen"))
        return sizeFrame(8192, 4096);
    if (kind == QLatin1String("gif"))
        return tileFrame(0, 0, QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b"));
    if (kind == QLatin1String("svg"))
        return tileFrame(0, 0, QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>)"));
    // A very short message whose header declares 900 million pixels, about 3.6 GB at 4 bytes each.
    if (kind == QLatin1String("bomb"))
        return tileFrame(0, 0, simDeclaredPng(30000, 30000));
    // A valid image that is 80 pixels wider than the screen.
    if (kind == QLatin1String("wideTile"))
        return tileFrame(0, 0, simSolidPng(QSize(screen.width() + 80, 100), Qt::red));
    // The chunk checksums are right and the declared size is small, so the fault shows only when
    // the pixel data is unpacked.
    if (kind == QLatin1String("garbage"))
        return tileFrame(0, 0, simDeclaredPng(16, 16, QByteArray(64, '\x5a')));
    // The tile frame announces just its own 8 bytes; the zeros follow after its end.
    if (kind == QLatin1String("20MiB"))
        return tileFrame(0, 0, QByteArray()) + QByteArray(20 * 1024 * 1024, '\0');
    if (kind == QLatin1String("65MiB"))
        return tileFrame(0, 0, QByteArray()) + QByteArray(65 * 1024 * 1024, '\0');
    return std::nullopt;
}

} // namespace tavelin::test
