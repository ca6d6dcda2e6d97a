#pragma once
// The batch worker: loads every page of every input, applies the action
// chain, names and saves the result, and reports each step by signals.
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/actions/processbase.h"
#include "app/engine/batchtally.h"
#include "app/engine/convertcodes.h"
#include "app/engine/convertparams.h"
#include "app/engine/outputname.h"
#include "app/engine/pagereport.h"

class Bitmap;
class ImageInfo;
class MyFileAttribute;
struct BitmapRecord;
struct MetadataBlock;
struct MultiPageOutput;

struct LoadRequest;
struct SaveRequest;

// The keep flags of a load (16-bit samples, CMYK) that survive the action
// chain: those every action works on without taking the samples for 8-bit
// colour bytes.
uint32_t actionsKeep(const QList<ActionInstance>& actions);

// One planned conversion of a concurrent batch.
struct ConvertItem {
    QString input;
    QString output;
    int index = 0;    // of the input in the batch's files
    int page = 0;     // counted from 0
    int format = -1;  // output format index
    bool replacesExisting = false;  // the plan accepted an existing target
};
typedef QList<ConvertItem> ConvertItemList;

// How the pages of one input are written.
struct PagePlan {
    int pages = 1;             // pages converted
    bool intoOneFile = false;  // all of them into one multi-page output
    bool filePerPage = false;  // each to a file of its own, named with its number
    bool splitForWriter = false;  // one file was asked for, but the format holds one page
    // The page number a page's name carries, or -1.
    int namePage(int page) const { return filePerPage ? page + 1 : -1; }
};

// What the naming step decided for one page.
struct OutputName {
    QString path;                   // empty: the page is skipped, or error is set
    // ConvertNameLeavesFolder, ConvertOutputIsInput, or ConvertOutputLink
    // with refusedLink set.
    ConvertResultCode error = ConvertOk;
    QString refusedLink;            // with ConvertOutputLink: the link in the way
    bool replacesExisting = false;  // an existing target was accepted for replacement
    bool cancelled = false;         // the overwrite question was answered "cancel"
    QString existing;               // skipped (path empty, no error): the file already there
    QString existingFrom;           // the input of this batch that file was written (or planned) from
    QStringList files;              // the files the path stands for, as the clash was settled for them
};

// The end of one page, from which the batch's counters are computed.
struct PageOutcome {
    enum Kind { Saved, Skipped, Failed, Stopped };
    Kind kind = Failed;
    ConvertResultCode code = ConvertOk;  // the reported result of the load or the save
    bool loaded = false;     // the page was loaded
    bool wrote = false;      // saved or added to a multi-page output, well or not
    int replaced = 0;        // existing files the save went onto
    int files = 1;           // files the save put in place (several for some writers)
    bool isCopied = false;   // keep-smaller used the input's own bytes
    int pageCount = 1;       // pages of the input
    int format = -1;         // the output format, once the page was loaded
    bool intoOneFile = false;
    QString input;
    QString outputPath;
};

// The turn or mirror an action makes of the picture, when its rows can be
// made from the untouched picture (a quarter or half turn, a mirror); false
// for every other action and for a turn that leaves the picture as it is.
bool turnOfAction(const ActionInstance& action, const BitmapRecord* bitmap, int* turnKind);

// One page as the sequential run and the concurrent items hand it over.
struct PageJob {
    QString input;
    int reportIndex = -1;  // the index the reports carry
    int page = 0;
    int format = -1;  // -1: the input's own when writable, else PNG
    int counter = 0;  // the chain's counter value
    const MyFileAttribute* facts = nullptr;
    QString outputPath;  // the name already chosen; the name step may replace it
    // Names the page after it is loaded (the sequential run); not called for
    // a page added to an open multi-page output. namePage as PagePlan gives it.
    std::function<OutputName(const Bitmap& bitmap, const ImageInfo& info, int outFormat, int namePage)> name;
    // The sequential run's multi-page output of the current input, or null.
    MultiPageOutput** writer = nullptr;
    // The name came from a plan: a file that appeared since is not replaced
    // unless the batch replaces, and no question is asked.
    bool planned = false;
};

class ConvertThread : public QThread {
    Q_OBJECT
public:
    explicit ConvertThread(const ConvertParams& params, QObject* parent = nullptr);
    ~ConvertThread() override;

    // Called from any thread once the overwrite question has an answer.
    void setOverwriteAnswer(int answer);

