/*
 * Turns list rows and URLs into drag data and turns dropped data back into entries. A drag starts
 * in ItemMimeData::fromItems() or ItemModel::mimeData(), which store file URLs for other programs
 * and keep rows or entries as plain members for use in this process. DropItemList::fromMimeData()
 * reads a drop, trying the file manager's clipboard format first, then those members if the caller
 * prefers them, then the URLs. The members are reached by casting to ItemMimeData, so the private
 * formats carry no bytes.
 */
#include "app/ui/filelist/dropitems.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

#include "app/platform/debuglog.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"

const char kItemListFormat[] = "tarvel/item-list";
const char kIndexListFormat[] = "tarvel/index-list";
const char kDummyFormat[] = "tarvel/dummy";
// The file managers' clipboard text: a first line "cut" or "copy", then one URL per line.
const char kGnomeCopiedFormat[] = "x-special/gnome-copied-files";

DropItemEntry DropItemEntry::fromIndex(const QModelIndex& index) {
    DropItemEntry entry;
    entry.kind = ModelRow;
    entry.index = index;
    return entry;
}

DropItemEntry DropItemEntry::fromUrl(const QUrl& url) {
    DropItemEntry entry;
    entry.kind = Url;
    entry.url = url;
    return entry;
}

// Asks the model through the index on each call; the entry's own item pointer is not used.
ItemData* DropItemEntry::itemData() const {
    if (!index.isValid()) return nullptr;
    return itemFromVariant(index.data(ItemDataRole));
}

// The kind decides which field counts. A URL that is not a local file gives an empty path, and an
// entry of neither kind gives its text.
QString DropItemEntry::path() const {
    if (kind == ModelRow) {
        ItemData* data = itemData();
        return data ? data->filePath() : QString();
    }
    if (kind == Url) return url.isLocalFile() ? url.toLocalFile() : QString();
    return text;
}

// One filled field is enough, whatever the kind says.
bool DropItemEntry::isValid() const { return index.isValid() || url.isValid() || !text.isEmpty(); }

int DropItemEntry::row() const { return index.isValid() ? index.row() : -1; }

// The selection only names the drag entry type; the entries are made here.
DropItemList ItemSelection::items() const {
    DropItemList list;
    if (!m_selection) return list;
    for (const QModelIndex& index : selectedRowIndexes(m_selection)) list.entries.append(DropItemEntry::fromIndex(index));
    return list;
}

DropItemList DropItemList::fromSelection(QItemSelectionModel* selection) {
    DropItemList list = ItemSelection(selection).items();
    // With a model set, filePaths() looks at an entry's row data first. A null selection leaves
    // the model null and the list empty.
    list.model = selection ? selection->model() : nullptr;
    list.selection = selection;
    return list;
}

namespace {

// A row index of the given model that still exists.
bool isRowOf(const QModelIndex& index, const QAbstractItemModel* model) {
    // The row count is read only after the model pointers match, so the caller must pass a model
    // that is not null.
    return index.isValid() && index.model() == model && index.row() < model->rowCount() && index.column() == 0;
}

}  // namespace

