#pragma once
// The tab labels a settings widget shows, and those it should show: the rows
// whose format the registry knows (no format named: always shown).
#include <QStringList>
#include <QTabWidget>

#include <initializer_list>
#include <utility>

#include "lib/core/format_table.h"

inline QStringList tabLabels(const QWidget* root) {
    QStringList labels;
    if (const auto* tabs = root->findChild<QTabWidget*>(QStringLiteral("tabWidget")))
        for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
    return labels;
}

inline QStringList registeredTabs(std::initializer_list<std::pair<const char*, const char*>> rows) {
    QStringList labels;
    for (const auto& row : rows)
        if (!row.second || formatExists(row.second)) labels << QLatin1String(row.first);
    return labels;
}
