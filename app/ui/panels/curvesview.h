#pragma once
// The curve editor of the Curves panel: only its place in the form so far;
// its curves, mouse editing and signals come with the Curves panel.
#include <QWidget>

class CurvesView : public QWidget {
    Q_OBJECT
public:
    explicit CurvesView(QWidget* parent = nullptr);
};
