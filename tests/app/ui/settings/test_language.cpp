// The language list: fixed entries, one per translation file found, named
// from the file's own translation.
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "app/ui/settings/languagecombobox.h"
#include "gui_fixture.h"

namespace {

// Checks the language box against translation files made on the spot, and the CMake script that
// compiles translations. In the fixture, makeTranslation() and touch() fill the folder that
// LanguageComboBox itself names, populate() reads it, and texts() and codes() turn the entries
// into lists to compare. The folder must be filled before populate() is called. The last test does
// not use the fixture: it runs the script in a temporary directory and judges it by whether a
// compiled file is there afterwards.
class LanguageList : public GuiTest {
protected:
    // Leftovers of an aborted run would add entries to the list, so the folder is emptied first.
    // Whatever languageFolder() names is deleted with all its content, here and in TearDown.
    void SetUp() override {
        GuiTest::SetUp();
        folder = LanguageComboBox::languageFolder();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    void TearDown() override {
        QDir(folder).removeRecursively();
        GuiTest::TearDown();
    }
    // A real translation file made by lrelease, naming its language in context "Language".
    bool makeTranslation(const QString& code, const QString& english, const QString& native) {
        // With a list of paths findExecutable looks nowhere else, so the search through PATH needs
        // a call of its own.
        QString lrelease = QStandardPaths::findExecutable(QStringLiteral("lrelease"), {"/usr/lib/qt5/bin"});
        if (lrelease.isEmpty()) lrelease = QStandardPaths::findExecutable(QStringLiteral("lrelease"));
        // False makes the callers skip their test, as a missing tool says nothing about the box.
        if (lrelease.isEmpty()) return false;
        const QString ts = folder + QStringLiteral("/src_%1.ts").arg(code);
        QFile file(ts);
        if (!file.open(QIODevice::WriteOnly)) return false;
        // The English name is the source text and the native name its translation. Both go in
        // unescaped, so they must not contain characters special to XML, such as & or <.
        file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
                                  "<context><name>Language</name><message><source>%1</source>"
                                  "<translation>%2</translation></message></context>\n</TS>\n")
                       .arg(english, native)
                       .toUtf8());
        // Closing flushes the text to disk before lrelease, a separate process, reads it.
        file.close();
        const int rc = QProcess::execute(lrelease, {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                                                    folder + QStringLiteral("/tarvel_%1.qm").arg(code)});
        // The source goes whether or not lrelease succeeded, which leaves the compiled file alone
        // in the folder.
        QFile::remove(ts);
        return rc == 0;
    }
    void touch(const QString& name) {
        QFile f(folder + '/' + name);
        // A failed ASSERT leaves just this helper, and the test that called it goes on, though
        // marked as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a translation");
    }
    static QStringList texts(const LanguageComboBox& box) {
        QStringList out;
        for (int i = 0; i < box.count(); ++i) out << box.itemText(i);
        return out;
    }
    static QStringList codes(const LanguageComboBox& box) {
        QStringList out;
        for (int i = 0; i < box.count(); ++i) out << box.itemData(i).toString();
        return out;
    }
    QString folder;
};

TEST_F(LanguageList, ListsTheTranslationsFound) {
    // Only the German file is a real translation; the others below test names and codes without a
    // usable one.
    if (!makeTranslation(QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("Deutsch")))
        GTEST_SKIP() << "lrelease (qttools5-dev-tools) missing";
    // An unknown code with no usable translation is listed under the code itself.
    touch(QStringLiteral("tarvel_xx.qm"));
    touch(QStringLiteral("tarvel_zh_CN.qm"));  // does not load: English in both places
    touch(QStringLiteral("tarvel_pt.qm"));
    touch(QStringLiteral("tarvel_pt_PT.qm"));  // same name as pt, listed later: wins
    touch(QStringLiteral("readme.txt"));
    LanguageComboBox box;
    QSignalSpy spy(&box, &LanguageComboBox::languageChanged);
    box.populate(QStringLiteral("de"));
    // After the two fixed entries the rest come in order of their text, not of their code: Chinese
    // (zh_CN) stands before German (de). The two Portuguese files share one entry, and readme.txt
    // gives none.
    EXPECT_EQ(texts(box), (QStringList{"<Autodetect>", "English", "Chinese Simplified (Chinese Simplified)",
                                       "German (Deutsch)", "Portuguese - Portugal (Portuguese - Portugal)", "xx"}));
    EXPECT_EQ(codes(box), (QStringList{"", "en", "zh_CN", "de", "pt_PT", "xx"}));
    EXPECT_EQ(box.currentLanguage(), QStringLiteral("de"));
    ASSERT_FALSE(spy.isEmpty());
    // The last signal is compared, so populate() is free to emit others while it fills the list.
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("de"));

    box.setCurrentIndex(5);
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("xx"));
    // An empty code and one without an entry both select the first entry, whose language is the
    // empty string.
    for (const char* code : {"", "nope"}) {
        box.populate(QLatin1String(code));
        EXPECT_EQ(box.currentIndex(), 0) << code;
        EXPECT_EQ(box.currentLanguage(), QString());
    }
    box.populate(QStringLiteral("en"));
    EXPECT_EQ(box.currentIndex(), 1);
}

