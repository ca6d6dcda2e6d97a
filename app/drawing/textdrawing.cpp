#include "app/drawing/textdrawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/actions/paintview.h"
#include "app/actions/textaction.h"
#include "app/drawing/colourconvert.h"
#include "app/drawing/paintsurface.h"

namespace {
// Font sizes beyond this only make Qt build enormous glyph caches.
constexpr int kMaxFontPixels = 16384;
// Blur radii past the factor table all smooth the same; the bound keeps the
// shadow image small.
constexpr int kMaxShadowBlur = 255;

QColor withOpacity(const RgbaColour& colour, int32_t percent) {
    QColor c = toQColor(colour);
    c.setAlpha(std::max(0, std::min(100, percent)) * 255 / 100);
    return c;
}

int64_t clampToInt(double v) {
    if (std::isnan(v)) return 0;
    return int64_t(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

// Lengths by the size unit: pixels as given (unit 0) or base x value / 100.
struct UnitScale {
    int64_t base = 0;  // 0 for unit 0
    int64_t length(int32_t v) const { return base ? base * v / 100 : v; }
    int64_t length(double v) const { return clampToInt(base ? double(base) * v / 100 : v); }
};

UnitScale unitScale(int32_t unit, int32_t w, int32_t h) {
    switch (unit) {
    case TextUnitHeight: return {h};
    case TextUnitWidth: return {w};
    case TextUnitMinimum: return {std::min(w, h)};
    default: return {0};
    }
}

int clampInt(int64_t v, int lo, int hi) { return int(std::max<int64_t>(lo, std::min<int64_t>(hi, v))); }
}  // namespace

QImage blurImageExponential(const QImage& source, const QRect& rect, int radius, bool alphaOnly) {
    static const int kFactors[17] = {14, 10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2};
    const int a = radius < 1 ? 16 : radius > 17 ? 1 : kFactors[radius - 1];
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect r = rect.intersected(out.rect());
    if (out.isNull() || r.isEmpty()) return out;
    const int first = alphaOnly ? 3 : 0;
    const int stride = out.bytesPerLine();
    uint8_t* bits = out.bits();
    // One line of n pixels from p, step bytes apart.
    auto pass = [&](uint8_t* p, int n, int step) {
        for (int c = first; c < 4; ++c) {
            int32_t z = int32_t(p[c]) << 4;
            for (int i = 1; i < n; ++i) {
                uint8_t* q = p + i * step + c;
                z += ((int32_t(*q) << 4) - z) * a / 16;
                *q = uint8_t(z >> 4);
            }
        }
    };
    const int w = r.width(), h = r.height();
    uint8_t* topLeft = bits + r.top() * stride + r.left() * 4;
    for (int x = 0; x < w; ++x) pass(topLeft + x * 4, h, stride);
    for (int y = 0; y < h; ++y) pass(topLeft + y * stride, w, 4);
    for (int x = 0; x < w; ++x) pass(topLeft + (h - 1) * stride + x * 4, h, -stride);
    for (int y = 0; y < h; ++y) pass(topLeft + y * stride + (w - 1) * 4, w, -4);
    return out;
}

namespace {
// The text in lines, as glyph outlines. Glyphs are never handed to the font
// engine's rasteriser: its hinting, anti-aliasing and sub-pixel settings come
// from the platform plug-in, the screen and the desktop's font configuration,
// so the window, its preview and the headless batch would each draw other
// pixels. Unhinted outlines at fractional positions, filled by the painter,
// are the same everywhere.
struct TextBlock {
    struct Line {
        QList<QGlyphRun> runs;  // positions from the block's top-left corner
        qreal width = 0;
        qreal top = 0, baseline = 0;
    };
    QVector<Line> lines;
    qreal width = 0, height = 0;
    // Underline and strike-out bars: where and how thick, from the baseline.
    qreal underline = 0, strikeOut = 0, thickness = 1;
    bool underlined = false, struck = false;
};

// Every line break a source may carry (a script's '|' is a carriage
// return, a preset may hold either character, Unicode has two more) starts
// a new line.
QStringList textParagraphs(const QString& text) {
    QString unified = text;
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar c : {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator), QChar(0x85)})
        unified.replace(c, QLatin1Char('\n'));
    return unified.split(QLatin1Char('\n'));
}

// Lays the text out in the font, wrapped at words to wrapWidth when it is
// above 0. Lines start on whole pixels, one leading apart.
TextBlock layoutTextBlock(const QFont& font, const QString& text, qreal wrapWidth) {
    TextBlock block;
    const QFontMetricsF metrics(font);
    const qreal leading = metrics.leading();
    block.underline = metrics.underlinePos();
    block.strikeOut = -metrics.ascent() / 3;
    block.thickness = std::max<qreal>(1, metrics.lineWidth());
    block.underlined = font.underline();
    block.struck = font.strikeOut();
    QTextOption option;
    option.setWrapMode(wrapWidth > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    qreal y = 0;
    for (const QString& paragraph : textParagraphs(text)) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Unwrapped lines end only at line breaks.
            line.setLineWidth(wrapWidth > 0 ? wrapWidth : qreal(0x01000000));
            if (!block.lines.isEmpty()) y = std::ceil(y + leading);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            TextBlock::Line out;
            out.runs = line.glyphRuns();
            out.width = line.naturalTextWidth();
            out.top = line.y();
            out.baseline = line.y() + line.ascent();
            block.width = std::max(block.width, out.width);
            block.lines.append(out);
        }
    }
    block.height = y;
    return block;
}

