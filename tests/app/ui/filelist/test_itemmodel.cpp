// The item model: the model contract, column texts and roles, background
// loading against the I/O layer, removal and destruction while loading, the
// thumbnail cache limit and the manager.
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QStandardPaths>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "app/core/settings/browsersettings.h"
#include "app/core/io/imageinfoload.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbloader.h"
#include "filelist_fixture.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"

#include <QDir>

using namespace filelist_test;

namespace {

// Drives ItemModel as a view would: settings and files go in, and answers are read through data(),
// flags() and the entries. Where loading matters, the step that starts a pass runs inside runPass,
// and its result is asserted before any entry is read. Expected file facts come from calling
// loadImageInfo directly on the same paths, and cache totals are compared with sums over the
// entries. Tests that pass a view declare it ahead of the model, because the model is given its
// address. Some tests deliberately block the loader or the GUI thread to fix the order of events.
QStringList makeImages(const QString& prefix, int count, int width = 64, int height = 48) {
    QStringList paths;
    // Each image is one pixel wider than the last and has its own colour, so a result that lands
    // in the wrong row shows: with a width of 40, row 3 must report 43. The multiplication is
    // unsigned and may wrap.
    for (int i = 0; i < count; ++i)
        paths << makeImage(QStringLiteral("%1%2.png").arg(prefix).arg(i, 3, 10, QLatin1Char('0')), width + i, height,
                           0xff000000u | uint(i * 2654435761u));
    return paths;
}

// Columns appear in the order of the ids, so the tests address them by position: in viewWith({2,
// 25}) the id 25 is column 1.
ItemViewSettings viewWith(std::initializer_list<int> ids, int filter = 5) {
    ItemViewSettings view;
    view.filter = filter;
    // Rows in the order they were given; the sort has tests of its own.
    view.sortColumn = -998;
    view.columns.clear();
    for (int id : ids) {
        ItemColumn column;
        column.id = id;
        view.columns.append(column);
    }
    return view;
}

// A small PNG whose XMP packet holds the given rdf:Description.
QString makeXmpImage(const QString& name, const char* description) {
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(0xff202020);
    // PNG keeps an XMP packet in a text chunk under this keyword, so Qt's own writer can produce
    // the file. The description is inserted unescaped and must be well-formed XML.
    image.setText(QStringLiteral("XML:com.adobe.xmp"),
                  QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">") +
                      QLatin1String(description) + QStringLiteral("</rdf:RDF></x:xmpmeta>"));
    image.save(path, "PNG");
    return path;
}

// Some tests switch settings of the shared instance, so each one starts from the defaults.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { resetBrowserSettings(); }
};

}  // namespace