TEST_F(LanguageList, TheBoxIsWideEnoughForItsLongestEntry) {
    if (!makeTranslation(QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("Deutsch")))
        GTEST_SKIP() << "lrelease (qttools5-dev-tools) missing";
    // Shown first and filled afterwards, as the Settings tab does.
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    auto* box = new LanguageComboBox(&page);
    row->addWidget(box);
    // The stretch takes the spare width, so the box gets what it asks for; without it the layout
    // would widen the box and the check would pass for any size hint.
    row->addStretch();
    page.resize(600, 40);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    box->populate(QStringLiteral("de"));
    ASSERT_EQ(box->currentText(), QStringLiteral("German (Deutsch)"));
    // Filling the box posts a layout request, and until it is handled the box has the width it had
    // when empty.
    QCoreApplication::processEvents();
    // A lower bound: the arrow and the margins are not counted, so the box must be wider than
    // this.
    const int needed = box->fontMetrics().horizontalAdvance(box->currentText()) + box->iconSize().width();
    EXPECT_GT(box->width(), needed);
}

TEST_F(LanguageList, NoFolderLeavesTheFixedEntries) {
    QDir(folder).removeRecursively();
    LanguageComboBox box;
    box.populate(QStringLiteral("fr"));
    // There is no file for "fr", so the code asked for is not added and the selection falls back
    // to the first entry.
    EXPECT_EQ(codes(box), (QStringList{"", "en"}));
    EXPECT_EQ(box.currentIndex(), 0);
    // With the folder gone, the icon of the English entry cannot depend on it.
    EXPECT_FALSE(box.itemIcon(1).isNull());
}

// The build's check: a translation is compiled only when lupdate finds every
// text of the sources translated.
TEST(TranslationCheck, OnlyACompleteTranslationIsCompiled) {
    const QString lupdate = QStandardPaths::findExecutable(QStringLiteral("lupdate"));
    const QString lrelease = QStandardPaths::findExecutable(QStringLiteral("lrelease"));
    if (lupdate.isEmpty() || lrelease.isEmpty()) GTEST_SKIP() << "lupdate/lrelease (qttools5-dev-tools) missing";
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("src"));
    auto write = [&dir](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        // WriteOnly truncates, so each case replaces the in.ts and out.qm of the one before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Two texts in one context: a translation is complete only with both Hello and Goodbye.
    write(QStringLiteral("src/texts.cpp"),
          "#include <QCoreApplication>\n"
          "QString a() { return QCoreApplication::translate(\"Greeting\", \"Hello\"); }\n"
          "QString b() { return QCoreApplication::translate(\"Greeting\", \"Goodbye\"); }\n");
    auto ts = [](const QByteArray& messages) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de_DE\">\n"
               "<context><name>Greeting</name>" +
               messages + "</context>\n</TS>\n";
    };
    const QByteArray hello = "<message><source>Hello</source><translation>Hallo</translation></message>";
    const QByteArray goodbye = "<message><source>Goodbye</source><translation>Tschüss</translation></message>";
    const struct {
        const char* name;
        QByteArray ts;
        bool compiled;
    } cases[] = {
        {"complete", ts(hello + goodbye), true},
        {"a text missing", ts(hello), false},
        {"an empty translation", ts(hello + "<message><source>Goodbye</source><translation></translation></message>"),
         false},
        {"marked unfinished",
         ts(hello + "<message><source>Goodbye</source><translation type=\"unfinished\">Tschüss</translation></message>"),
         false},
    };
    const QString qm = dir.filePath(QStringLiteral("out.qm"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(QStringLiteral("in.ts"), c.ts);
        // A stale file of an earlier build goes when the new one is incomplete.
        write(QStringLiteral("out.qm"), "stale");
        // The definitions must stand before -P, since CMake handles its arguments in order and the
        // script would not see later ones.
        const int rc = QProcess::execute(
            QStringLiteral(BRIMSEL_CMAKE),
            {"-DTS=" + dir.filePath(QStringLiteral("in.ts")), "-DQM=" + qm, "-DWORK=" + dir.filePath(QStringLiteral("work.ts")),
             "-DLUPDATE=" + lupdate, "-DLRELEASE=" + lrelease, "-DSOURCES=" + dir.filePath(QStringLiteral("src")),
             "-DINCLUDE=" + dir.filePath(QStringLiteral("src")), QStringLiteral("-P"),
             QStringLiteral(BRIMSEL_SOURCE_DIR "/cmake/BrimselTranslation.cmake")});
        // An incomplete translation is no error for the script, which ends with 0 in each case;
        // the result shows only in whether out.qm exists.
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(QFile::exists(qm), c.compiled);
        if (c.compiled) {
            QTranslator german;
            // The stale text would also pass the check for existence, but it does not load as a
            // translation, so this proves the file was made anew.
            ASSERT_TRUE(german.load(qm));
            EXPECT_EQ(german.translate("Greeting", "Goodbye"), QString::fromUtf8("Tschüss"));
        }
    }
}

}  // namespace
