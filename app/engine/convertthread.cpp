#include "app/engine/convertthread.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include "app/actions/bitmap.h"
#include "app/core/settings/appsettings.h"
#include "app/core/files/fileattribute.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/imagesave.h"
#include "app/core/settings/knownformats.h"
#include "app/core/io/outputguard.h"
#include "lib/core/metadata_types.h"

int metaTypeIdProcessBase() {
    static const int id = qRegisterMetaType<ProcessBase*>("ProcessBase*");
    return id;
}

ConvertThread::ConvertThread(const ConvertParams& p, QObject* parent)
    : QThread(parent),
      params(p),
      counter(params.files.size()),
      plan(params, [this](const QString& path) { return askOverwrite(path); }),
      originals(params, *this),
      pages(params, plan, originals, *this, stopRequested) {
    metaTypeIdPageReport();
}

ConvertThread::~ConvertThread() {
    stop();
    // A cancel answer sets the stop flag from inside: still wait for the run.
    if (QThread::currentThread() != this) wait();
}

void ConvertThread::stop() {
    // Items not yet begun end at once on the flag, running ones at their next
    // check; the pool is waited for even when the flag was set before, so
    // nothing still runs when the worker goes.
    requestStop();
    if (pool)
        pool->waitForDone();
    else if (QThread::currentThread() != this)
        wait();
}

bool ConvertThread::requestStop() {
    bool begun;
    {
        QMutexLocker lock(&stopMutex);
        stopRequested = true;
        // Several inputs at once: begun once the first took its turn.
        begun = inputBegun;
        if (ordered && ordered->stop()) begun = true;
    }
    // A worker waiting for the overwrite answer must not wait forever.
    QMutexLocker lock(&answerMutex);
    answerCondition.wakeAll();
    return begun;
}

bool ConvertThread::mayBeginInput() {
    QMutexLocker lock(&stopMutex);
    if (stopRequested) return false;
    inputBegun = true;
    return true;
}

void ConvertThread::setOverwriteAnswer(int answer) {
    QMutexLocker lock(&answerMutex);
    overwriteAnswer = answer;
    answerReady = true;
    answerCondition.wakeOne();
}

int ConvertThread::askOverwrite(const QString& path) {
    // Inputs converted at once may meet a clash at once; each gets its own answer.
    std::lock_guard<std::mutex> oneQuestion(questionMutex);
    QMutexLocker lock(&answerMutex);
    if (stopRequested) return AnswerCancel;
    answerReady = false;
    emit overwriteQuestion(path);
    while (!answerReady && !stopRequested) answerCondition.wait(&answerMutex);
    return answerReady ? overwriteAnswer : int(AnswerCancel);
}

void ConvertThread::pageLoaded(int index, const QString& path, const PageReport& report, int code) {
    deliver([=] { emit loaded(index, path, report, code); });
}

void ConvertThread::pageSaved(int index, const QString& path, const PageReport& report, int code) {
    deliver([=] { emit saved(index, path, report, code); });
}

void ConvertThread::pageInfo(int index, const QString& path, const QString& text) {
    deliver([=] { emit info(index, path, text); });
}

OutputName ConvertThread::outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                         const ImageInfo* loadedInfo, const ImageInfo* predictedInfo,
                                         MetadataBlock* metadata, int formatIndex, const QString& root, int namePage,
                                         const PlannedNames& planned) {
    return plan.outputFileName(inputPath, counterValue, bitmap, loadedInfo, predictedInfo, metadata, formatIndex, root,
                               namePage, planned);
}

bool ConvertThread::earlySkipApplies() const {
    // Not for a writer whose files depend on the picture's kind: only the
    // picture tells which would be in the way. Deleting originals makes no
    // difference: a skipped input is kept, read or not.
    return params.format != -1 && params.overwrite == OverwriteSkip &&
           templateNeedsOnlyFileFacts(params.fileNameTemplate) &&
           writtenFiles(params.format, nullptr, QStringLiteral("/o.x")).size() == 1;
}

bool ConvertThread::stopped(const InputRun& in) const { return in.stop ? in.stop->load() : stopRequested.load(); }

void ConvertThread::run() {
    const int n = params.files.size();
    // Even one input: its pages may go to files of their own, converted at once.
    if (parallelInputs > 1 && n > 0 && !picturesRunInProcessCopies(params)) {
        runOrdered(parallelInputs);
        return;
    }
    RunState state;
    QElapsedTimer clock;
    clock.start();
    state.earlySkip = earlySkipApplies();
    int index = 0;
    for (; index < n && mayBeginInput(); ++index) {
        runInput(index, state);
        // Counted with this input done, as the window's "%1 of %2 files" counts.
        const int done = index + 1;
        const qint64 elapsed = clock.elapsed();
        emit progress(done * 100 / n, n - done, int(elapsed * (n - done) / done));
    }
    counter.finishRun(n - index, stopRequested);
}

