#include "app/ui/panels/curvesview.h"

CurvesView::CurvesView(QWidget* parent) : QWidget(parent) {}
