// What the catalogue must hold for its users: the window's menu, scripts and
// the command line find each action by its name, its element name, its
// category and its switch, and read its parameters through its table.
#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"

namespace {
// A prototype standing in for an entry whose class is not built yet.
struct Stand : ProcessBase {
    explicit Stand(const ActionCatalogueEntry& e) : entryName(e.name) { category = e.category; }
    const char* name() const override { return entryName; }
    ApplyResult apply(const QString&, BitmapRecord*, const ActionParams&, ApplyContext*) const override { return true; }
    const char* entryName;
};

QList<ProcessBase*> fullStandInCatalogue() {
    QList<ProcessBase*> list;
    for (int i = 0; i < kActionCatalogueSize; ++i) list.append(new Stand(actionCatalogueEntries()[i]));
    sortActionCatalogue(list);
    return list;
}

// A name a script may use as an element or attribute name.
bool isXmlName(const QString& name) {
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    return kName.match(name).hasMatch();
}

TEST(ActionCatalogue, NamesAreUniqueAndElementNamesLeadBackToTheirAction) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    QSet<QString> names, elements, flags;
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        SCOPED_TRACE(e.name);
        // The list's line is the action's number, which stored values hold.
        EXPECT_EQ(e.number, i + 1);
        ASSERT_NE(e.name, nullptr);
        EXPECT_FALSE(names.contains(QLatin1String(e.name)));
        names.insert(QLatin1String(e.name));
        const QString element = actionScriptName(e.name);
        EXPECT_TRUE(isXmlName(element)) << element.toStdString();
        EXPECT_FALSE(elements.contains(element)) << element.toStdString();
        elements.insert(element);
        // A family member is found by its switch on the command line and in
        // plain-text scripts; an empty switch has none.
        if (e.flag && *e.flag) {
            EXPECT_FALSE(flags.contains(QLatin1String(e.flag))) << e.flag;
            flags.insert(QLatin1String(e.flag));
            EXPECT_EQ(e.flag[0], '-') << e.flag;
        }
        EXPECT_LE(e.minimum, e.maximum);
    }

    const QList<ProcessBase*> list = fullStandInCatalogue();
    for (ProcessBase* p : list) EXPECT_EQ(findActionByScriptName(list, actionScriptName(p->name())), p) << p->name();
    // Blanks and slashes become '_'; the name as written is no element name.
    EXPECT_STREQ(findActionByScriptName(list, QStringLiteral("Black_White_Points"))->name(), "Black/White Points");
    EXPECT_STREQ(findActionByScriptName(list, QStringLiteral("IPTC-IIM_XMP"))->name(), "IPTC-IIM/XMP");
    EXPECT_EQ(findActionByScriptName(list, QStringLiteral("Black/White Points")), nullptr);
    EXPECT_EQ(findActionByScriptName(list, QStringLiteral("black_white_points")), nullptr);
    qDeleteAll(list);
}

TEST(ActionCatalogue, EveryRecordsTableIsWellFormed) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.params, nullptr);
        QSet<QString> keys;
        for (const ActionParamRule* r = e.params; r->key; ++r) {
            SCOPED_TRACE(r->key);
            const QString key = QLatin1String(r->key);
            EXPECT_TRUE(isXmlName(key));
            EXPECT_FALSE(keys.contains(key));
            keys.insert(key);
            EXPECT_FALSE(isActionListStateKey(r->key)) << "taken by the action list";
            // Every starting and left-out value reads as the key's kind.
            for (const char* text : {r->start, r->absent}) {
                if (!text) continue;
                ActionParamRule typed = *r;
                typed.start = text;
                const QVariant v = paramRuleStart(typed);
                EXPECT_TRUE(v.isValid()) << text;
                if (r->kind == ParamKind::Colour && *text) {
                    EXPECT_TRUE(v.value<QColor>().isValid()) << text;
                }
            }
            const bool ranged = r->kind == ParamKind::Integer || r->kind == ParamKind::Number;
            if (ranged) {
                EXPECT_LE(r->min, r->max);
            }
            if (!r->choices) continue;
            EXPECT_EQ(r->kind, ParamKind::Integer) << "choices of a key that is no whole number";
            const QVector<int> choices = paramRuleChoices(*r);
            EXPECT_FALSE(choices.isEmpty()) << r->choices;
            for (int c : choices) EXPECT_TRUE(c >= r->min && c <= r->max) << c;
            if (r->start) {
                EXPECT_TRUE(choices.contains(paramRuleStart(*r).toInt())) << r->start;
            }
        }
    }
}