TEST(ItemModelTexts, Tables) {
    ImageInfo info;
    info.info.width = 3000;
    info.info.height = 2000;
    // At 300 DPI, 3000 pixels are 10 inches or 254.0 mm, and 2000 pixels are 6.67 inches or 169.3
    // mm. The unit argument is 0 for inches, 1 for centimetres and 2 for millimetres.
    info.info.xDpi = info.info.yDpi = 300;
    EXPECT_EQ(printSizeText(info, 2), QStringLiteral("254.0x169.3 mm"));
    EXPECT_EQ(printSizeText(info, 0), QStringLiteral("10.00x6.67 inches"));
    EXPECT_EQ(printSizeText(info, 1), QStringLiteral("25.40x16.93 cm"));
    EXPECT_EQ(printResolution(info, false), 300);
    info.info.xDpi = 0;  // either resolution missing: 72 for both, in the DPI column too
    // 3000 / 72 = 41.67 and 2000 / 72 = 27.78; yDpi is still 300 but is not used once xDpi is
    // gone.
    EXPECT_EQ(printSizeText(info, 0), QStringLiteral("41.67x27.78 inches"));
    EXPECT_EQ(printResolution(info, false), 72);
    EXPECT_EQ(printResolution(info, true), 72);
    info.info.xDpi = -1;  // not known
    EXPECT_EQ(printResolution(info, false), 72);

    // Familiar ratios are written as whole numbers after reduction, 4000 x 3000 as 4:3. Others
    // become a decimal: 1920 / 1080 is 1.78 and gives 1.8, and even 7 x 3 gives 2.3. A height of
    // zero gives an empty text instead of a division.
    struct Ratio {
        int w, h;
        const char* text;
    } ratios[] = {{4000, 3000, "4:3"}, {1920, 1080, "1.8"}, {200, 100, "2:1"}, {100, 200, "1:2"},
                  {300, 200, "3:2"},   {1000, 800, "5:4"},  {5, 0, ""},         {7, 3, "2.3"}};
    for (const Ratio& r : ratios) EXPECT_EQ(ratioText(r.w, r.h), QString::fromUtf8(r.text)) << r.w << "x" << r.h;

    EXPECT_EQ(positionText(-33.5), QStringLiteral("-33\u00b0 30' 0.00\""));
    // 0.3456 degrees are 20.736 minutes, and 0.736 minutes are 44.16 seconds. The sign is written
    // once, before the degrees, and exactly 0.0 counts as no position.
    EXPECT_EQ(positionText(12.3456), QStringLiteral("+12\u00b0 20' 44.16\""));
    EXPECT_EQ(positionText(0.0), QString());

    // Depths of 8 and 24 bits are shown as numbers of colours, 256 and 16M; 48 is shown as the
    // bare depth after a '#'.
    EXPECT_EQ(propertiesText(10, 20, 48), QStringLiteral("10x20,#48"));
    EXPECT_EQ(propertiesText(10, 20, 8), QStringLiteral("10x20,256"));
    EXPECT_EQ(propertiesText(10, 20, 24), QStringLiteral("10x20,16M"));

    // An empty text gives one of two extremes, chosen by the flag. Text that is present but lacks
    // a numerator or has a zero denominator gives 0, never infinity.
    EXPECT_EQ(fractionValue(QString(), false), 1e30f);
    EXPECT_EQ(fractionValue(QString(), true), 0.0f);
    EXPECT_FLOAT_EQ(fractionValue(QStringLiteral("1/250"), false), 0.004f);
    EXPECT_FLOAT_EQ(fractionValue(QStringLiteral("3/0"), false), 0.0f);
    EXPECT_FLOAT_EQ(fractionValue(QStringLiteral("/4"), false), 0.0f);
    EXPECT_FLOAT_EQ(fractionValue(QStringLiteral("2.5"), false), 2.5f);

    BrowserSettings& browser = BrowserSettings::instance();
    EXPECT_EQ(browser.colorLabelName(0), browser.colorLabels[0].defaultName);
    // The definitions run from 0 to 9, so 10 and -1 are the nearest indexes outside and must give
    // an empty name.
    EXPECT_TRUE(browser.colorLabelName(10).isEmpty());
    EXPECT_TRUE(browser.colorLabelName(-1).isEmpty());
}

