// The thumbnail cell: its size, the marks and information icons at their
// places, the rating line, the frame-count badge and the duration text.
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbdecorations.h"
#include "app/ui/filelist/thumbdelegate.h"
#include "filelist_fixture.h"
#include "lib/core/format_table.h"

using namespace filelist_test;

namespace {

// An entry loaded with a 50 x 30 red thumbnail and the given facts.
std::unique_ptr<ItemData> loadedItem(int rating, int label, bool checked, uint32_t metaKinds, int pages = 1,
                                     const char* format = "png") {
    auto item = std::make_unique<ItemData>(QFileInfo(makeImage(QStringLiteral("cell.png"), 50, 30)));
    ThumbLoadResult result;
    result.info.valid = 1;
    result.info.info.formatIndex = int16_t(formatIndexByName(format));
    result.info.info.width = 50;
    result.info.info.height = 30;
    result.info.info.bits = 8;
    result.info.info.components = 3;
    result.info.info.imageCount = pages;
    result.hasThumbnail = true;
    result.thumbnail = QImage(50, 30, QImage::Format_RGB32);
    result.thumbnail.fill(Qt::red);
    result.rating = rating;
    result.colorLabel = label;
    result.checked = checked;
    result.metaKinds = metaKinds;
    item->applyLoadResult(result);
    return item;
}

struct Cell {
    MyThumbSettings settings;
    QStandardItemModel model{1, 1};
    std::unique_ptr<MyThumbItemDelegate> delegate;
    Cell() {
        settings = BrowserSettings::instance().thumbSettings;
        settings.thumbWidth = 96;
        settings.thumbHeight = 64;
        settings.borderSize = 0;
        settings.thumbBorderSize = 0;
        settings.thumbPadding = 14;
        settings.useShadow = false;
        settings.useThumbBackColor = false;
        settings.leftInfo = true;
        delegate = std::make_unique<MyThumbItemDelegate>(&settings);
        delegate->updateMetrics(1.0);
        delegate->setThumbnailMode(true);
    }
    QImage paint(ItemData* item) {
        model.setData(model.index(0, 0), QVariant::fromValue(static_cast<void*>(item)), ItemDataRole);
        const QSize size = delegate->sizeHint(QStyleOptionViewItem(), model.index(0, 0));
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), size);
        delegate->paint(&painter, option, model.index(0, 0));
        return image;
    }
};

// The strip cell as it looks painted on white.
QImage stripCell(const QPixmap& strip, int cell, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(QPoint(0, 0), strip, QRect(cell * side, 0, side, side));
    return image;
}

bool regionEquals(const QImage& shot, const QPoint& at, const QImage& expected) {
    return shot.copy(QRect(at, expected.size())) == expected;
}

}  // namespace

TEST(ThumbDelegate, DurationAndCellSize) {
    EXPECT_EQ(MyThumbItemDelegate::durationText(3725000), QStringLiteral("01:02:05"));
    EXPECT_EQ(MyThumbItemDelegate::durationText(65000), QStringLiteral("01:05"));
    MyThumbSettings s;
    s.thumbLabels = {0, 2};
    s.thumbPadding = 2;
    s.borderSize = 0;
    s.thumbBorderSize = 1;
    s.labelLineHeight = 15;
    s.useLabelSpacing = true;
    EXPECT_EQ(MyThumbItemDelegate::thumbCellSize(true, false, &s, 96, 64), QSize(96 + 6, 64 + 6 + 2 * 16));
    EXPECT_EQ(MyThumbItemDelegate::thumbCellSize(false, true, &s, 96, 64), QSize(102, 70 + 16));
    s.borderSize = 1;
    s.useShadow = true;  // padding raised to 4
    EXPECT_EQ(MyThumbItemDelegate::thumbCellSize(false, false, &s, 96, 64), QSize(96 + 12 + 1, 64 + 12 + 1));
}

