/*
 * Draws the small marks around a thumbnail, such as its shadow, information icons and rating, and
 * chooses the colours of label lines. The pixmaps are painted once, on the first call of ensure:
 * icons and marks go into strips of equal cells, from which the drawing functions cut a cell by
 * its number. The constructor and those functions must therefore agree on the cell order. Cell
 * sizes are in device pixels but positions are logical, so each strip carries its pixel ratio.
 */
#include "app/ui/filelist/thumbdecorations.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <cmath>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/iteminfo.h"
#include "app/core/settings/thumbsettings.h"
#include "app/ui/filelist/itemdata.h"

namespace {

// Info cells: the letter each one shows; empty cells are never drawn.
const char* const kInfoLetters[InfoCellCount] = {"E", "I", "X", "L", "R", "", "", "P", "G", "C", "F", "i", "", "A"};

// A new pixmap has undefined content, hence the fill. The size is given in device pixels, but once
// the ratio is set a painter works in logical ones: at ratio 2 a 24-pixel cell is 12 units wide.
QPixmap newStrip(int cells, int cell, double ratio) {
    QPixmap strip(cells * cell, cell);
    strip.fill(Qt::transparent);
    strip.setDevicePixelRatio(ratio);
    return strip;
}

// Ten points, 36 degrees apart and starting at the top, alternate between the outer and the inner
// radius; a box 10 wide gives radii 5 and 2.25.
QPainterPath starPath(const QRectF& box) {
    QPainterPath path;
    const QPointF c = box.center();
    const double outer = box.width() / 2, inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2) ? inner : outer;
        const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Where the icons go, in logical pixels: an information icon's corner lies
// this far left of and above the point it is drawn at, and each one takes
// its step (plus the settings' spacing); item marks follow each other by
// their own step.
constexpr int kInfoIconLeft = 13, kInfoIconUp = 11, kInfoIconStep = 12;
constexpr int kMarkStep = 14;

}  // namespace

QColor ratingLineColor(int label) {
    static const QColor colours[10] = {QColor(),           QColor(207, 92, 92),  QColor(247, 197, 5),
                                       QColor(134, 187, 0), QColor(0, 133, 230),  QColor(150, 100, 240),
                                       QColor(229, 123, 13), QColor(127, 127, 127), QColor(10, 10, 10),
                                       QColor(250, 250, 250)};
    return label >= 1 && label <= 9 ? colours[label] : QColor();
}

double ThumbDecorations::screenPixelRatio() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (!windows.isEmpty()) return windows.first()->devicePixelRatio();
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

// The first call needs a QGuiApplication, because it creates pixmaps. It also reads the screen
// ratio, once, for the strips that later calls share.
ThumbDecorations& ThumbDecorations::ensure() {
    static ThumbDecorations decorations;
    return decorations;
}