TEST_F(ModelTest, ContractHeadersAndFlags) {
    ItemViewSettings view = viewWith({2, 12, 18, 19, 8, 73, 25, 54, -1});
    view.columns[8].text = QStringLiteral("Own");
    view.columns[1].title = QStringLiteral("Bytes");
    ItemModel model(nullptr, &view);
    // The tester listens to the model's signals and checks the model contract after each change,
    // so the calls to setFiles and removeItems below are covered too. In Fatal mode a breach ends
    // the program.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QStringList files = makeImages(QStringLiteral("contract"), 3);
    const QString empty = makeFile(QStringLiteral("empty.png"));
    model.setFiles(QString(), files + QStringList{empty});
    EXPECT_EQ(model.mode(), 2);
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.columnCount(), 9);
    // The list is flat: the root has children and an entry has none.
    EXPECT_TRUE(model.hasChildren());
    EXPECT_FALSE(model.hasChildren(model.index(0, 0)));
    EXPECT_FALSE(model.index(4, 0).isValid());
    EXPECT_FALSE(model.index(0, 9).isValid());

    struct Header {
        int section;
        QVariant title;
        int sortOrder;
    } headers[] = {{0, QStringLiteral("Name"), 0}, {1, QStringLiteral("Bytes"), 0}, {4, QStringLiteral("Created date"), 1},
                   {5, QStringLiteral("EXIF Date Modified"), 1},
                   {8, QStringLiteral("Own"), 0}, {9, QString(), 0}};
    for (const Header& h : headers) {
        EXPECT_EQ(model.headerData(h.section, Qt::Horizontal, Qt::DisplayRole), h.title) << h.section;
        if (h.section < 9) {
            // Role 14 is Qt::InitialSortOrderRole. The two date columns start descending (1), so
            // the newest come first.
            EXPECT_EQ(model.headerData(h.section, Qt::Horizontal, 14).toInt(), h.sortOrder) << h.section;
        }
    }
    // 2 is Qt::AlignRight. The cells below add Qt::AlignVCenter, 128 + 2 = 130.
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 2);

    const QModelIndex name = model.index(0, 0);
    EXPECT_EQ(model.data(name).toString(), QStringLiteral("contract000.png"));
    EXPECT_EQ(model.data(name, Qt::EditRole).toString(), QStringLiteral("contract000.png"));
    EXPECT_EQ(itemFromVariant(model.data(name, ItemDataRole)), model.itemAt(0));
    EXPECT_EQ(model.data(name, ItemFolderRole).toString(), scratchFolder() + QLatin1Char('/'));
    EXPECT_EQ(model.data(model.index(3, 1)).toString(), QString());  // an empty file has no size text
    EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(model.data(model.index(0, 6)).toString(), QString());  // width unknown before loading
    EXPECT_FALSE(model.data(model.index(0, 8)).isValid());

    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    EXPECT_TRUE(model.flags(name) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(model.index(0, 3)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    // The check column: role 10 both ways, no repaint signal.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(model.data(model.index(1, 2), Qt::CheckStateRole).toInt(), 0);
    // 2 is Qt::Checked, and Qt::CheckStateRole is the role 10 named above.
    EXPECT_TRUE(model.setData(model.index(1, 2), 2, Qt::CheckStateRole));
    EXPECT_EQ(model.data(model.index(1, 2), Qt::CheckStateRole).toInt(), 2);
    EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x.png"), Qt::EditRole));  // only names rename
    EXPECT_FALSE(model.setData(model.index(1, 0), 2, Qt::CheckStateRole));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model.data(model.index(1, 2), Qt::ForegroundRole).isValid());

    // Tooltips follow the view setting.
    EXPECT_TRUE(model.data(name, Qt::ToolTipRole).toString().endsWith(QLatin1String("<b></b>")));
    // The model reads the view settings when it is asked, so a change takes effect without telling
    // the model.
    view.useTooltips = false;
    EXPECT_EQ(model.data(name, Qt::ToolTipRole).toString(), QString());

    // Removal reports every entry once with its path.
    QSignalSpy removed(&model, &ItemModel::itemRemoved);
    // Row 0 is named through two columns but leaves once, so there are two signals. Going from the
    // last row to the first keeps the row numbers still to be handled correct.
    model.removeItems({model.index(0, 0), model.index(0, 3), model.index(2, 0)});
    ASSERT_EQ(removed.count(), 2);
    EXPECT_EQ(removed[1][0].toString(), files[0]);  // the last row goes first
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(ModelTest, SizeTexts) {
    ItemViewSettings view = viewWith({12});
    ItemModel model(nullptr, &view);
    const QString path = scratchFolder() + QStringLiteral("/size1234.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1234, 'x'));
    }
    model.setFiles(QString(), {path});
    view.sizeInBytes = true;
    // The number is grouped as the locale wants and ends in a blank, so the expected text is built
    // the same way.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QLocale().toString(1234) + QLatin1Char(' '));
    view.sizeInBytes = false;
    // 1234 / 1024 = 1.205, rounded to two places.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("1.21 KiB"));
}

TEST_F(ModelTest, KindFilters) {
    ItemViewSettings view = viewWith({2});
    // 65279 is 0xFEFF, which leaves out bit 0x100. Filter 4 uses this mask as it stands.
    view.customFilter = 65279;
    // Filters 7 to 10 repeat the masks of 0 to 3 with bit 0x80 added, for example 1 + 128 = 129.
    // An unknown number such as 99 gives the same mask as filter 5.
    const struct {
        int filter;
        int mask;
    } cases[] = {{0, 1},  {1, 4},  {2, 2},  {3, 32},   {4, 65279}, {5, 0xF2FF}, {6, 4096},
                 {7, 129}, {8, 132}, {9, 130}, {10, 160}, {11, 8192}, {99, 0xF2FF}};
    ItemModel model(nullptr, &view);
    for (const auto& c : cases) {
        model.setKindFilter(c.filter);
        EXPECT_EQ(model.kindMask(), c.mask) << c.filter;
    }
    // The parent-entry bit comes from the user's own set.
    view.customFilter = 0x100;
    // 0xF2FF with 0x100 added is 0xF3FF. In the table above the user's set lacked that bit, and
    // filter 5 gave 0xF2FF.
    model.setKindFilter(5);
    EXPECT_EQ(model.kindMask(), 0xF3FF);
}

TEST_F(ModelTest, LoadedInformationMatchesTheIoLayer) {
    ItemViewSettings view = viewWith({2, 25, 26, 29, 52, 54, 58, 55});
    ItemModel model(nullptr, &view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList files = makeImages(QStringLiteral("info"), 6, 40, 30);
    files << makeFile(QStringLiteral("notanimage.png"));
    // A picture that gives no resolution.
    const QString plain = scratchFolder() + QStringLiteral("/nodpi.ppm");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A binary PPM: a text header, then 40 * 30 pixels of three bytes each. The format has no
        // field for a resolution.
        f.write("P6\n40 30\n255\n" + QByteArray(40 * 30 * 3, '\x40'));
    }
    files << plain;
    model.setLoadingEnabled(true, 0);
    EXPECT_FALSE(model.isStartTimerActive());  // empty: nothing armed
    // Created before the pass so that no update is missed; afterwards there must be one signal per
    // file, the unreadable one included.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(runPass(model, [&] {
        model.setFiles(QString(), files);
        EXPECT_FALSE(model.isStartTimerActive());  // started at once
    }));
    EXPECT_EQ(changed.count(), files.size());
    for (int row = 0; row < 6; ++row) {
        ItemData* item = model.itemAt(row);
        ImageInfo expected;
        // The reference is read here without the loader thread, so any difference comes from what
        // the loader or the entry did with it.
        ASSERT_TRUE(loadImageInfo(files[row], &expected, kInfoFull | kInfoSidecar, ReadOptions()));
        const ImageInfo& got = item->imageInfo();
        EXPECT_TRUE(item->isLoaded(true) && item->isLoaded(false));
        EXPECT_EQ(got.valid, expected.valid);
        EXPECT_EQ(got.info.formatIndex, expected.info.formatIndex);
        EXPECT_EQ(got.info.width, expected.info.width);
        EXPECT_EQ(got.info.height, expected.info.height);
        EXPECT_EQ(got.info.bits, expected.info.bits);
        EXPECT_EQ(got.info.components, expected.info.components);
        EXPECT_EQ(got.info.imageCount, expected.info.imageCount);
        EXPECT_STREQ(got.info.formatText, expected.info.formatText);
        ASSERT_NE(item->thumbnail(), nullptr);
        EXPECT_LE(item->thumbnail()->width(), 96);
        EXPECT_EQ(model.data(model.index(row, 1)).toInt(), 40 + row);
        EXPECT_EQ(model.data(model.index(row, 5)).toString(), QString::fromLatin1(expected.info.formatText));
    }
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), QStringLiteral("4:3"));
    // Format colours come from the loaded format.
    const QVariant background = model.data(model.index(0, 0), Qt::BackgroundRole);
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(background.value<QColor>(), QColor(232, 222, 220));
    // The empty file was attempted and has no information.
    ItemData* broken = model.itemAt(6);
    // An attempt that found nothing still counts as loaded, so this entry differs from one that
    // was never read.
    EXPECT_TRUE(broken->isLoaded(false));
    EXPECT_FALSE(broken->hasImageInfo());
    EXPECT_EQ(model.data(model.index(6, 1)).toString(), QString());
    // Without a resolution of its own the DPI column shows the 72 the print size is reckoned at.
    EXPECT_EQ(model.data(model.index(7, 7)).toInt(), 72);
    // 40 / 72 = 0.56 and 30 / 72 = 0.42.
    EXPECT_EQ(printSizeText(model.itemAt(7)->imageInfo(), 0), QStringLiteral("0.56x0.42 inches"));
    EXPECT_GT(model.thumbnailCacheBytes(), 0);

    // A finished pass of a mask and sort that need no information changes nothing;
    // nor does an incomplete one.
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    model.onThumbThreadFinished(false);
    model.onThumbThreadFinished(true);
    EXPECT_EQ(layout.count(), 0);
    // A pass under the images-only mask drops entries whose content fails it.
    view.sortID = 25;
    // Choosing the filter judges by extension, so notanimage.png still passes. A finished pass
    // judges by content and hides it, which leaves 7 rows, while allItems() goes on holding all 8.
    model.setKindFilter(0);
    ASSERT_EQ(model.rowCount(), 8);  // by extension they all pass
    model.onThumbThreadFinished(true);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.allItems().size(), 8);
    // Delivers what is still queued while the model exists.
    drainEvents();
}

