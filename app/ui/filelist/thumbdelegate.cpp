/*
 * Sizes and paints the cells of a thumbnail list and places the editor in them, handing over to
 * QStyledItemDelegate when thumbnail mode is off. thumbCellSize, thumbnailBox, editorRect and
 * paintLabelLines each work out a part of one layout, with the thumbnail box measured from the
 * cell's top left and the label lines counted up from its bottom, so a change to one has to be
 * matched in the others. updateMetrics must run before painting, since it sets the line height,
 * badge font and checkerboard tile that the paint steps read.
 */
#include "app/ui/filelist/thumbdelegate.h"

#include <QApplication>
#include <QPainter>

#include <cstdio>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/iteminfo.h"
#include "app/core/settings/thumbsettings.h"
#include "app/core/settings/viewsettings.h"
#include "app/platform/debuglog.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbdecorations.h"

namespace {

// The label id of the line that shows the rating and colour label.
constexpr int32_t kRatingLabelId = 64;

// Keeps a shifted channel in the range QColor accepts: 250 + 10 gives 255, where 260 would make
// the colour invalid.
int channel(int value) { return std::clamp(value, 0, 255); }

QColor shifted(const QColor& c, int delta) {
    return QColor(channel(c.red() + delta), channel(c.green() + delta), channel(c.blue() + delta));
}

}  // namespace

MyThumbItemDelegate::MyThumbItemDelegate(MyThumbSettings* settings, QObject* parent)
    : QStyledItemDelegate(parent), m_settings(settings) {}

// Has to run again after the label font, the checkerboard settings or the pixel ratio change,
// because the results are kept, not worked out per cell. Until the first run the line height is 0.
void MyThumbItemDelegate::updateMetrics(double ratio) {
    m_lineHeight = QFontMetrics(m_settings->labelFont()).height() + 2;
    m_badgeFont = m_settings->labelFont();
    m_badgeFont.setPixelSize(10);
    if (m_settings->useTransparencyGrid) {
        // The viewer's checkerboard, in device pixels unless hdpiPixel is on.
        const ViewSettings& view = ViewSettings::instance();
        // The tile is drawn in logical pixels. At a ratio of 2 a check of 8 becomes 4 logical
        // pixels, which is 8 on the screen again; with hdpiPixel it stays 8 logical pixels and
        // grows with the ratio.
        const double scale = view.hdpiPixel ? 1.0 : ratio;
        const int size = view.checkBoardSize > 0 ? view.checkBoardSize : 8;
        const int side = std::max(1, int(size / scale));
        m_gridTile = QPixmap(std::max(2, int(2 * size / scale)), std::max(2, int(2 * size / scale)));
        m_gridTile.fill(view.checkerColor1.isValid() ? view.checkerColor1 : QColor(Qt::white));
        QPainter p(&m_gridTile);
        const QColor second = view.checkerColor2.isValid() ? view.checkerColor2 : QColor(240, 240, 240);
        p.fillRect(0, 0, side, side, second);
        p.fillRect(side, side, side, side, second);
    } else {
        // A null tile tells paintThumbnail to leave the grid out.
        m_gridTile = QPixmap();
    }
}

QRect MyThumbItemDelegate::thumbnailBox(const QRect& cell, const MyThumbSettings& s) {
    const int offset = s.thumbPadding + s.borderSize + s.thumbBorderSize;
    return QRect(cell.topLeft() + QPoint(offset, offset), QSize(s.thumbWidth, s.thumbHeight));
}

// A 160 x 120 thumbnail with padding 2, both borders 1 and no shadow has a frame of 2 * (1 + 2 +
// 1) = 8. One label line of 17 without spacing makes the cell 168 x 145, and the cell border adds
// one pixel each way: 169 x 146.
QSize MyThumbItemDelegate::thumbCellSize(bool labels, bool filename, MyThumbSettings* s, int width, int height) {
    // Measured once and written back into the settings, so a new label font counts here only after
    // labelLineHeight is reset to 0. The formula must stay the same as in updateMetrics, or the
    // room reserved no longer fits the lines painted.
    if (s->labelLineHeight <= 0) s->labelLineHeight = QFontMetrics(s->labelFont()).height() + 2;
    const int n = labels ? s->thumbLabels.size() : filename ? 1 : 0;
    const int padding = s->useShadow && s->thumbPadding < 4 ? 4 : s->thumbPadding;
    const int frame = 2 * (s->thumbBorderSize + padding + s->borderSize);
    QSize size(width + frame, height + frame + n * (s->labelLineHeight + (s->useLabelSpacing ? 1 : 0)));
    if (s->borderSize != 0) size += QSize(1, 1);
    return size;
}

