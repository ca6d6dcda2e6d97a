// The XMP editor widget: its fields and settings files, values both ways with
// the special fields, the field menu, and templates merged or replacing.
#include "app/ui/metadata/editxmpwidget.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QColumnView>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>

#include "tests/app/metadata/metadata_fixture.h"
#include "app/core/settings/appsettings.h"
#include "app/ui/metadata/ratingwidget.h"
#include "app/ui/metadata/xmpedit.h"
#include "gui_fixture.h"

namespace {

// Exercises the XMP editor widget from set-up to stored files. A test puts the settings, library
// or template files it needs into the configuration folder, builds a widget with make, and
// compares what setValues takes with what values gives back. Menus and dialogs are answered from a
// queue, so answers must be queued in the order in which the windows open. The folder and the
// store are shared between tests, hence the list of written files that TearDown removes.
class EditXmpWidgetTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        folder = AppSettings::instance()->configFolder();
        // Drops a merge choice stored by an earlier test.
        store()->remove("IPTC");
        // The field menu may store histories there.
        written << QStringLiteral("Xmp.ini");
    }
    void TearDown() override {
        // Before the base class tears down; removing a file that was never made does no harm.
        for (const QString& name : written) QFile::remove(folder + name);
        GuiTest::TearDown();
    }
    // Files have to be in place before make or the menu call that reads them.
    void put(const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(writeFile(folder + name, bytes));
        written << name;
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    // A widget as the XMP panel makes it.
    std::unique_ptr<EditXMPWidget> make() {
        // Action mode is set before init, and each call gives a fresh widget that reads the files
        // present at that moment.
        std::unique_ptr<EditXMPWidget> w(new EditXMPWidget);
        w->setActionMode();
        w->init(folder, store(), [] { return true; }, [](const QString&, const QString&) { return QString(); });
        return w;
    }
    // Answers the next menu with its entry of that text, searched in submenus.
    static void chooseInMenu(const QString& text) {
        // Returns at once; the search runs when the next menu opens. The text is captured by value
        // because the caller's string may be gone by then.
        modal::queueAnswer([text](const ModalQuestion& q) -> QVariant {
            // A std::function, so that the lambda can call itself for submenus. An entry that
            // opens a submenu is searched but not matched by its own text, and the first hit in
            // menu order wins.
            std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
                for (QAction* a : m->actions()) {
                    if (a->menu()) {
                        if (QAction* inner = find(a->menu())) return inner;
                    } else if (a->text() == text) {
                        return a;
                    }
                }
                return nullptr;
            };
            QAction* found = find(q.menu);
            EXPECT_NE(found, nullptr) << text.toStdString();
            // As a click does: a checkable entry toggles.
            if (found) found->trigger();
            return QVariant::fromValue(found);
        });
    }

    QString folder;
    QStringList written;
};

