// The input list with 10,000 small images: adding them to a model, then one
// background pass of information only and one with thumbnails. The longest
// event-loop turn while results arrive and the peak resident size are
// reported as counters.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include "bench/bench_app.h"

namespace {

constexpr int kFiles = 10000;

struct Setup {
    QTemporaryDir root;
    QStringList files;
    Setup() {
        startBenchApplication(root.path());
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(0xff3366cc);
        QDir(root.path()).mkpath(QStringLiteral("files"));
        for (int i = 0; i < kFiles; ++i) {
            const QString path = root.path() + QStringLiteral("/files/img%1.png").arg(i, 5, 10, QLatin1Char('0'));
            image.save(path, "PNG");
            files << path;
        }
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_AddFiles(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        ItemModel model;
        model.setFiles(QString(), s.files);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["peak_MiB"] = peakMiB();
}

// One pass; the longest gap between two timer ticks is the longest turn the
// event loop spent away from the window.
void runPass(benchmark::State& state, bool thumbnails) {
    Setup& s = setup();
    double longestTurnMs = 0;
    for (auto _ : state) {
        ItemModel model;
        model.setWithThumbnails(thumbnails);
        QElapsedTimer tick;
        tick.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestTurnMs = std::max(longestTurnMs, double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        ticker.start(0);
        runLoaderPass(&model, s.files, [&] { tick.restart(); });
        benchmark::DoNotOptimize(model.thumbnailCacheBytes());
    }
    state.counters["longest_turn_ms"] = longestTurnMs;
    state.counters["peak_MiB"] = peakMiB();
}

void BM_LoadInformation(benchmark::State& state) { runPass(state, false); }
void BM_LoadThumbnails(benchmark::State& state) { runPass(state, true); }

BENCHMARK(BM_AddFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadInformation)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return runBenchApplication(argc, argv); }
