#pragma once
// The decorations of a thumbnail cell: a drop shadow, a strip of information
// icons along the bottom right and the item marks (check box, rating, colour
// label, tag) along the top. The pictures are our own drawings, made once at
// the screen's pixel ratio.
#include <QColor>
#include <QPixmap>
#include <QVector>

class ItemData;
class QPainter;
struct MyThumbSettings;

// Cells of the information strip; the ones not named stay empty.
enum InfoCell : int {
    InfoExif = 0,
    InfoIptc = 1,
    InfoXmp = 2,
    InfoLink = 3,
    InfoUpright = 4,
    InfoPreview = 7,
    InfoGps = 8,
    InfoIccProfile = 9,
    InfoRegionNames = 10,
    InfoMark = 11,
    InfoCompanionAudio = 13,
    InfoCellCount = 14,
};

// Cells of the mark strip: the check box ticked and empty, the ratings 0 to 5,
// the tag, then the colour labels 0 (none) to 9.
enum MarkCell : int {
    MarkChecked = 0,
    MarkUnchecked = 1,
    MarkRating0 = 2,
    MarkTag = 8,
    MarkLabel0 = 9,
    MarkCellCount = 19,
};

class ThumbDecorations {
public:
    static ThumbDecorations& ensure();
    static double screenPixelRatio();

    QVector<QPixmap> shadow;  // top-left, top, top-right, right, bottom-right, bottom, bottom-left, left
    QPixmap infoStrip;        // InfoCellCount cells
    int infoCell = 12;
    QPixmap markStrip;        // MarkCellCount cells
    int markCell = 13;

private:
    ThumbDecorations();
};

void drawShadow(QPainter* painter, int x, int y, int w, int h);
void drawInfoIcons(QPainter* painter, int right, int bottom, const ItemData* item, uint64_t mask);
// right <= 0: no right edge, the marks follow the check box.
void drawItemMarks(QPainter* painter, int left, int right, int top, const ItemData* item, uint64_t mask,
                   bool hovered);
// The text colour itself where it reads well on the background, else black or
// white, whichever contrasts more (format and theme colours are chosen apart).
QColor readableTextColor(const QColor& text, const QColor& background);
void labelColors(int line, const QString& suffix, int formatId, QColor* background, QColor* text,
                 const MyThumbSettings& settings);
// The colour of label n (1..9) on a rating line; invalid for others.
QColor ratingLineColor(int label);
