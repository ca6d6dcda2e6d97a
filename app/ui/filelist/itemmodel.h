#pragma once
// The table model of the input file list, its background loading, and the
// registry of live models.
#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

#include "app/core/settings/itemviewsettings.h"
#include "app/ui/filelist/itemdata.h"

class QFileSystemWatcher;
class ThumbLoader;
class ThumbLoaderThread;
class TemplateInfoCache;
struct MyThumbSettings;
struct ReadOptions;

enum ItemModelRoles : int {
    ItemDataRole = 258,
    ItemFolderRole = 260,
    // The raw value a column sorts by: bytes, dates, pixels, rating; the
    // display text where a column has no other.
    ItemSortRole = 261,
};

class ItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit ItemModel(QObject* parent = nullptr, ItemViewSettings* viewSettings = nullptr);
    ~ItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The list.
    void setFiles(const QString& folder, const QStringList& files);
    void setFilesUtf8(const QString& folder, const QList<QByteArray>& files);
    // Position -1 appends; otherwise the new rows follow that row. A path
    // already listed is not added again.
    void addFiles(const QStringList& files, int position = -1, bool sort = true, bool recursive = false);
    bool removeItems(const QModelIndexList& indexes);
    void removeFile(const QString& path);
    void removeUnfiltered();
    void removeFiltered();
    void setKindFilter(int filter);
    int kindMask() const { return int(m_kindMask); }
    QModelIndex indexOfFile(const QString& path) const;
    int rowOfFile(const QString& nameOrPath) const;
    int showFile(const QString& path);
    QModelIndex lastColumnIndex(int row) const;
    void refreshItem(int row);
    void refreshItem(ItemData* item);
    // Every row repainted, after a change of how rows are drawn.
    void refreshAll();
    // The entries of this file read afresh (its thumbnail, information and
    // file facts), then fileChanged (path) is emitted. The model does this by
    // itself when a listed file changes on disk.
    void reloadFile(const QString& path);
    void checkFolderContent(const QString&) {}

    // Order.
    void setSortOrder(int column, int key, int order);
    void sortItems(bool remap);
    void moveItemsTo(QModelIndexList indexes, const QModelIndex& drop);
    void remapPersistentIndexes();

    // The quick filter.
    void setFilterText(const QString& text);
    void applyFilter(bool notify);
    QString searchText() const { return m_searchText; }
    ItemData* itemAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr; }
    const QVector<ItemData*>& allItems() const { return m_items; }
    int mode() const { return m_mode; }
    QString folder() const { return m_folder; }

    // Background loading.
    void startBackgroundWork();
    void stopBackgroundWork(bool stopWatching = false);
    void setLoadingEnabled(bool enabled, int delayMs);
    bool isLoadingEnabled() const { return m_loadingEnabled; }
    void setWithThumbnails(bool on) { m_withThumbnails = on; }
    bool withThumbnails() const { return m_withThumbnails; }
    // A view's own appearance (thumbnail box, format colours); null: the browser's.
    void setThumbSettings(const MyThumbSettings* settings);
    ThumbLoaderThread* thumbLoaderThread() const;
    bool isStartTimerActive() const { return m_startTimer.isActive(); }
    // Thumbnails beyond this many bytes are dropped, far rows first.
    void setThumbnailCacheLimit(qint64 bytes) { m_thumbLimit = bytes; }
    qint64 thumbnailCacheBytes() const { return m_thumbBytes; }
    // Metadata chains beyond this many bytes are freed, far rows first, and
    // read again when their rows are shown.
    void setMetadataCacheLimit(qint64 bytes) { m_metaLimit = bytes; }
    qint64 metadataCacheBytes() const { return m_metaBytes; }

    static QString columnTitle(int id);
    int columnId(int section) const;
    void setPrintSizeUnit(int unit) { m_printSizeUnit = unit; }
    // The read options thumbnails and information load with, from the next
    // list on; null: the options' defaults. The record outlives the model.
    void setReadOptions(const ReadOptions* options);
    // Device pixels per logical pixel of the screen, for the thumbnails of the
    // browser's appearance (a view's own holds device pixels already).
    void setScreenRatio(double ratio) { m_screenRatio = ratio; }

signals:
    void folderChanged(QString pathname);
    void filterChanged(QString search);
    void tagChanged();
    void dbDataChanged(QString pathname, QStringList list);
    void fileChanged(QString pathname, QStringList list);
    void ratingChanged();
    void beginChangeItems();
    void endChangeItems();
    void itemChanged(int idx, uint flags);
    void itemRenamed(int idx, QString filename);
    void itemRemoved(QString filename);
    void itemsAdded(int start, int end);
    void sortHasChanged(int column, Qt::SortOrder order);
    void fileRemoved(QString filename);
    void beginFileOperation();
    void endFileOperation();
    void aboutToBeChanged();
    void changed();
    void aboutToBeFiltered();
    void filterApplied();
    void folderAboutToBeRemoved(QString folder);
    void folderAboutToBeRenamed(QString folder);
    void folderRenamed(QString folder);
    void folderContentHasChanged(QString folder);

