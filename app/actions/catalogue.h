#pragma once
// The actions: one record each, in its action's file (name, category,
// parameter table, prototype factory), listed one line each in
// actionlist.inc in creation order; and the catalogue built from them.
#include <QList>
#include <QString>

#include <cstdint>

#include "app/actions/processbase.h"

struct ActionCatalogueEntry;
typedef ProcessBase* (*ActionFactory)(const ActionCatalogueEntry& entry);

// The kinds of picture an action works on as a load gives them. Every other
// action is handed the 8-bit colour picture its library call expects: one
// that took 16-bit or CMYK samples for bytes would spoil them.
enum ActionKeeps : uint32_t {
    ActionKeepsDeep = 0x1,  // 16-bit samples
    ActionKeepsCmyk = 0x2,  // CMYK inks
};

struct ActionCatalogueEntry {
    int number;             // creation order from 1 (0 in a record: its line in actionlist.inc says it)
    const char* className;  // the prototype's class (a family class for shared ones)
    const char* name;
    int32_t category;       // ActionCategory
    const char* icon;       // null: no icon
    const char* flag;       // command-line option of the family entries, else null
    int32_t minimum, maximum;  // value range of the integer families
    ActionFactory factory;  // makes the prototype, whose apply does the action
    const ActionParamRule* params;  // the action's table, ending with a null key
    // The command-line converter's arguments for params (commandargs.h); null
    // for the families, which take their flag, and for actions without one.
    QString (*commandLine)(const ActionParams& params);
    // The ActionKeeps of the action with these settings; null keeps nothing.
    uint32_t (*keeps)(const ActionParams& params);
    // For a turn or mirror whose rows can be made from the untouched picture
    // of width x height (a quarter or half turn, a mirror): true with its
    // TurnKind; false for other settings and for a turn that leaves the
    // picture as it is. Null for every other action.
    bool (*turn)(const ActionParams& params, int32_t width, int32_t height, int* turnKind);
};

// Every record, declared by the list.
#define BRIMSEL_ACTION_ROW(record) extern const ActionCatalogueEntry record;
#include "app/actions/actionlist.inc"
#undef BRIMSEL_ACTION_ROW

template <class Action>
ProcessBase* makeActionPrototype(const ActionCatalogueEntry&) {
    return new Action;
}
// The record of an action with a class of its own.
#define BRIMSEL_ACTION(cls, name, category, icon, params, commandLine) \
    {0, #cls, name, category, icon, nullptr, 0, 0, makeActionPrototype<cls>, params, commandLine, nullptr, nullptr}
// The same for an action that keeps some kinds of picture as they are, or
// that turns the picture (null when it does not).
#define BRIMSEL_ACTION_KEEPING(cls, name, category, icon, params, commandLine, keeps, turn) \
    {0, #cls, name, category, icon, nullptr, 0, 0, makeActionPrototype<cls>, params, commandLine, keeps, turn}

// The count of actions: the lines of the list.
constexpr int kActionCatalogueSize = 0
#define BRIMSEL_ACTION_ROW(record) +1
#include "app/actions/actionlist.inc"
#undef BRIMSEL_ACTION_ROW
    ;
// All records in creation order, numbered.
const ActionCatalogueEntry* actionCatalogueEntries();
// The record of the action with this untranslated name, or null.
const ActionCatalogueEntry* actionCatalogueEntry(const char* name);
// The ActionKeeps of one step of a chain, from its action's record.
uint32_t actionKeeps(const ProcessBase& action, const ActionParams& params);
// The record's turn of one step of a chain on a picture of width x height;
// false for settings the action refuses.
bool actionTurn(const ProcessBase& action, const ActionParams& params, int32_t width, int32_t height,
                int* turnKind);

// One prototype per entry that has a class, each with its category and
// panels (the window's; null for a headless batch), sorted by translated
// name. The caller keeps the prototypes for the whole run.
QList<ProcessBase*> createActionCatalogue(const ActionPanels* panels = nullptr);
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
