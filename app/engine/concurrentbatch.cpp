// The concurrent run of a batch: a plan of every output page, then the items
// mapped over Qt's global thread pool.
#include <QFileInfo>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent>

#include <functional>

#include "app/core/appsettings.h"
#include "app/core/fileattribute.h"
#include "app/core/imageinfo.h"
#include "app/core/imageinfoload.h"
#include "app/core/imageload.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"
#include "app/core/loadrequest.h"
#include "app/engine/convertthread.h"
#include "app/engine/saveconverted.h"
#include "lib/core/format_table.h"
#include "lib/core/resize.h"

bool ConvertThread::prepareConcurrent() {
    planReports.clear();
    const bool answer = QtConcurrent::run(QThreadPool::globalInstance(), [this] { return buildItemList(); }).result();
    if (answer) {
        for (const PlanReport& r : planReports) {
            if (r.saved) emit saved(r.index, r.path, MapInfo(), r.code);
            else
                emit loaded(r.index, r.path, MapInfo(), r.code);
        }
    } else {
        // The sequential run reports and counts every input itself.
        items.clear();
        loadedCount = skippedCount = overwrittenCount = 0;
        writtenCount = 0;
        folderCounters.clear();
    }
    planReports.clear();
    return answer;
}

bool ConvertThread::buildItemList() {
    const QString root = commonInputRoot();
    const bool noInfo = !params.allPages && !params.multipage && params.format != -1 &&
                        templateNeedsOnlyFileFacts(params.fileNameTemplate);
    const int pdf = knownFormatIndex(KnownPdf);
    ConvertItemList planned;
    PlannedNames names;
    int counter = 0;
    for (int index = 0; index < params.files.size() && !stopRequested; ++index) {
        const QString input = params.files.at(index);
        const MyFileAttribute attributes(input);
        int pagesToPlan = 1;
        for (int page = 0; page < pagesToPlan && !stopRequested; ++page) {
            ImageInfo info;
            if (!noInfo && !loadImageInfo(input, &info, kInfoFull | kInfoSidecar)) {
                planReports.append({false, index, input, kImageReadError});
                continue;
            }
            const int pageCount = info.valid ? qMax(1, int(info.info.imageCount)) : 1;
            if (params.allPages) pagesToPlan = pageCount;
            ++loadedCount;
            int outFormat = params.format;
            if (outFormat == -1)
                outFormat = info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                                               : knownFormatIndex(KnownPng);
            if (outFormat == pdf) {
                items = planned;
                return false;
            }
            if (pageCount > 1 && params.multipage && params.allPages && formatIsMultiPage(outFormat)) {
                items = planned;
                return false;
            }
            const int namePage = pageCount > 1 && params.allPages ? page + 1 : -1;

            ImageInfo predicted(info);
            if (!noInfo) {
                for (const ActionInstance& action : params.actions) {
                    if (stopRequested) break;
                    action.prototype->predictSize(&predicted.info, action.params);
                }
            }
            ++counter;
            int error = 0;
            const QString name = outputFileName(input, counter, nullptr, &info, &predicted, info.info.metadata,
                                                outFormat, root, namePage, names, &error);
            if (name == QLatin1String("stop")) {
                stopRequested = true;
                break;
            }
            if (params.overwrite == OverwriteReplace && !name.isEmpty() && isSameFile(name, input) &&
                attributes.isReadOnly()) {
                planReports.append({true, index, name, ConvertReadOnlyTarget});
                ++skippedCount;
                --overwrittenCount;
            } else if (!name.isEmpty()) {
                planned.append({input, name, index, page, outFormat});
                names.insert(name, true);
            } else {
                ++skippedCount;
                --overwrittenCount;
                planReports.append({true, index, input, error != 0 ? error : int(ConvertSkippedExisting)});
            }
        }
    }
    items = planned;
    itemsLeft.clear();
    itemsFailed.clear();
    for (const ConvertItem& item : items) ++itemsLeft[item.index];
    return true;
}

