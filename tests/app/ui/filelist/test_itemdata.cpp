// Entries of the input list: file facts, the kind test, applying loader
// results, metadata queries, XMP rating and label, and the label lines.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/filecategory.h"
#include "app/core/files/iteminfo.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/filelist/itemdata.h"
#include "filelist_fixture.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/format_table.h"

using namespace filelist_test;

namespace {

// Exercises single list entries without a model: an entry is built from a path, handed loader
// results made up by the test, and then asked for its kind, size, metadata and label texts. Paths
// under /nowhere name no real file, so what is tested there comes from the name or from the
// ThumbLoadResult. Metadata travels as a chain of blocks built from XMP properties or an IPTC
// record. A chain placed in a result goes along with it into applyLoadResult, while a chain used
// directly is freed by the test. The browser settings are shared by the process, so the test that
// loads other values resets them at its end.
std::unique_ptr<ItemData> itemFor(const QString& path) { return std::make_unique<ItemData>(QFileInfo(path)); }

// A loader result carrying image information with the given chain (taken over).
ThumbLoadResult imageResult(int width, int height, MetadataBlock* chain = nullptr, const char* format = "png") {
    ThumbLoadResult result;
    // The value 1 marks real image information; an entry without it answers as a media record, as
    // LoaderResults shows.
    result.info.valid = 1;
    result.info.info.formatIndex = int16_t(formatIndexByName(format));
    result.info.info.width = width;
    result.info.info.height = height;
    result.info.info.bits = 8;
    result.info.info.components = 3;
    result.info.info.imageCount = 1;
    result.info.info.metadata = chain;
    std::strcpy(result.info.info.formatText, "Portable Network Graphics");
    return result;
}

// Builds a new chain holding the given properties. The caller owns it and must either free it with
// metadataFreeChain or hand it over in a loader result.
MetadataBlock* xmpChain(const QMap<QString, QString>& properties) {
    XmpDocument document;
    // Starting from a null chain leaves the document with nothing but the properties set below.
    document.loadFromChain(nullptr);
    for (auto it = properties.begin(); it != properties.end(); ++it) document.setProperty(it.key(), it.value());
    MetadataBlock* chain = nullptr;
    document.writeToChain(&chain);
    return chain;
}

}  // namespace

TEST(ItemData, PathsAndDriveLetters) {
    // The drive letter is raised to upper case when the path starts with one letter, a colon and a
    // slash. "cc/", "c:a.jpg" without the slash and "/x/" stay as they are.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"c:/a.jpg", "C:/a.jpg"}, {"cc/a.jpg", "cc/a.jpg"}, {"c:a.jpg", "c:a.jpg"}, {"/x/a.jpg", "/x/a.jpg"}};
    for (const Case& c : cases) EXPECT_EQ(itemFor(QString::fromLatin1(c.path))->filePath(), QString::fromLatin1(c.expected));
    EXPECT_EQ(itemFor(QStringLiteral("c:/d/a.jpg"))->folderPath(), QStringLiteral("C:/d/"));
    const QString folder = scratchFolder();
    auto entry = itemFor(folder);
    EXPECT_TRUE(entry->isFolder());
    EXPECT_TRUE(entry->suffix().isEmpty());
    EXPECT_EQ(entry->typeName(), QStringLiteral("Directory"));
    EXPECT_FALSE(entry->isParentEntry());
}

