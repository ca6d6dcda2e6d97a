#pragma once
// One page of a batch: its load, the action chain and the save, the one step
// both the sequential run and the concurrent items take. Pool threads run it
// side by side, so it reads the batch's parameters only through const access.
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/platform/fileidentity.h"
#include "app/actions/processbase.h"
#include "app/engine/batchplan.h"
#include "app/engine/batchtally.h"
#include "app/engine/convertparams.h"
#include "app/engine/pagereport.h"

class Bitmap;
class ImageInfo;
class MyFileAttribute;
class OriginalFiles;
struct BitmapRecord;
struct LoadRequest;
struct MultiPageOutput;
struct SaveRequest;
struct SavedFiles;

// The keep flags of a load (16-bit samples, CMYK) that survive the action
// chain: those every action works on without taking the samples for 8-bit
// colour bytes (the ActionKeeps of each action's record).
uint32_t actionsKeep(const QList<ActionInstance>& actions);

// The turn or mirror an action makes of the picture, when its rows can be
// made from the untouched picture (a quarter or half turn, a mirror); false
// for every other action and for a turn that leaves the picture as it is.
bool turnOfAction(const ActionInstance& action, const BitmapRecord* bitmap, int* turnKind);

// The report of a page skipped because the file its result would be is there.
PageReport skippedFor(const OutputName& name);

// Off, every page is read whole, also where its save could take its rows as
// they are made (PageConverter::readWithoutRows): for tests that compare the
// two roads. On by default.
void setPagesReadWithoutRows(bool allowed);

// The end of one page, from which the batch's counters are computed.
struct PageOutcome {
    ResultKind kind = ResultFailed;
    ConvertResultCode code = ConvertOk;  // the reported result of the load or the save
    bool loaded = false;     // the page was loaded
    bool wrote = false;      // saved or added to a multi-page output, well or not
    int replaced = 0;        // existing files the save went onto
    int files = 1;           // files the save put in place (several for some writers)
    bool isCopied = false;   // keep-smaller used the input's own bytes
    int pageCount = 1;       // pages of the input
    int format = -1;         // the output format, once the page was loaded
    int systemError = 0;     // the system's reason of a failed add to a multi-page output
    bool intoOneFile = false;
    QString input;
    QString outputPath;
    QString composedPath;  // the name the template made, before a clash moved it
    // The entry at outputPath when the page was named (nothing, when not
    // known): the only one its result may replace.
    FileIdentity target;
    // The same for every file of a result of several files, by its path.
    QMap<QString, FileIdentity> targetFiles;
};

// Takes what is at each of files not yet in out->targetFiles.
void noteFilesAt(const QStringList& files, PageOutcome* out);

struct PrefetchedLoad;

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
    // A planned page: what was at each file of its result when it was planned.
    QMap<QString, FileIdentity> plannedTargets;
    // The stop this page heeds; the batch's own when null.
    const std::atomic<bool>* stop = nullptr;
    // The page's load made ahead (PageConverter::prefetch), or null.
    PrefetchedLoad* prefetched = nullptr;
};

class PageConverter {
    // The page's words are the worker's.
    Q_DECLARE_TR_FUNCTIONS(ConvertThread)

public:
    // Every reference must outlive the converter; a stop is asked for by
    // setting stopRequested, and the cancel answer of a clash sets it.
    PageConverter(const ConvertParams& params, BatchPlan& plan, OriginalFiles& originals, PageEvents& events,
                  std::atomic<bool>& stopRequested);

    // Load, report, name, chain and save of one page.
    PageOutcome convertPage(const PageJob& job);
    // The load of convertPage alone, made before the page's turn comes; its
    // failure is reported as convertPage would.
    void prefetch(const PageJob& job, PrefetchedLoad* into);
    // Says that a page which was read is not saved because of a stop.
    void reportStoppedPage(int index, const PageOutcome& outcome);

    // Folder of the first output written by a single save, with its '/'.
    QString firstOutputFolder() const;
    // Leftover temporary files of killed runs go once per output folder.
    void sweepOutputFolder(const QString& outputPath);

