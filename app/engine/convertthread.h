#pragma once
// The batch worker: loads every page of every input, applies the action
// chain, names and saves the result, and reports each step by signals.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "app/actions/processbase.h"
#include "app/engine/convertcodes.h"
#include "app/engine/convertparams.h"
#include "app/engine/outputname.h"

class ImageInfo;
class QWidget;
struct BitmapRecord;
struct MetadataBlock;

struct LoadRequest;
struct SaveRequest;

// One planned conversion of a concurrent batch.
struct ConvertItem {
    QString input;
    QString output;
    int index = 0;    // of the input in the batch's files
    int page = 0;     // counted from 0
    int format = -1;  // output format index
};
typedef QList<ConvertItem> ConvertItemList;

class ConvertThread : public QThread {
    Q_OBJECT
public:
    // Byte-string keys ("page", "width", "height", "bpp", "isize", "osize",
    // "is_copied") with integer values.
    typedef QMap<QByteArray, int> MapInfo;

    ConvertThread(const ConvertParams& params, QWidget* ownerWidget, QObject* parent = nullptr);
    ~ConvertThread() override;

    // Called from any thread once the overwrite question has an answer.
    void setOverwriteAnswer(int answer);

    // The output path of one page: empty when the page is skipped, "stop"
    // when the user cancelled. With error given, a name that would leave its
    // output folder sets it to 5 (create error) and returns empty.
    QString outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                           const ImageInfo* loadedInfo, const ImageInfo* predictedInfo, MetadataBlock* metadata,
                           int formatIndex, const QString& root, int namePage, const PlannedNames& planned,
                           int* error = nullptr);
    QString commonInputRoot() const;

    // Summary counters; read them after the batch has ended.
    int overwrittenCount = 0;
    int skippedCount = 0;
    int loadedCount = 0;
    std::atomic<int> writtenCount{0};

    // Folder of the first output written by a single save, with its '/'.
    QString firstOutputFolder() const;

    // Plans a concurrent run on one pool thread while the caller waits; true
    // when the batch can run that way. The plan's own reports are emitted
    // only then: a refused plan leaves counters, name counters and reports
    // as they were, so the sequential run starts clean.
    bool prepareConcurrent();
    // Maps the plan over the global pool with at most threadCount threads;
    // returns at once, concurrentFinished() tells the end.
    void runConcurrent(int threadCount);
    // One planned item on a pool thread; the result is not used.
    int convertItem(const ConvertItem& item);
    const ConvertItemList& plannedItems() const { return items; }

public slots:
    void stop();

signals:
    void load(int idx, QString filename);
    void loaded(int idx, QString filename, ConvertThread::MapInfo info, int error);
    void saved(int idx, QString filename, ConvertThread::MapInfo info, int error);
    void overwriteQuestion(QString filename);
    void progress(int perc, int n_remaining, int ms_remaining);
    void concurrentFinished();
    void info(int idx, QString filename, QString text);

protected:
    void run() override;

private:
    bool buildItemList();
    void onConcurrentResultReady(int total);
    void onConcurrentFinished(int libraryThreads);
    // An item's end: true when its input may now be deleted.
    bool finishItem(const ConvertItem& item, bool succeeded);
    void fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const;
    // The single-save settings of one page, alpha flattening and the count.
    void prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath, SaveRequest* save);

    // The clash step of naming for an existing or planned path.
    QString settleClash(const QString& path, const QString& folder, const QString& name, const QString& extension,
                        const PlannedNames& planned);
    int askOverwrite(const QString& path);
    void setFirstOutputFolder(const QString& outputPath);
    void removeOriginal(int index, const QString& path);

    QWidget* ownerWidget;
    std::atomic<bool> stopRequested{false};
    QMutex stopMutex;
    QMutex answerMutex;
    QWaitCondition answerCondition;
    ConvertParams params;
    int overwriteAnswer = 0;
    bool answerReady = false;
    mutable QMutex folderMutex;
    QString firstOutput;
    QHash<QString, int> folderCounters;
    QPointer<QFutureWatcher<int>> watcher;

    struct PlanReport {
        bool saved;  // else loaded
        int index;
        QString path;
        int code;
    };
    QList<PlanReport> planReports;
    ConvertItemList items;
    int readyCount = 0;
    QElapsedTimer concurrentTimer;
    QMutex itemMutex;
    QHash<int, int> itemsLeft;    // input index -> its items still running
    QHash<int, bool> itemsFailed; // input index -> some item did not save
};

Q_DECLARE_METATYPE(ConvertThread::MapInfo)

Q_DECLARE_METATYPE(ProcessBase*)

// Registers "ConvertThread::MapInfo" once; call before building a worker.
int metaTypeIdMapInfo();
// Registers "ProcessBase*" once, for menu entries that carry a prototype.
int metaTypeIdProcessBase();