ThumbDecorations::ThumbDecorations() {
    const double r = screenPixelRatio();
    double ratio = 1;
    // The ratio is rounded down to a prepared step, so 1.9 takes 1.75; below 1.25 it stays 1 and
    // the cell sizes keep their initial values. Information cells remain 12 logical pixels wide at
    // each step here, as in 21 / 1.75.
    if (r >= 2) {
        ratio = 2, infoCell = 24, markCell = 26;
    } else if (r >= 1.75) {
        ratio = 1.75, infoCell = 21, markCell = 23;
    } else if (r >= 1.5) {
        ratio = 1.5, infoCell = 18, markCell = 20;
    } else if (r >= 1.25) {
        ratio = 1.25, infoCell = 15, markCell = 16;
    }

    // Shadow pieces: corners 5 x 5, edges 3 pixels thick, a light grey veil.
    const QSize sizes[8] = {{5, 5}, {1, 3}, {5, 5}, {3, 1}, {5, 5}, {1, 3}, {5, 5}, {3, 1}};
    // The pieces run clockwise from the top-left corner, corner and edge in turn; drawShadow picks
    // them by this order.
    for (const QSize& size : sizes) {
        QPixmap piece(size);
        piece.fill(QColor(0, 0, 0, 40));
        shadow.append(piece);
    }
    infoStrip = newStrip(InfoCellCount, infoCell, ratio);
    {
        QPainter p(&infoStrip);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font = p.font();
        font.setPixelSize(int(infoCell / ratio * 0.75));
        font.setBold(true);
        p.setFont(font);
        const double side = infoCell / ratio;
        for (int cell = 0; cell < InfoCellCount; ++cell) {
            if (!*kInfoLetters[cell]) continue;
            // Half a pixel of margin keeps the smoothed edges inside the cell, so they do not show
            // up in a neighbour when that one is cut out.
            const QRectF box(cell * side + 0.5, 0.5, side - 1, side - 1);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 60, 60, 220));
            p.drawRoundedRect(box, 2, 2);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, QLatin1String(kInfoLetters[cell]));
        }
    }
    markStrip = newStrip(MarkCellCount, markCell, ratio);
    {
        QPainter p(&markStrip);
        p.setRenderHint(QPainter::Antialiasing);
        const double side = markCell / ratio;
        const auto box = [&](int cell) { return QRectF(cell * side + 1.5, 1.5, side - 3, side - 3); };
        // Check box ticked and empty.
        for (int cell : {MarkChecked, MarkUnchecked}) {
            p.setPen(QPen(QColor(40, 40, 40), 1));
            p.setBrush(Qt::white);
            p.drawRect(box(cell));
        }
        p.setPen(QPen(QColor(0, 120, 0), 2));
        const QRectF tick = box(MarkChecked);
        const QPointF tickPoints[] = {QPointF(tick.left() + 2, tick.center().y()),
                                      QPointF(tick.center().x() - 1, tick.bottom() - 2),
                                      QPointF(tick.right() - 2, tick.top() + 2)};
        p.drawPolyline(tickPoints, 3);
        // Ratings: an empty star, then gold stars carrying their count.
        QFont font = p.font();
        font.setPixelSize(int(side * 0.5));
        font.setBold(true);
        p.setFont(font);
        // The star for n lies n cells after MarkRating0, just as label n lies n cells after
        // MarkLabel0; drawItemMarks counts cells the same way.
        for (int n = 0; n <= 5; ++n) {
            const QRectF b = box(MarkRating0 + n);
            p.setPen(QPen(QColor(120, 90, 0), 1));
            p.setBrush(n == 0 ? QColor(Qt::white) : QColor(250, 190, 20));
            p.drawPath(starPath(b.adjusted(-1, -1, 1, 1)));
            if (n > 0) {
                p.setPen(Qt::black);
                p.drawText(b.translated(0, 1), Qt::AlignCenter, QString::number(n));
            }
        }
        // Tag: a blue flag.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 90, 200));
        const QRectF t = box(MarkTag);
        const QPointF flag[] = {t.topLeft(), t.topRight(), QPointF(t.right(), t.bottom()),
                                QPointF(t.center().x(), t.center().y() + 1), t.bottomLeft()};
        p.drawPolygon(flag, 5);
        // Colour labels: a ring for none, then filled discs.
        for (int n = 0; n <= 9; ++n) {
            const QRectF b = box(MarkLabel0 + n);
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.setBrush(n == 0 ? QBrush(Qt::NoBrush) : QBrush(ratingLineColor(n)));
            p.drawEllipse(b);
        }
    }
}

void drawShadow(QPainter* painter, int x, int y, int w, int h) {
    const ThumbDecorations& d = ThumbDecorations::ensure();
    const QVector<QPixmap>& s = d.shadow;
    // Repeats an edge piece along one side. The brush is moved to the start of the edge because
    // its pattern otherwise begins at the painter's origin and would cut the piece at the wrong
    // pixel. A box too small to leave room between its corners gets no edge.
    const auto tile = [&](const QPixmap& piece, int x0, int y0, int width, int height) {
        if (width <= 0 || height <= 0) return;
        QBrush brush(piece);
        brush.setTransform(QTransform::fromTranslate(x0, y0));
        painter->fillRect(x0, y0, width, height, brush);
    };
    painter->drawPixmap(x - 3, y - 2, s[0]);
    // The edge fills the space between the corners: with x 10 and w 100 the left corner covers 7
    // to 11, the edge 12 to 107, which is 96 pixels, and the right corner starts at 108.
    tile(s[1], x + 2, y - 2, (x + w - 3) - (x + 2) + 1, s[1].height());
    painter->drawPixmap(x + w - 2, y - 2, s[2]);
    tile(s[3], x + w, y + 4, s[3].width(), (y + h - 3) - (y + 4) + 1);
    painter->drawPixmap(x + w - 3, y + h - 2, s[4]);
    tile(s[5], x + 3, y + h, (x + w - 4) - (x + 3) + 1, s[5].height());
    painter->drawPixmap(x - 3, y + h - 2, s[6]);
    tile(s[7], x - 3, y + 4, s[7].width(), (y + h - 3) - (y + 4) + 1);
}

