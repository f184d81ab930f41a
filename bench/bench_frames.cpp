// What a simulated peer's frame costs to produce: an idle 1920 x 1080
// display, where only the frame counter changes, against a full redraw and
// a plain copy of the same buffer measured in the same run. And what a
// frame costs on its way to the screen: the image path (the core's bytes
// decoded into the image model's reused buffer on a worker thread, the UI
// thread woken with the result) and the texture path (the core's frame
// copied into the texture's back buffer, the swap and the repaint notice on
// the UI thread), whole frames and a frame whose only change is 64 x 64.
#include "await_task.h"
#include "bench_support.h"
#include "sim_control.h"
#include "sim_desktop.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/texture_renderers.h"
#include "input/input_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/model_slots.h"
#include "shell/launch.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QObject>
#include <QTemporaryDir>

#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

using namespace quillon;
using namespace quillon::sim;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

DisplayScene idleScene()
{
    DisplayScene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    scene.title = DisplayScene::titleOf(0, kWidth, kHeight);
    scene.typed = "The quick brown fox jumps over the lazy dog";
    scene.pointerShown = true;
    scene.pointerX = 812;
    scene.pointerY = 433;
    scene.pointerColour = buttonColour(-1);
    scene.clicks = {{812, 433, 0}, {300, 700, 1}};
    return scene;
}

void idleFrame(benchmark::State &state)
{
    DisplayRenderer renderer;
    DisplayScene scene = idleScene();
    renderer.render(scene, true);
    std::size_t drawn = 0;
    for (auto _ : state) {
        ++scene.frameNumber;
        const auto &damage = renderer.render(scene);
        drawn += damage.size();
        benchmark::DoNotOptimize(damage.data());
        benchmark::ClobberMemory();
    }
    // Each frame drew its counter, and only that.
    if (drawn < std::size_t(state.iterations()))
        state.SkipWithError("a frame drew nothing");
}
BENCHMARK(idleFrame)->Name("idle 1920x1080 frame");

