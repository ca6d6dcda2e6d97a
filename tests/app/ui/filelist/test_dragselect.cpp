// Selection helpers of the input list and the drag-and-drop payloads.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/ui/filelist/dropitems.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/itemselection.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Checks how selected rows turn into drag payloads and how payloads turn back into drop entries.
// The fixture gives each test nine rows, the empty files f0.png to f7.png and a folder in row 8,
// so row numbers in the tests stand for known paths. A selection passes through
// DropItemList::fromSelection and ItemMimeData::fromItems into a payload, and
// DropItemList::fromMimeData reads it back, its last argument choosing between model rows and
// URLs. The model is given the address of the view settings and the selection model a pointer to
// the model, so the members are declared in that order and destroyed in reverse.
class DragSelectTest : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so the tests may take the folder and
    // the model as present.
    void SetUp() override {
        resetBrowserSettings();
        ASSERT_TRUE(dir.isValid());
        view.filter = 5;
        // The three ids become columns 0 to 2; the selection test needs all three.
        view.columns.clear();
        for (int id : {2, 12, 13}) {
            ItemColumn column;
            column.id = id;
            view.columns.append(column);
        }
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            files << dir.path() + QStringLiteral("/f%1.png").arg(i);
            // The temporary QFile closes at the end of the statement, which leaves an empty file
            // on disk.
            QFile(files.last()).open(QIODevice::WriteOnly);
        }
        QDir().mkpath(dir.path() + QStringLiteral("/folder"));
        files << dir.path() + QStringLiteral("/folder");
        view.mixFileFolder = true;  // the folder sorts last, at row 8
        model = std::make_unique<ItemModel>(nullptr, &view);
        model->setFiles(QString(), files);
        selection = std::make_unique<ItemSelectionModel>(model.get());
    }
    // Asks the model at the time of the call, so the answer changes when rows move. The row must
    // exist, because the entry is used unchecked.
    QString path(int row) const { return model->itemAt(row)->filePath(); }

    QTemporaryDir dir;
    ItemViewSettings view;
    std::unique_ptr<ItemModel> model;
    std::unique_ptr<ItemSelectionModel> selection;
};

// Keeps order and duplicates, so comparing its result tests the sorting and the one index per row
// as well.
QVector<int> rowsOf(const QModelIndexList& indexes) {
    QVector<int> rows;
    for (const QModelIndex& index : indexes) rows << index.row();
    return rows;
}

}  // namespace

TEST_F(DragSelectTest, SelectionOperations) {
    EXPECT_EQ(selectionCurrentRow(selection.get()), -1);
    // Selected out of order, so the expected 2, 5, 7 shows that the helper sorts.
    for (int row : {5, 2, 7}) selection->select(model->index(row, 0), QItemSelectionModel::Select);
    // Cells of other columns count their row once.
    selection->select(model->index(5, 1), QItemSelectionModel::Select);
    // Row 3 has just its column 2 cell selected and is expected to be absent below, while row 5,
    // with two cells selected, appears once.
    selection->select(model->index(3, 2), QItemSelectionModel::Select);
    EXPECT_EQ(rowsOf(selectedRowIndexes(selection.get())), (QVector<int>{2, 5, 7}));

    selectRow(selection.get(), 4);
    EXPECT_EQ(selectionCurrentRow(selection.get()), 4);
    EXPECT_EQ(rowsOf(selectedRowIndexes(selection.get())), (QVector<int>{4}));
    // With nine rows, 9 is the first row past the end. Row 4 is selected again in each round so
    // that there is a selection for the bad row to clear.
    for (int row : {-1, 9, 1000}) {
        selectRow(selection.get(), 4);
        selectRow(selection.get(), row);
        EXPECT_FALSE(selection->hasSelection()) << row;
        EXPECT_EQ(selectionCurrentRow(selection.get()), -1) << row;
    }

    // With true the call toggles: all nine rows, then none. With false a repeated call leaves all
    // nine selected.
    selection->selectAll(true);
    EXPECT_EQ(selectedRowIndexes(selection.get()).size(), 9);
    selection->selectAll(true);
    EXPECT_FALSE(selection->hasSelection());
    selection->selectAll(false);
    selection->selectAll(false);
    EXPECT_EQ(selectedRowIndexes(selection.get()).size(), 9);

    ItemSelection none;
    EXPECT_EQ(none.model(), nullptr);
    EXPECT_TRUE(none.items().entries.isEmpty());
    EXPECT_TRUE(selectedRowIndexes(nullptr).isEmpty());
}