void ConvertThread::runInput(int index, RunState& state, PrefetchedLoad* prefetched) {
    InputRun in;
    in.index = index;
    in.input = params.files.at(index);
    // The ordered run's inputs each start from nothing; one after another,
    // an input keeps the path the one before it left.
    if (ordered) in.stop = ordered->stopFlag(index);
    else in.outputPath = state.outputPath;
    // Keeps what the pages of a multi-page output leave unreported for the
    // report of the document's close.
    LibraryMessageCollector inputMessages;
    const MyFileAttribute facts(in.input);
    in.facts = &facts;
    if (state.earlySkip && (params.allPages || params.multipage)) {
        // The skip check tests the names the pages will be written to.
        ImageInfo header;
        if (loadImageInfo(in.input, &header, kInfoFull, params.formatOptions.read) && header.valid) {
            in.plan = plan.pagePlan(qMax(1, int(header.info.imageCount)), params.format);
            in.planKnown = true;
        }
    }
    counter.notePosition(index, in.plan.results(), 0);
    if (ordered && in.planKnown && in.plan.filePerPage && in.plan.pages > 1) sharePages(state, in, 0, QString());
    for (int page = 0; page < in.plan.pages && !in.shared; ++page) {
        // The first page was begun with the input: it is the page in hand.
        if (page > 0 && stopped(in)) {
            in.interrupted = true;
            break;
        }
        // A result put in place is counted before the process may end.
        ResultCommitScope commitScope;
        if (state.earlySkip && !in.writer && skippedEarly(state, in, page)) {
            if (in.plan.filePerPage) continue;
            break;
        }
        PageJob job = sequentialJob(state, in, page);
        if (page == 0 && prefetched) {
            // What the read ahead reported comes now, as if it read here.
            for (const auto& held : prefetched->reports) deliver(held);
            prefetched->reports.clear();
            job.prefetched = prefetched;
        }
        const PageOutcome outcome = pages.convertPage(job);
        std::unique_lock<std::mutex> lock(in.mutex);
        const bool more = takePageOutcome(state, in, page, outcome);
        lock.unlock();
        if (in.shared) ordered->finishPage(index, page, false);
        if (!more) break;
    }
    if (in.shared) {
        // The pages no other thread took, then the end of those they did.
        for (int page; (page = ordered->takePage(index)) >= 0;)
            runSharedPage(state, in, page, page == 0 ? prefetched : nullptr, false);
        ordered->closePages(index);
    }
    // Nothing is named after the pages.
    if (ordered) ordered->passTurn(index);
    ResultCommitScope documentScope;
    if (in.plan.intoOneFile && in.resultsDone == 0) finishDocument(state, in);
    // What a stop left undone: this input's remaining results.
    if (in.interrupted) counter.stopInput(index, in.plan.results(), in.resultsDone);
    if (params.deleteOriginal && in.anySaved && !in.saveFailed && !in.interrupted && !in.isCopied &&
        !in.outputPath.isEmpty() && !isSameFile(in.input, in.outputPath)) {
        // The trash names a second original of the same name after the first.
        if (ordered && params.useRecycleBin) ordered->waitForEarlier(index);
        originals.removeConverted(index, in.input, facts.identity(), in.pagesSaved, in.pageCount);
    }
    counter.endInput(index);
    if (!ordered) state.outputPath = in.outputPath;
}

PageJob ConvertThread::sequentialJob(RunState& state, InputRun& in, int page) {
    PageJob job;
    job.input = in.input;
    job.reportIndex = in.index;
    job.page = page;
    job.format = params.format;
    job.counter = params.startIndex + state.count;
    job.facts = in.facts;
    job.outputPath = in.outputPath;
    job.writer = &in.writer;
    job.stop = in.stop;
    const QString input = in.input;
    const int index = in.index;
    const std::atomic<bool>* stop = in.stop ? in.stop : &stopRequested;
    job.name = [this, &state, &in, input, index, page, stop](const Bitmap& bitmap, const ImageInfo& info, int outFormat,
                                                             int namePage) {
        const ImageInfo predicted = predictedInfo(params.actions, info, stop);
        ++state.count;
        MetadataBlock* metadata = metadataCopyChain(bitmap.metadata());
        const OutputName name = plan.outputFileName(input, state.count, bitmap.record(), &info, &predicted, metadata,
                                                    outFormat, plan.root(), namePage, PlannedNames());
        metadataFreeChain(&metadata);
        if (ordered) {
            // The next input names after this one's last name.
            const PagePlan pages = plan.pagePlan(qMax(1, int(info.info.imageCount)), outFormat);
            if (name.cancelled) {
                requestStop();
            } else if (in.shared) {
                ordered->passPage(index, page);
            } else if (page == 0 && pages.filePerPage && pages.pages > 1) {
                // The page count is known now: the other pages need not wait for this one.
                in.plan = pages;
                sharePages(state, in, 1, name.composed.isEmpty() ? name.path : name.composed);
                ordered->passPage(index, 0);
            } else if (pages.intoOneFile || page + 1 >= pages.pages) {
                ordered->passTurn(index);
            }
        }
        return name;
    };
    return job;
}