TEST_F(ModelTest, UpdatesOfMissingRows) {
    ItemViewSettings view = viewWith({2});
    ItemModel model(nullptr, &view);
    model.setFiles(QString(), makeImages(QStringLiteral("bug"), 2));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The model reports a bad row on standard output, so the output is captured and compared to
    // the letter.
    testing::internal::CaptureStdout();
    // Two rows exist, 0 and 1, so 2 is the first one past the end.
    model.onThumbThreadUpdated(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "##BUG## : updateItem (2)\n");
    EXPECT_EQ(changed.count(), 0);
    model.onThumbThreadUpdated(1);
    EXPECT_EQ(changed.count(), 1);

    // An index kept across a removal points past the rows.
    const QModelIndex stale = model.index(1, 0);
    // A plain QModelIndex is not adjusted when rows go, so the kept one still says row 1 with a
    // single row left. The model has to check the range itself. Of the three calls just flags()
    // prints a message.
    model.removeItems({model.index(0, 0)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.flags(stale), Qt::NoItemFlags);
    EXPECT_FALSE(model.data(stale).isValid());
    EXPECT_FALSE(model.setData(stale, 2, Qt::CheckStateRole));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BUG!!!!!!!!!! (ItemModel :: flags)\n");
}

TEST_F(ModelTest, RemovingEntriesWhileResultsArePending) {
    ItemViewSettings view = viewWith({2, 25});
    auto model = std::make_unique<ItemModel>(nullptr, &view);
    const QStringList files = makeImages(QStringLiteral("pending"), 12);
    // The loader finishes its pass before the GUI applies anything.
    QSemaphore passDone;
    // The direct connection makes the lambda run on the loader's thread. A queued one would need
    // an event loop on the receiving side, which is not running while this test waits on the
    // semaphore.
    QObject::connect(model->thumbLoaderThread(), &ThumbLoaderThread::loadFinished, model->thumbLoaderThread(),
                     [&](bool) { passDone.release(); }, Qt::DirectConnection);
    model->setLoadingEnabled(true, 0);
    model->setFiles(QString(), files);
    // Blocks without handling events, so results sent to the GUI thread pile up undelivered, which
    // is the state this test needs.
    ASSERT_TRUE(passDone.tryAcquire(1, 30000));
    // Every queued result now belongs to an entry that is gone.
    model->removeItems({model->index(0, 0), model->index(5, 0), model->index(11, 0)});
    // Replaces the list while results for the old entries are still waiting. They are delivered
    // during this pass and must not stand in for the new entries' own results.
    ASSERT_TRUE(runPass(*model, [&] { model->setFiles(QString(), files.mid(0, 4)); }));
    for (int row = 0; row < model->rowCount(); ++row) EXPECT_TRUE(model->itemAt(row)->hasImageInfo()) << row;
    // The model goes first and the events are handled afterwards, so anything still addressed to
    // it would show up here.
    model.reset();
    drainEvents();
}

TEST_F(ModelTest, DestroyingTheModelWhileAFileIsRead) {
    ItemViewSettings view = viewWith({2});
    const QStringList files = makeImages(QStringLiteral("destroy"), 8);
    // The round number picks the file at which the loader is held, the first, second or third, so
    // the model is destroyed at different points of a pass.
    for (int round = 0; round < 3; ++round) {
        auto model = std::make_unique<ItemModel>(nullptr, &view);
        QSemaphore started, go;
        std::atomic<int> reads{0};
        // The hook runs while the loader works and this thread goes on, hence the atomic counter.
        // It refers to the semaphores and the counter, so the loader must have stopped before they
        // go out of scope.
        model->thumbLoaderThread()->setBeforeLoadHook([&](const QString&) {
            if (reads++ == round) {
                started.release();
                // Nothing ever releases this semaphore; it is a wait of 50 ms that keeps the file
                // open for reading while the model is torn down.
                go.tryAcquire(1, 50);  // still reading when the model goes
            }
        });
        model->setLoadingEnabled(true, 0);
        model->setFiles(QString(), files);
        ASSERT_TRUE(started.tryAcquire(1, 30000));
        // The last round also removes a row while the loader is held, so removal and destruction
        // meet in one pass.
        if (round == 2) model->removeItems({model->index(round, 0)});
        // The explicit reset is needed: at the end of the block the semaphores would be destroyed
        // before the model, because they were declared after it.
        model.reset();
        drainEvents();
    }
}

TEST_F(ModelTest, ThumbnailCacheLimit) {
    ItemViewSettings view = viewWith({2});
    ItemModel model(nullptr, &view);
    const QStringList files = makeImages(QStringLiteral("cache"), 40, 200, 200);
    // A 96 x 96 picture at four bytes a pixel takes 36864 bytes, and 204800 / 36864 is about 5.5.
    model.setThumbnailCacheLimit(200 * 1024);  // room for about five 96 x 96 thumbnails
    model.setLoadingEnabled(true, 0);
    // Set before the files so that the first pass already knows which rows are in view and must
    // keep their pictures.
    model.setFirstVisualItem(0, 2, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), files); }));
    EXPECT_LE(model.thumbnailCacheBytes(), 200 * 1024);
    // The model keeps a running total; adding up the entries shows that it has not drifted through
    // loading and dropping.
    qint64 sum = 0;
    int withThumbnail = 0;
    for (ItemData* item : model.allItems()) {
        sum += item->thumbnailBytes();
        withThumbnail += item->thumbnail() ? 1 : 0;
        EXPECT_TRUE(item->hasImageInfo());  // information is never dropped
    }
    EXPECT_EQ(sum, model.thumbnailCacheBytes());
    EXPECT_LT(withThumbnail, 40);
    // These rows are in view and must survive even though many pictures were loaded after them.
    for (int row = 0; row <= 2; ++row) EXPECT_NE(model.itemAt(row)->thumbnail(), nullptr) << row;

    // Scrolling far down loads the rows that became visible.
    ASSERT_EQ(model.itemAt(31)->thumbnail(), nullptr);
    ASSERT_TRUE(runPass(model, [&] { model.setFirstVisualItem(30, 32, 30); }));
    for (int row = 30; row <= 32; ++row) EXPECT_NE(model.itemAt(row)->thumbnail(), nullptr) << row;
    EXPECT_LE(model.thumbnailCacheBytes(), 200 * 1024);
}

