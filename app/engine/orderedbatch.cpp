// The headless batch's run of several inputs at once (orderedinputs.h): each
// input reads its first page ahead, then takes its turn to name, converts
// beside the others, and reports in list order.
#include <QDir>
#include <QFileInfo>

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/outputguard.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/convertthread.h"
#include "lib/core/format_table.h"
#include "lib/core/threads.h"
#include "lib/quarnelix/format_list.h"

namespace {

// The input a thread of the ordered run is converting, -1 elsewhere, and
// which of its pages.
thread_local int t_orderedInput = -1;
thread_local int t_orderedPage = 0;
// Reports of a read ahead, held until its page is taken up.
thread_local std::vector<std::function<void()>>* t_heldReports = nullptr;

// What converting the input's first picture may take, from its header.
uint64_t inputMemoryEstimate(const QString& input, const ReadOptions& read) {
    ImageInfo header;
    if (!loadImageInfo(input, &header, 0, read) || !header.valid) return pictureMemoryEstimate(0, 0, 1);
    // Deep samples are read as they are; colour takes four bytes a pixel in the chain.
    const int bytes = header.info.bits > 32 ? 8 : 4;
    return pictureMemoryEstimate(header.info.width, header.info.height, bytes);
}

}  // namespace

bool picturesRunInProcessCopies(const ConvertParams& params) {
    const int jxr = knownFormatIndex(KnownJxr);
    if (jxr >= 0 && params.format == jxr) return true;
    const FormatEntry* jxrEntry = jxr >= 0 ? formatEntryAt(jxr) : nullptr;
    for (const QString& file : params.files) {
        const QByteArray extension = QFileInfo(file).suffix().toLower().toUtf8();
        if (extension.isEmpty()) continue;
        if (formatBuiltinExtensionHasTraits(extension.constData(), kFormatRenderedDocument)) return true;
        if (jxrEntry && formatExtensionMatches(extension.constData(), jxrEntry->extensions)) return true;
    }
    return false;
}

void ConvertThread::deliver(std::function<void()> emitReport) {
    if (t_heldReports)
        t_heldReports->push_back(std::move(emitReport));
    else if (ordered && t_orderedInput >= 0) ordered->report(t_orderedInput, std::move(emitReport), t_orderedPage);
    else
        emitReport();
}

void ConvertThread::releaseReports() {
    QMutexLocker lock(&stopMutex);
    if (ordered) ordered->releaseAll();
}

QList<NameClaim> ConvertThread::claimsFor(int index, const QString& path) const {
    QList<NameClaim> claims{nameClaimOf(path)};
    const PathParts parts = pathParts(path);
    // The extra copies take the result's name in their own folders.
    for (const MultiResOutput& extra : params.multiResOutputs)
        if (!extra.folder.isEmpty())
            claims << nameClaimOf(QDir::fromNativeSeparators(extra.folder) + QLatin1Char('/') + parts.fileName());
    if (params.deleteOriginal) claims << nameClaimOf(params.files.at(index));
    return claims;
}

QList<NameClaim> ConvertThread::pageClaimsFor(const QString& path) const {
    QList<NameClaim> claims{pageClaimOf(path)};
    const PathParts parts = pathParts(path);
    for (const MultiResOutput& extra : params.multiResOutputs)
        if (!extra.folder.isEmpty())
            claims << pageClaimOf(QDir::fromNativeSeparators(extra.folder) + QLatin1Char('/') + parts.fileName());
    return claims;
}

void ConvertThread::runOrdered(int jobs) {
    const int n = params.files.size();
    RunState state;
    state.earlySkip = earlySkipApplies();
    OrderedInputs order(n, batchMemoryBudget);
    // The pictures share the cores: each input's loops get its part of them.
    const int cores = libraryMaxThreads();
    orderedCores = cores;
    {
        QMutexLocker lock(&stopMutex);
        ordered = &order;
        if (stopRequested) order.stop();
    }
    plan.setBeforeLooking([this](const QString& path) {
        if (t_orderedInput >= 0)
            ordered->claimAndWait(t_orderedInput, claimsFor(t_orderedInput, path), t_orderedPage, pageClaimsFor(path));
    });
    QElapsedTimer clock;
    clock.start();
    // This thread works too, and each thread that takes work starts one more
    // while there are fewer than `jobs` and work may be left for it: a batch
    // of one picture starts none unless the picture shares out its pages.
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
    bool starting = true;
    std::function<void()> work;
    const auto oneMore = [&] {
        std::lock_guard<std::mutex> lock(threadsMutex);
        if (!starting || int(threads.size()) + 1 >= jobs) return;
        // A thread the system will not give leaves the inputs to the threads there are.
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            starting = false;
        }
    };
    work = [&] {
        for (;;) {
            const OrderedWork next = order.nextWork(
                [this](int i) { return inputMemoryEstimate(params.files.at(i), params.formatOptions.read); });
            if (next.index < 0) return;
            if (next.runPage || next.index + 1 < n) oneMore();
            if (next.runPage) next.runPage(next.page);
            else runOrderedInput(next.index, state, order, cores, clock);
        }
    };
    orderedHelper = oneMore;
    work();
    // No work is handed out any more once any thread is told there is none.
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        starting = false;
    }
    for (std::thread& thread : threads) thread.join();
    orderedHelper = nullptr;
    librarySetThreadsForThisThread(0);
    plan.setBeforeLooking({});
    {
        QMutexLocker lock(&stopMutex);
        ordered = nullptr;
    }
    counter.finishRun(n - order.enteredCount(), stopRequested);
}