bool ConvertThread::skippedEarly(RunState& state, InputRun& in, int page) {
    debugPrintf("### Check SKIP \n");
    // The check consumes no '$' value unless it skips.
    const BatchPlan::Counters countersBefore = plan.counters();
    ImageInfo noInfo, noPrediction;
    const OutputName name = plan.outputFileName(in.input, state.count + 1, nullptr, &noInfo, &noPrediction, nullptr,
                                                params.format, plan.root(), in.plan.namePage(page), PlannedNames());
    if (name.path.isEmpty() && name.error == ConvertOk) {
        ++state.count;
        counter.countResult(in.index, ResultSkipped);
        ++in.resultsDone;
        in.saveFailed = true;
        PageReport report = skippedFor(name);
        report.unread = true;
        report.pagesConverted = in.plan.pages;
        pageSaved(in.index, in.input, report, ConvertSkippedExisting);
        return true;
    }
    plan.setCounters(countersBefore);
    return false;
}

bool ConvertThread::takePageOutcome(RunState& state, InputRun& in, int page, const PageOutcome& outcome) {
    if (outcome.loaded) counter.countLoaded();
    // Pages converted at once end in any order: the path is the last page's.
    if (!in.shared || page >= in.pathPage) {
        in.outputPath = outcome.outputPath;
        in.pathPage = page;
    }
    if (outcome.loaded && !in.planKnown) {
        in.plan = plan.pagePlan(outcome.pageCount, outcome.format);
        in.planKnown = true;
        counter.notePosition(in.index, in.plan.results(), in.resultsDone);
    }
    if (outcome.loaded) in.pageCount = outcome.pageCount;
    if (outcome.kind == ResultStopped) {
        if (!in.writer) pages.reportStoppedPage(in.index, outcome);
        in.interrupted = true;
        return false;
    }
    if (in.plan.intoOneFile) {
        // One output for all pages: it is complete only with every one of them.
        if (outcome.kind != ResultSaved || !in.writer) {
            in.documentEnd = outcome.kind;
            in.documentCode = in.writer && outcome.wrote ? outcome.code : ConvertDocumentIncomplete;
            in.documentError = in.writer && outcome.wrote ? outcome.systemError : 0;
            return false;
        }
        if (page == 0) in.documentReplaces = outcome.replaced > 0;
        in.anySaved = true;
        ++in.pagesSaved;
        return true;
    }
    counter.countResult(in.index, outcome.kind, outcome.replaced, outcome.files);
    ++in.resultsDone;
    in.isCopied = in.isCopied || outcome.isCopied;
    in.anySaved = in.anySaved || outcome.wrote;
    if (outcome.kind == ResultSaved) ++in.pagesSaved;
    // A page that failed to load or was skipped leaves the original needed.
    in.saveFailed = in.saveFailed || outcome.kind != ResultSaved;
    return true;
}

void ConvertThread::finishDocument(const RunState&, InputRun& in) {
    const QString& outputPath = in.outputPath;
    if (in.writer && (in.interrupted || in.documentEnd != ResultSaved)) {
        // Nothing half-made is left: a stopped run or a missing page drops the document.
        discardMultiPageWriter(in.writer);
        in.writer = nullptr;
        if (in.interrupted)
            pageInfo(in.index, in.input,
                     tr("Stopped before every page was in: %1 was not written; it is counted as not reached.")
                         .arg(QDir::toNativeSeparators(outputPath)));
        else {
            PageReport report;
            report.systemError = in.documentError;
            pageSaved(in.index, outputPath, withLibraryText(report), in.documentCode);
        }
    }
    if (in.writer) {
        bool targetChanged = false;
        PageReport report;
        const ImageResult closed =
            closeMultiPageWriter(in.writer, originals.asideStep(in.index, in.input, in.facts->identity(), outputPath),
                                 &targetChanged, &report.systemError);
        in.writer = nullptr;
        const ConvertResultCode result = targetChanged ? ConvertTargetChanged : convertResultOf(closed);
        if (result == ConvertOk) {
            plan.noteResult(outputPath, in.input);
            if (params.keepOriginalDate) in.facts->apply(outputPath, MyFileAttribute::ApplyAccessWrite);
            report.sized = true;
            report.inputBytes = QFileInfo(in.input).size();
            report.outputBytes = QFileInfo(outputPath).size();
        }
        pageSaved(in.index, outputPath, withLibraryText(report), result);
        counter.countResult(in.index, result == ConvertOk ? ResultSaved : ResultFailed, in.documentReplaces ? 1 : 0);
        ++in.resultsDone;
        in.saveFailed = result != ConvertOk;
        if (in.saveFailed) in.pagesSaved = 0;
    } else if (!in.interrupted) {
        counter.countResult(in.index, in.documentEnd);
        ++in.resultsDone;
        in.saveFailed = true;
    }
}