TEST_F(ModelTest, Manager) {
    ItemModelManager* manager = ItemModelManager::instance();
    // Other models may exist already, so positions are counted from here.
    const int before = manager->models().size();
    auto first = std::make_unique<ItemModel>();
    auto second = std::make_unique<ItemModel>();
    ASSERT_EQ(manager->models().size(), before + 2);
    EXPECT_EQ(manager->models().value(before), first.get());
    first.reset();
    ASSERT_EQ(manager->models().size(), before + 1);
    // Destroying the first model takes it off the list and the second moves up into its place.
    EXPECT_EQ(manager->models().value(before), second.get());
    EXPECT_EQ(ItemModelManager::instance(), manager);
}

TEST_F(ModelTest, LoadingEnabledLaterAndListReplacement) {
    ItemViewSettings view = viewWith({2});
    ItemModel model(nullptr, &view);
    model.setFiles(QString(), makeImages(QStringLiteral("later"), 3));
    EXPECT_FALSE(model.itemAt(0)->isLoaded(false));  // loading is off
    ASSERT_TRUE(runPass(model, [&] {
        // Enabling loading on a filled list arms the timer even with a delay of 0, unlike setFiles
        // with loading already on, which starts at once.
        model.setLoadingEnabled(true, 0);
        EXPECT_TRUE(model.isStartTimerActive());
    }));
    EXPECT_TRUE(model.itemAt(2)->isLoaded(true));
    // Adding keeps what was loaded and loads only the new entry.
    ASSERT_TRUE(runPass(model, [&] { model.addFiles({makeImage(QStringLiteral("later-added.png"), 10, 10)}); }));
    EXPECT_TRUE(model.itemAt(3)->hasImageInfo());
}

