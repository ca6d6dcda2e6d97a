#pragma once
// The write option panels, one per output format with options. Their
// controls come from the option list; the code here adds what a form leaves
// to code (list items, linked controls, enabling) and registers each panel.
#include <QString>

#include <vector>

#include "app/ui/settings/writesettings.h"

// A standard panel: its format, its tab's label and the registry name its
// tab needs (null: the tab is always offered; the standard panels name their
// format's own).
struct StandardWritePanel {
    int knownId;
    QString label;
    const char* needs;
    WritePanelFactory factory;
};
// The standard panels in tab order.
const std::vector<StandardWritePanel>& standardWritePanels();

// Registers every standard panel whose format has no panel registered yet.
void registerStandardWritePanels();
