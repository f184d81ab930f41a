// The cloud desktop's tiles at 1920 x 1080, over streams recorded from the
// simulated account computer (it dials a plain WebSocket server here, which
// plays the relay and the app: the start signal, the answer, then typing and
// wheel turns). Per stream:
// - Decode/<stream>/session: one tile message through the session's path
//   (frame reader, header gate, decoder), beside
//   Decode/<stream>/codec: the same tile bytes through the image reader alone;
// - Apply/<stream>: the UI thread's part once a tile is decoded: drawing it
//   into the composed screen;
// - Update/<case>: the UI thread's cost of one screen update on the cloud
//   desktop page, offscreen: from the session's notice of a composed tile
//   through the page's listener to the end of the desktop view's paint
//   (thread CPU time), over the local account service's relay.
// The tiles of a stream are taken in turn, so each figure is per tile.
#include "simulated_account_computer.h"

#include "account_service.h"
#include "await_task.h"
#include "bench_support.h"
#include "test_certificate_authority.h"

#include "account/account_gateway.h"
#include "cloud/account_desktop.h"
#include "cloud/account_pc_session.h"
#include "cloud/cloud_frames.h"
#include "cloud/desktop_page.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QApplication>
#include <QHostAddress>
#include <QImageReader>
#include <QPointer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using namespace quillon::cloud;
using tavelin::test::AccountService;
using tavelin::test::ComputerDescription;
using tavelin::test::SimulatedAccountComputer;
using tavelin::test::TestCertificateAuthority;

const QSize kBenchScreen(1920, 1080);

struct BenchTile
{
    QByteArray message; // as it came off the socket
    QByteArray image; // its encoded bytes
    QByteArray format;
    QPoint at;
    QImage decoded;
};

struct BenchStream
{
    QString name;
    QList<BenchTile> tiles;
    qint64 bytes = 0;
    int jumbo = 0;
};

// Waits until the computer has sent nothing for a while.
void benchSettle(const QList<QByteArray> &messages)
{
    qsizetype seen = -1;
    while (seen != messages.size()) {
        seen = messages.size();
        QTest::qWait(300);
    }
}

BenchStream benchRecord(const QString &name, const QString &encoding, int tile)
{
    QWebSocketServer relay(QStringLiteral("bench relay"), QWebSocketServer::NonSecureMode);
    if (!relay.listen(QHostAddress::LocalHost, 0))
        qFatal("the bench relay could not listen");
    ComputerDescription description;
    description.width = kBenchScreen.width();
    description.height = kBenchScreen.height();
    description.fps = 0;
    description.encoding = encoding;
    description.tile = tile;
    SimulatedAccountComputer computer(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(relay.serverPort())), {}, description);
    if (!QTest::qWaitFor([&] { return relay.hasPendingConnections(); }, 10000))
        qFatal("the simulated computer did not dial the bench relay");
    std::unique_ptr<QWebSocket> app(relay.nextPendingConnection());
    QList<QByteArray> messages;
    QObject::connect(app.get(), &QWebSocket::binaryMessageReceived, app.get(),
                     [&messages](const QByteArray &data) { messages.append(data); });
    app->sendTextMessage(QStringLiteral("c"));
    app->sendTextMessage(QStringLiteral("2"));
    if (!QTest::qWaitFor([&] { return messages.size() > 1; }, 10000))
        qFatal("the simulated computer sent no screen");
    benchSettle(messages);
    for (QChar unit : QStringLiteral("Hello, cloud desktop")) {
        app->sendBinaryMessage(cloudTextUnitFrame(0, unit.unicode()));
        app->sendBinaryMessage(cloudTextUnitFrame(1, unit.unicode()));
        benchSettle(messages);
    }
    for (int notch = 0; notch < 5; ++notch) {
        app->sendBinaryMessage(cloudMouseFrame(0, 1800, 200, cloudWheelField(-120)));
        benchSettle(messages);
    }

    BenchStream stream;
    stream.name = name;
    for (const QByteArray &message : std::as_const(messages)) {
        const CloudFrame frame = readCloudFrame(message);
        if (frame.kind != CloudFrame::Kind::tile)
            continue;
        BenchTile tile;
        tile.message = message;
        tile.image = frame.image.toByteArray();
        const TileHeader header = checkTile(frame.image, kBenchScreen);
        if (!header.error.isEmpty())
            qFatal("a recorded tile was refused: %s", qPrintable(header.error));
        tile.format = header.format;
        tile.at = QPoint(frame.x, frame.y);
        tile.decoded = decodeTile(tile.image, header.format, header.size).image;
        stream.bytes += message.size();
        stream.jumbo += message.startsWith(QByteArrayView("\x00\x1b", 2));
        stream.tiles.append(std::move(tile));
    }
    app->close();
    return stream;
}