// Files written by other programs: every PNG and BMP of the PngSuite, the
// broken ones included, give the entry what the I/O layer reports.
TEST_F(ModelTest, RealFilesMatchTheIoLayer) {
    const QString suite = QStringLiteral(BRIMSEL_SOURCE_DIR) + QStringLiteral("/tests/data/pngsuite");
    QStringList files;
    for (const char* sub : {"png", "bmp"}) {
        const QDir dir(suite + QLatin1Char('/') + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            if (name.endsWith(QLatin1String(".png")) || name.endsWith(QLatin1String(".bmp")))
                files << dir.filePath(name);
    }
    // The test data is optional, so its absence skips the test instead of failing it.
    if (files.isEmpty()) GTEST_SKIP() << "no PngSuite under tests/data";
    ItemViewSettings view = viewWith({2, 25, 26, 58, 28});
    ItemModel model(nullptr, &view);
    model.setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), files); }));
    ASSERT_EQ(model.rowCount(), files.size());
    int readable = 0;
    // Pairs row and path by number, which works because viewWith leaves the rows in the order
    // given.
    for (int row = 0; row < files.size(); ++row) {
        ItemData* item = model.itemAt(row);
        ImageInfo expected;
        const bool ok = loadImageInfo(files[row], &expected, kInfoFull | kInfoSidecar, ReadOptions());
        SCOPED_TRACE(files[row].toStdString());
        EXPECT_TRUE(item->isLoaded(false));
        // A file can be read without error and still give no width; such an entry must not claim
        // image information.
        EXPECT_EQ(item->hasImageInfo(), ok && expected.info.width != 0);
        // Nothing can be compared for a file that the direct call cannot read; that it was
        // attempted has been checked above.
        if (!ok) continue;
        ++readable;
        const ImageInfo& got = item->imageInfo();
        EXPECT_EQ(got.info.formatIndex, expected.info.formatIndex);
        EXPECT_EQ(got.info.width, expected.info.width);
        EXPECT_EQ(got.info.height, expected.info.height);
        EXPECT_EQ(got.info.bits, expected.info.bits);
        EXPECT_EQ(got.info.components, expected.info.components);
        EXPECT_EQ(got.info.xDpi, expected.info.xDpi);
        EXPECT_STREQ(got.info.formatText, expected.info.formatText);
        // Wrapped so that the texts are compared and not their addresses.
        EXPECT_EQ(QByteArray(got.info.comment), QByteArray(expected.info.comment));
        EXPECT_EQ(item->hasIccProfile(), metadataFindIcc(expected.info.metadata) != nullptr);
        EXPECT_EQ(model.data(model.index(row, 1)).toInt(), expected.info.width);
        EXPECT_EQ(model.data(model.index(row, 3)).toInt(), expected.info.bits);
        EXPECT_TRUE(item->isLoaded(true));
    }
    // Unreadable files are passed over in the loop, so without this count the test would succeed
    // even if nothing could be read.
    EXPECT_GT(readable, 300);
}