DropItemList DropItemList::fromMimeData(QAbstractItemModel* model, const QMimeData* data, bool preferItems) {
    DropItemList list;
    if (!data) return list;
    const QString gnome = QLatin1String(kGnomeCopiedFormat);
    if (data->hasFormat(gnome)) {
        const QStringList parts = QString::fromUtf8(data->data(gnome)).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        // "copy" followed by two URL lines gives two entries, and "cut" is read the same way. With
        // another first line the list stays empty, without falling back to the URLs.
        if (parts.size() >= 2 && (parts[0] == QLatin1String("cut") || parts[0] == QLatin1String("copy")))
            for (int i = 1; i < parts.size(); ++i)
                list.entries.append(DropItemEntry::fromUrl(QUrl(parts[i], QUrl::TolerantMode)));
        return list;
    }
    const auto* ours = qobject_cast<const ItemMimeData*>(data);
    if (preferItems && data->hasFormat(QLatin1String(kItemListFormat))) {
        list.model = model;
        // The format name alone is not enough: the entries exist only in our own class, so other
        // data gives an empty list that still names the model.
        if (!ours || !model) return list;
        // Rows the drag carried that no longer belong to this list are left out.
        for (const DropItemEntry& entry : ours->items.entries)
            if (entry.kind != DropItemEntry::ModelRow || isRowOf(entry.index, model)) list.entries.append(entry);
        return list;
    }
    // Reached for drags made by ItemModel::mimeData(), which fills rows but leaves items empty.
    if (preferItems && data->hasFormat(QLatin1String(kIndexListFormat))) {
        list.model = model;
        if (!ours || !model) return list;
        for (int32_t row : ours->rows) {
            // Row numbers are looked up afresh; one past the end gives an invalid index and is
            // dropped.
            const QModelIndex index = model->index(row, 0);
            if (index.isValid()) list.entries.append(DropItemEntry::fromIndex(index));
        }
        return list;
    }
    if (data->hasUrls())
        for (const QUrl& url : data->urls()) list.entries.append(DropItemEntry::fromUrl(url));
    return list;
}

// Gives one path per entry, empty ones included, so positions in the result match those in
// entries.
QStringList DropItemList::filePaths() const {
    QStringList paths;
    paths.reserve(entries.size());
    for (const DropItemEntry& entry : entries) {
        ItemData* data = model ? entry.itemData() : nullptr;
        paths.append(data ? data->filePath() : entry.path());
    }
    return paths;
}

ItemMimeData* ItemMimeData::fromItems(const DropItemList& list, bool dropLink) {
    auto* mime = new ItemMimeData;
    QList<QUrl> urls;
    for (const DropItemEntry& entry : list.entries) {
        if (!entry.isValid()) continue;
        const QString path = entry.path();
        // An entry without a local path, such as a web URL, is left out here but still travels in
        // items below.
        if (!path.isEmpty()) urls.append(QUrl::fromLocalFile(path));
    }
    mime->setUrls(urls);
    // The format has an empty payload; its presence is the whole message.
    if (dropLink) mime->setData(QLatin1String(kDummyFormat), QByteArray());
    for (const DropItemEntry& entry : list.entries) {
        if (!entry.isValid()) continue;
        mime->items.entries.append(entry);
        // rows holds just the model rows with tag 0, so it can be shorter than items: row 2 and a
        // URL give two items but the single row 2.
        if (entry.kind == DropItemEntry::ModelRow && entry.tag == 0) mime->rows.append(entry.row());
    }
    return mime;
}

// Answers for the private formats from the members, since nothing is stored under those names.
// They are therefore absent from formats(), and data() returns no bytes for them.
bool ItemMimeData::hasFormat(const QString& mimeType) const {
    if (mimeType == QLatin1String(kItemListFormat) && !items.entries.isEmpty()) return true;
    if (mimeType == QLatin1String(kIndexListFormat) && !rows.isEmpty()) return true;
    return QMimeData::hasFormat(mimeType);
}

// Qt's default drop check compares a drag's formats with this list, so a drag without file URLs
// does not pass it.
QStringList ItemModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* ItemModel::mimeData(const QModelIndexList& indexes) const {
    debugPrintf("ItemModel :: mimeData()\n");
    auto* mime = new ItemMimeData;
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        // A view passes one index per selected cell; keeping column 0 stops a row with several
        // columns from adding its file more than once.
        if (!index.isValid() || index.column() != 0 || index.model() != this) continue;
        ItemData* item = itemAt(index.row());
        if (!item) continue;
        urls.append(QUrl::fromLocalFile(item->filePath()));
        mime->rows.append(index.row());
    }
    mime->setUrls(urls);
    return mime;
}

bool ItemModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int column, const QModelIndex&) {
    debugPrintf("ItemModel :: dropMimeData\n");
    if (action == Qt::IgnoreAction) return true;
    // Only says whether the drop is acceptable; no row is inserted here. Qt passes column -1 for a
    // drop that is not between cells, hence the test for 0 or less.
    return data && data->hasUrls() && column <= 0;
}