TEST(ThumbDelegate, MarksAndIconsAtTheirPlaces) {
    resetBrowserSettings();
    Cell cell;
    cell.settings.overlayIcons = 0x100 | 0x200 | 0x400 | 0x10;
    const auto item = loadedItem(3, 2, true, MetaExif);
    const QImage shot = cell.paint(item.get());
    const ThumbDecorations& d = ThumbDecorations::ensure();
    const QRect box = MyThumbItemDelegate::thumbnailBox(QRect(QPoint(0, 0), shot.size()), cell.settings);
    // Check box, then rating and colour label follow from the left.
    EXPECT_TRUE(regionEquals(shot, box.topLeft(), stripCell(d.markStrip, 0, d.markCell)));
    EXPECT_TRUE(regionEquals(shot, box.topLeft() + QPoint(14, 0), stripCell(d.markStrip, 2 + 3, d.markCell)));
    EXPECT_TRUE(regionEquals(shot, box.topLeft() + QPoint(28, 0), stripCell(d.markStrip, 9 + 2, d.markCell)));
    // The Exif icon ends at the box's bottom right.
    EXPECT_TRUE(regionEquals(shot, QPoint(box.right() + 2 - 13, box.bottom() - 11), stripCell(d.infoStrip, 0, d.infoCell)));
    // The thumbnail sits centred in the box, unscaled.
    EXPECT_EQ(shot.pixelColor(box.center()), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(box.left() + (96 - 50) / 2 - 1, box.center().y()), QColor(Qt::white));

    // Without rating, label and check only the information icon remains.
    const auto plain = loadedItem(0, 0, false, MetaExif);
    const QImage bare = cell.paint(plain.get());
    EXPECT_FALSE(regionEquals(bare, box.topLeft(), stripCell(d.markStrip, 1, d.markCell)));
    EXPECT_EQ(bare.pixelColor(box.topLeft() + QPoint(6, 6)), QColor(Qt::white));
    // Hovered, the empty marks are offered.
    cell.delegate->enterItem(0, true);
    const QImage hovered = cell.paint(plain.get());
    EXPECT_TRUE(regionEquals(hovered, box.topLeft(), stripCell(d.markStrip, 1, d.markCell)));
    EXPECT_TRUE(regionEquals(hovered, box.topLeft() + QPoint(14, 0), stripCell(d.markStrip, 2, d.markCell)));

    // Marks end at the right edge when the information sits right.
    cell.delegate->enterItem(-1, true);
    cell.settings.leftInfo = false;
    const QImage right = cell.paint(item.get());
    EXPECT_TRUE(regionEquals(right, QPoint(box.right() - 28, box.top()), stripCell(d.markStrip, 5, d.markCell)));
}

TEST(ThumbDelegate, RatingLineAndBadge) {
    resetBrowserSettings();
    Cell cell;
    cell.settings.overlayIcons = 0x8000;
    const auto gif = loadedItem(0, 0, false, 0, 12, "gif");
    const QImage badge = cell.paint(gif.get());
    const QRect box = MyThumbItemDelegate::thumbnailBox(QRect(QPoint(0, 0), badge.size()), cell.settings);
    // The badge sits on the box's bottom left, dark over the cell.
    EXPECT_LT(badge.pixelColor(box.left() + 1, box.bottom() - 10).lightness(), 100);
    const auto single = loadedItem(0, 0, false, 0, 1, "gif");
    EXPECT_EQ(cell.paint(single.get()).pixelColor(box.left() + 1, box.bottom() - 10), QColor(Qt::white));

    QImage line(120, 16, QImage::Format_RGB32);
    line.fill(Qt::white);
    {
        QPainter painter(&line);
        MyThumbItemDelegate::drawRatingLine(&painter, line.rect().adjusted(0, 0, -1, -1), 3, 2);
    }
    EXPECT_EQ(line.pixelColor(2, 8), QColor(247, 197, 5));
    // Two empty places show light grey dots over the yellow.
    const int s = 15, x0 = (120 - 5 * s) / 2;
    EXPECT_GT(line.pixelColor(x0 + 4 * s + s / 2, (16 - s) / 2 + s / 2 + 1).blue(), 150);
    EXPECT_LT(line.pixelColor(x0 + 4 * s + 2, 8).blue(), 30);
}

TEST(ThumbDelegate, LabelTextReadsOnItsBackground) {
    const QColor cream(237, 237, 202), lightGrey(225, 225, 225), darkGrey(38, 38, 38);
    const struct {
        QColor text, background, expected;
    } cases[] = {
        {lightGrey, cream, Qt::black},         // a dark theme's text on a format colour
        {Qt::black, cream, Qt::black},         // already readable: kept
        {QColor(0, 0, 128), cream, QColor(0, 0, 128)},
        {Qt::black, darkGrey, Qt::white},      // a light theme's text on a dark tile
        {lightGrey, darkGrey, lightGrey},
        {QColor(), cream, Qt::black},          // no colour of its own
        {lightGrey, QColor(), lightGrey},      // nothing behind it to compare with
    };
    for (const auto& c : cases)
        EXPECT_EQ(readableTextColor(c.text, c.background), c.expected)
            << c.text.name().toStdString() << " on " << c.background.name().toStdString();
}
