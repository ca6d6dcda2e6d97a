#pragma once
// The fixed set of action prototypes, in creation order, and the catalogue
// list built from it.
#include <QList>
#include <QString>

#include <cstdint>

#include "app/actions/processbase.h"

struct ActionCatalogueEntry;
typedef ProcessBase* (*ActionFactory)(const ActionCatalogueEntry& entry);

struct ActionCatalogueEntry {
    int number;             // creation order, 1..97
    const char* className;  // the prototype's class (a family class for shared ones)
    const char* name;
    int32_t category;       // ActionCategory
    const char* icon;       // null: no icon
    const char* flag;       // command-line option of the family entries, else null
    int32_t minimum, maximum;  // value range of the integer families
    ActionFactory factory;  // null while the action's class does not exist yet
};

constexpr int kActionCatalogueSize = 97;
// All entries in creation order.
const ActionCatalogueEntry* actionCatalogueEntries();

// One prototype per entry that has a class, each with its category, sorted
// by translated name. The caller keeps the prototypes for the whole run.
QList<ProcessBase*> createActionCatalogue();
// Ascending by the translated name (context "Convert"), lower-cased.
void sortActionCatalogue(QList<ProcessBase*>& list);
// The catalogue's order for two prototypes: their lower-cased translated names
// compared code unit by code unit; equal names keep no particular order.
bool compareActionsByName(const ProcessBase* a, const ProcessBase* b);

// Untranslated submenu title of a category ("Add" .. "Video"); empty when unknown.
const char* actionCategoryTitle(int category);
// The name as a script element spells it: ' ' and '/' become '_'.
QString actionScriptName(const char* name);
// The prototype whose script name is elementName, or null.
ProcessBase* findActionByScriptName(const QList<ProcessBase*>& list, const QString& elementName);
// The prototypes of one category, in list order.
QList<ProcessBase*> actionsInCategory(const QList<ProcessBase*>& list, int category);