TEST(ItemData, KindTest) {
    ItemViewSettings view;
    // Upper case here still hides a.png in the table below, so the extension lists are compared
    // without regard to case.
    view.custom1Ext = QStringList{QStringLiteral("PNG")};
    view.custom2Ext = QStringList{QStringLiteral("xyz")};
    // The extensions are registered before the cases run, because those with byExtension set are
    // decided from the name.
    addFileCategoryWords(fileCategoryTable(), QStringLiteral("mp4"), kCategoryMpeg);
    addFileCategoryWords(fileCategoryTable(), QStringLiteral("mp3"), kCategoryAudio);
    addFileCategoryWords(fileCategoryTable(), QStringLiteral("zip cbz"), kCategoryArchive);
    addFileCategoryWords(fileCategoryTable(), QStringLiteral("pdf"), kCategoryDocument);
    // A mask is a set of bits, and an entry passes when one that fits it is set: a.unknownkind
    // fails 0x1 | 0x4 but passes 0x1 | 0x200. Some bits work against an entry, so a.png passes 0x1
    // and fails 0x1 | 0x400. Case matters for the archive kind shown under 0x1: book.cbz passes,
    // book.CBZ does not.
    struct Case {
        const char* name;
        uint32_t mask;
        bool byExtension;
        bool expected;
    } cases[] = {
        {".TarvelSort", 0xFFFF, true, false},
        {"a.mp4", 4, true, true},
        {"a.png", 4, true, false},
        {"a.mp3", 2, true, true},
        {"a.mp4", 2, true, false},
        {"book.cbz", 0x1, true, true},
        {"book.CBZ", 0x1, true, false},
        {"a.zip", 0x20, true, true},
        {"a.pdf", 0x40, true, true},
        {"a.pdf", 0x1, true, false},
        {"a.png", 0x1, true, true},
        {"a.png", 0x1 | 0x400, true, false},  // hidden by the first extension list
        {"a.xyz", 0x800, true, true},          // shown by the second
        {"a.unknownkind", 0x1, true, false},
        {"a.unknownkind", 0x1 | 0x4, true, false},
        {"a.unknownkind", 0x1 | 0x200, true, true},
        {"a.unknownkind", 0x4 | 0x80, true, true},
        {"a.unknownkind", 0x1, false, true},  // nothing attempted yet
        {"a.png", 0x1000, true, false},        // only checked entries
        {"a.png", 0x2000, true, true},
    };
    for (const Case& c : cases) {
        auto item = itemFor(QStringLiteral("/nowhere/") + QLatin1String(c.name));
        EXPECT_EQ(item->accepts(c.mask, c.byExtension, view), c.expected) << c.name << " mask " << c.mask;
    }
    // After an attempt without information, only "other files" shows it.
    auto unknown = itemFor(QStringLiteral("/nowhere/a.unknownkind"));
    // A default result carries no information, yet applying it counts as an attempt. The same mask
    // 0x1 accepted this kind of name in the table before an attempt, so an unread entry stays
    // visible until the loader has had its say.
    ThumbLoadResult media;
    unknown->applyLoadResult(media);
    EXPECT_FALSE(unknown->accepts(0x1, false, view));
    EXPECT_TRUE(unknown->accepts(0x200, false, view));
    auto image = itemFor(QStringLiteral("/nowhere/b.unknownkind"));
    // With byExtension off, loaded image information outweighs the unknown extension.
    ThumbLoadResult info = imageResult(10, 10);
    image->applyLoadResult(info);
    EXPECT_TRUE(image->accepts(0x1, false, view));
    // Checked marks.
    image->setChecked(true);
    EXPECT_TRUE(image->accepts(0x1000, true, view));
    EXPECT_FALSE(image->accepts(0x2000, true, view));
    // The table refused this name even under 0xFFFF; showing hidden files lifts that refusal.
    view.showHiddenFiles = true;
    EXPECT_TRUE(itemFor(QStringLiteral("/nowhere/.TarvelSort"))->accepts(0x200, true, view));

    // A shortcut counts as what it points at.
    const QString target = makeImage(QStringLiteral("target.png"), 4, 4);
    const QString link = scratchFolder() + QStringLiteral("/shortcut.lnk");
    // QFile::link does not replace an existing file, so a link left by an earlier run would make
    // it fail.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(target, link));
    // Windows wants the .lnk ending for a shortcut, while other systems get a symbolic link of
    // that name. Either way the target's png decides the kind.
    auto shortcut = itemFor(link);
    EXPECT_EQ(shortcut->fileCategory(), fileCategoryOf(target));
    EXPECT_TRUE(shortcut->accepts(0x1, true, view));
    EXPECT_FALSE(shortcut->accepts(0x4, true, view));
}

