#pragma once
// The plan of a batch: where each page goes (output names, their clashes with
// existing and planned files, the overwrite question), whether the batch may
// start at all, and the items of a concurrent run. All of it is a value the
// window and the headless batch can ask for before any thread runs.
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/engine/batchtally.h"
#include "app/engine/convertcodes.h"
#include "app/engine/convertparams.h"
#include "app/engine/outputname.h"

#include "app/core/io/imageinfo.h"
#include "app/platform/fileidentity.h"

struct BitmapRecord;
struct MetadataBlock;

// How the pages of one input are written.
struct PagePlan {
    int pages = 1;             // pages converted
    bool intoOneFile = false;  // all of them into one multi-page output
    bool filePerPage = false;  // each to a file of its own, named with its number
    bool splitForWriter = false;  // one file was asked for, but the format holds one page
    // The page number a page's name carries, or -1.
    int namePage(int page) const { return filePerPage ? page + 1 : -1; }
    // The results the input makes: one file, or one per page.
    int results() const { return intoOneFile ? 1 : pages; }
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
    QString composed;               // the path the template made, before a clash moved it
};

// One planned conversion of a concurrent batch.
struct ConvertItem {
    QString input;
    QString output;
    int index = 0;    // of the input in the batch's files
    int page = 0;     // counted from 0
    int format = -1;  // output format index
    bool replacesExisting = false;  // the plan accepted an existing target
    // What was at output and each other file of the result when the plan
    // named them: the only ones the result may replace.
    QMap<QString, FileIdentity> targets;
};
typedef QList<ConvertItem> ConvertItemList;

// A report a concurrent plan makes about an input it settles itself.
struct PlanReport {
    bool saved = false;  // else a loaded report
    int index = 0;
    QString path;
    ConvertResultCode code = ConvertOk;
    ResultKind kind = ResultFailed;  // how the tally counts it
    QString existing;                // with ConvertSkippedExisting: the file already there
    QString existingFrom;
    int pages = 1;                   // of the input, the pages the batch converts
};

// What a concurrent plan made of the batch.
struct ConcurrentPlan {
    bool possible = true;    // false: the batch must run sequentially instead
    bool cancelled = false;  // the overwrite question was answered "cancel"
    ConvertItemList items;
    QList<PlanReport> reports;
};

// Why the batch must not start, before any file is converted: a picture its
// actions read or its output folder that cannot be used, or, under Replace
// or Ask, a result that would go over another input of the batch, or two
// inputs whose results would go to one path. The names are made from the
// file names, the file system and, where they need them, the files' headers.
// Empty when the batch may run.
QString planRefusal(const ConvertParams& params);

// The information after every action's size prediction, in chain order; a
// stop (when given) ends the predictions.
ImageInfo predictedInfo(const QList<ActionInstance>& actions, const ImageInfo& info,
                        const std::atomic<bool>* stopRequested = nullptr);

// Asks what to do with an existing target; answers an OverwriteAnswer.
typedef std::function<int(const QString& path)> OverwriteQuestion;

class BatchPlan {
    // The plan's words are the worker's.
    Q_DECLARE_TR_FUNCTIONS(ConvertThread)

public:
    // params must outlive the plan. Without ask, a question is answered "cancel".
    explicit BatchPlan(const ConvertParams& params, OverwriteQuestion ask = {});

    // The folder prefix shared by the inputs, for keep-folder.
    const QString& root() const { return inputRoot; }
    // The policy now: "yes to all" turns Ask into Replace for the rest of the batch.
    OverwritePolicy overwrite() const { return policy.load(); }
    // How an input of pageCount pages is written to outFormat.
    PagePlan pagePlan(int pageCount, int outFormat) const;
    // The batch's format, or for -1 the input's own where it can be written, else PNG.
    int outputFormat(int batchFormat, const ImageInfo& info) const;

    // The output path of one page. A name that would leave its output
    // folder gives ConvertNameLeavesFolder and an empty path.
    OutputName outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                              const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                              int formatIndex, const QString& root, int namePage, const PlannedNames& planned);
    // Called with each path a page would get, before the file system is
    // asked whether it is free: a run of several inputs at once waits there
    // for the inputs before it that may still make or remove such files.
    void setBeforeLooking(std::function<void(const QString& path)> wait) { beforeLooking = std::move(wait); }
    // Whether the name a page gets before loading (file facts only) is taken
    // now; a guess of the early skip that changes nothing.
    bool takenBeforeLoading(const QString& inputPath, int counterValue, int formatIndex, int namePage) const;
    // The clash step of naming for an existing or planned path.
    OutputName settleClash(const QString& input, const QString& path, const QString& folder, const QString& name,
                           const QString& extension, const PlannedNames& planned, const OutputFilesOf& filesOf = {});

    // planRefusal of the plan's batch.
    QString refusal();
    // The part of it about the batch's own files: the pictures its actions
    // read (watermark, mask, look-up table) and its output folder.
    QString ownFilesRefusal() const;

    // Plans every output page of a concurrent run, or finds that the batch
    // cannot run that way (a PDF output, pages into one file). Inputs it
    // settles itself (unreadable, skipped, read-only) come back as reports.
    ConcurrentPlan planConcurrent(const std::atomic<bool>& stopRequested);

    // Results of this batch (written, or planned for a concurrent run) and
    // the inputs they came from: a later clash names its cause.
    void noteResult(const QString& output, const QString& input);
    QString resultSource(const QString& output) const;
    // The input of the batch that the file at path is (another input, or
    // input itself under another name: a hard link, or a link to it); empty
    // when none, or when path is input's own.
    QString inputAt(const QString& input, const QString& path) const;
    bool isAnotherInput(const QString& input, const QString& path) const { return !inputAt(input, path).isEmpty(); }

    // The '$' counters per output folder; a name tried before loading gives
    // back what it took.
    typedef QHash<QString, int> Counters;
    Counters counters() const;
    void setCounters(const Counters& counters);
    // Forgets the counters and the results noted, as before the first name.
    void forget();

private:
    // The naming steps before the clash: where a page would go.
    struct ComposedName {
        QString path, chosenFolder, folder, name, extension;
        QString refusedLink;  // a link where a sub-folder was to be made: nothing is made through it
    };
    ComposedName composeOutputName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                   const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                                   int formatIndex, const QString& root, int namePage, Counters& counters, bool makeFolders) const;
    // The refusal of two results on one path or one over another input; empty when none.
    QString clashRefusal();
    int askOverwrite(const QString& path) const;

    const ConvertParams& params;
    OverwriteQuestion ask;
    std::function<void(const QString& path)> beforeLooking;
    std::atomic<OverwritePolicy> policy;
    QString inputRoot;
    // The inputs as the files they are, taken before any was converted.
    QHash<QPair<quint64, quint64>, QString> inputFiles;  // device and inode -> the input
    // Names are made one at a time; a guess before loading reads them
    // meanwhile from another thread.
    mutable std::mutex countersMutex;
    Counters folderCounters;
    mutable std::mutex resultsMutex;
    QHash<QString, QString> resultSources;  // clean absolute output path -> input
};
