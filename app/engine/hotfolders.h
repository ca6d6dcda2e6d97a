#pragma once
// Hot folders: watched folders whose new files are handed to the main window
// once the folders have been quiet for a while and each file's size has
// stopped changing.
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

struct HotFolderSnapshot {
    QString folder;     // the watched path as given to the watcher
    QStringList files;  // matching files known in it, full paths
};

class HotFolders : public QObject {
    Q_OBJECT
public:
    explicit HotFolders(QObject* parent = nullptr);

    // New files whose size has settled, in the order found; they become known.
    QStringList takeNewFiles();
    // Settled files waiting to be taken.
    bool hasReadyFiles() const { return !readyFiles.isEmpty(); }
    void unwatchAll();

    // A file the program wrote itself: never handed over, so a hot folder
    // cannot convert its own results again and again.
    void ignoreOutput(const QString& path);
    // Folders whose new files are results, never inputs; a folder that is
    // itself watched stays an input folder (its results are ignored one by one).
    void setOutputFolders(const QStringList& folders);

    QStringList listMatchingFiles(const QString& folder) const;
    QStringList listSubfolders(const QString& folder) const;
    void takeSnapshot(const QStringList& folders);
    QStringList newFilesIn(const QString& folder, QStringList& known);
    QStringList watchedFolders() const { return fileWatcher.directories(); }

    // Quiet time after a change, settle time before the hand-over, and the
    // interval at which vanished folders are looked for (milliseconds).
    void setDelays(int quietMs, int settleMs, int retryMs);

signals:
    void processNeeded();
    // A watched folder is gone; watching resumes when it returns.
    void folderMissing(QString folder);
    void folderReturned(QString folder);

public slots:
    void start();
    void onDirectoryChanged(QString path);
    void onDirectoryTimer();
    void onProcessTimer();
    void onRetryTimer();

private:
    bool isIgnored(const QString& path) const;
    void checkMissing(const QString& path);

    QFileSystemWatcher fileWatcher;
    QList<HotFolderSnapshot> snapshots;
    QStringList newFiles;
    QStringList readyFiles;
    QTimer processTimer;
    QTimer directoryTimer;
    QTimer retryTimer;
    QStringList changedFolders;
    QStringList extensions;
    QStringList missingFolders;
    QSet<QString> ignoredOutputs;
    QSet<QString> ignoredStems;
    QStringList outputFolders;
    // Size and change time of each new file when last looked at.
    QHash<QString, QPair<qint64, qint64>> settling;
    int quietMs = 1000;
    int settleMs = 3000;
};