QSize MyThumbItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!m_thumbnailMode) return QStyledItemDelegate::sizeHint(option, index);
    return thumbCellSize(m_showLabels, m_showFilename, m_settings, m_settings->thumbWidth, m_settings->thumbHeight);
}

// Looks for the first label id that is 0 or 1 and counts the lines from there to the last. Ids {5,
// 0, 7} give n = 2, the second line from the bottom. With no such id n is the full count, which
// puts the editor on the first line.
QRect MyThumbItemDelegate::editorRect(const QRect& cell) const {
    QRect r = cell;
    r.setLeft(cell.left() + m_settings->borderSize);
    r.setRight(cell.right() - m_settings->borderSize + 1);
    int n = 0;
    if (m_showLabels) {
        const QVector<int32_t>& ids = m_settings->thumbLabels;
        int passed = 0;
        while (passed < ids.size() && ids[passed] != 0 && ids[passed] != 1) ++passed;
        n = passed == ids.size() ? ids.size() : ids.size() - passed;
    } else if (m_showFilename) {
        n = 1;
    }
    // bottom() is the last row inside the cell, hence the + 1 without spacing: bottom 199 and one
    // line of 17 give top 183, covering rows 183 to 199.
    const int top = cell.bottom() + (m_settings->useLabelSpacing ? -2 : 1) - n * m_lineHeight;
    const int height = m_lineHeight + QApplication::style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 +
                       (m_settings->useLabelSpacing ? 1 : 0);
    // setTop leaves the bottom edge in place and setHeight then moves it, so the height has to
    // come second.
    r.setTop(top);
    r.setHeight(height);
    return r;
}

void MyThumbItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    if (!m_thumbnailMode) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    editor->setGeometry(editorRect(option.rect));
}

// Drops fractions of a second, and the hours when they are 0: 3725000 ms gives 01:02:05 and 59999
// ms gives 00:59.
QString MyThumbItemDelegate::durationText(qint64 ms) {
    const qint64 hours = ms / 3600000;
    const qint64 inHour = (ms / 1000) % 3600;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (hours != 0) return QStringLiteral("%1:%2:%3").arg(two(hours), two(inHour / 60), two(inHour % 60));
    return QStringLiteral("%1:%2").arg(two(inHour / 60), two(inHour % 60));
}

// Leaves its pen, brush and antialiasing set on the painter; paintLabelLines sets the pen anew for
// each line and paint restores the rest after the cell.
void MyThumbItemDelegate::drawRatingLine(QPainter* painter, const QRect& line, int rating, int colourLabel) {
    const QColor colour = ratingLineColor(colourLabel);
    if (colour.isValid()) {
        painter->setPen(colour);
        painter->setBrush(colour);
        painter->drawRect(line);
    }
    if (rating <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const ThumbDecorations& d = ThumbDecorations::ensure();
    const int s = std::min(line.height(), 20);
    const int x0 = line.x() + (line.width() - 5 * s) / 2, y0 = line.y() + (line.height() - s) / 2;
    const QRect star((MarkRating0 + 3) * d.markCell, 0, d.markCell, d.markCell);  // a gold star
    for (int i = 1; i <= 5; ++i) {
        const QRect square(x0 + (i - 1) * s, y0, s, s);
        if (i <= rating) {
            // The source rectangle counts the strip's own pixels but the target is in logical
            // ones: a cell of 26 in a strip with ratio 2 is drawn 13 wide.
            const QSize size = (QSizeF(star.size()) / d.markStrip.devicePixelRatio()).toSize();
            painter->drawPixmap(QRect(square.center() - QPoint(size.width() / 2, size.height() / 2), size), d.markStrip,
                                star);
        } else {
            painter->setPen(QColor(228, 228, 228));
            painter->setBrush(QColor(228, 228, 228));
            painter->drawEllipse(QPointF(square.center()) + QPointF(0, 1), 1, 1);
        }
    }
}

// The order of the steps is the stacking order: badge and marks come after the thumbnail, which
// would otherwise cover them. The background goes first, also because its brush decides the text
// colours of the label lines. An index without an item paints nothing at all, not even a
// background.
void MyThumbItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    if (!m_thumbnailMode) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    ItemData* item = itemFromVariant(index.data(ItemDataRole));
    if (!item) return;
    const QRect box = thumbnailBox(option.rect, *m_settings);
    painter->save();
    const QBrush cellBrush = paintCellBackground(painter, option, index.row() == m_hoverRow);
    paintThumbnail(painter, item, box, option.state & QStyle::State_Selected);
    paintFrameBadge(painter, item, box);
    if (m_showRating)
        drawItemMarks(painter, box.left() - m_settings->thumbBorderSize,
                      m_settings->leftInfo ? 0 : box.right() + m_settings->thumbBorderSize,
                      box.top() - m_settings->thumbBorderSize, item, m_settings->overlayIcons,
                      index.row() == m_hoverRow);
    paintLabelLines(painter, option, item, cellBrush);
    painter->restore();
}