// Applies three results in turn to one entry. The order matters, because each step checks what the
// previous result left behind and what the new one replaced.
TEST(ItemData, LoaderResults) {
    auto item = itemFor(QStringLiteral("/nowhere/a.png"));
    EXPECT_FALSE(item->isLoaded(false));
    ThumbLoadResult first = imageResult(40, 30);
    first.hasThumbnail = true;
    first.thumbnail = QImage(8, 6, QImage::Format_RGB32);
    // The result has no chain, so hasExif() and its siblings must answer from these bits alone.
    first.metaKinds = MetaExif | MetaXmp | MetaSidecar;
    // Out of range on purpose: the rating 9 is held to 5 and the label 12 to 10.
    first.rating = 9;
    first.colorLabel = 12;
    first.checked = true;
    first.gps = true;
    // The two flags surface as usedPreview() and isTurnedUpright(). The second result leaves them
    // unset, and usedPreview() turns false again.
    first.info.info.transformFlags = 0x1 | 0x4;
    item->applyLoadResult(first);
    EXPECT_TRUE(item->isLoaded(true));
    EXPECT_TRUE(item->isLoaded(false));
    EXPECT_TRUE(item->hasImageInfo());
    EXPECT_TRUE(item->hasExif() && item->hasXmp() && item->hasSidecar() && item->hasGps());
    EXPECT_FALSE(item->hasIptc() || item->hasIccProfile());
    EXPECT_TRUE(item->usedPreview() && item->isTurnedUpright() && item->isChecked());
    EXPECT_EQ(item->rating(), 5);
    EXPECT_EQ(item->colorLabel(), 10);
    ASSERT_NE(item->thumbnail(), nullptr);
    EXPECT_EQ(item->thumbnail()->width(), 8);
    EXPECT_EQ(item->typeName(), QStringLiteral("Portable Network Graphics"));
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(item->imageSize(&w, &h, &bpp));
    // The depth is bits times components, here 8 * 3 = 24.
    EXPECT_EQ(bpp, 24);

    // A second result without thumbnail keeps it and replaces every metadata bit.
    ThumbLoadResult second = imageResult(40, 30);
    // hasThumbnail stays false, which means "no news about the picture", so the old one is kept.
    // The check mark, rating and metadata kinds have no such switch and are overwritten.
    second.metaKinds = MetaIptc;
    item->applyLoadResult(second);
    EXPECT_NE(item->thumbnail(), nullptr);
    EXPECT_TRUE(item->hasIptc());
    EXPECT_FALSE(item->hasExif() || item->isChecked() || item->usedPreview() || item->hasRating());

    // A null thumbnail removes the picture but the entry counts as loaded.
    ThumbLoadResult third;
    // With the flag set and no image, the entry learns that there is no picture to be had, which
    // differs from never having asked.
    third.hasThumbnail = true;
    third.info.outsideValue = 1234;
    item->applyLoadResult(third);
    EXPECT_EQ(item->thumbnail(), nullptr);
    EXPECT_TRUE(item->isLoaded(true));
    // A media record: no image information, the shell's type name.
    EXPECT_FALSE(item->hasImageInfo());
    // The result did not set valid; the entry reports 2 for a record that has just the outside
    // value.
    EXPECT_EQ(item->imageInfo().valid, 2);
    EXPECT_EQ(item->imageInfo().outsideValue, 1234);
    EXPECT_NE(item->typeName(), QStringLiteral("Portable Network Graphics"));
    EXPECT_FALSE(item->imageSize(&w, &h, &bpp));
    EXPECT_EQ(item->pageCount(), 0);
}

