#pragma once
// A rating of zero to five stars, set with one click on a star (a click on
// the current rating clears it) or from the keyboard.
#include <QVector>
#include <QWidget>

class RatingWidget : public QWidget {
    Q_OBJECT
public:
    // What one of the five squares shows.
    enum Star { Nothing, Rated, Accent, Unrated, Dot };

    explicit RatingWidget(QWidget* parent = nullptr);

    // -1 until a rating is set.
    int rating() const { return currentRating; }
    void setRating(int rating);
    void setShowAllStars(bool show);
    bool showsAllStars() const { return showAllStars; }
    // The star under the pointer (1 to 5), or -1.
    int hoveredStar() const { return hoverStar; }
    // The five squares from left to right, as the next paint draws them.
    QVector<Star> stars() const;

    QSize sizeHint() const override;

signals:
    void ratingChanged(int rating);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint stripOrigin() const;

    int currentRating = -1;
    int hoverStar = -1;
    bool showAllStars = true;
};
