#pragma once
// Hot folders: watched folders whose new files are handed to the main window
// once each file's size and change time have held still for the settle time,
// file by file, so a steady feed is converted while it goes on. Symbolic
// links are never followed: whoever can write to a shared hot folder must not
// be able to pull in files from elsewhere.
#include <QElapsedTimer>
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

    // Delay from a folder's change to its scan, the time a file must hold
    // still before its hand-over, and the interval at which vanished folders
    // are looked for (milliseconds).
    void setDelays(int quietMs, int settleMs, int retryMs);

signals:
    void processNeeded();
    // A watched folder is gone; watching resumes when it returns.
    void folderMissing(QString folder);
    void folderReturned(QString folder);
    // A link found in a watched folder and left alone; once per link.
    void linkSkipped(QString path);

public slots:
    void start();
    void onDirectoryChanged(QString path);
    void onDirectoryTimer();
    void onProcessTimer();
    void onRetryTimer();

private:
    bool isIgnored(const QString& path) const;
    void checkMissing(const QString& path);
    void reportLinks(const QString& folder, bool quietly);
    int checkInterval() const;

    struct SettlingFile {
        QPair<qint64, qint64> state;  // size and change time when last looked at
        qint64 since = 0;             // when that state was first seen (clock)
    };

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
    QHash<QString, SettlingFile> settling;
    QSet<QString> reportedLinks;
    QElapsedTimer clock;
    int quietMs = 1000;
    int settleMs = 3000;
};