    struct LoadedPage;

private:
    bool stopped(const PageJob& job) const { return job.stop ? job.stop->load() : stopRequested.load(); }
    // The load; false when it failed, which is reported.
    bool loadPage(const PageJob& job, LoadedPage* page, PageOutcome* out);
    // Where the page's save can take its rows as they are made (no action,
    // a writer of rows in order), its read keeps no pixels: the save reads
    // them again as it writes. False when the page is still to be read
    // whole: the picture needs its pixels before the save, or this read
    // failed (a whole read then says why, as without it).
    bool readWithoutRows(const PageJob& job, const LoadRequest& request, LoadedPage* page);
    // The loaded report and the page's format and plan; false when the page ends there.
    bool takeLoadedPage(const PageJob& job, LoadedPage* page, PageOutcome* out);
    // The chain up to a last turn left for the save (lastTurn); false when an action failed.
    bool runChain(const PageJob& job, LoadedPage* page, PageOutcome* out, const ActionInstance** lastTurn);
    // One action of the chain on the page; a failure is reported and ends the page.
    bool runChainAction(const PageJob& job, const ActionInstance& action, Bitmap* bitmap, ApplyContext* context,
                        PageOutcome* out);

    // The save of a page that was loaded, named and run through the chain.
    // lastTurn: the chain's last action, a turn or mirror not yet applied:
    // the writer is handed its rows as they are made where it can take them,
    // else it is applied to the whole picture first.
    // rowsRead: for a page read without its rows, the request they are read
    // again with; null when the bitmap has its pixels.
    void savePage(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat, const OutputName& name,
                  PageOutcome* out, const ActionInstance* lastTurn, const LoadRequest* rowsRead);
    // A page of a multi-page output: the writer opened for the first page, then the page added.
    void saveIntoDocument(const PageJob& job, BitmapRecord* bm, const SaveRequest& save, const QStringList& losses,
                          PageOutcome* out);
    // Where the picture as the chain left it goes now: false when the page ends here.
    bool settleChangedFiles(const PageJob& job, const OutputName& name, int outFormat, BitmapRecord* bm,
                            PageOutcome* out);
    // The single save itself, with the last turn.
    void writeSingle(const PageJob& job, Bitmap* bitmap, const ImageInfo& info, int outFormat, SaveRequest save,
                     const QStringList& losses, PageOutcome* out, const ActionInstance* lastTurn,
                     const LoadRequest* rowsRead);
    // What the writer left out or refused, said beside the page's report.
    void reportWriterNotes(const PageJob& job, int outFormat, BitmapRecord* bm, ConvertResultCode result,
                           const QStringList& losses);
    // The saved report of a single save; a failed result of several files
    // is named by the file the failure was met in.
    void reportSingleSave(const PageJob& job, const ImageInfo& info, ConvertResultCode result, int systemError,
                          const SavedFiles& saved, PageOutcome* out);

    // What a page read at 8 bits from a deeper file says of it: why.
    QString depthLossNote(const LoadedPage& page) const;
    void fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const;
    // What every save of a page is written with: the format's options, the
    // batch's keep switches and the input's estimated JPEG quality.
    SaveRequest pageSaveRequest(const BitmapRecord& bm, const ImageInfo& info, int outFormat) const;
    // Before a single save: alpha flattening and the first output folder.
    void prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath) const;
    void setFirstOutputFolder(const QString& outputPath) const;

    const ConvertParams& params;
    BatchPlan& plan;
    OriginalFiles& originals;
    PageEvents& events;
    std::atomic<bool>& stopRequested;
    // Standard mutexes for what pool threads share: visible to ThreadSanitizer.
    mutable std::mutex folderMutex;
    mutable QString firstOutput;
    const QDateTime runStart = QDateTime::currentDateTimeUtc();
    std::mutex sweepMutex;
    QSet<QString> sweptFolders;
};

// What PageConverter::prefetch read, for the page's convertPage.
struct PrefetchedLoad {
    PrefetchedLoad();
    ~PrefetchedLoad();
    std::unique_ptr<PageConverter::LoadedPage> page;
    bool read = false;         // whole, or its rows kept
    ConvertResultCode code = ConvertOk;
    QStringList libraryLines;  // what the library said while it read
    // The reports the read made, held until its page is taken up.
    std::vector<std::function<void()>> reports;
};