// The block's outlines inside rect: left-aligned at the top (align 0),
// centred both ways (1) or right-aligned at the top (2).
QPainterPath textBlockPath(const TextBlock& block, const QRectF& rect, int32_t align) {
    QPainterPath path;
    const qreal top = rect.top() + (align == 1 ? (rect.height() - block.height) / 2 : 0);
    for (const TextBlock::Line& line : block.lines) {
        const qreal left = rect.left() + (align == 1   ? (rect.width() - line.width) / 2
                                          : align == 2 ? rect.width() - line.width
                                                       : 0);
        const QPointF origin(left, top);
        for (const QGlyphRun& run : line.runs) {
            const QRawFont font = run.rawFont();
            const QVector<quint32> glyphs = run.glyphIndexes();
            const QVector<QPointF> positions = run.positions();
            for (int i = 0; i < glyphs.size() && i < positions.size(); ++i)
                path.addPath(font.pathForGlyph(glyphs[i]).translated(origin + positions[i]));
        }
        if (block.underlined)
            path.addRect(QRectF(left, top + line.baseline + block.underline, line.width, block.thickness));
        if (block.struck)
            path.addRect(QRectF(left, top + line.baseline + block.strikeOut, line.width, block.thickness));
    }
    // Overlapping glyphs (accents, joined scripts) stay filled where they cross.
    path.setFillRule(Qt::WindingFill);
    return path;
}

// What the drawing steps of the Text action share: the painter on the
// picture, the settings, the text laid out and the measures taken so far.
struct TextScene {
    TextScene(QPainter& painter, const TextParams& tp, const QString& text) : painter(painter), tp(tp), text(text) {}

    QPainter& painter;
    const TextParams& tp;
    const QString& text;
    QFont font;
    TextBlock block;
    UnitScale unit;
    int32_t W = 0, H = 0;   // the picture
    QRect box;              // where the text goes, before any rotation
    int64_t w = 0, h = 0;   // the text's size, wrapped to the picture width
    int64_t border = 0;     // the frame's pen width
    bool anchored = false;  // a corner or edge position: column and row say which
    int column = 0, row = 0;
};

// Points become pixels at the picture's own resolution, 72 dpi where it
// has none, never at the screen's: the window, its preview and the headless
// batch draw the same pixels.
int64_t pointsToPixels(double points, int32_t dpi) {
    const double whole = double(clampToInt(points));
    return clampToInt(std::floor(whole * (dpi > 0 ? dpi : 72) / 72.0 + 0.5));
}

