/*
 * Checks a button that holds a colour, a label that cuts its text short, and a helper that opens a
 * settings group. Widgets are driven through setters, clicks and resizes, and signal spies count
 * what they announce. The colour chooser is answered by a lambda queued before the click. The
 * settings test needs no gui fixture and works on an ini file in a temporary folder.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/window/smallwidgets.h"
#include "gui_fixture.h"

namespace {

class ColorButton : public GuiTest {};

// One signal for the first colour and one for each channel give the expected 4; the invalid colour
// on a new button and the repeated colour add none.
TEST_F(ColorButton, SettersAnnounceOnlyRealChanges) {
    MyColorButton button;
    QSignalSpy spy(&button, &MyColorButton::colorChanged);
    EXPECT_FALSE(button.currentColor().isValid());
    button.setCurrentColor(QColor());
    EXPECT_EQ(spy.count(), 0);
    button.setCurrentColor(QColor(10, 20, 30, 128));
    ASSERT_EQ(spy.count(), 1);
    button.setCurrentColor(QColor(10, 20, 30, 128));
    EXPECT_EQ(spy.count(), 1);

    // Each setter changes one channel of the colour left by the row before, so the order of rows
    // counts. The first also raises alpha from 128 to 255: the channel setters give an opaque
    // colour.
    struct Case {
        void (MyColorButton::*set)(int);
        QColor expected;
    } cases[] = {
        {&MyColorButton::setCurrentRed, QColor(200, 20, 30, 255)},
        {&MyColorButton::setCurrentGreen, QColor(200, 201, 30, 255)},
        {&MyColorButton::setCurrentBlue, QColor(200, 201, 202, 255)},
    };
    int value = 200;
    for (const Case& c : cases) {
        (button.*c.set)(value++);
        EXPECT_EQ(button.currentColor(), c.expected);
        EXPECT_EQ(spy.last().at(0).value<QColor>(), c.expected);
    }
    EXPECT_EQ(spy.count(), 4);
    // The swatch shows the colour.
    const int s = button.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &button);
    const QImage swatch = button.icon().pixmap(s, s).toImage();
    EXPECT_EQ(swatch.pixelColor(s / 2, s / 2), QColor(200, 201, 202));
}

TEST_F(ColorButton, ClickAsksTheChooserAndReleasesTheButton) {
    struct Case {
        bool alphaAllowed;
        QColor answer;
        bool announced;
    } cases[] = {
        {false, QColor(1, 2, 3), true},
        {true, QColor(1, 2, 3, 100), true},
        {false, QColor(9, 9, 9), true},  // the colour already shown, chosen again
        {false, QColor(), false},        // cancelled
    };
    MyColorButton button;
    button.setCurrentColor(QColor(9, 9, 9));
    button.show();
    for (const Case& c : cases) {
        button.setAlphaAllowed(c.alphaAllowed);
        QSignalSpy spy(&button, &MyColorButton::colorChanged);
        // Starts as the opposite of the expected value, so a click that never reaches the chooser
        // fails.
        bool askedAlpha = !c.alphaAllowed;
        modal::queueAnswer([&](const ModalQuestion& q) {
            askedAlpha = q.showAlpha;
            return QVariant(c.answer);
        });
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(askedAlpha, c.alphaAllowed);
        EXPECT_EQ(spy.count(), c.announced ? 1 : 0);
        if (c.announced) {
            EXPECT_EQ(button.currentColor(), c.answer);
        }
        EXPECT_FALSE(button.isChecked());
    }
    EXPECT_EQ(button.currentColor(), QColor(9, 9, 9));
}

TEST_F(ColorButton, KeyboardAndLayoutSettings) {
    MyColorButton color;
    EXPECT_EQ(color.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(color.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(color.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_FALSE(color.autoDefault());
    MyToolButton tool;
    EXPECT_TRUE(tool.autoRaise());
    EXPECT_EQ(tool.focusPolicy(), Qt::NoFocus);
}

class Elided : public GuiTest {};

// The widths are fractions of the measured text, so the cases do not depend on one font. Half the
// width is too little for one line but enough with four; a fifth is too little for two lines and
// enough with twenty.
TEST_F(Elided, ShortensTheLastVisibleLineAtNarrowWidths) {
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog while the cat sleeps");
    ElidedLabel label;
    label.setText(text);
    EXPECT_EQ(label.property("text").toString(), text);
    const int line = label.fontMetrics().lineSpacing();
    const int full = label.fontMetrics().horizontalAdvance(text);
    struct Case {
        int width, lines;
        bool elided;
    } cases[] = {
        {full + 40, 1, false}, {full / 2, 1, true}, {40, 1, true},
        {full / 2, 4, false},  {full / 5, 2, true}, {full / 5, 20, false},
    };
    QSignalSpy spy(&label, &ElidedLabel::elisionChanged);
    bool last = false;
    for (const Case& c : cases) {
        label.resize(c.width, c.lines * line);
        // The label is never shown, so grab forces the painting that a resize alone would not
        // bring.
        label.grab();
        EXPECT_EQ(label.isElided(), c.elided) << c.width << "x" << c.lines;
        EXPECT_EQ(label.property("isElided").toBool(), c.elided);
        if (c.elided != last) {
            ASSERT_FALSE(spy.isEmpty());
            // Taking the last signal leaves the spy empty only if the change was announced once.
            EXPECT_EQ(spy.takeLast().at(0).toBool(), c.elided);
        }
        EXPECT_TRUE(spy.isEmpty());
        spy.clear();
        last = c.elided;
    }
}

// The helper opens Convert inside the group already open and, on leaving the block, closes that
// one only. A helper that closed more would leave the store at the top instead of in Outer.
TEST(SettingsScope, HelperClosesExactlyItsOwnGroup) {
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("Outer"));
    {
        SettingsHelper helper(&store, QStringLiteral("Convert"));
        EXPECT_EQ(store.group(), QStringLiteral("Outer/Convert"));
        store.setValue(QStringLiteral("key"), 7);
    }
    EXPECT_EQ(store.group(), QStringLiteral("Outer"));
    store.endGroup();
    EXPECT_EQ(store.value(QStringLiteral("Outer/Convert/key")).toInt(), 7);
}

}  // namespace