    // The output path of one page. A name that would leave its output
    // folder gives ConvertNameLeavesFolder and an empty path.
    OutputName outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                              const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                              int formatIndex, const QString& root, int namePage, const PlannedNames& planned);
    QString commonInputRoot() const;
    // How an input of pageCount pages is written to outFormat.
    PagePlan pagePlan(int pageCount, int outFormat) const;
    // Why the batch must not start, before any file is converted: under
    // Replace or Ask, a result that would go over another input of the
    // batch, or two inputs whose results would go to one path. The names
    // are made from the file names, the file system and, where they need
    // them, the files' headers. Empty when the batch may run.
    QString planRefusal();
    // The part of planRefusal about the batch's own files: the pictures its
    // actions read (watermark, mask, look-up table) and its output folder.
    QString ownFilesRefusal() const;

    // What the batch did, each result counted once; complete once the batch
    // has ended.
    BatchTally tally() const;
    // The same while the sequential run is still going, as if it stopped
    // now: the result in hand and every later one count as not reached.
    BatchTally tallyNow() const;

    // Originals held back for the delivery step (holdOriginalsForDelivery).
    QStringList originalsAwaitingDelivery() const;

    // Folder of the first output written by a single save, with its '/'.
    QString firstOutputFolder() const;

    // Plans a concurrent run on one pool thread while the caller waits; true
    // when the batch can run that way. The plan's own reports are emitted
    // only then: a refused plan leaves counters, name counters and reports
    // as they were, so the sequential run starts clean.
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
    void requestStop();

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
    bool buildItemList();
    // Load, report, name, chain and save of one page: the one step both the
    // sequential run and the concurrent items take. Pool threads call it, so
    // it reads the batch's parameters only through const access.
    PageOutcome convertPage(const PageJob& job);
    // One action of the chain on the page; a failure is reported and ends the page.
    bool runChainAction(const PageJob& job, const ActionInstance& action, Bitmap* bitmap, ApplyContext* context,
                        PageOutcome* out);
    // The save of a page that was loaded, named and run through the chain.
    // lastTurn: the chain's last action, a turn or mirror not yet applied:
    // the writer is handed its rows as they are made where it can take them,
    // else it is applied to the whole picture first.
    void savePage(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat, const OutputName& name,
                  PageOutcome* out, const ActionInstance* lastTurn = nullptr);
    // Says that a page which was read is not saved because of a stop.
    void reportStoppedPage(int index, const PageOutcome& outcome);
    // Counts a page that was loaded, and the end of a result of its own.
    void countLoaded(const PageOutcome& outcome);
    // replaced: how many of the result's files were there before.
    void countResult(PageOutcome::Kind kind, int replaced, int files = 1);
    // An item's end: true when its input may now be deleted.
    bool finishItem(const ConvertItem& item, bool succeeded);
    void fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const;
    // What every save of a page is written with: the format's options, the
    // batch's keep switches and the input's estimated JPEG quality.
    SaveRequest pageSaveRequest(const BitmapRecord& bm, const ImageInfo& info, int outFormat) const;
    // Before a single save: alpha flattening and the first output folder.
    void prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath) const;

    // The naming steps before the clash: where a page would go.
    struct ComposedName {
        QString path, chosenFolder, folder, name, extension;
        QString refusedLink;  // a link where a sub-folder was to be made: nothing is made through it
    };
    ComposedName composeOutputName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                   const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                                   int formatIndex, const QString& root, int namePage, QHash<QString, int>& counters,
                                   bool makeFolders) const;
    // The clash step of naming for an existing or planned path.
    OutputName settleClash(const QString& input, const QString& path, const QString& folder, const QString& name,
                           const QString& extension, const PlannedNames& planned, const OutputFilesOf& filesOf = {});
    // An existing path that is an input of the batch other than input itself.
    bool isAnotherInput(const QString& input, const QString& path) const;
    int askOverwrite(const QString& path);
    // Results of this batch (written, or planned for a concurrent run) and
    // the inputs they came from: a later clash names its cause.
    void noteResult(const QString& output, const QString& input);
    QString resultSource(const QString& output) const;
    void setFirstOutputFolder(const QString& outputPath) const;
    // Deletes (or trashes) an original whose results all succeeded, when
    // every one of its pageCount pages was among them; else keeps it and
    // says how many pages exist only there.
    void removeConvertedOriginal(int index, const QString& path, int pagesSaved, int pageCount);
    void removeOriginal(int index, const QString& path);
    // Moves an original to the trash; a failure keeps it and is reported.
    bool trashOriginal(int index, const QString& path);
    // When the result's path is the original's own: the step that puts the
    // original aside (to the trash, unless deleting without it was asked for)
    // just before the finished result takes its place; false keeps the
    // original in place. Empty for any other path.
    std::function<bool()> originalAsideStep(int index, const QString& input, const QString& outputPath);

    std::atomic<bool> stopRequested{false};
    QMutex stopMutex;
    QMutex answerMutex;
    QWaitCondition answerCondition;
    ConvertParams params;
    // The inputs as the files they are, taken before any was converted.
    QSet<QString> inputFiles;
    mutable std::mutex tallyMutex;
    BatchTally counts;
    // Where the sequential run is, under tallyMutex, for tallyNow.
    struct RunPosition {
        bool running = false;
        int index = 0;     // the input in hand
        int expected = 1;  // its results
        int done = 0;      // of them, counted
    } position;
    int overwriteAnswer = 0;
    bool answerReady = false;
    // Standard mutexes for what pool threads share: visible to ThreadSanitizer.
    mutable std::mutex folderMutex;
    mutable QString firstOutput;
    QHash<QString, int> folderCounters;
    mutable std::mutex resultsMutex;
    QHash<QString, QString> resultSources;  // clean absolute output path -> input
    mutable std::mutex heldMutex;
    QStringList heldOriginals;
    // Leftover temporary files of killed runs go once per output folder.
    void sweepOutputFolder(const QString& outputPath);
    const QDateTime runStart = QDateTime::currentDateTimeUtc();
    std::mutex sweepMutex;
    QSet<QString> sweptFolders;

    struct PlanReport {
        bool saved;  // else loaded
        int index;
        QString path;
        ConvertResultCode code;
        QString existing;  // with ConvertSkippedExisting: the file already there
        QString existingFrom;
    };
    QList<PlanReport> planReports;
    ConvertItemList items;
    int readyCount = 0;
    QElapsedTimer concurrentTimer;
    // The concurrent run's own pool, and what it changed to give back.
    std::unique_ptr<QThreadPool> pool;
    std::atomic<int> itemsRunning{0};
    int concurrentTotal = 0;
    int libraryThreadsBefore = 0;
    std::mutex itemMutex;
    QHash<int, int> itemsLeft;    // input index -> its items still running
    QHash<int, bool> itemsFailed; // input index -> some item did not save
    QHash<int, int> itemsPlanned; // input index -> its items, one per page converted
};

Q_DECLARE_METATYPE(ProcessBase*)

// Registers "ProcessBase*" once, for menu entries that carry a prototype.
int metaTypeIdProcessBase();
