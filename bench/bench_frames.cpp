// What a simulated peer's frame costs to produce: an idle 1920 x 1080
// display, where only the frame counter changes, against a full redraw and
// a plain copy of the same buffer measured in the same run.
#include "sim_desktop.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

} // namespace

BENCHMARK_MAIN();
