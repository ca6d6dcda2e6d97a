#pragma once
// The format settings panel's place as the main window hands it over.
#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/ui/window/settingsformat.h"

inline FormatSettingsPlace appFormatPlace() {
    AppSettings* settings = AppSettings::instance();
    return {defaultFormatOptions(), settings->showWriteSettings, settings->showMostUsedFormat, settings->store()};
}
