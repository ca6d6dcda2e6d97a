#pragma once
// Every panel of this library registered by action name, and the panel set
// the window hands to the catalogue it makes.
#include "app/ui/panels/dlgconvertpanel.h"

// Registers the panels of this library by action name. Call once at start-up
// on the GUI thread, before the first panel is made.
void registerActionPanels(const PanelSettings& settings = PanelSettings());
// The registered panels, as the window hands them to the catalogue it makes
// (createActionCatalogue).
const ActionPanels& windowActionPanels();
