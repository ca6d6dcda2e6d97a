// The concurrent run of a batch: the plan of every output page, then the
// items on a thread pool of the batch's own.
#include <QFileInfo>
#include <QMutexLocker>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <thread>

#include "app/core/settings/appsettings.h"
#include "app/core/files/fileattribute.h"
#include "app/core/io/outputguard.h"
#include "app/engine/convertthread.h"
#include "lib/core/resize.h"

namespace {
// Qt's pool hands a task to its thread through locks that ThreadSanitizer
// cannot see; this counter makes the hand-over of the task's captures
// explicit. A task reads nothing before it.
std::atomic<int> g_taskHandOver{0};
}  // namespace

bool ConvertThread::prepareConcurrent() {
    // A thread of its own while the caller waits; joining it publishes the plan.
    ConcurrentPlan planned;
    bool answer = false;
    std::thread planner([this, &planned, &answer] { answer = buildItemList(&planned); });
    planner.join();
    if (!answer) {
        // The sequential run reports and counts every input itself.
        items.clear();
        counter.reset();
        plan.forget();
        return false;
    }
    for (const PlanReport& r : qAsConst(planned.reports)) {
        counter.countResult(r.index, r.kind);
        if (r.saved) {
            PageReport report;
            report.unread = true;
            report.pagesConverted = r.pages;
            report.existingTarget = r.existing;
            report.existingFrom = r.existingFrom;
            emit saved(r.index, r.path, report, r.code);
        } else {
            emit loaded(r.index, r.path, PageReport(), r.code);
        }
    }
    items = planned.items;
    itemsLeft.clear();
    itemsFailed.clear();
    itemsFirstRead.clear();
    for (const ConvertItem& item : qAsConst(items)) ++itemsLeft[item.index];
    itemsPlanned = itemsLeft;
    // Read by the pool's threads while they count itemsLeft down.
    itemsPlanned.detach();
    return true;
}

bool ConvertThread::buildItemList(ConcurrentPlan* planned) {
    *planned = plan.planConcurrent(stopRequested);
    if (planned->cancelled) stopRequested = true;
    return planned->possible;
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
                counter.countResult(item.index, ResultStopped);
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
    counter.setStopped(stopRequested);
    emit concurrentFinished();
}

FileIdentity ConvertThread::firstReadOf(const ConvertItem& item, const FileIdentity& now) {
    std::lock_guard<std::mutex> lock(itemMutex);
    const auto it = itemsFirstRead.constFind(item.index);
    if (it != itemsFirstRead.constEnd()) return *it;
    itemsFirstRead.insert(item.index, now);
    return now;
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
    // The pages of one input are one original: the file the first of them read.
    const FileIdentity firstRead = firstReadOf(item, facts.identity());
    PageJob job;
    job.input = item.input;
    job.page = item.page;
    job.format = item.format;
    job.counter = item.index + params.startIndex;
    job.facts = &facts;
    job.outputPath = item.output;
    job.planned = true;
    job.plannedTargets = item.targets;
    const PageOutcome outcome = pages.convertPage(job);
    if (outcome.loaded) counter.countLoaded();
    if (outcome.kind == ResultStopped) pages.reportStoppedPage(-1, outcome);
    counter.countResult(item.index, outcome.kind, outcome.replaced, outcome.files);

    // An input planned as several pages goes only after its last page saved.
    const bool lastOfInput = finishItem(item, outcome.kind == ResultSaved && !outcome.isCopied);
    if (lastOfInput && params.deleteOriginal && !params.multipage && !outcome.outputPath.isEmpty() &&
        !isSameFile(item.input, outcome.outputPath))
        originals.removeConverted(-1, item.input, firstRead, itemsPlanned.value(item.index), outcome.pageCount);
    return 0;
}
