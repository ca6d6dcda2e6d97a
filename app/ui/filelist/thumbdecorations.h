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

class ThumbDecorations {
public:
    static ThumbDecorations& ensure();
    static double screenPixelRatio();

    QVector<QPixmap> shadow;  // top-left, top, top-right, right, bottom-right, bottom, bottom-left, left
    QPixmap infoStrip;        // 14 cells
    int infoCell = 12;
    QPixmap markStrip;        // 19 cells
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