// Focus goes before hover: a focused cell is darkened by 10, a hovered one lightened by 10, and
// both need a background colour in use. Without one the returned brush has no style, and
// paintLabelLines takes the palette's base colour as its ground.
QBrush MyThumbItemDelegate::paintCellBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                                bool hovered) const {
    const MyThumbSettings& s = *m_settings;
    painter->setFont(QFont());
    painter->setPen(s.borderSize ? QPen(s.borderColor, s.borderSize) : QPen(Qt::NoPen));
    QBrush cellBrush = s.useThumbBackColor ? QBrush(s.thumbBackColor) : QBrush(Qt::NoBrush);
    if ((option.state & QStyle::State_HasFocus) && s.useThumbBackColor)
        cellBrush = QBrush(shifted(s.thumbBackColor, -10));
    else if (hovered && s.useThumbBackColor)
        cellBrush = QBrush(shifted(s.thumbBackColor, 10));
    painter->setBrush(cellBrush);
    if (s.borderSize != 0 || s.useThumbBackColor) painter->drawRect(option.rect);
    painter->setPen(Qt::NoPen);
    return cellBrush;
}

// Fits by width first and falls back to the height if that is too tall. A 90 x 120 thumbnail of a
// large picture in a 160 x 120 box first gets 160 x 213 and ends as 90 x 120. The thumbnail must
// not be null, as its sides are divisors.
QSize MyThumbItemDelegate::shownThumbnailSize(ItemData* item, const QImage& thumb, const MyThumbSettings& s,
                                              bool* scaled) {
    const int w0 = thumb.width(), h0 = thumb.height();
    int w = w0, h = h0;
    *scaled = false;
    if (item->hasImageInfo() && item->imageInfo().info.width > 0) {
        // Never larger than the picture itself.
        const int ow = item->imageInfo().info.width, oh = item->imageInfo().info.height;
        int tw = s.thumbWidth, th = s.thumbHeight;
        // The limit shrinks only when the picture is smaller than the box both ways: 100 x 50 in a
        // 160 x 120 box stays 100 x 50, while 300 x 50 is still fitted to the width of 160.
        if (ow < tw && oh < th) {
            tw = ow;
            th = oh;
        }
        w = tw;
        h = w * h0 / w0;
        if (h > th) {
            h = th;
            w = w0 * h / h0;
        }
        *scaled = w != w0 || h != h0;
    } else if (!(w0 == s.thumbWidth && h0 == s.thumbHeight)) {
        // When the picture's size is not known, a small thumbnail is enlarged to the box: 50 x 50
        // in 160 x 120 becomes 120 x 120.
        w = s.thumbWidth;
        h = s.thumbWidth * h0 / w0;
        if (h > s.thumbHeight) {
            h = s.thumbHeight;
            w = w0 * s.thumbHeight / h0;
        }
        *scaled = true;
    }
    return QSize(w, h);
}

