#pragma once
// Background loading of thumbnails and image information for one item model.
// The thread never touches an entry: it works on a snapshot (path, kind test,
// what is missing, the entry's stamp) taken in the GUI thread, and its results
// go back through a queue; the GUI side applies a result only when an entry
// with that stamp still exists.
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <vector>
#include <functional>
#include <memory>

#include "app/core/settings/formatoptions.h"
#include "app/ui/filelist/itemdata.h"

class ThumbLoaderThread : public QThread {
    Q_OBJECT
public:
    struct Job {
        quint64 stamp = 0;
        QString path;
        bool skip = false;  // entries the kind test refuses
        bool folder = false;  // a drawn folder with its first pictures
        bool audio = false;  // a media record with the play time instead of image information
        bool needInfo = false;
        bool needThumb = false;
        bool refreshInfo = false;  // information whose metadata was dropped, read again when visible
    };
    struct Result {
        quint64 stamp = 0;
        int row = 0;
        std::unique_ptr<ThumbLoadResult> data;
    };

    explicit ThumbLoaderThread(QObject* parent = nullptr);
    ~ThumbLoaderThread() override;

    // Starts the thread when needed, drops the current work, takes the list.
    // first and last: the rows shown, loaded before the others.
    void setFileList(const QString& folder, const QVector<ItemData*>& items, int width, int height, int width2,
                     int height2, bool withThumbnails, bool onTheFly, int first = 0, int last = -1);
    void updateFileList(const QString& folder, const QVector<ItemData*>& items, bool wake);
    void setFirstItemToLoad(int first, int last, int selected, bool wake);
    // Raises the abort flag and waits until no file is being read.
    void stop();
    // Ends and joins the thread; the object may then be destroyed.
    void shutdown();
    void wake();
    // Over the thumbnail budget only the visible rows get thumbnails.
    void setThumbnailBudgetFull(bool full) { m_budgetFull = full; }
    // A dropped thumbnail of row (with that stamp) is wanted again.
    void requeueThumbnail(int row, quint64 stamp);
    // Row's metadata was dropped: read its information again once it is visible.
    void requeueInformation(int row, quint64 stamp);
    // Up to max finished results, oldest first.
    std::vector<Result> takeResults(int max);

    // The read options the files load with, taken afresh with each list
    // (setFileList, updateFileList); null: the options' defaults. The record
    // must outlive the thread's use of it.
    void setReadOptions(const ReadOptions* options);

    // Test hooks: called in the loader thread before each file is read.
    void setBeforeLoadHook(std::function<void(const QString&)> hook) { m_beforeLoad = std::move(hook); }

signals:
    void loadFinished(bool complete);
    // The result queue went from empty to non-empty.
    void resultsReady();

protected:
    void run() override;

private:
    QVector<Job> snapshot(const QVector<ItemData*>& items) const;
    int nextJob() const;
    bool wanted(const Job& job, int row) const;
    bool isVisible(int row) const;
    std::unique_ptr<ThumbLoadResult> load(const Job& job, bool withThumbnail) const;
    bool loadFileThumbnail(const Job& job, ThumbLoadResult* result) const;

    QMutex m_mutex;
    QWaitCondition m_start;
    QWaitCondition m_idle;
    QVector<Job> m_jobs;
    std::deque<Result> m_results;
    int m_width = 96, m_height = 96;
    bool m_withThumbnails = true;
    bool m_onTheFly = false;
    bool m_adjustZoomDpi = true;  // non-square pixels stretched square in thumbnails
    const ReadOptions* m_readSource = nullptr;
    ReadOptions m_read;  // the list's copy, read by the thread
    int m_first = 0, m_last = -1;
    int m_visibleFirst = 0, m_visibleLast = -1;
    // Written under the mutex; read without it while a file or folder is read.
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_quit{false};
    bool m_busy = false;
    bool m_ready = false;
    bool m_didWork = false;
    quint64 m_generation = 0;
    std::atomic<bool> m_budgetFull{false};
    std::function<void(const QString&)> m_beforeLoad;
};

class ThumbLoader : public QObject {
    Q_OBJECT
public:
    // resolve answers the live entry with a stamp (and corrects its row, -1
    // when not shown), or null; applied hears the change of thumbnail and
    // metadata bytes.
    ThumbLoader(QObject* parent, std::function<ItemData*(quint64 stamp, int* row)> resolve,
                std::function<void(ItemData*, qint64 thumbDelta, qint64 metaDelta)> applied = {});
    ~ThumbLoader() override;

    ThumbLoaderThread* thread() const { return m_thread; }

public slots:
    void wakeLoader();
    void thumbLoaded(int row);

signals:
    void loaded(int row);

private slots:
    void onResultsReady();

private:
    ThumbLoaderThread* m_thread;
    std::function<ItemData*(quint64, int*)> m_resolve;
    std::function<void(ItemData*, qint64, qint64)> m_applied;
    bool m_drainQueued = false;
};
