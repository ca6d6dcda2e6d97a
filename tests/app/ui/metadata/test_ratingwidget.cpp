// The star rating: hovering and clicking stars, the keys, and what each of
// the five squares shows.
#include "app/ui/metadata/ratingwidget.h"
#include "gui_fixture.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Feeds hand-made mouse, leave and key events to a RatingWidget and reads back its rating, hovered
// star, star states and ratingChanged signals. A rating has to be set before the widget reacts;
// until then it stays at -1 and ignores input. The star strip is 100 pixels wide and centred, 20
// pixels to a star, so the x values in the tests depend on the width each one gives the widget. A
// hover changes only what the stars show, while a left click or a key changes the rating itself.
class Rating : public GuiTest {};

using S = RatingWidget::Star;

void moveTo(RatingWidget* w, int x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Only the release is sent, without a press before it, because the rating changes on release. The
// event is delivered at once, so the result can be checked on the next line.
void release(RatingWidget* w, int x, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(x, 10), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

TEST_F(Rating, FreshWidgetIgnoresEverythingUntilARatingIsSet) {
    RatingWidget w;
    w.resize(140, 20);
    QSignalSpy spy(&w, &RatingWidget::ratingChanged);
    EXPECT_EQ(w.rating(), -1);
    EXPECT_EQ(w.sizeHint(), QSize(100, 20));
    EXPECT_TRUE(w.hasMouseTracking());
    EXPECT_EQ(w.cursor().shape(), Qt::PointingHandCursor);
    // x 50 lies within the strip, which runs from 20 to 119 at this width. The move, click and key
    // are therefore ignored because no rating is set, not because they miss the stars.
    moveTo(&w, 50);
    release(&w, 50);
    QTest::keyClick(&w, Qt::Key_3);
    EXPECT_EQ(w.hoveredStar(), -1);
    EXPECT_EQ(w.rating(), -1);
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(w.stars(), QVector<S>(5, S::Nothing));
}

TEST_F(Rating, ClicksSetOrClearTheRating) {
    RatingWidget w;
    w.resize(140, 30);  // the strip starts at x 20
    // The star is (x - 20) / 20 + 1: 39 gives 19 / 20 = 0 and so star 1, 119 gives 99 / 20 = 4 and
    // so star 5. 19 and 120 are the first pixels outside on either side.
    const struct {
        int x;
        int star;
    } hovers[] = {{19, -1}, {20, 1}, {39, 1}, {40, 2}, {119, 5}, {120, -1}};
    w.setRating(3);
    for (const auto& h : hovers) {
        moveTo(&w, h.x);
        EXPECT_EQ(w.hoveredStar(), h.star) << h.x;
    }

    QSignalSpy spy(&w, &RatingWidget::ratingChanged);
    // Each row starts from the rating the row before it left, so their order matters. With rating
    // 3, x 65 hits star 3, equals the rating and clears it to 0; 115 then sets 5, which the next
    // two rows must leave alone.
    const struct {
        int x;
        Qt::MouseButton button;
        int rating;  // after the click
        bool emitted;
    } clicks[] = {
        {65, Qt::LeftButton, 0, true},     // the third star again clears
        {115, Qt::LeftButton, 5, true},
        {45, Qt::RightButton, 5, false},
        {10, Qt::LeftButton, 5, false},    // beside the strip
        {25, Qt::LeftButton, 1, true},
    };
    w.setRating(3);
    for (const auto& c : clicks) {
        // Drops the signals of the previous row, and whatever setRating(3) sent before the first
        // one.
        spy.clear();
        moveTo(&w, c.x);
        release(&w, c.x, c.button);
        EXPECT_EQ(w.rating(), c.rating) << c.x;
        ASSERT_EQ(spy.size(), c.emitted ? 1 : 0) << c.x;
        if (c.emitted) {
            EXPECT_EQ(spy.first().at(0).toInt(), c.rating);
        }
    }
    // The last click was on star 1 and the pointer has not left, yet no star is hovered: a click
    // that sets the rating also ends the hover.
    EXPECT_EQ(w.hoveredStar(), -1);

    // Leaving the widget ends the hover.
    moveTo(&w, 70);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    EXPECT_EQ(w.hoveredStar(), -1);
}

TEST_F(Rating, KeysStepOrSetTheRating) {
    RatingWidget w;
    w.setRating(2);
    w.show();
    w.setFocus();
    EXPECT_EQ(w.focusPolicy(), Qt::StrongFocus);
    QSignalSpy spy(&w, &RatingWidget::ratingChanged);
    const struct {
        Qt::Key key;
        int rating;
    } keys[] = {
        {Qt::Key_Right, 3}, {Qt::Key_Up, 4}, {Qt::Key_Right, 5}, {Qt::Key_Right, 5}, {Qt::Key_Left, 4},
        {Qt::Key_1, 1},     {Qt::Key_Down, 0}, {Qt::Key_Left, 0}, {Qt::Key_End, 5},  {Qt::Key_0, 0},
        {Qt::Key_9, 0},
    };
    QList<int> expectedSignals;
    // A signal is expected only where the rating differs from the one before. The second Right at
    // 5, Left at 0 and the 9 key send none, which leaves 3, 4, 5, 4, 1, 0, 5, 0.
    int previous = 2;
    for (const auto& k : keys) {
        QTest::keyClick(&w, k.key);
        EXPECT_EQ(w.rating(), k.rating) << k.key;
        if (k.rating != previous) expectedSignals << k.rating;
        previous = k.rating;
    }
    QList<int> got;
    for (const auto& args : spy) got << args.at(0).toInt();
    EXPECT_EQ(got, expectedSignals);
}

TEST_F(Rating, SquaresShowRatedAccentUnratedOrDots) {
    RatingWidget w;
    w.resize(100, 20);
    w.setRating(2);
    // Without a hover the last rated star carries the accent. Under a hover the hovered star takes
    // it, and the stars before it count as rated whatever the rating is.
    EXPECT_EQ(w.stars(), QVector<S>({S::Rated, S::Accent, S::Unrated, S::Unrated, S::Unrated}));
    moveTo(&w, 70);  // the fourth star
    EXPECT_EQ(w.stars(), QVector<S>({S::Rated, S::Rated, S::Rated, S::Accent, S::Unrated}));

    // With this off, stars past the rating or the hover become dots, and without a hover the last
    // rated star loses its accent.
    w.setShowAllStars(false);
    EXPECT_EQ(w.stars(), QVector<S>({S::Rated, S::Rated, S::Rated, S::Accent, S::Dot}));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    EXPECT_EQ(w.stars(), QVector<S>({S::Rated, S::Rated, S::Dot, S::Dot, S::Dot}));

    // The images are there and the strip paints; the picture stays, for looking at.
    for (const char* name : {"rating0", "rating1", "rating5", "rating0_disabled"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/tarvel/Resources/") + QLatin1String(name))) << name;
    w.setShowAllStars(true);
    const QImage picture = w.grab().toImage();
    // QImage::save does not create folders, so the path has to exist first.
    QDir().mkpath(QStringLiteral(BRIMSEL_BINARY_DIR "/pictures"));
    picture.save(QStringLiteral(BRIMSEL_BINARY_DIR "/pictures/rating_2_of_5.png"));
    EXPECT_EQ(picture.size(), QSize(100, 20));
}

}  // namespace