TEST_F(EditXmpWidgetTest, RegistersTheCatalogueWithItsSettingsFile) {
    // QSettings reads the [General] section as keys without a group, and any other section name as
    // a prefix before a slash. The second section thus gives the path
    // "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity". The comma in "Kiel, Bonn" makes a
    // list of two.
    put("Xmp.ini", "[General]\nphotoshop.City_required=true\nphotoshop.City=Kiel, Bonn\n"
                   "[Iptc4xmpCore.CreatorContactInfo]\nIptc4xmpCore.CiAdrCity=Lund\n");
    const auto w = make();
    // Ties both ways of finding an editor together: the object name in the form and the metadata
    // path must lead to the same widget.
    for (const XmpFieldInfo& info : xmpFieldCatalogue()) {
        auto* editor = w->formWidget<XmpEditBase>(info.objectName);
        ASSERT_NE(editor, nullptr) << info.objectName;
        EXPECT_EQ(w->field(QString::fromLatin1(info.path)), editor) << info.objectName;
    }
    auto* city = w->formWidget<XmpComboBox>("wCity");
    EXPECT_TRUE(city->isRequired());
    EXPECT_EQ(city->history(), QStringList({"Kiel", "Bonn"}));
    EXPECT_EQ(w->formWidget<XmpComboBox>("wCity2")->history(), QStringList{"Lund"});
    EXPECT_EQ(w->formWidget<XmpComboBox>("wCustom10")->caption()->text(), QStringLiteral("&Custom field 10"));
    // isHidden is asked because the widget was never shown: isVisible would be false for every
    // child, hidden on purpose or not.
    EXPECT_TRUE(w->formWidget<XmpListBox>("wKeywords")->caption()->isHidden());
    EXPECT_FALSE(w->formWidget<XmpComboBox>("wAuthor")->findChild<QLabel*>("HintLabel")->isHidden());
    EXPECT_TRUE(w->formWidget<XmpComboBox>("wCity")->findChild<QLabel*>("HintLabel")->isHidden());

    auto* tabs = w->formWidget<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::West);
    EXPECT_EQ(tabs->count(), 7);
    EXPECT_EQ(tabs->tabText(5), QStringLiteral("XMP FWC"));
    for (const char* name : {"label_5", "lCreationDate", "label_6", "lModificationDate", "cbOpenLastTab", "cvKeywords",
                             "cbParent"})
        EXPECT_TRUE(w->formWidget<QWidget>(name)->isHidden()) << name;
    auto* urgency = w->formWidget<QComboBox>("cbUrgency");
    // Ten entries for the values -1 to 8, so the index is the value plus one: "8: Low" sits at 9.
    ASSERT_EQ(urgency->count(), 10);
    EXPECT_EQ(urgency->itemText(9), QStringLiteral("8: Low"));
    EXPECT_EQ(w->formWidget<QComboBox>("cbMode")->itemText(1), QStringLiteral("XMP and IPTC-IIM"));
    EXPECT_FALSE(w->formWidget<RatingWidget>("wRating")->showsAllStars());
}

TEST_F(EditXmpWidgetTest, ValuesRoundTripWithTheSpecialFields) {
    const auto w = make();
    struct UrgencyCase {
        QVariant stored;
        int shown;
        const char* readBack;
    };
    // Stored text, index shown, text read back. "8" gives index 9; "9" and "-2" fall outside the
    // list and select nothing. "x" counts as the number 0 and so shows index 1, which reads back
    // as "0".
    const UrgencyCase urgencies[] = {{"8", 9, "8"}, {"9", -1, ""}, {"-2", -1, ""}, {"-1", 0, ""}, {"x", 1, "0"},
                                     {QVariant(), 0, ""}};
    for (const UrgencyCase& c : urgencies) {
        XmpValueMap in;
        // The last case has no stored value, so its key is left out of the map altogether.
        if (c.stored.isValid()) in.insert("photoshop.Urgency", c.stored);
        w->setValues(in);
        EXPECT_EQ(w->formWidget<QComboBox>("cbUrgency")->currentIndex(), c.shown) << c.stored.toString().toStdString();
        EXPECT_EQ(w->values().value("photoshop.Urgency").toString(), QString::fromLatin1(c.readBack));
    }

    // The values set next hold no creation date for this field, and its text must survive them, as
    // checked below.
    w->formWidget<QLineEdit>("leDateCreated")->setText("kept");
    w->setValues({{"dc.title", QStringLiteral("Dusk")},
                  {"dc.creator", QStringList{"Ann", "Bo"}},
                  {"dc.description", QStringLiteral("Two\nlines")},
                  {"dc.subject", QStringList{"flat"}},
                  {"lr.hierarchicalSubject", QStringList{"Places|Kiel"}},
                  {"xmpRights.Marked", QStringLiteral("true")},
                  {"xmp.CreateDate", QStringLiteral("2024-01-31T08:30:00")},
                  {"xmp.ModifyDate", QStringLiteral("yesterday")},
                  {"Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", QStringLiteral("Lund")}});
    // The date label swaps the T for a space; "yesterday" is no date and leaves its label empty.
    EXPECT_EQ(w->formWidget<QLabel>("lCreationDate")->text(), QStringLiteral("2024-01-31 08:30:00"));
    EXPECT_TRUE(w->formWidget<QLabel>("lModificationDate")->text().isEmpty());
    XmpValueMap out = w->values();
    EXPECT_EQ(out.value("dc.title").toString(), QStringLiteral("Dusk"));
    EXPECT_EQ(out.value("dc.creator").toStringList(), QStringList({"Ann", "Bo"}));
    EXPECT_EQ(out.value("dc.description").toString(), QStringLiteral("Two\nlines"));
    EXPECT_EQ(out.value("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity").toString(), QStringLiteral("Lund"));
    // Hierarchical keywords win over the flat ones, which leave the map.
    EXPECT_EQ(out.value("HierarchicalKeyword").toStringList(), QStringList{"Places|Kiel"});
    EXPECT_FALSE(out.contains("dc.subject"));
    // Only "True" and "False" as they stand select a status.
    EXPECT_EQ(out.value("xmpRights.Marked").toString(), QString());
    // No rating was set, yet the entry is there and reads "0".
    EXPECT_EQ(out.value("xmp.Rating").toString(), QStringLiteral("0"));
    EXPECT_EQ(out.value("photoshop.DateCreated").toString(), QStringLiteral("kept"));
    // An empty field is still reported while originals are not being kept; the second half of the
    // test shows the other case.
    EXPECT_TRUE(out.contains("photoshop.City"));

    // This time the keywords come under the widget's own key, the one values() uses, and again win
    // over the flat list.
    w->setValues({{"HierarchicalKeyword", QStringList{"a|b"}},
                  {"dc.subject", QStringList{"b"}},
                  {"xmpRights.Marked", QStringLiteral("False")},
                  {"xmp.Rating", QStringLiteral("4")},
                  {"photoshop.DateCreated", QStringLiteral("{Creation Date}")}});
    w->formWidget<QCheckBox>("cbKeep")->setChecked(true);
    out = w->values();
    EXPECT_EQ(out.value("HierarchicalKeyword").toStringList(), QStringList{"a|b"});
    EXPECT_EQ(out.value("xmpRights.Marked").toString(), QStringLiteral("False"));
    EXPECT_EQ(out.value("xmp.Rating").toString(), QStringLiteral("4"));
    EXPECT_EQ(out.value("photoshop.DateCreated").toString(), QStringLiteral("{Creation Date}"));
    // Keeping originals leaves empty fields out; the special entries stay.
    EXPECT_FALSE(out.contains("photoshop.City"));
    EXPECT_TRUE(out.contains("photoshop.Urgency"));
}