TEST_F(DragSelectTest, DragRoundTrip) {
    // Selected as 6, 1, 8 but listed as 1, 6, 8, which puts the folder into entries[2].
    for (int row : {6, 1, 8}) selection->select(model->index(row, 0), QItemSelectionModel::Select);
    const DropItemList dragged = DropItemList::fromSelection(selection.get());
    EXPECT_EQ(dragged.model, model.get());
    EXPECT_EQ(dragged.selection, selection.get());
    ASSERT_EQ(dragged.entries.size(), 3);
    EXPECT_TRUE(dragged.entries[2].itemData()->isFolder());  // folders travel too
    const QStringList paths{path(1), path(6), path(8)};
    EXPECT_EQ(dragged.filePaths(), paths);

    for (bool link : {false, true}) {
        std::unique_ptr<ItemMimeData> mime(ItemMimeData::fromItems(dragged, link));
        EXPECT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
        EXPECT_TRUE(mime->hasFormat(QLatin1String(kItemListFormat)));
        EXPECT_TRUE(mime->hasFormat(QLatin1String(kIndexListFormat)));
        // The link flag adds this one format; the other formats and the rows are the same in both
        // rounds.
        EXPECT_EQ(mime->hasFormat(QLatin1String(kDummyFormat)), link);
        EXPECT_EQ(mime->rows, (QVector<int32_t>{1, 6, 8}));

        // The view the drag came from takes the rows; others take the URLs.
        const DropItemList own = DropItemList::fromMimeData(model.get(), mime.get(), true);
        EXPECT_EQ(own.model, model.get());
        ASSERT_EQ(own.entries.size(), 3);
        EXPECT_EQ(own.entries[0].kind, DropItemEntry::ModelRow);
        EXPECT_EQ(own.filePaths(), paths);
        const DropItemList other = DropItemList::fromMimeData(model.get(), mime.get(), false);
        // Entries made from URLs are tied to no model, though they name the same three paths.
        EXPECT_EQ(other.model, nullptr);
        ASSERT_EQ(other.entries.size(), 3);
        EXPECT_EQ(other.entries[0].kind, DropItemEntry::Url);
        EXPECT_EQ(other.filePaths(), paths);
    }

    // The model's own payload: URLs and rows, no item list.
    std::unique_ptr<QMimeData> fromModel(
        model->mimeData({model->index(3, 0), model->index(3, 1), QModelIndex(), model->index(0, 0)}));
    auto* ours = qobject_cast<ItemMimeData*>(fromModel.get());
    ASSERT_NE(ours, nullptr);
    // Row 3 was passed with two columns and counts once, the invalid index is skipped, and the
    // order given is kept: 3, 0.
    EXPECT_EQ(ours->rows, (QVector<int32_t>{3, 0}));
    EXPECT_FALSE(ours->hasFormat(QLatin1String(kItemListFormat)));
    EXPECT_FALSE(ours->hasFormat(QLatin1String(kDummyFormat)));
    EXPECT_EQ(DropItemList::fromMimeData(model.get(), ours, true).filePaths(), (QStringList{path(3), path(0)}));
    EXPECT_EQ(model->mimeTypes(), QStringList{QStringLiteral("text/uri-list")});
}

