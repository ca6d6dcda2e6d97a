#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include "app/actions/catalogue.h"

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

QStringList namesOf(const QList<ProcessBase*>& list) {
    QStringList names;
    for (ProcessBase* p : list) names << QString::fromLatin1(p->name());
    return names;
}

TEST(ActionCatalogue, EntriesByCategoryInCreationOrder) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    int counts[CategoryCount] = {};
    QSet<QString> scriptNames;
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        EXPECT_EQ(entries[i].number, i + 1);
        ASSERT_GE(entries[i].category, 0);
        ASSERT_LT(entries[i].category, int(CategoryCount));
        ++counts[entries[i].category];
        scriptNames.insert(actionScriptName(entries[i].name));
    }
    EXPECT_EQ(scriptNames.size(), kActionCatalogueSize);  // unique also as script element names
    const int expected[CategoryCount] = {4, 23, 8, 3, 6, 4, 4, 2, 4, 23, 15, 1};
    for (int c = 0; c < CategoryCount; ++c) EXPECT_EQ(counts[c], expected[c]) << actionCategoryTitle(c);

    const char* titles[CategoryCount] = {"Add",   "Adjust",   "Blur",    "Channel", "Enhance",   "Frame",
                                         "Metadata", "Noise", "Pixelate", "Stylize", "Transform", "Video"};
    for (int c = 0; c < CategoryCount; ++c) EXPECT_STREQ(actionCategoryTitle(c), titles[c]);
    EXPECT_STREQ(actionCategoryTitle(12), "");

    // Family descriptors.
    EXPECT_STREQ(entries[78].name, "Oil painting 2");
    EXPECT_STREQ(entries[78].flag, "");
    EXPECT_STREQ(entries[65].flag, "-noise reduce");
    EXPECT_EQ(entries[43].minimum, -100);
    EXPECT_EQ(entries[96].minimum, 3);
    EXPECT_STREQ(entries[96].className, "ProcessConvertIntValue2");
}

TEST(ActionCatalogue, SortsByLowerCasedNameAndFiltersByCategory) {
    const QList<ProcessBase*> list = fullStandInCatalogue();
    const QStringList names = namesOf(list);
    ASSERT_EQ(names.size(), kActionCatalogueSize);
    EXPECT_LT(names.indexOf("Add mask"), names.indexOf("Add noise"));
    EXPECT_LT(names.indexOf("Black/White Points"), names.indexOf("Bloom"));
    EXPECT_LT(names.indexOf("Halftone"), names.indexOf("HLS"));
    EXPECT_LT(names.indexOf("HLS"), names.indexOf("ICC convert"));
    EXPECT_EQ(names.first(), "Add mask");
    EXPECT_EQ(names.last(), "XMP");

    const QList<ProcessBase*> blur = actionsInCategory(list, CategoryBlur);
    EXPECT_EQ(namesOf(blur), QStringList({"Average", "Blur", "Gaussian blur", "Maximum", "Median box",
                                          "Median cross", "Minimum", "Soften"}));
    EXPECT_EQ(namesOf(actionsInCategory(list, CategoryVideo)), QStringList({"De-interlace"}));

    EXPECT_STREQ(findActionByScriptName(list, "Black_White_Points")->name(), "Black/White Points");
    EXPECT_STREQ(findActionByScriptName(list, "IPTC-IIM_XMP")->name(), "IPTC-IIM/XMP");
    EXPECT_EQ(findActionByScriptName(list, "Black/White Points"), nullptr);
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
