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

class ThemedIconEngine : public QIconEngine {
public:
    explicit ThemedIconEngine(const QIcon& source) : source(source) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QPixmap base = source.pixmap(size, QIcon::Normal, state);
        if (base.isNull()) return base;
        QImage image = base.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPalette palette = QApplication::palette();
        const QColor colour = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                              : mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                                        : palette.color(QPalette::Active, QPalette::ButtonText);
        {
            // The drawing's shape (its alpha) in the text colour.
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), colour);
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

    QIconEngine* clone() const override { return new ThemedIconEngine(source); }
    QString key() const override { return QStringLiteral("ThemedIconEngine"); }

private:
    QIcon source;
};

}  // namespace

QIcon themedIcon(const QIcon& icon) {
    if (icon.isNull() || !isMonochrome(icon)) return icon;
    return QIcon(new ThemedIconEngine(icon));
}

void themeButtonIcons(QWidget* root) {
    if (!root) return;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->icon().isNull() || button->property(kThemedProperty).toBool()) continue;
        button->setIcon(themedIcon(button->icon()));
        button->setProperty(kThemedProperty, true);
    }
}
