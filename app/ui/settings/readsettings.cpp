#include "app/ui/settings/readsettings.h"

#include "app/core/formatoptions.h"

ReadSettingsWidget::ReadSettingsWidget(QWidget* parent) : QWidget(parent) {}

void ReadSettingsWidget::buildTabs(int, int) {}

void ReadSettingsWidget::setOptions(const FormatOptions&) {}

void ReadSettingsWidget::getOptions(FormatOptions&) {}
