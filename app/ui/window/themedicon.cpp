#include "app/ui/window/themedicon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

#include "app/ui/settings/theme.h"
#include "app/ui/window/smallwidgets.h"

namespace {

constexpr char kThemedProperty[] = "brimselThemedIcon";

// Every visible pixel of the drawing is grey, and its solid pixels are all
// of one level: a drawing of one colour, shaped by its alpha.
bool isMonochrome(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.first();
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return false;
    int level = -1;
    bool visible = false;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = row[x];
            if (qAlpha(c) == 0) continue;
            visible = true;
            if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return false;
            if (qAlpha(c) < 255) continue;
            if (level < 0) level = qRed(c);
            if (std::abs(qRed(c) - level) > 8) return false;
        }
    }
    return visible;
}

// Draws the source icon in the palette's colours as it is painted, so that a
// change of theme shows at the next repaint.
class ThemedIconEngine : public QIconEngine {
public:
    ThemedIconEngine(const QIcon& source, bool tint) : source(source), tint(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QPixmap base = source.pixmap(size, tint ? QIcon::Normal : mode, state);
        if (base.isNull()) return base;
        const QPalette palette = QApplication::palette();
        QImage image = base.toImage().convertToFormat(QImage::Format_ARGB32);
        if (tint) {
            const QColor colour = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                                  : mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                                            : palette.color(QPalette::Active, QPalette::ButtonText);
            // The drawing's shape (its alpha) in the text colour.
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), colour);
        } else if (mode != QIcon::Disabled) {
            // A coloured drawing keeps its hues, lightened or darkened where
            // it would sink into the button.
            const QRgb ground = palette.color(QPalette::Active, QPalette::Button).rgb();
            for (int y = 0; y < image.height(); ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(row[x]) > 0)
                        row[x] = (standingApart(QColor::fromRgb(row[x] | 0xff000000u), QColor::fromRgb(ground), 3.0).rgb() &
                                  0xffffffu) |
                                 (row[x] & 0xff000000u);
            }
        }
        QPixmap out = QPixmap::fromImage(image);
        out.setDevicePixelRatio(base.devicePixelRatio());
        return out;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return source.actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override {
        return source.availableSizes(mode, state);
    }

    QIconEngine* clone() const override { return new ThemedIconEngine(source, tint); }
    QString key() const override { return QStringLiteral("ThemedIconEngine"); }

private:
    QIcon source;
    bool tint;  // one colour: drawn in the text colour; else hues kept
};

}  // namespace

QIcon themedIcon(const QIcon& icon) {
    if (icon.isNull()) return icon;
    return QIcon(new ThemedIconEngine(icon, isMonochrome(icon)));
}

void themeButtonIcons(QWidget* root) {
    if (!root) return;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->icon().isNull() || button->property(kThemedProperty).toBool()) continue;
        // A colour button's swatch is the colour it holds, not a drawing to
        // make readable on the theme.
        if (qobject_cast<MyColorButton*>(button)) continue;
        button->setIcon(themedIcon(button->icon()));
        button->setProperty(kThemedProperty, true);
    }
}