TEST_F(EditXmpWidgetTest, FieldMenuInsertsLibraryTextsAndPlaceholders) {
    // "caption" holds the texts for the description, with "Waves" inside the submenu "Sea". The
    // city has no section of its own and gets those under "all", while "keywords" is there but
    // empty.
    put("iptc_library.json", R"({"all": ["Everywhere"], "caption": {"Sea": ["Waves"]}, "keywords": []})");
    const auto w = make();
    auto* city = w->formWidget<XmpComboBox>("wCity");
    auto* description = w->formWidget<XmpMultiEditBox>("wDescription");

    chooseInMenu("Everywhere");
    w->onMenuRequested("photoshop.City", QPoint());
    EXPECT_EQ(city->lineEdit()->text(), QStringLiteral("Everywhere"));
    // The inserted text stays selected, so typing at once would replace it.
    EXPECT_EQ(city->lineEdit()->selectedText(), QStringLiteral("Everywhere"));

    chooseInMenu("Waves");
    w->onMenuRequested("dc.description", QPoint());
    EXPECT_EQ(description->value().toString(), QStringLiteral("Waves"));

    // The keywords never fall back to "all"; a placeholder goes in as its name.
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        QStringList titles;
        for (QAction* a : q.menu->actions())
            if (a->menu()) titles << a->menu()->title();
        // "Insert" as the sole submenu shows that no library texts are offered here.
        EXPECT_EQ(titles, QStringList{"Insert"});
        return QVariant::fromValue(q.menu->actions().first()->menu()->actions().first());
    });
    w->onMenuRequested("dc.subject", QPoint());
    // The placeholder lands in the input line of the keyword editor.
    EXPECT_EQ(w->formWidget<XmpListBox>("wKeywords")->lineEdit()->text(), QStringLiteral("{Filename}"));

    chooseInMenu("Sort alphabetically");
    w->onMenuRequested("photoshop.City", QPoint());
    // chooseInMenu triggers the entry, which toggles it, so the field goes from unsorted to
    // sorted.
    EXPECT_TRUE(city->isSorted());
    // Multi-line fields keep no history; a dismissed menu changes nothing.
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        for (QAction* a : q.menu->actions()) EXPECT_NE(a->text(), QStringLiteral("Edit history..."));
        return QVariant();
    });
    w->onMenuRequested("dc.description", QPoint());
    EXPECT_EQ(description->value().toString(), QStringLiteral("Waves"));

    chooseInMenu("File modified date");
    w->formWidget<QToolButton>("tbDateCreated")->click();
    // The entry's caption and the placeholder it inserts differ in wording.
    EXPECT_EQ(w->formWidget<QLineEdit>("leDateCreated")->text(), QStringLiteral("{Modified Date}"));
}