QFont textFont(const TextParams& tp, const UnitScale& unit, int32_t dpi) {
    QFont font(textFontFamily(tp.fontName));
    font.setWeight(tp.isBold ? 75 : 50);
    font.setItalic(tp.isItalic);
    font.setUnderline(tp.isUnderline);
    font.setStrikeOut(tp.isStrike);
    // Unhinted design metrics: advances and line heights do not follow the
    // desktop's hinting either.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::NoSubpixelAntialias));
    const int64_t pixels = unit.base == 0 ? pointsToPixels(tp.fontSize, dpi) : unit.length(tp.fontSize);
    font.setPixelSize(clampInt(pixels, 1, kMaxFontPixels));
    return font;
}

// The box as laid out unwrapped, grown by 2 pixels on every side; a text
// wider than the picture is wrapped at words to the picture width.
void measureText(TextScene& s) {
    s.block = layoutTextBlock(s.font, s.text, 0);
    s.box = QRect(0, 0, int(std::ceil(s.block.width)) + 4, int(std::ceil(s.block.height)) + 4);
    s.w = s.box.width();
    if (s.w > s.W) {
        s.block = layoutTextBlock(s.font, s.text, s.W);
        s.box = QRect(0, 0, int(std::ceil(s.block.width)), int(std::ceil(s.block.height)));
        s.w = s.W;
    }
    s.h = s.box.height();
}

// Moves the box to its anchor, inside the frame's border when there is one,
// sets the frame's pen and brush and turns the painter by the angle.
void placeText(TextScene& s) {
    const TextParams& tp = s.tp;
    s.anchored = anchorCell(tp.position, &s.column, &s.row);
    int64_t x = 0, y = 0;
    anchoredMarkPosition(tp.position, s.W, s.H, s.w, s.h, s.unit.length(tp.marginX), s.unit.length(tp.marginY), &x, &y);
    s.painter.setBrush(tp.useFill ? QBrush(withOpacity(tp.fillColor, tp.fillOpacity)) : QBrush());
    s.border = std::max<int64_t>(0, std::min<int64_t>(s.unit.length(tp.borderSize), std::max(s.W, s.H)));
    const int64_t o = s.border;
    if (tp.useBorder && o > 0) {
        const int c = s.anchored ? s.column : 0, r = s.anchored ? s.row : 0;
        x += c == 0 ? o : c == 2 ? -o : -(o / 2);
        y += r == 0 ? o : r == 2 ? -o : -(o / 2);
        s.painter.setPen(QPen(QBrush(withOpacity(tp.borderColor, tp.borderOpacity)), qreal(o), Qt::SolidLine,
                              Qt::FlatCap, Qt::MiterJoin));
    } else {
        s.painter.setPen(Qt::NoPen);
    }
    s.box.translate(clampInt(x, -kMaxFontPixels * 64, kMaxFontPixels * 64),
                    clampInt(y, -kMaxFontPixels * 64, kMaxFontPixels * 64));
    if (tp.angle > 0) {
        s.painter.setRenderHint(QPainter::Antialiasing, true);
        const QPoint centre(s.box.left() + s.box.width() / 2, s.box.top() + s.box.height() / 2);
        s.painter.translate(centre);
        s.painter.rotate(tp.angle);
        s.painter.translate(-centre);
    }
}

// The filled box and its border, across the picture with fillWidth, grown
// by the shadow's offset.
void drawTextFrame(TextScene& s) {
    const TextParams& tp = s.tp;
    if (!tp.useFill && !tp.useBorder) return;
    QRect frame = s.box;
    if (tp.fillWidth) {
        frame.setLeft(0);
        frame.setWidth(s.W);
        if (tp.useBorder) frame.adjust(int(s.border), 0, -int(s.border), 0);
    }
    if (tp.useShadow) {
        frame.setWidth(frame.width() + std::abs(clampInt(tp.shadowOffsetX, -s.W, s.W)));
        frame.setHeight(frame.height() + std::abs(clampInt(tp.shadowOffsetY, -s.H, s.H)));
    }
    const int grow = int((s.border + 1) / 2);
    s.painter.drawRect(frame.adjusted(-grow, -grow, grow, grow));
}

