#pragma once
// The batch worker: runs the plan (batchplan.h) page by page (pageconvert.h),
// sequentially on its own thread or as items on a pool, counts the results
// (batchtally.h) and reports each step by signals.
#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/actions/processbase.h"
#include "app/engine/batchplan.h"
#include "app/engine/batchtally.h"
#include "app/engine/convertcodes.h"
#include "app/engine/convertparams.h"
#include "app/engine/orderedinputs.h"
#include "app/engine/originals.h"
#include "app/engine/outputname.h"
#include "app/engine/pageconvert.h"
#include "app/engine/pagereport.h"

class ImageInfo;
class MyFileAttribute;
struct BitmapRecord;
struct MultiPageOutput;
struct MetadataBlock;

class ConvertThread : public QThread, private PageEvents {
    Q_OBJECT
public:
    explicit ConvertThread(const ConvertParams& params, QObject* parent = nullptr);
    ~ConvertThread() override;

    // Called from any thread once the overwrite question has an answer.
    void setOverwriteAnswer(int answer);

    // The output path of one page (BatchPlan::outputFileName).
    OutputName outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                              const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                              int formatIndex, const QString& root, int namePage, const PlannedNames& planned);
    QString commonInputRoot() const { return plan.root(); }

    // What the batch did, each result counted once; complete once the batch
    // has ended.
    BatchTally tally() const { return counter.tally(); }
    // The same while the sequential run is still going, as if it stopped
    // now: the result in hand and every later one count as not reached.
    BatchTally tallyNow() const { return counter.tallyNow(); }

    // Originals held back for the delivery step (holdOriginalsForDelivery).
    QStringList originalsAwaitingDelivery() const { return originals.awaitingDelivery(); }
    QList<FileIdentity> originalsReadAwaitingDelivery() const { return originals.readOfAwaiting(); }

    // Folder of the first output written by a single save, with its '/'.
    QString firstOutputFolder() const { return pages.firstOutputFolder(); }

    // The run of start(): up to jobs inputs (or pages of one) at once, with the results,
    // names, reports and their order of one input after another (the
    // headless batch). 1 or less runs one input after another.
    void setParallelInputs(int jobs) { parallelInputs = jobs; }
    // Sends every report the run keeps back for order now, and any later
    // one at once: for a process about to end.
    void releaseReports();

    // Plans a concurrent run on a thread of its own while the caller waits;
    // true when the batch can run that way. The plan's own reports are
    // emitted only then: a refused plan leaves counters, name counters and
    // reports as they were, so the sequential run starts clean.
    bool prepareConcurrent();
    // Runs the plan on a pool of the batch's own with threadCount threads;
    // returns at once, concurrentFinished() tells the end.
    void runConcurrent(int threadCount);
    // One planned item on a pool thread; the result is not used.
    int convertItem(const ConvertItem& item);
    const ConvertItemList& plannedItems() const { return items; }

public slots:
    void stop();
    // Asks the sequential run to end after the page in hand, without waiting.
    // True when the run had begun an input by then; false when it ends
    // before it reads any.
    bool requestStop();

private slots:
    // The concurrent run's ends, queued from the pool's threads.
    void onConcurrentItemEnded();
    void onConcurrentFinished();

signals:
    void load(int idx, QString filename);
    // error: a ConvertResultCode, 0 when the page was read or saved whole.
    void loaded(int idx, QString filename, PageReport report, int error);
    void saved(int idx, QString filename, PageReport report, int error);
    void overwriteQuestion(QString filename);
    void progress(int perc, int n_remaining, int ms_remaining);
    void concurrentFinished();
    void info(int idx, QString filename, QString text);

protected:
    void run() override;