void ConvertThread::runOrderedInput(int index, RunState& state, OrderedInputs& order, int cores,
                                    const QElapsedTimer& clock) {
    t_orderedInput = index;
    librarySetThreadsForThisThread(qMax(1, cores / qMax(1, order.running())));
    const QString input = params.files.at(index);
    // The first page is read while the inputs before it name theirs, unless
    // its name alone would skip it.
    PrefetchedLoad ahead;
    const bool readAhead = !(state.earlySkip && plan.takenBeforeLoading(input, 1, params.format, -1));
    if (readAhead) {
        PageJob first;
        first.input = input;
        first.reportIndex = index;
        first.format = params.format;
        t_heldReports = &ahead.reports;
        pages.prefetch(first, &ahead);
        t_heldReports = nullptr;
    }
    if (order.enter(index)) {
        librarySetThreadsForThisThread(qMax(1, cores / qMax(1, order.running())));
        runInput(index, state, readAhead ? &ahead : nullptr);
        const int n = params.files.size();
        deliver([this, index, n, &clock] {
            const int done = index + 1;
            emit progress(done * 100 / n, n - done, int(clock.elapsed() * (n - done) / done));
        });
    }
    order.finish(index);
    librarySetThreadsForThisThread(0);
    t_orderedInput = -1;
}

void ConvertThread::sharePages(RunState& state, InputRun& in, int firstShared, const QString& namedPath) {
    {
        std::lock_guard<std::mutex> lock(in.mutex);
        in.shared = true;
        in.planKnown = true;
        counter.notePosition(in.index, in.plan.results(), in.resultsDone);
    }
    const QList<NameClaim> claims = namedPath.isEmpty() ? QList<NameClaim>() : pageClaimsFor(namedPath);
    OrderedInputs* order = ordered;
    order->sharePages(in.index, in.plan.pages, firstShared, claims, [this, &state, &in, order](int page) {
        t_orderedInput = in.index;
        librarySetThreadsForThisThread(qMax(1, orderedCores / qMax(1, order->running())));
        runSharedPage(state, in, page, nullptr, true);
        librarySetThreadsForThisThread(0);
        t_orderedInput = -1;
    });
    // The pages are work for another thread.
    if (orderedHelper) orderedHelper();
}

void ConvertThread::runSharedPage(RunState& state, InputRun& in, int page, PrefetchedLoad* prefetched,
                                  bool byOtherThread) {
    OrderedInputs& order = *ordered;
    const int pageBefore = t_orderedPage;
    t_orderedPage = page;
    // Read while the pages before it name theirs, unless its name alone would skip it.
    PrefetchedLoad ahead;
    if (!prefetched &&
        !(state.earlySkip && plan.takenBeforeLoading(in.input, 1, params.format, in.plan.namePage(page)))) {
        PageJob load;
        load.input = in.input;
        load.reportIndex = in.index;
        load.page = page;
        load.format = params.format;
        t_heldReports = &ahead.reports;
        pages.prefetch(load, &ahead);
        t_heldReports = nullptr;
        prefetched = &ahead;
    }
    if (!order.enterPage(in.index, page)) {
        std::lock_guard<std::mutex> lock(in.mutex);
        in.interrupted = true;
    } else {
        // A result put in place is counted before the process may end.
        ResultCommitScope commitScope;
        bool skipped = false;
        if (state.earlySkip) {
            std::lock_guard<std::mutex> lock(in.mutex);
            skipped = skippedEarly(state, in, page);
        }
        if (!skipped) {
            PageJob job = sequentialJob(state, in, page);
            job.outputPath.clear();
            job.stop = order.pageStopFlag(in.index, page);
            if (prefetched) {
                for (const auto& held : prefetched->reports) deliver(held);
                prefetched->reports.clear();
                job.prefetched = prefetched;
            }
            const PageOutcome outcome = pages.convertPage(job);
            std::lock_guard<std::mutex> lock(in.mutex);
            takePageOutcome(state, in, page, outcome);
        }
        // One that did not get to its name names nothing more either.
        order.passPage(in.index, page);
    }
    order.finishPage(in.index, page, byOtherThread);
    t_orderedPage = pageBefore;
}