void fullFrame(benchmark::State &state)
{
    DisplayRenderer renderer;
    DisplayScene scene = idleScene();
    bool whole = true;
    for (auto _ : state) {
        ++scene.frameNumber;
        const auto &damage = renderer.render(scene, true);
        whole = whole && damage.size() == 1 && damage[0].w == kWidth && damage[0].h == kHeight;
        benchmark::DoNotOptimize(damage.data());
        benchmark::ClobberMemory();
    }
    if (!whole)
        state.SkipWithError("a frame was not drawn whole");
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(fullFrame)->Name("full redraw of a 1920x1080 frame");

// The ceiling: a plain copy of a buffer of that size on one thread, with
// its CPU time beside the wall time.
void copyFrame(benchmark::State &state)
{
    std::vector<uint8_t> from(std::size_t(state.range(0)) * state.range(1) * 4, 0x5A);
    std::vector<uint8_t> to(from.size());
    const double cpuBefore = tavelin::bench::processCpuSeconds();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["cpu_ms_per_frame"] = (tavelin::bench::processCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(copyFrame)->Args({kWidth, kHeight})->Name("memcpy of a 1920x1080 RGBA buffer")->UseRealTime();
BENCHMARK(copyFrame)->Args({3840, 2160})->Name("memcpy of a 3840x2160 RGBA buffer")->UseRealTime();

// The floor of a double-buffered path: the same copy into two buffers in
// turn, as a texture's frames alternate between its back buffers (each
// frame's target is out of the cache the previous frame left warm).
void copyFrameAlternating(benchmark::State &state)
{
    std::vector<uint8_t> from(std::size_t(kWidth) * kHeight * 4, 0x5A);
    std::vector<uint8_t> to[2] = {std::vector<uint8_t>(from.size()), std::vector<uint8_t>(from.size())};
    int turn = 0;
    for (auto _ : state) {
        std::vector<uint8_t> &target = to[turn++ % 2];
        std::memcpy(target.data(), from.data(), from.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(copyFrameAlternating)->Name("memcpy of a 1920x1080 RGBA buffer into two buffers in turn")->UseRealTime();

// A remote window's session with a simulated peer of one display of the
// given size that draws only when asked, its first frame shown on the image
// path: from here on the benchmark hands frames to the session's image model
// as the session's frame event does.
struct ImageSession
{
    ImageSession(int width, int height)
    {
        session::SessionModelFactories factories;
        factories.inputModel = input::makeInputModel;
        session::setSessionModelFactories(std::move(factories));
        sim({{"op", "reset"}});
        const QJsonObject peer{{"id", "100000001"},
                               {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}}}}};
        if (!sim.setPeers(QJsonArray{peer}))
            qFatal("the stand-in core refused the bench peer");
        engine.setWindowId(1);
        shell::WindowGlobals::of(engine).thisDesktopType = shell::DesktopType::remote;
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("remote")));
        tavelin::test::await(platform->ffiBind().mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
        ffi = session::FFI::create(engine);
        ffi->start(QStringLiteral("100000001"), {});
        using tavelin::bench::waitUntil;
        shown = waitUntil([this] { return ffi->ffiModel->pi.isSet->value(); }, std::chrono::seconds(10))
            && (sim.step(ffi->sessionId), waitUntil([this] { return ffi->imageModel->image().has_value(); }, std::chrono::seconds(10)))
            && waitUntil([this] { return !ffi->ffiModel->waitingForFirstImage.value(); }, std::chrono::seconds(10));
    }
    ~ImageSession()
    {
        tavelin::test::await(ffi->close());
        tavelin::test::await(platform->ffiBind().mainSetLocalOption(QStringLiteral("use-texture-render"), QString()));
        sim({{"op", "reset"}});
    }

    tavelin::test::SimControl sim;
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> ffi;
    bool shown = false;
};

// A frame of the given size through the image model as the session's frame
// event hands it over (the conversion on the pool's workers into the buffer
// the previous frame released, the model's update, its listeners told, the
// frame given back), until the listeners heard of it. The CPU time of every
// thread and of the UI thread per frame beside the wall time: the conversion
// runs on up to four workers, the memcpy it is held against on one thread.
void imagePath(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    ImageSession rig(width, height);
    if (!rig.shown) {
        state.SkipWithError("the simulated peer's first frame was not shown");
        return;
    }
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4, 0x5A);
    const QByteArrayView bytes(reinterpret_cast<const char *>(rgba.data()), qsizetype(rgba.size()));
    session::ImageModel &model = *rig.ffi->imageModel;
    int notices = 0;
    model.addListener([&notices] { ++notices; });
    // The first frames of this size pay for their buffers' pages; the model reuses them after.
    for (int i = 1; i <= 2; ++i) {
        model.onRgba(0, bytes);
        if (!tavelin::bench::waitUntil([&notices, i] { return notices >= i; }, std::chrono::seconds(10))) {
            state.SkipWithError("the image model took no frame");
            return;
        }
    }
    const double cpuBefore = tavelin::bench::processCpuSeconds();
    const double uiBefore = tavelin::bench::threadCpuSeconds();
    const int noticesBefore = notices;
    for (auto _ : state) {
        const int expected = notices + 1;
        model.onRgba(0, bytes);
        if (!tavelin::bench::waitUntil([&] { return notices >= expected; }, std::chrono::seconds(10))) {
            state.SkipWithError("a frame never reached the image model's listeners");
            return;
        }
    }
    const double frames = double(state.iterations());
    // Every frame became the model's image, converted.
    const std::optional<QImage> &image = model.image();
    if (notices - noticesBefore != state.iterations() || !image || image->size() != QSize(width, height)
        || image->pixel(width - 1, height - 1) != qRgb(0x5A, 0x5A, 0x5A)) {
        state.SkipWithError("the image model does not show the frames");
        return;
    }
    state.counters["cpu_ms_per_frame"] = (tavelin::bench::processCpuSeconds() - cpuBefore) * 1e3 / frames;
    state.counters["ui_cpu_ms_per_frame"] = (tavelin::bench::threadCpuSeconds() - uiBefore) * 1e3 / frames;
    state.SetBytesProcessed(state.iterations() * int64_t(rgba.size()));
}
BENCHMARK(imagePath)->Args({kWidth, kHeight})->Name("image path: 1920x1080 frame through the image model")->UseRealTime();
BENCHMARK(imagePath)->Args({3840, 2160})->Name("image path: 3840x2160 frame through the image model")->UseRealTime();


// The core's side of one frame into a texture, then the UI's repaint notice.
void textureFrame(quillon::engine::PixelbufferTexture &texture, const DisplayRenderer &renderer, const Rect *change)
{
    const quillon_pixelbuffer_texture *native = texture.native();
    quillon_texture_frame frame{};
    native->begin_frame(native->context, kWidth, kHeight, &frame);
    const bool full = !change || frame.full;
    if (full) {
        copyToTexture(renderer, frame, Rect{0, 0, kWidth, kHeight});
    } else {
        copyToTexture(renderer, frame, *change);
        for (int32_t i = 0; i < frame.missed_count; ++i)
            copyToTexture(renderer, frame, Rect{frame.missed[i].x, frame.missed[i].y, frame.missed[i].width, frame.missed[i].height});
    }
    const quillon_rect changed = full ? quillon_rect{0, 0, kWidth, kHeight} : quillon_rect{change->x, change->y, change->w, change->h};
    native->commit(native->context, &changed, 1);
    QCoreApplication::processEvents();
}

// The texture path's copy alone: the core's conversion of a whole frame into
// two buffers in turn, without the texture's frame calls, swap and notice.
void textureCopyAlone(benchmark::State &state)
{
    DisplayRenderer renderer;
    renderer.render(idleScene(), true);
    QImage buffers[2] = {QImage(kWidth, kHeight, QImage::Format_RGB32), QImage(kWidth, kHeight, QImage::Format_RGB32)};
    const auto copy = [&renderer](QImage &target) {
        quillon_texture_frame frame{};
        frame.pixels = target.bits();
        frame.stride = int32_t(target.bytesPerLine());
        frame.width = kWidth;
        frame.height = kHeight;
        copyToTexture(renderer, frame, Rect{0, 0, kWidth, kHeight});
    };
    // Both buffers whole first, as in the texture path.
    copy(buffers[0]);
    copy(buffers[1]);
    int turn = 0;
    for (auto _ : state) {
        copy(buffers[turn++ % 2]);
        benchmark::ClobberMemory();
    }
    if (buffers[0] != buffers[1] || (buffers[0].pixel(0, 0) >> 24) != 0xff)
        state.SkipWithError("the frame was not copied");
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(textureCopyAlone)->Name("texture path's copy alone, into two buffers in turn")->UseRealTime();

void texturePath(benchmark::State &state)
{
    const bool small = state.range(0) != 0;
    DisplayRenderer renderer;
    renderer.render(idleScene(), true);
    QObject context;
    int notices = 0;
    auto texture = std::make_shared<quillon::engine::PixelbufferTexture>(1);
    texture->setRepaintNotice(&context, [&notices](const QRegion &) { ++notices; });
    // Both buffers whole first, as after the first two frames.
    textureFrame(*texture, renderer, nullptr);
    textureFrame(*texture, renderer, nullptr);
    const Rect change{800, 420, 64, 64};
    const int noticesBefore = notices;
    for (auto _ : state)
        textureFrame(*texture, renderer, small ? &change : nullptr);
    // Each frame's notice was delivered in its own turn of the event loop.
    if (notices - noticesBefore != state.iterations())
        state.SkipWithError("a frame's repaint notice did not arrive");
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(texturePath)->Arg(0)->Name("texture path: 1920x1080 frame to the front buffer and repaint notice")->UseRealTime();
BENCHMARK(texturePath)->Arg(1)->Name("texture path: frame whose only change is 64x64")->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
