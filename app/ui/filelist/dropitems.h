#pragma once
// What a drag out of the input list carries and what a drop onto it brings:
// rows of a model, or URLs from other programs.
#include <QMimeData>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>

class ItemData;
class ItemModel;
class QAbstractItemModel;
class QItemSelectionModel;

struct DropItemEntry {
    enum Kind : int32_t { ModelRow = 1, Url = 3 };

    int32_t kind = 0;
    QModelIndex index;
    QPersistentModelIndex persistentIndex;
    QString text;
    ItemData* item = nullptr;
    QUrl url;
    QVariant value;
    int32_t tag = 0;

    static DropItemEntry fromIndex(const QModelIndex& index);
    static DropItemEntry fromUrl(const QUrl& url);

    ItemData* itemData() const;
    QString path() const;
    bool isValid() const;
    int row() const;
};

struct DropItemList {
    QVector<DropItemEntry> entries;
    QAbstractItemModel* model = nullptr;
    QItemSelectionModel* selection = nullptr;

    static DropItemList fromSelection(QItemSelectionModel* selection);
    // preferItems: the drop lands on the view the drag started from, so its
    // in-process rows are used rather than the URLs.
    static DropItemList fromMimeData(QAbstractItemModel* model, const QMimeData* data, bool preferItems);
    QStringList filePaths() const;
};

extern const char kItemListFormat[];
extern const char kIndexListFormat[];
extern const char kDummyFormat[];
extern const char kGnomeCopiedFormat[];

class ItemMimeData : public QMimeData {
    Q_OBJECT
public:
    // Owned by the caller, then by the drag. With dropLink the drop target
    // is offered a link rather than a copy.
    static ItemMimeData* fromItems(const DropItemList& list, bool dropLink);
    bool hasFormat(const QString& mimeType) const override;

    DropItemList items;
    QVector<int32_t> rows;
};