// A camera picture's Exif thumbnail makes its list thumbnail when it fills
// the box; the information still describes the whole picture.
TEST_F(ModelTest, EmbeddedExifThumbnail) {
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is missing";
    const QString folder = scratchFolder();
    const QString main = folder + QStringLiteral("/camera.jpg"), thumb = folder + QStringLiteral("/camthumb.jpg");
    // The picture is blue and its thumbnail red, so the colour of the result tells which of the
    // two was used.
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(main, "JPEG", 90));
    // It has the same 4:3 shape and is larger than the thumbnail box, so it can fill it.
    QImage small(160, 120, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(thumb, "JPEG", 90));
    QProcess tool;
    // With "<=" exiftool takes the tag's value from the contents of the named file.
    tool.start(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                          QStringLiteral("-ThumbnailImage<=") + thumb, main});
    ASSERT_TRUE(tool.waitForFinished(30000) && tool.exitCode() == 0);

    ItemViewSettings view = viewWith({2, 25, 26});
    ItemModel model(nullptr, &view);
    model.setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), {main}); }));
    ItemData* item = model.itemAt(0);
    ASSERT_NE(item->thumbnail(), nullptr);
    const QColor centre = item->thumbnail()->pixelColor(item->thumbnail()->width() / 2, item->thumbnail()->height() / 2);
    // JPEG does not keep colours exactly, so limits are tested instead of pure red.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 60);
    EXPECT_TRUE(item->usedPreview());
    EXPECT_EQ(item->imageInfo().info.width, 1600);
    EXPECT_EQ(item->imageInfo().info.height, 1200);
    EXPECT_TRUE(item->hasExif());
}