private:
    // What the run keeps from one input to the next; in the ordered run its
    // counter belongs to the input holding the turn.
    struct RunState {
        int count = 0;  // counter values used so far
        // A name made of file facts is known before loading: an existing one is
        // skipped without reading the file.
        bool earlySkip = false;
        QString outputPath;  // one input after another: the current output path, kept until set again
    };
    // One input of the sequential run.
    struct InputRun {
        int index = 0;
        QString input;
        const std::atomic<bool>* stop = nullptr;  // the batch's own when null
        QString outputPath;                       // the current output path
        const MyFileAttribute* facts = nullptr;
        MultiPageOutput* writer = nullptr;
        PagePlan plan;  // one page until the header or the first page tells more
        bool planKnown = false;
        bool isCopied = false, anySaved = false, saveFailed = false, interrupted = false;
        int resultsDone = 0;  // results of this input counted so far
        int pageCount = 0;    // of the input, once a page was read
        int pagesSaved = 0;   // pages that reached an output of their own or the document
        bool documentReplaces = false;
        ResultKind documentEnd = ResultSaved;  // of a one-file output that could not be completed
        ConvertResultCode documentCode = ConvertOk;
        int documentError = 0;  // the system's reason that one-file output failed, 0 for none
        // The ordered run: the pages go to files of their own and are converted
        // on several threads at once; what they change here is under mutex.
        bool shared = false;
        int pathPage = -1;  // the page outputPath came from
        std::mutex mutex;
    };
    // Whether a name made of file facts is tried before loading.
    bool earlySkipApplies() const;
    // One input of the sequential run, all its pages; page 0 may have been
    // read ahead.
    void runInput(int index, RunState& state, PrefetchedLoad* prefetched = nullptr);
    // The ordered run: the input's pages from here on are shared with the
    // other threads (each to a file of its own).
    void sharePages(RunState& state, InputRun& in, int firstShared, const QString& namedPath);
    // One shared page on this thread: read ahead, then in its turn named,
    // converted and counted. byOtherThread: taken up for another input.
    void runSharedPage(RunState& state, InputRun& in, int page, PrefetchedLoad* prefetched, bool byOtherThread);
    bool stopped(const InputRun& in) const;
    // The run of several inputs at once (setParallelInputs).
    void runOrdered(int jobs);
    void runOrderedInput(int index, RunState& state, OrderedInputs& order, int cores, const QElapsedTimer& clock);
    // What the results of the page named path of the input at index may make or remove.
    QList<NameClaim> claimsFor(int index, const QString& path) const;
    // The same by whole names, for the other pages of its input: the
    // original, removed after the last page, is not among them.
    QList<NameClaim> pageClaimsFor(const QString& path) const;
    // Emits now, or hands the report to the ordered run (or a read ahead).
    void deliver(std::function<void()> emitReport);
    // The page's step, with the naming that follows its load.
    PageJob sequentialJob(RunState& state, InputRun& in, int page);
    // The check before loading, for a name made of file facts: true when the
    // target is there and the page is skipped.
    bool skippedEarly(RunState& state, InputRun& in, int page);
    // Counts one page's end; false ends the input's pages.
    bool takePageOutcome(RunState& state, InputRun& in, int page, const PageOutcome& outcome);
    // The multi-page output of an input, once its pages are in or one failed.
    void finishDocument(const RunState& state, InputRun& in);

    // The signals the page's steps report through.
    void pageLoaded(int index, const QString& path, const PageReport& report, int code) override;
    void pageSaved(int index, const QString& path, const PageReport& report, int code) override;
    void pageInfo(int index, const QString& path, const QString& text) override;

    // The plan of a concurrent run, on the planning thread; true when the
    // batch can run that way.
    bool buildItemList(ConcurrentPlan* planned);
    int askOverwrite(const QString& path);
    // An item's end: true when its input may now be deleted.
    bool finishItem(const ConvertItem& item, bool succeeded);
    // The file the first item of an input read, now being the one this item reads.
    FileIdentity firstReadOf(const ConvertItem& item, const FileIdentity& now);

    // Whether the next input may begin: false once a stop is asked for;
    // the first input begins only under stopMutex, so that a stop knows
    // whether any was begun.
    bool mayBeginInput();

    std::atomic<bool> stopRequested{false};
    bool inputBegun = false;  // under stopMutex
    QMutex stopMutex;
    QMutex answerMutex;
    QWaitCondition answerCondition;
    int overwriteAnswer = 0;
    bool answerReady = false;
    ConvertParams params;
    BatchCounter counter;
    BatchPlan plan;
    OriginalFiles originals;
    PageConverter pages;
    int parallelInputs = 1;
    OrderedInputs* ordered = nullptr;  // while runOrdered runs, under stopMutex
    int orderedCores = 1;              // the cores the ordered run shares out
    std::function<void()> orderedHelper;  // starts one more thread of the ordered run, when there is room
    std::mutex questionMutex;          // one overwrite question at a time

    // The concurrent run.
    ConvertItemList items;
    int readyCount = 0;
    QElapsedTimer concurrentTimer;
    // The run's own pool, and what it changed to give back.
    std::unique_ptr<QThreadPool> pool;
    std::atomic<int> itemsRunning{0};
    int concurrentTotal = 0;
    int libraryThreadsBefore = 0;
    std::mutex itemMutex;
    QHash<int, int> itemsLeft;    // input index -> its items still running
    QHash<int, bool> itemsFailed; // input index -> some item did not save
    QHash<int, FileIdentity> itemsFirstRead;  // input index -> the file its first item read
    QHash<int, int> itemsPlanned; // input index -> its items, one per page converted
};

// Whether a picture of the batch is read or written in a copy of the process
// (documents through their interpreter, JPEG XR): such a batch converts one
// input after another, since a copy made while another thread holds a lock
// would wait for it forever.
bool picturesRunInProcessCopies(const ConvertParams& params);

Q_DECLARE_METATYPE(ProcessBase*)

// Registers "ProcessBase*" once, for menu entries that carry a prototype.
int metaTypeIdProcessBase();