TEST(ItemData, RatingAndLabelFromXmp) {
    BrowserSettings& settings = BrowserSettings::instance();
    // The label text is looked up in the settings because label names can be configured. The size
    // is asserted first, since index 1 is used next.
    ASSERT_EQ(settings.colorLabels.size(), 10);
    const QString firstLabel = settings.colorLabels[1].readNames.value(0);
    // In the expected values -1 means that nothing was found, and label 0 that a label was there
    // but matched no definition. A number in dt.colorlabels is used directly when it is in range:
    // 2 gives 2, 12 gives -1, and the word "red" gives 0.
    struct Case {
        QMap<QString, QString> properties;
        int rating;
        int label;
    } cases[] = {
        {{{QStringLiteral("xmp.Rating"), QStringLiteral("3")}, {QStringLiteral("xmp.Label"), firstLabel}}, 3, 1},
        {{{QStringLiteral("xmp.Label"), QStringLiteral("No such label")}}, -1, 0},
        {{{QStringLiteral("dt.colorlabels"), QStringLiteral("2")}}, -1, 2},
        {{{QStringLiteral("dt.colorlabels"), QStringLiteral("12")}}, -1, -1},
        {{{QStringLiteral("dt.colorlabels"), QStringLiteral("red")}}, -1, 0},
    };
    for (const Case& c : cases) {
        MetadataBlock* chain = xmpChain(c.properties);
        const QPair<int, int> got = readRatingAndLabel(chain, true);
        EXPECT_EQ(got.first, c.rating) << c.properties.firstKey().toStdString();
        EXPECT_EQ(got.second, c.label) << c.properties.firstKey().toStdString();
        // With the flag off, the very same chain yields neither rating nor label.
        EXPECT_EQ(readRatingAndLabel(chain, false), qMakePair(-1, -1));
        metadataFreeChain(&chain);
    }
    EXPECT_EQ(readRatingAndLabel(nullptr, true), qMakePair(-1, -1));
}

TEST(ItemData, ColourLabelDefinitionsFromTheStore) {
    const QString path = scratchFolder() + QStringLiteral("/labels.ini");
    {
        // This object ends with the inner block, and its destructor writes the values to disk
        // before the store is opened again for loading.
        QSettings store(path, QSettings::IniFormat);
        // Drops whatever an earlier run left in the same file.
        store.clear();
        store.setValue(QStringLiteral("ColorLabel/label_3"), QString());
        store.setValue(QStringLiteral("ColorLabel/read_3"), QStringList());
        store.setValue(QStringLiteral("ColorLabel/read_4"), QStringList{QStringLiteral("Azure")});
        // Two stored values compete for label 0. The list under Browser/colorLabel wins, so the
        // name becomes "Nothing" and not "Zero".
        store.setValue(QStringLiteral("ColorLabel/label_0"), QStringLiteral("Zero"));
        store.setValue(QStringLiteral("Browser/colorLabel"), QStringList{QStringLiteral("Nothing")});
    }
    QSettings store(path, QSettings::IniFormat);
    BrowserSettings& settings = BrowserSettings::instance();
    settings.load(store);
    EXPECT_EQ(settings.colorLabelName(0), QStringLiteral("Nothing"));
    EXPECT_EQ(settings.colorLabels[1].readNames, (QStringList{QStringLiteral("Red"), QStringLiteral("Select")}));
    // Empty stored values fall back to the defaults.
    EXPECT_EQ(settings.colorLabelName(3), QStringLiteral("Personal"));
    EXPECT_EQ(settings.colorLabels[3].readNames, (QStringList{QStringLiteral("Green"), QStringLiteral("Approved")}));
    EXPECT_EQ(settings.colorLabels[6].writeValue, QStringLiteral("Orange"));
    MetadataBlock* chain = xmpChain({{QStringLiteral("xmp.Label"), QStringLiteral("Azure")}});
    EXPECT_EQ(readRatingAndLabel(chain, true).second, 4);
    metadataFreeChain(&chain);
    // "Select" is the second read name of label 1, so a match on a later name counts as much as
    // one on the first.
    chain = xmpChain({{QStringLiteral("xmp.Label"), QStringLiteral("Select")}});
    EXPECT_EQ(readRatingAndLabel(chain, true).second, 1);
    metadataFreeChain(&chain);
    // The load above changed the shared instance, and later tests expect the default labels.
    resetBrowserSettings();
}

