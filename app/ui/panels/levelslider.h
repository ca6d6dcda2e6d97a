#pragma once
// The level slider of the Levels panel: only its place in the form so far;
// its handles, painting and signals come with the Levels panel.
#include <QWidget>

class LevelSlider : public QWidget {
    Q_OBJECT
public:
    explicit LevelSlider(QWidget* parent = nullptr);
};
