#pragma once
// Hot folders: watched folders whose new files are handed to the main window
// once each file's size and change time have held still for the settle time,
// file by file, so a steady feed is converted while it goes on. Symbolic
// links are never followed: whoever can write to a shared hot folder must not
// be able to pull in files from elsewhere. A watched folder is known by its
// identity, not its name: one removed or moved away and made again (as sync
// tools do) is reported and watched anew.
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

class QSettings;

class HotFolders : public QObject {
    Q_OBJECT
public:
    // store: where the "HotFolder" group names the folders to watch.
    explicit HotFolders(QSettings* store, QObject* parent = nullptr);

    // New files whose size has settled, in the order found; they become known.
    QStringList takeNewFiles();
    // Settled files waiting to be taken.
    bool hasReadyFiles() const { return !readyFiles.isEmpty(); }
    void unwatchAll();

    // A file the program wrote itself: never handed over, so a hot folder
    // cannot convert its own results again and again.
    void ignoreOutput(const QString& path);
    // A file handed over last that could not be read: it is handed over again
    // once its size or change time moved on from what was handed over (a copy
    // that paused longer than the settle time) and it settled again.
    void noteFailed(const QString& path);
    // A file of the last hand-over whose read failed as if it ended early:
    // true when it is held back to be handed over again, without its failure
    // being told: once it changed and settled again (a copy that paused
    // longer than the settle time), or, unchanged, after a further wait for
    // one last try, whose failure is then told. False for that last try.
    bool holdIncomplete(const QString& path);
    // Folders whose new files are results, never inputs; a folder that is
    // itself watched stays an input folder (its results are ignored one by one).
    void setOutputFolders(const QStringList& folders);

    QStringList listMatchingFiles(const QString& folder) const;
    QStringList listSubfolders(const QString& folder) const;
    void takeSnapshot(const QStringList& folders);
    QStringList newFilesIn(const QString& folder, QStringList& known);
    QStringList watchedFolders() const { return fileWatcher.directories(); }

    // Delay from a folder's change to its scan, the time a file must hold
    // still before its hand-over, and the interval at which the folders are
    // looked at (vanished, replaced) and failed files for changes (milliseconds).
    void setDelays(int quietMs, int settleMs, int retryMs);

signals:
    void processNeeded();
    // A watched folder is gone, or another folder took its name; watching
    // resumes when it returns, or at once on the new folder.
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
    QSettings* store;
    // Device, inode and, where the file system keeps it, the birth time: an
    // inode number may be given to the next folder made.
    struct FolderIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 born = 0;  // nanoseconds; 0 where unknown
        bool operator==(const FolderIdentity& o) const {
            return device == o.device && inode == o.inode && born == o.born;
        }
    };
    using FileState = QPair<qint64, qint64>;  // size and change time; size -1: gone or a link

    static bool folderIdentity(const QString& path, FolderIdentity* identity);
    // Watches path; false when the system refused.
    bool arm(const QString& path);
    bool isIgnored(const QString& path) const;
    // Whether the watched path still leads to the folder being watched; when
    // not, it is reported missing, or watched anew when another folder stands
    // there. False when the path is not a folder that is watched now.
    bool checkIdentity(const QString& path);
    // Watches the folder now at path; what it holds that is older than the
    // moment the old folder was last seen counts as known, newer files settle.
    void rearm(const QString& path, const FolderIdentity& identity);
    void reportLinks(const QString& folder, bool quietly);
    bool isHandedOver(const QString& path) const;
    void queueFile(const QString& path);
    void recheckFailed();
    int checkInterval() const;

    struct SettlingFile {
        FileState state;  // size and change time when last looked at
        qint64 since = 0;  // when that state was first seen (clock)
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
    // The folders armed by start(), with the identity watched and when they
    // were last seen whole (ms since the epoch).
    QHash<QString, FolderIdentity> identities;
    QHash<QString, qint64> lastSeen;
    // Those the system accepted to watch: one it stops watching was deleted
    // or moved away, whatever stands under its name now.
    QSet<QString> armed;
    // The last hand-over's files with their states, and those of them that
    // failed, with the state they were handed over in.
    QHash<QString, FileState> handedStates;
    QHash<QString, FileState> failedFiles;
    // Files held back after an incomplete read: their state then and since when.
    QHash<QString, SettlingFile> incompleteFiles;
    // Files handed over once more although unchanged: their failure is told.
    QSet<QString> lastTries;
    QElapsedTimer clock;
    int quietMs = 1000;
    int settleMs = 3000;
};
