// Thumbnails of 200 camera-sized JPEG files (1600 x 1200, each with a
// 160 x 120 Exif thumbnail when exiftool is present): one background pass of
// the input list at the 96 x 96 box, next to ImageMagick's -thumbnail of the
// same files in one mogrify run.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/core/settings/formatoptions.h"
#include "bench/bench_app.h"

namespace {

constexpr int kFiles = 200;

struct Setup {
    QTemporaryDir root;
    QStringList files;
    bool exifThumbnails = false;
    Setup() {
        startBenchApplication(root.path());
        QDir(root.path()).mkpath(QStringLiteral("files"));
        for (int i = 0; i < kFiles; ++i) {
            QImage image(1600, 1200, QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, 1600, 1200);
            gradient.setColorAt(0, QColor::fromHsv(i * 7 % 360, 200, 220));
            gradient.setColorAt(1, QColor::fromHsv((i * 7 + 120) % 360, 160, 90));
            painter.fillRect(image.rect(), gradient);
            painter.end();
            const QString path = root.path() + QStringLiteral("/files/img%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            image.save(path, "JPEG", 88);
            files << path;
        }
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (!exiftool.isEmpty()) {
            const QString thumb = root.path() + QStringLiteral("/thumb.jpg");
            QImage(files.first()).scaled(160, 120).save(thumb, "JPEG", 80);
            QProcess tool;
            tool.start(exiftool, QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                             QStringLiteral("-ThumbnailImage<=") + thumb} +
                                     files);
            exifThumbnails = tool.waitForFinished(300000) && tool.exitCode() == 0;
        }
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

// state.range(0): 1 uses the Exif thumbnails, 0 decodes every picture
// (reduced by the JPEG decoder's scaling).
void BM_BrimselThumbnails(benchmark::State& state) {
    Setup& s = setup();
    bool& embedded = defaultFormatOptions().read.useEmbeddedThumb;
    const bool saved = embedded;
    embedded = state.range(0) != 0;
    for (auto _ : state) {
        ItemModel model;
        runLoaderPass(&model, s.files);
        benchmark::DoNotOptimize(model.thumbnailCacheBytes());
    }
    embedded = saved;
    state.counters["exif_thumbnails"] = s.exifThumbnails && state.range(0) != 0 ? 1 : 0;
    state.counters["files_per_s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

// state.range(0): 1 adds the size hint that lets ImageMagick's JPEG decoder scale.
void BM_ImageMagickThumbnail(benchmark::State& state) {
    Setup& s = setup();
    const QString mogrify = QStandardPaths::findExecutable(QStringLiteral("mogrify"));
    if (mogrify.isEmpty()) {
        state.SkipWithError("mogrify (ImageMagick) is missing");
        return;
    }
    QTemporaryDir out;
    for (auto _ : state) {
        QProcess tool;
        QStringList arguments{QStringLiteral("-path"), out.path()};
        if (state.range(0)) arguments << QStringLiteral("-define") << QStringLiteral("jpeg:size=192x192");
        tool.start(mogrify, arguments + QStringList{QStringLiteral("-thumbnail"), QStringLiteral("96x96")} + s.files);
        if (!tool.waitForFinished(600000) || tool.exitCode() != 0) state.SkipWithError("mogrify failed");
    }
    state.counters["files_per_s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BrimselThumbnails)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageMagickThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchApplication(argc, argv); }
