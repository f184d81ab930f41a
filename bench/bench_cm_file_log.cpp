// The connection manager's file log with 10,000 entries logged: a
// "transfer" event of 200 jobs that update existing entries, and a repaint
// of one screenful of the log page.
#include "cm/cm_file_model.h"
#include "cm/file_transfer_log_page.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <chrono>
#include <memory>

using namespace quillon;

namespace {

constexpr int kEntries = 10000;
constexpr int kJobs = 200;

// The model's clock, read through the lambda given to it in filledModel. It moves only when a
// benchmark adds to it, so the intervals the model sees don't depend on how fast the loop runs.
std::chrono::milliseconds s_now{0};

// Builds one event for ids first to first + count - 1. The jobs go in as compact JSON text, not as
// a nested array, and finished fills both progress fields.
QJsonObject transferEvent(int first, int count, int64_t finished)
{
    QJsonArray jobs;
    for (int id = first; id < first + count; ++id)
        jobs.append(QJsonObject{{"connId", 5}, {"id", id}, {"dataSource", QStringLiteral("folder/file%1.bin").arg(id)}, {"totalSize", 1000000},
                                {"finishedSize", qint64(finished)}, {"transferred", qint64(finished)}});
    return {{"name", "cm_file_transfer_log"}, {"transfer", QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact))}};
}

// Twenty events of 500 jobs give ids 0 to 9999, each once, under connection 5.
std::shared_ptr<cm::CmFileModel> filledModel()
{
    auto model = std::make_shared<cm::CmFileModel>(std::weak_ptr<cm::SessionParent>(), [] { return s_now; });
    model->ensureLog(5);
    for (int first = 0; first < kEntries; first += 500)
        model->onFileTransferLog(transferEvent(first, 500, 1000));
    return model;
}

void BM_TransferEventOf200Jobs(benchmark::State &state)
{
    auto model = filledModel();
    int64_t finished = 2000;
    for (auto _ : state) {
        // Half a second apart: every other event samples the speeds.
        s_now += std::chrono::milliseconds(500);
        // Ids 9800 to 9999, already logged by filledModel, so no entry is added. Building the
        // event's JSON is part of the measured time.
        model->onFileTransferLog(transferEvent(kEntries - kJobs, kJobs, finished));
        finished += 1000;
    }
}
BENCHMARK(BM_TransferEventOf200Jobs)->Unit(benchmark::kMillisecond);

void BM_RepaintOneScreenful(benchmark::State &state)
{
    // Declared before the page, so it is destroyed after it.
    engine::Engine engine;
    auto model = filledModel();
    cm::FileTransferLogPage page(engine, model);
    page.resize(400, 490);
    model->updateCurrentClientId(5);
    QCoreApplication::processEvents();
    page.show();
    // Delivers the pending show and layout events before the timed loop starts.
    QCoreApplication::processEvents();
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        page.render(&painter);
    }
}
BENCHMARK(BM_RepaintOneScreenful)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