TEST(ItemData, WritingXmpProperties) {
    MetadataBlock* chain = nullptr;
    // The chain is passed by address because it is still null and the call may have to create it.
    applyXmpProperties(&chain, {{QStringLiteral("xmp.Rating"), 0}});
    {
        XmpDocument document(chain);
        EXPECT_EQ(document.rating(), -1);  // a zero rating on an unrated file changes nothing
    }
    // Writes two lists and a rating at once. The subjects come back as b, a, so a list keeps its
    // order and is not sorted.
    applyXmpProperties(&chain, {{QStringLiteral("dc.creator"), QStringList{QStringLiteral("Ann")}},
                                {QStringLiteral("dc.subject"), QStringList{QStringLiteral("b"), QStringLiteral("a")}},
                                {QStringLiteral("xmp.Rating"), 4}});
    {
        XmpDocument document(chain);
        EXPECT_EQ(document.rating(), 4);
        EXPECT_EQ(document.propertyList("dc.subject"), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        EXPECT_FALSE(document.propertyText("dc.creator").isEmpty());
    }
    metadataFreeChain(&chain);
}

TEST(ItemData, IptcQueries) {
    IptcRecord record;
    // The record is a plain structure whose lists must start out empty before anything is
    // appended.
    std::memset(&record, 0, sizeof record);
    record.utf8 = 1;
    iptcSetField(&record, 120, "A caption");
    // The keywords come back sorted by character code, Mango before apple and zebra, while the
    // supplemental categories keep the order in which they were stored.
    for (const char* k : {"zebra", "apple", "Mango"}) iptcListAppend(&record.lists[kIptcKeywords], k);
    for (const char* k : {"second", "first"}) iptcListAppend(&record.lists[kIptcSupplementalCategory], k);
    MetadataBlock* chain = nullptr;
    ASSERT_EQ(iptcStoreInChain(&chain, &record), kImageOk);
    // The record can go at once, because the chain no longer depends on it.
    iptcClear(&record);

    auto item = itemFor(QStringLiteral("/nowhere/a.jpg"));
    EXPECT_TRUE(item->iptcKeywords().isEmpty());  // nothing loaded yet
    // The chain goes along with the result, so the test does not free it.
    ThumbLoadResult result = imageResult(10, 10, chain, "jpeg");
    result.metaKinds = MetaIptc;
    item->applyLoadResult(result);
    EXPECT_EQ(item->iptcText(120), QStringLiteral("A caption"));
    EXPECT_EQ(item->iptcKeywords(), (QStringList{QStringLiteral("Mango"), QStringLiteral("apple"), QStringLiteral("zebra")}));
    EXPECT_EQ(item->iptcSupplementalCategories(), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_TRUE(item->iptcMatches(QRegularExpression(QStringLiteral("capt"))));
    EXPECT_FALSE(item->iptcMatches(QRegularExpression(QStringLiteral("nothing"))));
    // A new result replaces the chain the decoded record came from.
    ThumbLoadResult plain = imageResult(10, 10);
    // The queries above have already decoded a record from the old chain. This result has no
    // chain, and without dropping that record the entry would go on returning the old caption.
    item->applyLoadResult(plain);
    EXPECT_TRUE(item->iptcText(120).isEmpty());
}

TEST(ItemData, XmpQueries) {
    MetadataBlock* chain = xmpChain({{QStringLiteral("xmp.CreateDate"), QStringLiteral("2021-03-04T05:06:07")},
                                     {QStringLiteral("dc.title"), QStringLiteral("Harbour")}});
    auto item = itemFor(QStringLiteral("/nowhere/a.jpg"));
    ThumbLoadResult result = imageResult(10, 10, chain, "jpeg");
    result.metaKinds = MetaXmp;
    item->applyLoadResult(result);
    // An ISO date from XMP is returned in the Exif manner, with colons in the date and a blank for
    // the T.
    EXPECT_EQ(item->xmpText(QStringLiteral("xmp.CreateDate")), QStringLiteral("2021:03:04 05:06:07"));
    // The expression may match anywhere in a value: "arbo" is found inside "Harbour".
    EXPECT_TRUE(item->xmpMatches(QRegularExpression(QStringLiteral("arbo"))));
    EXPECT_FALSE(item->xmpMatches(QRegularExpression(QStringLiteral("^zzz"))));
}

TEST(ItemData, LabelLinesAndTooltips) {
    const QString path = makeImage(QStringLiteral("label.png"), 20, 10);
    auto item = itemFor(path);
    // A copy, so the label choice made here does not reach the shared settings.
    MyThumbSettings settings = BrowserSettings::instance().thumbSettings;
    // Label numbers 54 and 55 pick the first and second custom label, so the third line is
    // "{Width}x{Height}" and the fifth "{EXIF:Make}".
    settings.thumbLabels = {1, 0, 55, 59, 54};
    settings.customLabels = {QStringLiteral("{EXIF:Make}"), QStringLiteral("{Width}x{Height}"), QString(), QString(),
                             QString()};
    item->updateLabelTexts(settings);
    ASSERT_EQ(item->labelTexts().size(), 5);
    EXPECT_EQ(item->labelTexts()[0], QStringLiteral("label.png"));
    EXPECT_EQ(item->labelTexts()[1], QStringLiteral("label"));
    EXPECT_TRUE(item->labelTexts()[2].isEmpty());  // needs the information, not loaded yet
    // The numbers are translated without a fixed offset: 1 becomes 3 and 0 becomes 2, but 55, 59
    // and 54 become 60, 64 and 59.
    EXPECT_EQ(item->labelIds(), (QVector<int>{3, 2, 60, 64, 59}));
    ThumbLoadResult result = imageResult(20, 10);
    item->applyLoadResult(result);
    // The texts are worked out by this call, so it is repeated once the width and height are
    // known.
    item->updateLabelTexts(settings);
    EXPECT_EQ(item->labelTexts()[2], QStringLiteral("20x10"));
    EXPECT_TRUE(item->labelTexts()[3].isEmpty());  // rating and label are drawn, not written

    auto folder = itemFor(scratchFolder());
    folder->updateLabelTexts(settings);
    EXPECT_EQ(folder->labelTexts()[0], QStringLiteral("files"));
    EXPECT_TRUE(folder->labelTexts()[4].isEmpty());  // {EXIF:Make} means nothing for a folder

    // '#' is text in a tooltip.
    EXPECT_EQ(item->toolTip(3, 9, QStringLiteral("#{Width}"), nullptr), QStringLiteral("#20"));
    // A second entry for the same path, with nothing loaded. With 0 as its first argument, toolTip
    // ignores the template and writes its own three lines, the comment last.
    auto unloaded = itemFor(path);
    unloaded->comment = QStringLiteral("note");
    const QStringList lines = unloaded->toolTip(0, 1, QStringLiteral("ignored"), nullptr).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("label.png"));
    EXPECT_EQ(lines[2], QStringLiteral("note"));
}

TEST(ItemData, VariantsAndIcons) {
    auto item = itemFor(makeImage(QStringLiteral("icon.png"), 4, 4));
    EXPECT_EQ(itemFromVariant(QVariant::fromValue(static_cast<void*>(item.get()))), item.get());
    // A variant that holds no entry pointer, or nothing at all, gives null instead of a pointer
    // made from other data.
    EXPECT_EQ(itemFromVariant(QVariant(QStringLiteral("text"))), nullptr);
    EXPECT_EQ(itemFromVariant(QVariant()), nullptr);
    // Files of one extension share one shell pixmap per size class.
    auto other = itemFor(makeImage(QStringLiteral("icon2.png"), 4, 4));
    // 48 and 50 fall into the same size class. Equal cache keys mean that both calls returned the
    // same pixmap data, not two that look alike.
    const QPixmap a = item->shellPixmap(48, 48);
    const QPixmap b = other->shellPixmap(50, 50);
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
}
