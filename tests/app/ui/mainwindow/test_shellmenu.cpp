// The folder context-menu entry as a per-user service-menu file: its content,
// the quoting of its Exec line, and the Settings tab's box that adds and
// removes it.
#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/shellmenu.h"
#include "app/platform/programfiles.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"

namespace {

// Points XDG_DATA_HOME at a temporary folder for the length of a test and restores it afterwards,
// so the menu entry written by the window lands there and not in the user's own data. One test
// checks the quoting function by itself. The other switches the entry on and off through the
// Settings box and reads the resulting file, using the same quoting function for the expected Exec
// line.
class ShellMenuTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(data.isValid());
        saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", saved);
        GuiTest::TearDown();
    }
    QTemporaryDir data;
    QByteArray saved;
};

// Two rules stack up here. Inside the double quotes a backslash goes before $, a backquote, a
// quote or a backslash, and the file format then doubles each backslash: $ becomes \\$, and one
// backslash becomes four. A percent sign is doubled because it would start a field code, and a
// line break turns into a space so that the path cannot begin a new key.
TEST_F(ShellMenuTest, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    const struct {
        const char* path;
        const char* value;  // as it stands in the file
    } cases[] = {
        {"/usr/bin/brimsel", R"("/usr/bin/brimsel")"},
        {"/opt/my apps/brimsel", R"("/opt/my apps/brimsel")"},
        {"/o/$HOME/`id`/a\"b", R"("/o/\\$HOME/\\`id\\`/a\\"b")"},
        {"/o/100%/b", R"("/o/100%%/b")"},
        {"/o/a\\b", R"("/o/a\\\\b")"},
        {"/o/a\nExec=x", R"("/o/a Exec=x")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecArgument(QString::fromUtf8(c.path)), QLatin1String(c.value)) << c.path;
}

TEST_F(ShellMenuTest, TheSettingsBoxWritesAndRemovesTheEntry) {
    const QString file = shellMenuFile(QStringLiteral("Directory"), QStringLiteral("Brimsel"));
    EXPECT_TRUE(file.startsWith(data.path() + QStringLiteral("/kio/servicemenus/")));
    {
        // The block destroys the first window before the file is read and a second window is
        // built, so the second box can only take its state from the entry on disk.
        auto dialog = std::make_unique<ConvertDialog>();
        auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        auto* box = child<QCheckBox>(w, "cbConvert");
        EXPECT_FALSE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton);
    }
    QFile entry(file);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    for (const char* line : {"Type=Service\n", "MimeType=inode/directory;\n", "Actions=Brimsel;\n",
                             "[Desktop Action Brimsel]\n", "Name=Convert with Brimsel\n"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // The %f stays outside the quoted argument with a single percent sign, since the file manager
    // has to replace it with the folder's path.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + desktopExecArgument(programFilePath()) +
                              QStringLiteral(" %f\n")));

    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    auto* box = child<QCheckBox>(w, "cbConvert");
    EXPECT_TRUE(box->isChecked()) << "the box shows the entry's real state";
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(shellMenuRegistered(QStringLiteral("Directory"), QStringLiteral("Brimsel")));
}

}  // namespace