// Without a thumbnail the item's icon is painted, and the early return skips the frame, shadow,
// selection frame and information icons; the selection then shows through the icon's Selected
// mode.
void MyThumbItemDelegate::paintThumbnail(QPainter* painter, ItemData* item, const QRect& box,
                                         bool selected) const {
    const MyThumbSettings& s = *m_settings;
    const QImage* thumb = item->thumbnail();
    if (!thumb || thumb->isNull()) {
        const QIcon icon = item->icon(&m_iconProvider, s.thumbWidth, s.thumbHeight);
        if (icon.isNull()) debugPrintf("NULL\n");
        icon.paint(painter, box, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal, QIcon::Off);
        return;
    }
    const int border = s.thumbBorderSize;
    bool scaled = false;
    const QSize size = shownThumbnailSize(item, *thumb, s, &scaled);
    const int w = size.width(), h = size.height();
    const int x = box.x() + (box.width() - w) / 2;
    const int y = s.imageAlign == 0   ? box.y()
                  : s.imageAlign == 2 ? box.y() + box.height() - h
                                      : box.y() + (box.height() - h) / 2;
    const bool folder = item->isFolder();
    if (border != 0 && !folder) {
        painter->setPen(QPen(s.thumbBorderColor, 1));
        painter->drawRect(x - border, y - border, w + 2 * border, h + 2 * border);
        painter->setPen(Qt::NoPen);
    }
    // The shadow follows the outer edge of the frame. A folder has no frame, and its shadow starts
    // 4 rows down, leaving out the rows of the tab.
    if (s.useShadow && w > 4 && h > 4) {
        if (folder)
            drawShadow(painter, x, y + 4, w, h - 4);
        else
            drawShadow(painter, x - border, y - border, w + 2 * border, h + 2 * border);
    }
    if (!m_gridTile.isNull() && thumb->hasAlphaChannel()) {
        QBrush tiles(m_gridTile);
        // Starts the pattern at the picture's corner; otherwise the checks would shift against the
        // picture from cell to cell.
        tiles.setTransform(QTransform::fromTranslate(x, y));
        painter->fillRect(x, y, w, h, tiles);
    }
    if (scaled) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRect(x, y, w, h), *thumb);
    } else {
        painter->drawImage(QPoint(x, y), *thumb);
    }
    // Fades a hidden item under a half transparent white. The selection frame and the icons come
    // later and keep their full strength.
    if (item->itemInfo()->isHidden()) painter->fillRect(x, y, w, h, QColor(255, 255, 255, 128));
    if (selected) paintSelectionFrame(painter, folder ? QRect(x + 3, y + 8, w - 6, h - 10) : QRect(x, y, w, h));
    if (border >= 4 || s.useShadow)
        drawInfoIcons(painter, box.right() + 5, box.bottom() + 6, item, s.overlayIcons);
    else
        drawInfoIcons(painter, box.right() + 2, box.bottom(), item, s.overlayIcons);
}

// drawRect with a one-pixel pen covers one pixel more than the width given. For a picture 100 wide
// at x = 0 the blue lines fall outside it, on columns -2, -1, 100 and 101, and the white one on
// its own edge columns 0 and 99.
void MyThumbItemDelegate::paintSelectionFrame(QPainter* painter, const QRect& r) {
    const int fx = r.x(), fy = r.y(), fw = r.width(), fh = r.height();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(49, 106, 197));
    painter->drawRect(fx - 2, fy - 2, fw + 3, fh + 3);
    painter->drawRect(fx - 1, fy - 1, fw + 1, fh + 1);
    painter->setPen(Qt::white);
    painter->drawRect(fx, fy, fw - 1, fh - 1);
    painter->setPen(Qt::NoPen);
}

// outsideValue counts as a duration in milliseconds only while valid is 2. A duration goes before
// the page count, and a single page gets no badge. The brush is put back at the end, the font and
// pen are not.
void MyThumbItemDelegate::paintFrameBadge(QPainter* painter, ItemData* item, const QRect& box) const {
    const MyThumbSettings& s = *m_settings;
    const qint64 duration = item->imageInfo().valid == 2 ? item->imageInfo().outsideValue : 0;
    const int pages = item->pageCount();
    if (!(s.overlayIcons & OverlayFrameBadge) || (duration <= 0 && pages <= 1)) return;
    const int border = s.thumbBorderSize;
    const QString text =
        duration > 0 ? durationText(duration) : QString::fromLatin1(item->isGif() ? "%1 F" : "%1 P").arg(pages);
    const QBrush saved = painter->brush();
    painter->setFont(m_badgeFont);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 178));
    // The badge is 12 rows high, so -11 ends it on the box's last row; with a wide border or a
    // shadow it reaches 6 rows below that.
    const int d = (border < 4 && !s.useShadow) ? -11 : -5;
    painter->drawRect(box.left() - border, box.bottom() + d, QFontMetrics(m_badgeFont).horizontalAdvance(text) + 4, 12);
    painter->setPen(Qt::white);
    painter->drawText(QPoint(box.left() - border + 2, box.bottom() + d + 10), text);
    painter->setBrush(saved);
}