// The text drawn in the shadow colour on a clear image, blurred, and laid
// under the text at its offset.
void drawTextShadow(TextScene& s) {
    const TextParams& tp = s.tp;
    if (!tp.useShadow) return;
    const int r = std::max(0, std::min(kMaxShadowBlur, tp.shadowBlur));
    QImage shadow(int(s.w) + 4 * r, int(s.h) + 4 * r, QImage::Format_ARGB32);
    if (shadow.isNull()) return;
    shadow.fill(Qt::transparent);
    {
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing, true);
        sp.fillPath(textBlockPath(s.block, shadow.rect(), tp.align), toQColor(tp.shadowColor));
    }
    const QImage blurred = blurImageExponential(shadow, shadow.rect(), r, false);
    int64_t sx = s.unit.length(tp.shadowOffsetX), sy = s.unit.length(tp.shadowOffsetY);
    if (tp.align == 1) {
        sx -= 2 * r;
        sy -= 2 * r;
    } else if (tp.align == 2) {
        sx -= 4 * r;
    }
    s.painter.drawImage(
        QPoint(clampInt(s.box.left() + sx, -s.W - 1, 2 * s.W + 1), clampInt(s.box.top() + sy, -s.H - 1, 2 * s.H + 1)),
        blurred);
}

// The glyphs filled with the text colour, edged by a ring of the outline's
// width in the outline colour.
void drawOutlinedText(TextScene& s, const QPainterPath& path, const QColor& textColor, float outline) {
    const TextParams& tp = s.tp;
    s.painter.setRenderHint(QPainter::Antialiasing, true);
    s.painter.setPen(QPen(QBrush(toQColor(tp.outlineColor)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    s.painter.setBrush(textColor);
    s.painter.drawPath(path);
    QPainterPathStroker stroker;
    stroker.setWidth(qreal(std::min(outline, float(kMaxFontPixels))));
    const QPainterPath ring = stroker.createStroke(path).subtracted(path);
    s.painter.setPen(QPen());
    s.painter.setBrush(toQColor(tp.outlineColor));
    s.painter.drawPath(ring);
}

void drawPlainText(TextScene& s, const QPainterPath& path, const QColor& textColor) {
    // Without anti-aliasing every pixel the glyphs cover takes the text colour.
    s.painter.setRenderHint(QPainter::Antialiasing, s.tp.antiAlias);
    s.painter.fillPath(path, textColor);
}
}  // namespace

bool drawTextOnPicture(BitmapRecord* image, const TextParams& tp, const QString& text) {
    bool painted = false;
    {
        QImage surface = bitmapPaintView(image);
        if (surface.isNull()) return false;
        QPainter painter(&surface);
        TextScene scene(painter, tp, text);
        scene.W = image->width;
        scene.H = image->height;
        scene.unit = unitScale(tp.fontUnit, scene.W, scene.H);
        scene.font = textFont(tp, scene.unit, image->yDpi);
        painter.setRenderHint(QPainter::Antialiasing, true);

        measureText(scene);
        placeText(scene);
        drawTextFrame(scene);
        drawTextShadow(scene);
        const QPainterPath glyphs = textBlockPath(scene.block, scene.box, tp.align);
        const QColor textColor = withOpacity(tp.textColor, tp.textOpacity);
        const float outline = float(scene.unit.base ? double(scene.unit.base) * tp.outlineSize / 100 : tp.outlineSize);
        if (tp.useOutline && outline != 0 && std::isfinite(outline))
            drawOutlinedText(scene, glyphs, textColor, outline);
        else drawPlainText(scene, glyphs, textColor);
        painted = painter.end();
    }
    return painted;
}
