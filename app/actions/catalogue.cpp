/*
 * Gathers the action records named in actionlist.inc into one numbered table and builds the
 * prototypes from it. The table is made on first use and then stays in place; lookups by
 * untranslated name search it, and actionKeeps and actionTurn pass a step's settings to the
 * function stored in the record they find. createActionCatalogue runs the factories and sorts the
 * results by translated name. The list helpers return pointers to those same prototypes, not
 * copies.
 */
#include "app/actions/catalogue.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>


namespace {
// Only addresses are stored, since a record defined in another source file may not be initialised
// yet when this array is.
const ActionCatalogueEntry* const kRecords[] = {
#define BRIMSEL_ACTION_ROW(record) &record,
#include "app/actions/actionlist.inc"
#undef BRIMSEL_ACTION_ROW
};

// Indexed by category number, so the order has to follow the ActionCategory values.
const char* const kCategoryTitles[CategoryCount] = {"Add",      "Adjust",   "Blur",     "Channel",
                                                    "Enhance",  "Frame",    "Metadata", "Noise",
                                                    "Pixelate", "Stylize",  "Transform", "Video"};
}  // namespace

const ActionCatalogueEntry* actionCatalogueEntries() {
    // Copied on first use, after every record is initialised; the number is
    // the record's line in the list.
    static const std::vector<ActionCatalogueEntry> entries = [] {
        std::vector<ActionCatalogueEntry> all;
        for (const ActionCatalogueEntry* r : kRecords) {
            all.push_back(*r);
            all.back().number = int(all.size());
        }
        return all;
    }();
    // No marker ends the table; callers stop at kActionCatalogueSize, which counts the same list
    // lines.
    return entries.data();
}

const ActionCatalogueEntry* actionCatalogueEntry(const char* name) {
    if (!name) return nullptr;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i)
        if (std::strcmp(entries[i].name, name) == 0) return &entries[i];
    return nullptr;
}

uint32_t actionKeeps(const ProcessBase& action, const ActionParams& params) {
    const ActionCatalogueEntry* entry = actionCatalogueEntry(action.name());
    return entry && entry->keeps ? entry->keeps(params) : 0u;
}

bool actionTurn(const ProcessBase& action, const ActionParams& params, int32_t width, int32_t height,
                int* turnKind) {
    const ActionCatalogueEntry* entry = actionCatalogueEntry(action.name());
    if (!entry || !entry->turn || width <= 0 || height <= 0) return false;
    // The settings are checked first, so the record's function sees only ones the action accepts.
    return action.paramProblem(params).isEmpty() && entry->turn(params, width, height, turnKind);
}

QList<ProcessBase*> createActionCatalogue(const ActionPanels* panels) {
    QList<ProcessBase*> list;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        ProcessBase* p = e.factory(e);
        // A record whose factory yields null is left out, so the list can be shorter than the
        // table.
        if (!p) continue;
        p->category = e.category;
        p->panels = panels;
        list.append(p);
    }
    sortActionCatalogue(list);
    return list;
}

namespace {
// The key depends on the translator installed at the time of the call, so a list sorted earlier
// keeps its old order after a language change.
QString actionSortKey(const ProcessBase* p) { return QCoreApplication::translate("Convert", p->name()).toLower(); }
}  // namespace

bool compareActionsByName(const ProcessBase* a, const ProcessBase* b) { return actionSortKey(a) < actionSortKey(b); }

void sortActionCatalogue(QList<ProcessBase*>& list) {
    // Each name is translated once here; sorting with compareActionsByName would translate two per
    // comparison.
    std::vector<std::pair<QString, ProcessBase*>> keyed;
    keyed.reserve(size_t(list.size()));
    for (ProcessBase* p : list) keyed.emplace_back(actionSortKey(p), p);
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<QString, ProcessBase*>& a, const std::pair<QString, ProcessBase*>& b) {
                  return a.first < b.first;
              });
    for (int i = 0; i < list.size(); ++i) list[i] = keyed[size_t(i)].second;
}

const char* actionCategoryTitle(int category) {
    return category >= 0 && category < CategoryCount ? kCategoryTitles[category] : "";
}

QString actionScriptName(const char* name) {
    QString s = QString::fromLatin1(name);
    // Names that differ only in these characters become equal: "a b" and "a/b" both give a_b, and
    // findActionByScriptName then returns the first in the list.
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    return s;
}

ProcessBase* findActionByScriptName(const QList<ProcessBase*>& list, const QString& elementName) {
    for (ProcessBase* p : list)
        if (actionScriptName(p->name()) == elementName) return p;
    return nullptr;
}

QList<ProcessBase*> actionsInCategory(const QList<ProcessBase*>& list, int category) {
    QList<ProcessBase*> out;
    for (ProcessBase* p : list)
        if (p->category == category) out.append(p);
    return out;
}