// The loader reads stars and colour label from the file's XMP, as the import
// switches allow.
TEST_F(ModelTest, RatingAndLabelFromTheFile) {
    const QString path = makeXmpImage(QStringLiteral("rated.png"),
                                      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                      "xmp:Rating=\"3\" xmp:Label=\"Red\"/>");
    ImageInfo info;
    // Reads the file directly first. If the reader yields no XMP, the checks below would fail for
    // a reason that lies outside the model, so the test is skipped.
    ASSERT_TRUE(loadImageInfo(path, &info, kInfoFull | kInfoSidecar, ReadOptions()));
    if (!metadataFind(info.info.metadata, kMetaXmp)) GTEST_SKIP() << "the PNG reader keeps no XMP from this file";

    ItemViewSettings view = viewWith({2, 19, 20});
    BrowserSettings& settings = BrowserSettings::instance();
    // A fresh model per round makes the file load again under the new switches. With import off
    // the entry still knows that XMP is there, but rating and label stay 0 and their columns
    // empty.
    for (bool import : {true, false}) {
        settings.xmpRatingImport = settings.xmpLabelImport = import;
        ItemModel model(nullptr, &view);
        model.setLoadingEnabled(true, 0);
        ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), {path}); }));
        ItemData* item = model.itemAt(0);
        EXPECT_TRUE(item->hasXmp());
        EXPECT_EQ(item->rating(), import ? 3 : 0);
        EXPECT_EQ(item->colorLabel(), import ? 1 : 0);
        EXPECT_EQ(model.data(model.index(0, 1)).toString(), import ? QStringLiteral("3") : QString());
        EXPECT_EQ(model.data(model.index(0, 2)).toString(), import ? settings.colorLabelName(1) : QString());
    }
    // The settings outlive this test, so both switches are turned on again.
    settings.xmpRatingImport = settings.xmpLabelImport = true;
}

// Metadata chains are held within their budget; rows far from view lose them
// and read them again once shown.
TEST_F(ModelTest, MetadataCacheLimit) {
    QStringList files;
    for (int i = 0; i < 30; ++i)
        files << makeXmpImage(QStringLiteral("meta%1.png").arg(i, 2, 10, QLatin1Char('0')),
                              "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                              "<dc:format>image/png</dc:format></rdf:Description>");
    ItemViewSettings view = viewWith({2});
    // The cost of one file is measured with a model of its own, so the limit below can be given in
    // files and not in guessed bytes.
    qint64 perFile = 0;
    {
        ItemModel model(nullptr, &view);
        model.setLoadingEnabled(true, 0);
        ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), files.mid(0, 1)); }));
        perFile = model.itemAt(0)->metadataBytes();
        EXPECT_EQ(model.metadataCacheBytes(), perFile);
    }
    if (perFile == 0) GTEST_SKIP() << "the PNG reader keeps no XMP from these files";

    ItemModel model(nullptr, &view);
    // Room for 6 chains out of 30, so dropping has to take place.
    const qint64 limit = perFile * 6;
    model.setMetadataCacheLimit(limit);
    model.setLoadingEnabled(true, 0);
    model.setFirstVisualItem(0, 2, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), files); }));
    EXPECT_LE(model.metadataCacheBytes(), limit);
    qint64 sum = 0;
    for (ItemData* item : model.allItems()) {
        sum += item->metadataBytes();
        EXPECT_TRUE(item->hasXmp());  // what was learnt from the chain stays
        EXPECT_TRUE(item->hasImageInfo());
    }
    // As with thumbnails, the running total must agree with the sum over the entries.
    EXPECT_EQ(sum, model.metadataCacheBytes());
    // The rows in view must still hold their chains, since this text is read from them.
    for (int row = 0; row <= 2; ++row)
        EXPECT_EQ(model.itemAt(row)->xmpText(QStringLiteral("dc.format")), QStringLiteral("image/png")) << row;
    int dropped = -1;
    // Searches upwards from the last row and stops short of the three rows in view, for a row
    // whose chain was given up.
    for (int row = 29; row >= 3 && dropped < 0; --row)
        if (model.itemAt(row)->metadataDropped()) dropped = row;
    ASSERT_GE(dropped, 3);
    // Without its chain the entry has no text to give, although hasXmp() was still true for it
    // above.
    EXPECT_TRUE(model.itemAt(dropped)->xmpText(QStringLiteral("dc.format")).isEmpty());

    // Takes up to three rows that end at the dropped one and stay below the rows shown first: 29
    // gives 27 to 29, and 4 gives 3 to 4.
    const int first = qMax(dropped - 2, 3);
    ASSERT_TRUE(runPass(model, [&] { model.setFirstVisualItem(first, dropped, first); }));
    for (int row = first; row <= dropped; ++row) {
        EXPECT_FALSE(model.itemAt(row)->metadataDropped()) << row;
        EXPECT_EQ(model.itemAt(row)->xmpText(QStringLiteral("dc.format")), QStringLiteral("image/png")) << row;
    }
    // Reading chains again must push others out, so the limit holds after scrolling too.
    EXPECT_LE(model.metadataCacheBytes(), limit);
}