// Lines are placed by the number of texts the item holds, while thumbCellSize reserves room by the
// number of label ids in the settings. The two counts have to agree: more texts would push the
// first lines up into the thumbnail.
void MyThumbItemDelegate::paintLabelLines(QPainter* painter, const QStyleOptionViewItem& option,
                                          ItemData* item, const QBrush& cellBrush) const {
    // Label lines, ending on the cell's last row.
    const MyThumbSettings& s = *m_settings;
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->setFont(s.labelFont());
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const bool formatColours = BrowserSettings::instance().thumbSettings.useFormatColor;
    const int formatId = item->imageInfo().valid == 1 ? item->imageInfo().info.formatIndex : -1;
    const int n = m_showLabels ? item->labelTexts().size() : m_showFilename ? 1 : 0;
    // What a label line lies on where it has no fill of its own.
    const QColor lineGround =
        cellBrush.style() != Qt::NoBrush ? cellBrush.color() : option.palette.color(group, QPalette::Base);
    QRect line = cell;
    line.setLeft(cell.left() + s.borderSize);
    line.setRight(cell.right() - s.borderSize + 1);
    // 2 - n is the usual 1 less the n - 1 gaps between lines. Bottom 199 and three spaced lines of
    // 17 give tops 147, 165 and 183, so the last ends on row 199.
    line.setTop(cell.bottom() + (s.useLabelSpacing ? 2 - n : 1) - n * m_lineHeight);
    line.setHeight(m_lineHeight);
    if (m_showLabels) {
        // Taken once per cell: every line looks its colours up by it.
        const QString suffix = formatColours ? item->suffix() : QString();
        for (int i = 0; i < n; ++i) {
            QColor back, text = s.defaultLabelColor;
            if (formatColours) labelColors(i, suffix, formatId, &back, &text, s);
            painter->setPen(Qt::NoPen);
            const bool filled = formatColours && back.isValid();
            if (selected)
                painter->fillRect(line, option.palette.color(group, QPalette::Highlight));
            else if (filled)
                painter->fillRect(line, back);
            painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                                     : readableTextColor(text, filled ? back : lineGround));
            if (item->labelIds().value(i) == kRatingLabelId) {
                drawRatingLine(painter, line, item->rating(), item->colorLabel());
            } else {
                const QRect textRect(line.x() + 2, line.y(), line.width() - 4, line.height());
                const int align = s.labelAlign == 0 ? Qt::AlignLeft : s.labelAlign == 1 ? Qt::AlignCenter : Qt::AlignRight;
                painter->drawText(textRect, align,
                                  painter->fontMetrics().elidedText(item->labelTexts()[i], Qt::ElideRight,
                                                                    line.width() - 4));
            }
            line.translate(0, m_lineHeight + (s.useLabelSpacing ? 1 : 0));
        }
    } else if (m_showFilename) {
        QColor back, text = s.defaultLabelColor;
        labelColors(0, item->suffix(), formatId, &back, &text, s);
        QBrush fill = cellBrush;
        if (selected)
            fill = option.palette.color(group, QPalette::Highlight);
        else if (formatColours)
            fill = back;
        painter->fillRect(line, fill);
        // The format's own text colour goes with the format's background.
        const QColor pen = formatColours && back.isValid() ? text : s.defaultLabelColor;
        painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                                 : readableTextColor(pen, fill.style() != Qt::NoBrush ? fill.color() : lineGround));
        // A lone file name is centred whatever labelAlign says, with the same margins of 2 as the
        // labels.
        painter->drawText(QRect(line.x() + 2, line.y(), line.width() - 4, line.height()), Qt::AlignCenter,
                          painter->fontMetrics().elidedText(item->fileName(), Qt::ElideRight, line.width() - 4));
    }
}
