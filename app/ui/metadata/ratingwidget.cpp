/*
 * Draws five star squares and turns pointer and key input into a rating. Mouse moves set
 * hoverStar, a release of the left button turns it into currentRating, and keys change
 * currentRating directly; stars() derives the picture from both and paintEvent draws it. While
 * currentRating is -1 no star is drawn and input leaves the rating alone. ratingChanged is emitted
 * for clicks and keys, not for setRating.
 */
#include "app/ui/metadata/ratingwidget.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kStarSize = 20;
constexpr int kStripWidth = 5 * kStarSize;

}  // namespace

// Outside any namespace: the macro declares the resource's initialiser.
static void initRatingResource() { Q_INIT_RESOURCE(rating); }

RatingWidget::RatingWidget(QWidget* parent) : QWidget(parent) {
    // A function-local static runs its initialiser once, so the first widget registers the
    // resource for all later ones.
    static const bool resources = (initRatingResource(), true);
    Q_UNUSED(resources);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Reachable by Tab and by click, so the keys can change the rating.
    setFocusPolicy(Qt::StrongFocus);
}

QSize RatingWidget::sizeHint() const { return QSize(kStripWidth, kStarSize); }

void RatingWidget::setRating(int rating) {
    currentRating = rating;
    update();
}

void RatingWidget::setShowAllStars(bool show) {
    showAllStars = show;
    update();
}

QPoint RatingWidget::stripOrigin() const { return QPoint((width() - kStripWidth) / 2, (height() - kStarSize) / 2); }

void RatingWidget::mouseMoveEvent(QMouseEvent* event) {
    if (currentRating == -1) return;
    const int left = stripOrigin().x();
    const int x = event->pos().x();
    int star = -1;
    if (x >= left && x < left + kStripWidth) {
        // The strip is centred, so its left edge moves with the width: at width 140 it starts at
        // 20, and x = 65 gives 45 / 20 + 1 = star 3.
        star = (x - left) / kStarSize + 1;
        update();
    }
    if (star != hoverStar) {
        hoverStar = star;
        update();
    }
}

void RatingWidget::leaveEvent(QEvent*) {
    hoverStar = -1;
    update();
}

void RatingWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (currentRating == -1 || event->button() != Qt::LeftButton || hoverStar == -1) return;
    // The star comes from the last move event, not from the release position. With rating 3, a
    // release on star 3 gives 0 and one on star 4 gives 4.
    const int rating = hoverStar == currentRating ? 0 : hoverStar;
    hoverStar = -1;
    currentRating = rating;
    emit ratingChanged(rating);
}

void RatingWidget::keyPressEvent(QKeyEvent* event) {
    if (currentRating == -1) {
        QWidget::keyPressEvent(event);
        return;
    }
    int rating = currentRating;
    const int key = event->key();
    // Digits set the value outright; arrows, plus and minus move it one step and stop at 0 and 5.
    if (key >= Qt::Key_0 && key <= Qt::Key_5) rating = key - Qt::Key_0;
    else if (key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Plus) rating = qMin(5, rating + 1);
    else if (key == Qt::Key_Left || key == Qt::Key_Down || key == Qt::Key_Minus) rating = qMax(0, rating - 1);
    else if (key == Qt::Key_Home) rating = 0;
    else if (key == Qt::Key_End) rating = 5;
    else {
        QWidget::keyPressEvent(event);
        return;
    }
    // At 5 a Right key leaves 5, so neither a repaint nor a signal follows.
    if (rating == currentRating) return;
    hoverStar = -1;
    currentRating = rating;
    update();
    emit ratingChanged(rating);
}

QVector<RatingWidget::Star> RatingWidget::stars() const {
    QVector<Star> out(5, Nothing);
    if (currentRating == -1) return out;
    // A hovered star stands in for the rating as a preview. With showAllStars and rating 2 the
    // squares are Rated, Accent and three times Unrated; without it, hovering star 4 gives three
    // times Rated, then Accent and Dot.
    const int c = hoverStar != -1 ? hoverStar : currentRating;
    for (int i = 1; i <= 5; ++i) {
        Star& s = out[i - 1];
        if (showAllStars) s = i > c ? Unrated : i == c ? Accent : Rated;
        else if (hoverStar != -1) s = i < c ? Rated : i == c ? Accent : Dot;
        else s = i <= currentRating ? Rated : Dot;
    }
    return out;
}

void RatingWidget::paintEvent(QPaintEvent*) {
    const QVector<Star> plan = stars();
    if (plan.first() == Nothing) return;
    const QIcon rated(QStringLiteral(":/tarvel/Resources/rating0"));
    const QIcon unrated(QStringLiteral(":/tarvel/Resources/rating0_disabled"));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPoint origin = stripOrigin();
    for (int i = 1; i <= 5; ++i) {
        const QRect square(origin.x() + kStarSize * (i - 1), origin.y(), kStarSize, kStarSize);
        switch (plan[i - 1]) {
        case Rated: rated.paint(&painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::Off); break;
        case Unrated: unrated.paint(&painter, square, Qt::AlignCenter, QIcon::Disabled, QIcon::Off); break;
        case Accent:
            QIcon(QStringLiteral(":/tarvel/Resources/rating%1").arg(i))
                .paint(&painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
            break;
        case Dot: {
            const QColor grey(228, 228, 228);
            painter.setPen(grey);
            painter.setBrush(grey);
            painter.drawEllipse(QPointF(square.left() + 9, square.top() + 10), 1.0, 1.0);
            break;
        }
        case Nothing: break;
        }
    }
}