// The window's menu has one submenu per category, titled by it; each action
// is in its category's, and no submenu is empty.
TEST(ActionCatalogue, EveryCategoryIsReachableFromTheMenu) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    QSet<QString> titles;
    for (int c = 0; c < CategoryCount; ++c) {
        const QString title = QLatin1String(actionCategoryTitle(c));
        EXPECT_FALSE(title.isEmpty()) << c;
        EXPECT_FALSE(titles.contains(title)) << title.toStdString();
        titles.insert(title);
    }
    EXPECT_STREQ(actionCategoryTitle(CategoryCount), "");
    EXPECT_STREQ(actionCategoryTitle(-1), "");
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        EXPECT_GE(entries[i].category, 0) << entries[i].name;
        EXPECT_LT(entries[i].category, int(CategoryCount)) << entries[i].name;
    }

    const QList<ProcessBase*> list = fullStandInCatalogue();
    int listed = 0;
    for (int c = 0; c < CategoryCount; ++c) {
        const QList<ProcessBase*> in = actionsInCategory(list, c);
        EXPECT_FALSE(in.isEmpty()) << actionCategoryTitle(c);
        listed += in.size();
        // In the catalogue's order.
        int at = -1;
        for (ProcessBase* p : in) {
            EXPECT_EQ(p->category, c) << p->name();
            EXPECT_GT(list.indexOf(p), at) << p->name();
            at = list.indexOf(p);
        }
    }
    EXPECT_EQ(listed, list.size());
    qDeleteAll(list);
}

TEST(ActionCatalogue, SortsByLowerCasedName) {
    const QList<ProcessBase*> list = fullStandInCatalogue();
    for (int i = 1; i < list.size(); ++i) {
        EXPECT_LE(QString::fromLatin1(list[i - 1]->name()).toLower(), QString::fromLatin1(list[i]->name()).toLower())
            << list[i - 1]->name() << " before " << list[i]->name();
        EXPECT_FALSE(compareActionsByName(list[i], list[i - 1])) << list[i]->name();
    }
    // Case-blind: "Halftone" before "HLS", though 'L' sorts before 'a'.
    Stand halftone(kHalftoneAction), hls(kHLSAction);
    EXPECT_TRUE(compareActionsByName(&halftone, &hls));
    EXPECT_FALSE(compareActionsByName(&hls, &halftone));
    qDeleteAll(list);
}

TEST(ActionCatalogue, EveryEntryHasItsPrototype) {
    const QList<ProcessBase*> list = createActionCatalogue();
    QSet<QString> built;
    for (ProcessBase* p : list) {
        built.insert(QString::fromLatin1(p->name()));
        const ActionCatalogueEntry* entry = nullptr;
        for (int i = 0; i < kActionCatalogueSize; ++i)
            if (qstrcmp(actionCatalogueEntries()[i].name, p->name()) == 0) entry = &actionCatalogueEntries()[i];
        ASSERT_NE(entry, nullptr) << p->name();
        EXPECT_EQ(p->category, entry->category) << p->name();
        EXPECT_EQ(qstrcmp(p->iconName(), entry->icon), 0) << p->name();
    }
    QSet<QString> all;
    for (int i = 0; i < kActionCatalogueSize; ++i) all.insert(QString::fromLatin1(actionCatalogueEntries()[i].name));
    const QSet<QString> unbuilt = all - built;
    EXPECT_TRUE(unbuilt.isEmpty()) << unbuilt.values().join(", ").toStdString();
    EXPECT_EQ(list.size(), kActionCatalogueSize);

    QList<ProcessBase*> sorted = list;
    sortActionCatalogue(sorted);
    EXPECT_EQ(sorted, list);
    qDeleteAll(list);
}
}  // namespace