public slots:
    void setFirstVisualItem(int first_item, int last_item, int selected_item);
    void onThumbThreadUpdated(int index);
    void onThumbThreadFinished(bool complete);
    void onTimerStartThread();
    void folderAboutToBeRenamed(QString pathname, QString old_name, QString new_name);
    void folderIsRenamed(QString pathname, QString old_name, QString new_name);
    void onFolderChanged(QString pathname);
    void onCheckFolder();

private slots:
    void onWatchedFileChanged(const QString& path);
    void onChangeTimer();

private:
    static uint32_t kindMaskOf(int filter, int customFilter);
    QVector<ItemData*> kindFilteredItems() const;
    void setItems(QVector<ItemData*> items);
    void deleteAllItems();
    void deleteItem(ItemData* item);
    ItemData* newItem(const QString& path);
    void addFolderFiles(const QString& folder, QVector<ItemData*>* items, class DescriptIonFile* comments,
                        QSet<QString>* seen);
    ItemData* newListedItem(const QString& path, DescriptIonFile* comments);
    void resetSource(int mode, const QString& folder);
    void setMode(int mode);
    void sortByOwnKey(QVector<ItemData*>* rows) const;
    void sortByText(QVector<ItemData*>* rows) const;
    void onResultApplied(ItemData* item, qint64 thumbDelta, qint64 metaDelta);
    void trimThumbnails();
    void trimMetadata();
    template <class BytesOf, class Drop>
    void trimFarRows(qint64* total, qint64 limit, BytesOf bytesOf, Drop drop);
    QVariant displayText(ItemData* item, int row, const ItemColumn& column) const;
    QVariant sortValue(ItemData* item, int row, const ItemColumn& column) const;

    QVector<ItemData*> m_items;
    QVector<ItemData*> m_rows;
    QHash<quint64, ItemData*> m_live;
    uint32_t m_kindMask = 4;
    bool m_recognizeByExt = true;
    int m_ratingFilter = -1;
    int m_ratingCompare = -1;
    int m_labelFilter = -1;
    QString m_searchText;
    ItemViewSettings* m_view = nullptr;
    const MyThumbSettings* m_thumbs = nullptr;
    bool m_loadingEnabled = false;
    bool m_withThumbnails = true;
    ThumbLoader* m_loader = nullptr;
    QTimer m_startTimer;
    std::unique_ptr<TemplateInfoCache> m_templateCache;
    int m_mode = -1;
    QString m_folder;
    mutable QFileIconProvider m_iconProvider;
    int m_printSizeUnit = 0;
    double m_screenRatio = 1.0;
    qint64 m_thumbLimit = qint64(128) << 20;
    qint64 m_thumbBytes = 0;
    bool m_thumbBudgetFull = false;
    qint64 m_metaLimit = qint64(256) << 20;
    qint64 m_metaBytes = 0;
    int m_visibleFirst = 0;
    int m_visibleLast = -1;
    // Listed files watched on disk: how many entries hold each path, and the
    // paths changed since the last reload (an editor's save comes in bursts).
    QFileSystemWatcher* m_watcher = nullptr;
    QHash<QString, int> m_watched;
    QSet<QString> m_changedFiles;
    QTimer m_changeTimer;
};

// Process-wide registry of the live models; never destroyed.
class ItemModelManager : public QObject {
    Q_OBJECT
public:
    static ItemModelManager* instance();
    const QList<ItemModel*>& models() const { return m_models; }
    void add(ItemModel* model) { m_models.append(model); }
    void remove(ItemModel* model);

public slots:
    void stop(ItemModel* m);
    void stop();
    void start(ItemModel* m);
    void start();
    void onItemRenamed(int idx, QString new_name);
    void onFileRemoved(QString filename);
    void onDbDataChanged(QString pathname, QStringList list);
    void onFileChanged(QString pathname, QStringList list);

private:
    ItemModelManager() = default;
    QList<ItemModel*> m_models;
    ItemModel* m_stopping = nullptr;
};

// Texts of the details view.
// The resolution a picture prints at, across or down: its own, or 72 dpi
// both ways where it gives either none; the DPI and Print size columns show it alike.
int printResolution(const ImageInfo& info, bool vertical);
QString printSizeText(const ImageInfo& info, int unit);
QString ratioText(int width, int height);
QString positionText(double degrees);
QString propertiesText(int width, int height, int bitsPerPixel);
float fractionValue(const QString& text, bool descending);