// An edited history and a sort choice reach "Xmp.ini" and the next editor;
// other keys of the file stay, and a dismissed edit writes nothing.
TEST_F(EditXmpWidgetTest, EditedHistoriesAreStoredForTheNextEditor) {
    put("Xmp.ini", "[General]\nphotoshop.City_required=true\nphotoshop.City=Kiel\n");
    {
        // The block destroys the first editor before the file is read, so the checks rest on what
        // was stored and not on a live widget.
        const auto w = make();
        // Two answers for one request: this one picks the menu entry, the next one fills in the
        // dialog that the entry opens.
        modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
            for (QAction* a : q.menu->actions())
                if (a->text() == QStringLiteral("Edit history...")) return QVariant::fromValue(a);
            return QVariant();
        });
        modal::queueAnswer([](const ModalQuestion& q) {
            q.dialog->findChild<QPlainTextEdit*>("plainTextEdit")->setPlainText("Rostock\nBonn\nbonn");
            return QVariant(int(QDialog::Accepted));
        });
        w->onMenuRequested("photoshop.City", QPoint());
        chooseInMenu("Sort alphabetically");
        w->onMenuRequested("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", QPoint());
    }
    QSettings ini(folder + "Xmp.ini", QSettings::IniFormat);
    EXPECT_TRUE(ini.value("photoshop.City_required").toBool());
    // The history is kept in the order typed, and "Bonn" and "bonn" both stay because they differ
    // in case.
    EXPECT_EQ(ini.value("photoshop.City").toStringList(), QStringList({"Rostock", "Bonn", "bonn"}));
    EXPECT_TRUE(ini.value("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity_sort").toBool());

    const auto next = make();
    EXPECT_EQ(next->formWidget<XmpComboBox>("wCity")->history(), QStringList({"Rostock", "Bonn", "bonn"}));
    // The sort choice belongs to the contact city alone, which was the field whose menu was used.
    EXPECT_TRUE(next->formWidget<XmpComboBox>("wCity2")->isSorted());

    // Comparing the bytes of the file also catches a rewrite that would leave the values equal.
    const QByteArray before = readFile(folder + "Xmp.ini");
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        for (QAction* a : q.menu->actions())
            if (a->text() == QStringLiteral("Edit history...")) return QVariant::fromValue(a);
        return QVariant();
    });
    // Dismisses the history dialog, after the menu answer queued above has opened it.
    modal::queueValue(int(QDialog::Rejected));
    next->onMenuRequested("photoshop.City", QPoint());
    EXPECT_EQ(readFile(folder + "Xmp.ini"), before);
}

