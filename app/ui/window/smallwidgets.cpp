/*
 * Implements the colour swatch button, the shortening label, the flat tool button and the opening
 * and closing of a settings group. The button keeps one colour and redraws its icon whenever that
 * is set, by code or through the chooser. The label works out its line breaks while painting, so
 * isElided tells the state of the last paint, not of the last setText.
 */
#include "app/ui/window/smallwidgets.h"

#include <QComboBox>

#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QTextLayout>

#include "app/ui/window/modal.h"

MyColorButton::MyColorButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setAutoDefault(false);
    setCheckable(true);
    // A click checks the button, which starts onButtonPressed; the button stays down while the
    // chooser is open.
    connect(this, &QPushButton::toggled, this, &MyColorButton::onButtonPressed);
}

void MyColorButton::setCurrentColor(QColor c) {
    // An equal colour is dropped without a signal, so widgets connected both ways do not keep
    // calling each other.
    if (!c.isValid() || c == color) return;
    color = c;
    updateIcon();
    repaint();
    emit colorChanged(c);
}

// These three setters make the colour opaque. A component outside 0 to 255 gives an invalid
// colour, which setCurrentColor drops.
void MyColorButton::setCurrentRed(int r) { setCurrentColor(QColor(r, color.green(), color.blue(), 255)); }
void MyColorButton::setCurrentGreen(int g) { setCurrentColor(QColor(color.red(), g, color.blue(), 255)); }
void MyColorButton::setCurrentBlue(int b) { setCurrentColor(QColor(color.red(), color.green(), b, 255)); }

void MyColorButton::onButtonPressed(bool toggled) {
    if (!toggled) return;
    const QColor c = modalGetColor(color, this, QString(), alphaAllowed);
    if (c.isValid()) {
        // The same colour chosen again is announced too: the user confirmed it.
        color = c;
        updateIcon();
        repaint();
        emit colorChanged(color);
    }
    // Emits toggled(false), which comes back into this slot and leaves at its first line.
    setChecked(false);
}

void MyColorButton::paintEvent(QPaintEvent* event) { QPushButton::paintEvent(event); }

void MyColorButton::updateIcon() {
    const int s = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    QPixmap pixmap(s, s);
    pixmap.fill(palette().color(QPalette::Button));
    QPainter painter(&pixmap);
    // A checker pattern shows through a translucent colour.
    QPixmap tile(10, 10);
    tile.fill(Qt::white);
    {
        QPainter t(&tile);
        t.fillRect(0, 0, 5, 5, Qt::black);
        t.fillRect(5, 5, 5, 5, Qt::black);
    }
    painter.fillRect(QRect(1, 1, s - 2, s - 2), QBrush(tile));
    painter.setPen(Qt::gray);
    painter.setBrush(color);
    // With s = 16 the outline runs along pixels 0 and 15, around the 14 by 14 checker.
    painter.drawRect(0, 0, s - 1, s - 1);
    painter.end();
    setIcon(QIcon(pixmap));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QFrame(parent, Qt::WindowFlags()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    content = text;
    update();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QFontMetrics metrics = painter.fontMetrics();
    const int lineSpacing = metrics.lineSpacing();
    int y = 0;
    bool didElide = false;
    QTextLayout layout(content, painter.font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width());
        // A line is drawn whole only if another fits below it. At height 40 and spacing 15 the
        // first line passes (40 >= 30); the second does not (40 < 45) and takes all the remaining
        // text, shortened.
        if (height() >= y + 2 * lineSpacing) {
            line.draw(&painter, QPoint(0, y));
            y += lineSpacing;
            continue;
        }
        const QString last = content.mid(line.textStart());
        const QString shortened = metrics.elidedText(last, Qt::ElideMiddle, width());
        painter.drawText(QPoint(0, y + metrics.ascent()), shortened);
        // True only when the text runs on past this last visible line.
        didElide = layout.createLine().isValid();
        break;
    }
    layout.endLayout();
    if (didElide != elided) {
        elided = didElide;
        emit elisionChanged(elided);
    }
}

MyToolButton::MyToolButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
}

SettingsHelper::SettingsHelper(QSettings* store, const QString& group) : settingsStore(store), groupName(group) {
    // Begun even for an empty name, so that the later endGroup has its match.
    groupBegun = true;
    settingsStore->beginGroup(groupName);
}

void SettingsHelper::saveComboHistory(const QComboBox* combo, const char* key, int count) {
    QStringList list;
    const QString typed = combo->currentText();
    if (!typed.isEmpty() && combo->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) list << typed;
    // count limits the entries, not the typed text: entries a, b, c with x typed and a count of 2
    // store x, a, b.
    for (int i = 0; i < combo->count() && (count < 0 || i < count); ++i) list << combo->itemText(i);
    settingsStore->setValue(QLatin1String(key), list);
}

SettingsHelper::~SettingsHelper() {
    if (groupBegun) settingsStore->endGroup();
    groupBegun = false;
}
