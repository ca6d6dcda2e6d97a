// The XMP editor's field catalogue, its settings file and the text library
// offered by the fields' context menus.
#include "app/ui/metadata/xmpfields.h"

#include <QMenu>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "tests/app/metadata/metadata_fixture.h"
#include "app/ui/metadata/xmpedit.h"
#include "gui_fixture.h"

namespace {

// Covers three things the XMP editor relies on: the fixed list of fields, the settings file that
// supplies each field's history, and the text library shown in the context menus. Files are
// written into a temporary folder and read back through the real loading functions. For the
// library, the field's path is first turned into a library key, and that key decides which texts
// of the loaded JSON reach the menu.
class XmpFieldsTest : public GuiTest {
protected:
    QTemporaryDir dir;
};

TEST_F(XmpFieldsTest, CatalogueNamesEachFieldOnce) {
    const QVector<XmpFieldInfo>& fields = xmpFieldCatalogue();
    ASSERT_EQ(fields.size(), 46);
    // Sets drop duplicates, so 46 names and 46 paths from 46 fields mean that neither repeats.
    QSet<QString> names, paths;
    for (const XmpFieldInfo& f : fields) {
        names.insert(f.objectName);
        paths.insert(f.path);
    }
    EXPECT_EQ(names.size(), 46);
    EXPECT_EQ(paths.size(), 46);
    EXPECT_EQ(xmpFieldLabel(fields.last()), QStringLiteral("Custom field 10"));
    EXPECT_EQ(QString(fields.last().path), QStringLiteral("fwc.CustomField10"));
    EXPECT_TRUE(xmpFieldShowsHint("Iptc4xmpExt.PersonInImage"));
    EXPECT_FALSE(xmpFieldShowsHint("dc.title"));
}

TEST_F(XmpFieldsTest, StructureFieldHistoryComesFromItsSection) {
    // QSettings addresses a key in a section as "section/key", which is exactly how a structure
    // field's path is written, so setup() finds it without special treatment. The unquoted comma
    // makes the value a list of two.
    ASSERT_TRUE(writeFile(dir.filePath("Xmp.ini"), "[Iptc4xmpCore.CreatorContactInfo]\n"
                                                   "Iptc4xmpCore.CiAdrCity=Kiel, Bonn\n"
                                                   "Iptc4xmpCore.CiAdrCity_required=true\n"));
    std::unique_ptr<QSettings> settings = openXmpFieldSettings(dir.path() + "/");
    XmpComboBox city;
    city.setup("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", "City", *settings);
    EXPECT_EQ(city.history(), QStringList({"Kiel", "Bonn"}));
    EXPECT_TRUE(city.isRequired());
}

// The menu's texts: top-level entries, with "category: text" for nested ones.
QStringList menuTexts(const QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) {
        // Entries without a submenu are passed over, so a menu to which no texts were added gives
        // an empty list.
        if (a->menu()) {
            for (QAction* inner : a->menu()->actions()) {
                if (inner->menu()) {
                    for (QAction* leaf : inner->menu()->actions()) out << inner->text() + ": " + leaf->text();
                } else {
                    out << inner->text();
                    // Plain texts carry the number handed to addLibraryMenu, here -1.
                    EXPECT_EQ(inner->data().toInt(), -1);
                }
            }
        }
    }
    return out;
}

TEST_F(XmpFieldsTest, LibraryFallsBackToAllExceptForKeywords) {
    struct Case {
        const char* name;
        QByteArray json;
        const char* path;
        QStringList shown;
    };
    // The path picks the member: "keywords" for dc.subject, "caption" for dc.description. If it is
    // missing or empty, "all" steps in, except for keywords, so {"all":["a"]} shows nothing for
    // dc.subject. An object as member gives one submenu per category, and an entry that is not a
    // text stays in place as an empty one.
    const QList<Case> cases = {
        {"all only", R"({"all":["a","b"]})", "dc.description", {"a", "b"}},
        {"keywords never fall back", R"({"all":["a"]})", "dc.subject", {}},
        {"caption preferred", R"({"all":["a"],"caption":["c"]})", "dc.description", {"c"}},
        {"empty member falls back", R"({"all":["a"],"caption":[]})", "dc.description", {"a"}},
        {"number shows empty", R"({"all":["a",3]})", "photoshop.City", {"a", ""}},
        {"categories", R"({"keywords":{"Sea":["ship"]}})", "dc.subject", {"Sea: ship"}},
        {"not an object", R"(["a"])", "photoshop.City", {}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("iptc_library.json");
        ASSERT_TRUE(writeFile(path, c.json));
        // A new library for each case, so texts from the previous file cannot show up.
        TextLibrary library;
        loadTextLibrary(library, path);
        QMenu menu;
        addLibraryMenu(library, textLibraryKey(c.path), &menu, "Library", -1);
        EXPECT_EQ(menuTexts(menu), c.shown) << c.name;
    }
}

TEST_F(XmpFieldsTest, MalformedLibraryIsReportedAndEmpty) {
    const QString path = dir.filePath("iptc_library.json");
    // The array and the object are never closed, so parsing fails as a whole; the "a" that was
    // readable must not be kept.
    ASSERT_TRUE(writeFile(path, R"({"all":["a",)"));
    TextLibrary library;
    QString error;
    loadTextLibrary(library, path, &error);
    EXPECT_TRUE(library.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // A file that does not exist leaves the library empty as well.
    loadTextLibrary(library, dir.filePath("missing.json"), &error);
    EXPECT_TRUE(library.isEmpty());
}

}  // namespace
