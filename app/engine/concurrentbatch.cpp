// The concurrent run of a batch: a plan of every output page, then the items
// on a thread pool of the batch's own.
#include <QFileInfo>
#include <QMutexLocker>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <thread>

#include "app/core/appsettings.h"
#include "app/core/fileattribute.h"
#include "app/core/imageinfo.h"
#include "app/core/imageinfoload.h"
#include "app/core/imageload.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"
#include "app/core/loadrequest.h"
#include "app/core/outputguard.h"
#include "app/engine/convertthread.h"
#include "app/engine/saveconverted.h"
#include "lib/core/format_table.h"
#include "lib/core/resize.h"

namespace {
// Qt's pool hands a task to its thread through locks that ThreadSanitizer
// cannot see; this counter makes the hand-over of the task's captures
// explicit. A task reads nothing before it.
std::atomic<int> g_taskHandOver{0};
}  // namespace

bool ConvertThread::prepareConcurrent() {
    planReports.clear();
    // A thread of its own while the caller waits; joining it publishes the plan.
    bool answer = false;
    std::thread planner([this, &answer] { answer = buildItemList(); });
    planner.join();
    if (answer) {
        for (const PlanReport& r : planReports) {
            if (r.saved) {
                PageReport report;
                report.existingTarget = r.existing;
                report.existingFrom = r.existingFrom;
                emit saved(r.index, r.path, report, r.code);
            }
            else
                emit loaded(r.index, r.path, PageReport(), r.code);
        }
    } else {
        // The sequential run reports and counts every input itself.
        items.clear();
        {
            std::lock_guard<std::mutex> lock(tallyMutex);
            counts = BatchTally();
            counts.inputs = params.files.size();
        }
        folderCounters.clear();
        std::lock_guard<std::mutex> lock(resultsMutex);
        resultSources.clear();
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
                planReports.append({false, index, input, ConvertReadError});
                countResult(PageOutcome::Failed, false);
                continue;
            }
            const int pageCount = info.valid ? qMax(1, int(info.info.imageCount)) : 1;
            int outFormat = params.format;
            if (outFormat == -1)
                outFormat = info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                                               : knownFormatIndex(KnownPng);
            if (outFormat == pdf) {
                items = planned;
                return false;
            }
            // Pages of one output need one writer: the sequential run's.
            const PagePlan plan = pagePlan(pageCount, outFormat);
            if (plan.intoOneFile) {
                items = planned;
                return false;
            }
            pagesToPlan = plan.pages;
            const int namePage = plan.namePage(page);

            ImageInfo predicted(info);
            if (!noInfo) {
                for (const ActionInstance& action : params.actions) {
                    if (stopRequested) break;
                    action.prototype->predictSize(&predicted.info, action.params);
                }
            }
            ++counter;
            const OutputName name = outputFileName(input, counter, nullptr, &info, &predicted, info.info.metadata,
                                                   outFormat, root, namePage, names);
            if (name.cancelled) {
                stopRequested = true;
                break;
            }
            if (params.overwrite == OverwriteReplace && !name.path.isEmpty() && isSameFile(name.path, input) &&
                attributes.isReadOnly()) {
                planReports.append({true, index, name.path, ConvertReadOnlyTarget});
                countResult(PageOutcome::Skipped, false);
            } else if (!name.path.isEmpty()) {
                planned.append({input, name.path, index, page, outFormat, name.replacesExisting});
                for (const QString& file : name.files) {
                    names.insert(file, true);
                    noteResult(file, input);
                }
            } else if (name.error != ConvertOk) {
                countResult(PageOutcome::Failed, false);
                planReports.append({true, index, input, name.error});
            } else {
                countResult(PageOutcome::Skipped, false);
                planReports.append({true, index, input, ConvertSkippedExisting, name.existing, name.existingFrom});
            }
        }
    }
    items = planned;
    itemsLeft.clear();
    itemsFailed.clear();
    for (const ConvertItem& item : items) ++itemsLeft[item.index];
    itemsPlanned = itemsLeft;
    // Read by the pool's threads while they count itemsLeft down.
    itemsPlanned.detach();
    return true;
}

void ConvertThread::runConcurrent(int threadCount) {
    libraryThreadsBefore = libraryMaxThreads();
    // The pool's threads already fill the cores.
    librarySetThreads(1);
    readyCount = 0;
    concurrentTimer.start();
    pool.reset(new QThreadPool);
    pool->setMaxThreadCount(qMax(1, threadCount));
    const ConvertItemList work = items;
    concurrentTotal = work.size();
    itemsRunning = concurrentTotal;
    if (concurrentTotal == 0) {
        QMetaObject::invokeMethod(this, "onConcurrentFinished", Qt::QueuedConnection);
        return;
    }
    for (const ConvertItem& item : work) {
        std::function<void()> task = [this, item] {
            g_taskHandOver.load(std::memory_order_acquire);
            const bool ran = !stopRequested;
            if (ran)
                convertItem(item);
            else
                countResult(PageOutcome::Stopped, false);
            // Slots by name: the queued calls carry no closure across threads.
            if (ran) QMetaObject::invokeMethod(this, "onConcurrentItemEnded", Qt::QueuedConnection);
            if (--itemsRunning == 0) QMetaObject::invokeMethod(this, "onConcurrentFinished", Qt::QueuedConnection);
        };
        g_taskHandOver.fetch_add(1, std::memory_order_release);
        pool->start(std::move(task));
    }
}

void ConvertThread::onConcurrentItemEnded() {
    ++readyCount;
    const int total = concurrentTotal;
    const qint64 elapsed = concurrentTimer.elapsed();
    emit progress(readyCount * 100 / qMax(1, total), total - readyCount,
                  int(elapsed * (total - readyCount) / qMax(1, readyCount)));
}

void ConvertThread::onConcurrentFinished() {
    debugPrintf("\n#### FINISHED \n\n");
    librarySetThreads(libraryThreadsBefore);
    {
        std::lock_guard<std::mutex> lock(tallyMutex);
        counts.stopped = stopRequested;
    }
    emit concurrentFinished();
}

bool ConvertThread::finishItem(const ConvertItem& item, bool succeeded) {
    std::lock_guard<std::mutex> lock(itemMutex);
    if (!succeeded) itemsFailed[item.index] = true;
    const int left = --itemsLeft[item.index];
    return left == 0 && !itemsFailed.value(item.index);
}

int ConvertThread::convertItem(const ConvertItem& item) {
    ResultCommitScope commitScope;
    emit load(-1, item.input);
    const MyFileAttribute facts(item.input);
    PageJob job;
    job.input = item.input;
    job.page = item.page;
    job.format = item.format;
    job.counter = item.index + params.startIndex;
    job.facts = &facts;
    job.outputPath = item.output;
    job.planned = true;
    const PageOutcome outcome = convertPage(job);
    countLoaded(outcome);
    if (outcome.kind == PageOutcome::Stopped) reportStoppedPage(-1, outcome);
    countResult(outcome.kind, outcome.replaced, outcome.files);

    // An input planned as several pages goes only after its last page saved.
    const bool lastOfInput = finishItem(item, outcome.kind == PageOutcome::Saved && !outcome.isCopied);
    if (lastOfInput && params.deleteOriginal && !params.multipage && !outcome.outputPath.isEmpty() &&
        !isSameFile(item.input, outcome.outputPath))
        removeConvertedOriginal(-1, item.input, itemsPlanned.value(item.index), outcome.pageCount);
    return 0;
}