void ConvertThread::runConcurrent(int threadCount) {
    const int libraryThreads = libraryMaxThreads();
    // The pool's threads already fill the cores.
    librarySetThreads(1);
    readyCount = 0;
    concurrentTimer.start();
    // Qt 5's map needs a functor that names its result type.
    const std::function<int(const ConvertItem&)> work = [this](const ConvertItem& item) { return convertItem(item); };
    QFuture<int> future = QtConcurrent::mapped(items, work);
    auto* w = new QFutureWatcher<int>();
    watcher = w;
    const int total = items.size();
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    connect(w, &QFutureWatcherBase::progressRangeChanged, w,
            [](int lo, int hi) { debugPrintf("\n#### RANGE => %d %d \n\n", lo, hi); });
    connect(w, &QFutureWatcherBase::progressValueChanged, w,
            [](int v) { debugPrintf("\n#### CHANGED => %d \n\n", v); });
    connect(w, &QFutureWatcherBase::resultReadyAt, this, [this, total](int index) {
        debugPrintf("\n#### READY => %d \n\n", index);
        onConcurrentResultReady(total);
    });
    connect(w, &QFutureWatcherBase::started, w, [] { debugPrintf("\n#### STARTED \n\n"); });
    connect(w, &QFutureWatcherBase::finished, this, [this, libraryThreads] { onConcurrentFinished(libraryThreads); });
    connect(w, &QFutureWatcherBase::finished, w,
            [poolThreads] { QThreadPool::globalInstance()->setMaxThreadCount(poolThreads); });
    connect(w, &QFutureWatcherBase::finished, w, &QObject::deleteLater);
    QThreadPool::globalInstance()->setMaxThreadCount(qMax(1, threadCount));
    w->setFuture(future);
}

void ConvertThread::onConcurrentResultReady(int total) {
    ++readyCount;
    const qint64 elapsed = concurrentTimer.elapsed();
    emit progress(readyCount * 100 / qMax(1, total), total - readyCount,
                  int(elapsed * (total - readyCount) / (readyCount + 1)));
}

void ConvertThread::onConcurrentFinished(int libraryThreads) {
    debugPrintf("\n#### FINISHED \n\n");
    librarySetThreads(libraryThreads);
    emit concurrentFinished();
}

bool ConvertThread::finishItem(const ConvertItem& item, bool succeeded) {
    QMutexLocker lock(&itemMutex);
    if (!succeeded) itemsFailed[item.index] = true;
    const int left = --itemsLeft[item.index];
    return left == 0 && !itemsFailed.value(item.index);
}

int ConvertThread::convertItem(const ConvertItem& item) {
    LoadRequest request;
    fillPageLoadRequest(item.input, item.page, &request);
    emit load(-1, item.input);
    BitmapRecord bm{};
    ImageInfo info;
    const ImageResult loadResult = loadImage(item.input, &bm, request, &info);
    if (loadResult != kImageOk) {
        bitmapFree(&bm);
        emit loaded(-1, item.input, MapInfo(), loadResult);
        finishItem(item, false);
        return 0;
    }
    const int pageCount = qMax(1, int(info.info.imageCount));
    MapInfo map;
    map.insert("page", pageCount > 1 ? item.page + 1 : -1);
    map.insert("width", bm.width);
    map.insert("height", bm.height);
    map.insert("bpp", int(bm.bitsPerComponent) * int(bm.components));
    debugPrintf("### EMIT LOADED\n");
    emit loaded(-1, item.input, map, 0);
    if (info.info.bits > 8)
        emit this->info(-1, item.input, tr("WARNING: Image will be converted to 24-bit RGB (8bits per channel)"));
    if (stopRequested) {
        bitmapFree(&bm);
        finishItem(item, false);
        return 0;
    }

    ApplyContext context;
    context.counter = item.index + params.startIndex;
    context.outputName = pathParts(item.output).fileName();
    for (const ActionInstance& action : params.actions) {
        action.prototype->apply(item.input, &bm, action.params, &context);
        debugPrintf("==> %s \n", action.prototype->name());
    }
    if (stopRequested) {
        bitmapFree(&bm);
        finishItem(item, false);
        return 0;
    }

    const MyFileAttribute attributes(item.input);
    SaveRequest save;
    defaultSaveParams(&save);
    QString outputPath = item.output;
    prepareSingleSave(&bm, item.format, outputPath, &save);
    if (params.overwrite != OverwriteReplace && !params.deleteOriginal)
        outputPath = uniqueSuffixedPath(pathParts(outputPath), QString());
    bool isCopied = false;
    const int result = saveConvertedImage(item.input, outputPath, &bm, save, params.keepSmaller, isCopied,
                                          params.multiResOutputs);
    if (result == kImageOk) {
        if (params.keepOriginalDate) attributes.apply(outputPath, MyFileAttribute::ApplyAllTimes);
        map.insert("isize", int(qMin<qint64>(info.info.fileSize, INT_MAX)));
        map.insert("osize", int(qMin<qint64>(QFileInfo(outputPath).size(), INT_MAX)));
        map.insert("is_copied", isCopied ? 1 : 0);
    }
    emit saved(-1, outputPath, map, result);
    bitmapFree(&bm);

    // An input planned as several pages goes only after its last page saved.
    const bool lastOfInput = finishItem(item, result == kImageOk && !isCopied);
    if (lastOfInput && params.deleteOriginal && !params.multipage && !outputPath.isEmpty() &&
        !isSameFile(item.input, outputPath))
        removeOriginal(-1, item.input);
    return 0;
}