TEST_F(EditXmpWidgetTest, TemplateReplacesOrMerges) {
    ASSERT_TRUE(xmpInitialize());
    // The creator is a list of one here, while the widget starts with the plain text "Ann".
    put("t.qxmp", "<xmp_template version=\"1.0\"><photoshop.City>Kiel</photoshop.City>"
                  "<dc.creator list=\"true\"><value>Bo</value></dc.creator>"
                  "<photoshop.Urgency>2</photoshop.Urgency></xmp_template>");
    const auto w = make();
    const XmpValueMap before = {{"dc.title", QStringLiteral("Dusk")},
                                {"dc.creator", QStringLiteral("Ann")},
                                {"HierarchicalKeyword", QStringList{"sea"}},
                                {"xmp.Rating", QStringLiteral("3")}};
    for (bool merge : {false, true}) {
        // Both passes start from the same values; the replacing pass would otherwise leave the
        // merging one no title or rating to keep.
        w->setValues(before);
        modal::queueAnswer([merge](const ModalQuestion& q) {
            q.dialog->findChild<QCheckBox*>("cbMerge")->setChecked(merge);
            return QVariant(int(QDialog::Accepted));
        });
        EXPECT_EQ(w->insertFromTemplate(), folder + "t.qxmp");
        const XmpValueMap out = w->values();
        EXPECT_EQ(out.value("photoshop.City").toString(), QStringLiteral("Kiel"));
        EXPECT_EQ(out.value("photoshop.Urgency").toString(), QStringLiteral("2"));
        EXPECT_EQ(out.value("dc.title").toString(), merge ? QStringLiteral("Dusk") : QString()) << merge;
        // Merging joins both creators into a list. Replacing leaves one, and a single creator
        // reads back as plain text although the template gave a list.
        EXPECT_EQ(out.value("dc.creator"), merge ? QVariant(QStringList({"Ann", "Bo"})) : QVariant("Bo")) << merge;
        // Merging keeps the user's keywords; replacing by a template without any clears them.
        EXPECT_EQ(out.value("HierarchicalKeyword").toStringList(), merge ? QStringList{"sea"} : QStringList())
            << merge;
        // Replacing by a template without a rating resets it to "0".
        EXPECT_EQ(out.value("xmp.Rating").toString(), merge ? QStringLiteral("3") : QStringLiteral("0")) << merge;
    }
    modal::queueValue(int(QDialog::Rejected));
    EXPECT_TRUE(w->insertFromTemplate().isEmpty());
    // The city is still the one from the last pass, so cancelling left the fields alone.
    EXPECT_EQ(w->values().value("photoshop.City").toString(), QStringLiteral("Kiel"));
}

TEST_F(EditXmpWidgetTest, ATemplateThatGivesNothingChangesNothingAndSaysWhy) {
    ASSERT_TRUE(xmpInitialize());
    const struct {
        const char* file;
        QByteArray bytes;
        const char* said;
    } cases[] = {
        {"broken.qxmp", "<xmp_template version=\"1.0\"><dc.title>t</dc.title>", "The template cannot be read: "},
        {"broken.xmp", "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>",
         "The template cannot be read: "},
        {"empty.qxmp", "<xmp_template version=\"1.0\"></xmp_template>", "The template holds no values: "},
    };
    const auto w = make();
    const XmpValueMap before = {{"dc.title", QStringLiteral("Dusk")}, {"photoshop.City", QStringLiteral("Bonn")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The files pile up over the passes, which is why the answer below picks its template by
        // name.
        put(c.file, c.bytes);
        w->setValues(before);
        // Taken from the widget and not from the map above, because values() adds entries of its
        // own, such as the rating.
        const XmpValueMap shown = w->values();
        modal::queueAnswer([&c](const ModalQuestion& q) {
            q.dialog->findChild<QComboBox*>("comboBox")->setCurrentText(QLatin1String(c.file));
            // Replacing, not merging.
            q.dialog->findChild<QCheckBox*>("cbMerge")->setChecked(false);
            return QVariant(int(QDialog::Accepted));
        });
        QString told;
        // The second answer is for the message that follows the chooser. If no message appeared,
        // told would stay empty and the check on its text would fail.
        modal::queueAnswer([&told](const ModalQuestion& q) {
            told = static_cast<QMessageBox*>(q.dialog)->text();
            return QVariant(int(QMessageBox::Ok));
        });
        EXPECT_TRUE(w->insertFromTemplate().isEmpty());
        // Compares the beginning alone, as more text may follow the colon.
        EXPECT_TRUE(told.startsWith(QLatin1String(c.said))) << told.toStdString();
        EXPECT_EQ(w->values(), shown);
    }
}

}  // namespace