// Icons run leftwards from the right end, in table order. An icon needs both its mask bit and its
// item's flag, and a skipped one takes no room. With right 100 and spacing 2, successive icons
// start at 87, 73 and 59.
void drawInfoIcons(QPainter* painter, int right, int bottom, const ItemData* item, uint64_t mask) {
    const ThumbDecorations& d = ThumbDecorations::ensure();
    const int spacing = BrowserSettings::instance().thumbSettings.overlayIconSpacing;
    const struct {
        uint64_t bit;
        bool on;
        int cell;
    } icons[] = {
        {OverlayLink, item->itemInfo()->isSymLink(), InfoLink},
        {OverlayExif, item->hasExif(), InfoExif},
        {OverlayIptc, item->hasIptc(), InfoIptc},
        {OverlayXmp, item->hasXmp(), InfoXmp},
        {OverlayGps, item->hasGps(), InfoGps},
        {OverlayIccProfile, item->hasIccProfile(), InfoIccProfile},
        {OverlayTurnedUpright, item->isTurnedUpright(), InfoUpright},
        {OverlayFromPreview, item->usedPreview(), InfoPreview},
        {OverlayRegionNames, item->hasRegionNames(), InfoRegionNames},
        {OverlayInfoMark, false, InfoMark},
        {OverlayCompanionAudio, item->hasCompanionAudio(), InfoCompanionAudio},
    };
    int x = right;
    for (const auto& icon : icons) {
        if (!(mask & icon.bit) || !icon.on) continue;
        painter->drawPixmap(QPoint(x - kInfoIconLeft, bottom - kInfoIconUp), d.infoStrip,
                            QRect(icon.cell * d.infoCell, 0, d.infoCell, d.infoCell));
        x -= spacing + kInfoIconStep;
    }
}

void drawItemMarks(QPainter* painter, int left, int right, int top, const ItemData* item, uint64_t mask,
                   bool hovered) {
    const ThumbDecorations& d = ThumbDecorations::ensure();
    // Hovering brings up marks that are not set yet, except on the parent entry. The check box is
    // still withheld from folders.
    const bool offered = hovered && !item->isParentEntry();
    const auto mark = [&](int x, int cell) {
        painter->drawPixmap(QPoint(x, top), d.markStrip, QRect(cell * d.markCell, 0, d.markCell, d.markCell));
    };
    int x = left;
    if ((mask & OverlayCheckBox) && !item->isFolder() && (offered || item->isChecked())) {
        mark(x, item->isChecked() ? MarkChecked : MarkUnchecked);
        x += kMarkStep;
    }
    const bool rating = (mask & OverlayRating) && (item->hasRating() || offered);
    const bool label = (mask & OverlayColourLabel) && (item->hasColorLabel() || offered);
    const bool tag = false;  // nothing in this program tags an entry
    // A positive right aligns rating and label to that edge, so their number must be known before
    // the first is drawn: 100 with both shown gives 72 and 86. Otherwise they follow the check
    // box.
    if (right > 0) x = right - kMarkStep * (int(rating) + int(label) + int(tag));
    if (rating) {
        mark(x, MarkRating0 + std::min(item->rating(), 5));
        x += kMarkStep;
    }
    if (label) {
        mark(x, MarkLabel0 + std::min(item->colorLabel(), 9));
        x += kMarkStep;
    }
}

namespace {
// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double luminance(const QColor& c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// Runs from 1 for equal luminance to 21 for black on white, which is 1.05 / 0.05. The order of the
// colours does not matter, and the added 0.05 keeps the divisor above zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}  // namespace

// Keeps the wanted colour if it stands out enough, else takes black or white, whichever contrasts
// more: on a grey of 127 black reaches about 5.2 and white about 4.0. With no visible background
// there is nothing to measure against, so the text colour comes back unchanged.
QColor readableTextColor(const QColor& text, const QColor& background) {
    if (!background.isValid() || background.alpha() == 0) return text;
    // 4.5:1 is the usual minimum for body text.
    if (text.isValid() && contrast(text, background) >= 4.5) return text;
    return contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
}

// A line's own colour wins over the format's, and the general default comes last; a negative line
// has no colours of its own.
void labelColors(int line, const QString& suffix, int formatId, QColor* background, QColor* text,
                 const MyThumbSettings& settings) {
    const FormatColor entry = settings.formatColorFor(suffix.toLower(), formatId);
    const QColor lineBack = line >= 0 ? settings.labelBColors.value(line) : QColor();
    const QColor lineText = line >= 0 ? settings.labelColors.value(line) : QColor();
    // Once the format gives either colour, the general defaults are out for both, so an entry with
    // only a background can leave the text colour invalid.
    if (entry.background.isValid() || entry.text.isValid()) {
        *background = lineBack.isValid() ? lineBack : entry.background;
        *text = lineText.isValid() ? lineText : entry.text;
        return;
    }
    *background = lineBack.isValid() ? lineBack : settings.defaultLabelBColor;
    *text = lineText.isValid() ? lineText : settings.defaultLabelColor;
}
