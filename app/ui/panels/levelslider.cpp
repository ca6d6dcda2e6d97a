#include "app/ui/panels/levelslider.h"

LevelSlider::LevelSlider(QWidget* parent) : QWidget(parent) {}