TEST_F(DragSelectTest, RowsThatNoLongerExistAreDropped) {
    ItemMimeData mime;
    mime.rows = {2, -1, 9, 1 << 30, 4};
    const DropItemList list = DropItemList::fromMimeData(model.get(), &mime, true);
    EXPECT_EQ(list.filePaths(), (QStringList{path(2), path(4)}));

    // An item list whose rows were removed meanwhile, or of another model.
    ItemModel other(nullptr, &view);
    // This model holds a path that the fixture's model has too, so the entry must be refused for
    // its model, not for its path.
    other.setFiles(QString(), {path(0)});
    DropItemList stale;
    stale.entries << DropItemEntry::fromIndex(model->index(7, 0)) << DropItemEntry::fromIndex(other.index(0, 0))
                  << DropItemEntry::fromIndex(model->index(1, 0));
    std::unique_ptr<ItemMimeData> dragged(ItemMimeData::fromItems(stale, false));
    const QString keep = path(1);
    // Removed after the payload was made, so the payload still names row 7. Of its three entries
    // just row 1 remains usable.
    model->removeItems({model->index(7, 0), model->index(8, 0)});
    EXPECT_EQ(DropItemList::fromMimeData(model.get(), dragged.get(), true).filePaths(), QStringList{keep});
}

TEST_F(DragSelectTest, PayloadsFromOtherPrograms) {
    const QString file = path(0);
    const QByteArray url = QUrl::fromLocalFile(file).toEncoded();
    // The first line must be copy or cut in lower case, or no paths result. Each further line
    // gives one path, so a trailing newline adds an empty one, as does a URL that is not a local
    // file.
    const struct {
        QByteArray gnome;
        QStringList paths;
    } cases[] = {
        {"copy\n" + url + "\n", {file, QString()}},
        {"cut\n" + url, {file}},
        {"copy", {}},
        {"move\n" + url, {}},
        {"COPY\n" + url, {}},
        {"copy\nhttp://example.org/x.png\n\xff\xfe\x00", {QString(), QString()}},
        {QByteArray(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gnome.toStdString());
        QMimeData data;
        data.setData(QLatin1String(kGnomeCopiedFormat), c.gnome);
        data.setUrls({QUrl::fromLocalFile(file)});  // never looked at beside the gnome list
        const DropItemList list = DropItemList::fromMimeData(model.get(), &data, true);
        EXPECT_EQ(list.filePaths(), c.paths);
        EXPECT_EQ(list.model, nullptr);
    }

    // Another program cannot pass itself off as an in-process drag.
    QMimeData forged;
    // The formats are present as bytes, but a plain QMimeData carries no row list, so asking for
    // rows finds nothing and does not fall back to the URLs.
    forged.setData(QLatin1String(kItemListFormat), QByteArray("\x01\x02", 2));
    forged.setData(QLatin1String(kIndexListFormat), QByteArray("0"));
    forged.setUrls({QUrl::fromLocalFile(file)});
    EXPECT_TRUE(DropItemList::fromMimeData(model.get(), &forged, true).entries.isEmpty());
    EXPECT_EQ(DropItemList::fromMimeData(model.get(), &forged, false).filePaths(), QStringList{file});

    // URLs that are not local files give empty paths.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/a.png")), QUrl::fromLocalFile(file)});
    EXPECT_EQ(DropItemList::fromMimeData(model.get(), &remote, false).filePaths(), (QStringList{QString(), file}));
    EXPECT_TRUE(DropItemList::fromMimeData(model.get(), nullptr, false).entries.isEmpty());

    // The first case shows that Qt::IgnoreAction is accepted whatever the column or data. With a
    // URL, columns 0 and -1 are taken and column 2 is refused.
    const struct {
        Qt::DropAction action;
        bool urls;
        int column;
        bool accepted;
    } drops[] = {
        {Qt::IgnoreAction, false, 5, true}, {Qt::CopyAction, true, 0, true},   {Qt::CopyAction, true, -1, true},
        {Qt::CopyAction, true, 2, false},   {Qt::MoveAction, false, 0, false},
    };
    for (const auto& d : drops) {
        QMimeData data;
        if (d.urls) data.setUrls({QUrl::fromLocalFile(file)});
        const int rows = model->rowCount();
        EXPECT_EQ(model->dropMimeData(&data, d.action, 0, d.column, QModelIndex()), d.accepted) << d.column;
        // An accepted drop adds no row here; the return value is the whole answer.
        EXPECT_EQ(model->rowCount(), rows);
    }
}
