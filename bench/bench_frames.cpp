// What a simulated peer's frame costs to produce: an idle 1920 x 1080
// display, where only the frame counter changes, against a full redraw and
// a plain copy of the same buffer measured in the same run. And what a
// frame costs on its way to the screen: the image path (the core's bytes
// decoded into the image model's reused buffer on a worker thread, the UI
// thread woken with the result) and the texture path (the core's frame
// copied into the texture's back buffer, the swap and the repaint notice on
// the UI thread), whole frames and a frame whose only change is 64 x 64.
#include "sim_desktop.h"

#include "engine/texture_renderers.h"
#include "session/image_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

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
    for (auto _ : state) {
        ++scene.frameNumber;
        const auto &damage = renderer.render(scene);
        benchmark::DoNotOptimize(damage.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(idleFrame)->Name("idle 1920x1080 frame");

void fullFrame(benchmark::State &state)
{
    DisplayRenderer renderer;
    DisplayScene scene = idleScene();
    for (auto _ : state) {
        ++scene.frameNumber;
        benchmark::DoNotOptimize(renderer.render(scene, true).data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(fullFrame)->Name("full redraw of a 1920x1080 frame");

void copyFrame(benchmark::State &state)
{
    std::vector<uint8_t> from(std::size_t(kWidth) * kHeight * 4, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(copyFrame)->Name("memcpy of a 1920x1080 RGBA buffer");

template<typename T>
T awaitTask(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        result = co_await std::move(t);
        loop.quit();
    };
    run(std::move(task));
    if (!result)
        loop.exec();
    return std::move(*result);
}

// CPU time of the calling thread so far.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A frame of the given size into the image model's reused buffer, with the
// UI thread's CPU time per frame beside it.
void imagePath(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4, 0x5A);
    const QByteArrayView bytes(reinterpret_cast<const char *>(rgba.data()), qsizetype(rgba.size()));
    // The first frame pays for its buffer's pages; the model reuses it after.
    QImage spare = *awaitTask(quillon::session::decodeImageFromPixels(bytes, width, height));
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        std::optional<QImage> image = awaitTask(quillon::session::decodeImageFromPixels(bytes, width, height, std::move(spare)));
        // The model releases the image it replaces: its buffer takes the next frame.
        spare = std::move(*image);
    }
    state.counters["ui_cpu_ms_per_frame"] = (threadCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(rgba.size()));
}
BENCHMARK(imagePath)->Args({kWidth, kHeight})->Name("image path: 1920x1080 frame into the image model")->UseRealTime();
BENCHMARK(imagePath)->Args({3840, 2160})->Name("image path: 3840x2160 frame into the image model")->UseRealTime();

void copy4k(benchmark::State &state)
{
    std::vector<uint8_t> from(std::size_t(3840) * 2160 * 4, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(copy4k)->Name("memcpy of a 3840x2160 RGBA buffer");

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
    for (auto _ : state)
        textureFrame(*texture, renderer, small ? &change : nullptr);
    if (notices == 0)
        state.SkipWithError("no repaint notice arrived");
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(texturePath)->Arg(0)->Name("texture path: 1920x1080 frame to the front buffer and repaint notice");
BENCHMARK(texturePath)->Arg(1)->Name("texture path: frame whose only change is 64x64");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