void benchCounters(benchmark::State &state, const BenchStream &stream)
{
    state.counters["tiles"] = double(stream.tiles.size());
    state.counters["bytes_per_tile"] = double(stream.bytes) / double(stream.tiles.size());
    state.counters["jumbo"] = stream.jumbo;
    state.SetItemsProcessed(state.iterations());
}

// As the session handles a tile message, up to the decoded tile.
void benchDecodeSession(benchmark::State &state, const BenchStream *stream)
{
    qsizetype next = 0;
    for (auto _ : state) {
        const BenchTile &tile = stream->tiles[next++ % stream->tiles.size()];
        const CloudFrame frame = readCloudFrame(tile.message);
        const TileHeader header = checkTile(frame.image, kBenchScreen);
        const qsizetype offset = frame.image.data() - tile.message.constData();
        DecodedTile decoded = decodeTile(QByteArray::fromRawData(tile.message.constData() + offset, frame.image.size()),
                                         header.format, header.size);
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
    benchCounters(state, *stream);
}

// The codec call alone on the same bytes.
void benchDecodeCodec(benchmark::State &state, const BenchStream *stream)
{
    qsizetype next = 0;
    for (auto _ : state) {
        const BenchTile &tile = stream->tiles[next++ % stream->tiles.size()];
        QByteArray bytes = tile.image;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, tile.format);
        const QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
    benchCounters(state, *stream);
}

void benchApply(benchmark::State &state, const BenchStream *stream)
{
    ScreenComposer composer;
    composer.reset(kBenchScreen);
    qsizetype next = 0;
    for (auto _ : state) {
        const BenchTile &tile = stream->tiles[next++ % stream->tiles.size()];
        benchmark::DoNotOptimize(composer.apply(tile.decoded, tile.at));
    }
    benchCounters(state, *stream);
}

double benchThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The cloud desktop page of a computer behind the local account service's
// relay, signed in; the bench sends the recorded tiles as that computer.
struct BenchLivePage
{
    explicit BenchLivePage(QSize surface, bool actual)
        : service(TestCertificateAuthority::shared().local())
    {
        const QString id = QStringLiteral("node/tavelin/bench");
        AccountService::User user;
        user.name = QStringLiteral("bench");
        user.password = QStringLiteral("bench-pass-1");
        service.addUser(user);
        service.addComputer({id, QStringLiteral("Bench"), QStringLiteral("mesh/tavelin/bench"), service.users().first().id, 5, {}, false});
        service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
        ComputerDescription description;
        description.width = kBenchScreen.width();
        description.height = kBenchScreen.height();
        description.fps = 0;
        service.registerAgent(id, [this, description](const QUrl &address, const QList<QSslCertificate> &cas) {
            computer = new SimulatedAccountComputer(address, cas, description);
            return computer.data();
        });
        if (!service.listen())
            qFatal("the bench account service could not listen");
        quillon::account::AccountTimeouts timeouts;
        timeouts.protocolPing = std::chrono::minutes(10);
        timeouts.desktopPing = std::chrono::minutes(10);
        gateway = std::make_unique<quillon::account::AccountGateway>(
            QUrl(service.origin()), QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, timeouts);
        if (tavelin::test::await(gateway->login(user.name, user.password)) != quillon::account::AccountLogin::signedIn)
            qFatal("the bench could not sign in");
        quillon::account::AccountComputer target;
        target.id = id;
        target.name = QStringLiteral("Bench");
        target.online = true;
        page = std::make_unique<DesktopPage>(engine, *gateway, target, true, [] {});
        page->resize(surface.width(), surface.height() + 60);
        page->show();
        if (!QTest::qWaitFor([&] { return page->body() == DesktopPage::Body::desktop; }, 30000))
            qFatal("the bench page shows no desktop");
        QTest::qWait(200);
        AccountPcSession *view = page->desktopView();
        // The view's bar takes what it needs; the surface gets the rest.
        page->resize(surface.width(), surface.height() + page->height() - view->surface()->height());
        if (!QTest::qWaitFor([&] { return view->surface()->size() == surface; }, 5000))
            qWarning("the surface is %dx%d", view->surface()->width(), view->surface()->height());
        if (actual)
            view->originalFrame();
        // The session's notice of a composed tile, before the page's listener (moved behind the
        // stamp); the view's own handler, which only schedules the paint, runs first.
        AccountDesktop *session = page->session();
        QObject::disconnect(session, &AccountDesktop::changed, page.get(), &DesktopPage::sessionChanged);
        QObject::connect(session, &AccountDesktop::changed, page.get(), [this](QRect tile) {
            if (!tile.isEmpty())
                changedAt = benchThreadSeconds();
        });
        QObject::connect(session, &AccountDesktop::changed, page.get(), &DesktopPage::sessionChanged);
    }
    AccountPcSurface *surface() const { return page->desktopView()->surface(); }
    // One tile message in; the thread CPU time from its notice to the end of
    // the paint it caused, or -1 when no paint came within 10 s.
    double update(const QByteArray &message)
    {
        const int paints = surface()->paints();
        changedAt = -1;
        computer->send(message);
        if (!tavelin::bench::waitUntil([&] { return surface()->paints() != paints; }, std::chrono::seconds(10)))
            return -1;
        return changedAt < 0 ? 0 : benchThreadSeconds() - changedAt;
    }

    AccountService service;
    std::unique_ptr<quillon::account::AccountGateway> gateway;
    QPointer<SimulatedAccountComputer> computer;
    quillon::engine::Engine engine;
    std::unique_ptr<DesktopPage> page;
    double changedAt = -1;
};

void benchUpdate(benchmark::State &state, const BenchStream *stream, QSize surface, bool actual)
{
    BenchLivePage live(surface, actual);
    // The first tile makes the screen image; it is not what a running session pays.
    if (live.update(stream->tiles.first().message) < 0) {
        state.SkipWithError("the desktop view did not paint the first tile");
        return;
    }
    qsizetype next = 0;
    for (auto _ : state) {
        const BenchTile &tile = stream->tiles[next++ % stream->tiles.size()];
        const double seconds = live.update(tile.message);
        if (seconds < 0) {
            state.SkipWithError("a tile was not painted");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["scale"] = live.page->desktopView()->currentScale();
    benchCounters(state, *stream);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    static std::vector<BenchStream> streams;
    streams.push_back(benchRecord(QStringLiteral("full screen jpeg"), QStringLiteral("jpeg"), 1920));
    streams.push_back(benchRecord(QStringLiteral("full screen png"), QStringLiteral("png"), 1920));
    streams.push_back(benchRecord(QStringLiteral("256 jpeg"), QStringLiteral("jpeg"), 256));
    streams.push_back(benchRecord(QStringLiteral("256 png"), QStringLiteral("png"), 256));
    streams.push_back(benchRecord(QStringLiteral("64 jpeg"), QStringLiteral("jpeg"), 64));
    streams.push_back(benchRecord(QStringLiteral("64 png"), QStringLiteral("png"), 64));
    for (const BenchStream &stream : streams) {
        const std::string name = stream.name.toStdString();
        benchmark::RegisterBenchmark(("Decode/" + name + "/session").c_str(), benchDecodeSession, &stream)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Decode/" + name + "/codec").c_str(), benchDecodeCodec, &stream)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const BenchStream &stream : streams)
        benchmark::RegisterBenchmark(("Apply/" + stream.name.toStdString()).c_str(), benchApply, &stream)
            ->Unit(benchmark::kMicrosecond);
    const BenchStream *full = &streams[0];
    const BenchStream *small = &streams[5];
    benchmark::RegisterBenchmark("Update/1920x1080 tile at 1:1", benchUpdate, full, kBenchScreen, true)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Update/64x64 tile at 1:1", benchUpdate, small, kBenchScreen, true)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Update/1920x1080 fitted into 1280x720", benchUpdate, full, QSize(1280, 720), false)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
