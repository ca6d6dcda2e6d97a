// The job exported as one command line of a Windows batch file: the format
// words in settings order, and values from users and files made inert for
// the command interpreter.
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/core/appsettings.h"
#include "app/core/knownformats.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/scriptexport.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"

namespace {

using ExportTest = GuiTest;

// The escaping depends on whether the text is inside double quotes. Outside, the characters & | <
// > ^ get a caret; inside, they stay as they are. Percent signs are doubled, a quote left open is
// closed at the end, and a carriage return and a newline each become a space, which is why
// "a\r\ndel" turns into "a", two spaces and "del".
TEST_F(ExportTest, ValuesCannotAddACommand) {
    const struct {
        const char* in;
        const char* out;
    } args[] = {
        {"-resize 10 10", "-resize 10 10"},
        {"-text a & del x", "-text a ^& del x"},
        {"-text \"a & b | c\"", "-text \"a & b | c\""},
        {"-text 50%PATH%", "-text 50%%PATH%%"},
        {"-x a|b>c<d^e", "-x a^|b^>c^<d^^e"},
        {"-text \"open & x", "-text \"open & x\""},
        {"-text a\r\ndel x", "-text a  del x"},
    };
    for (const auto& a : args) EXPECT_EQ(escapeForCmd(a.in), QByteArray(a.out)) << a.in;

    const struct {
        const char* path;
        const char* quoted;
    } paths[] = {
        {"/srv/in/a b.png", "\"/srv/in/a b.png\""},
        {"/srv/in/100%.png", "\"/srv/in/100%%.png\""},
        {"/srv/in/a&b.png", "\"/srv/in/a&b.png\""},
        {"/srv/in/x\" & calc & \".png", ""},
        {"/srv/in/x\nb.png", ""},
    };
    // Paths are wrapped in quotes, where only the percent sign still needs doubling. A name
    // holding a quote or a line break gives an empty result, which means refusal and not an empty
    // path.
    for (const auto& p : paths) EXPECT_EQ(quotePathForCmd(QString::fromUtf8(p.path)), QByteArray(p.quoted)) << p.path;
}

TEST_F(ExportTest, FormatWordsFollowTheSettingsOrder) {
    using S = FormatSettingsParams;
    const auto kv = [](const char* k, const QVariant& v) { return qMakePair(QByteArray(k), v); };
    // Some values are translated, not copied: WebP writes -1 for method 2 whatever the quality,
    // but the quality itself for method 4, and TIFF compression 5 becomes 8 while 2 stays 2. A
    // switch set to false adds no word, and GIF adds nothing at all, not even -out.
    const struct {
        int known;
        S settings;
        const char* line;
    } cases[] = {
        {KnownJpeg, S{kv("quality", 90), kv("progressive", true), kv("optimizeHuffman", true)},
         "kestrine -out jpeg -q 90 -i -opthuff "},
        {KnownWebp, S{kv("method", 2), kv("quality", 80)}, "kestrine -out webp -q -1 "},
        {KnownWebp, S{kv("method", 4), kv("quality", 80)}, "kestrine -out webp -q 80 "},
        {KnownTiff, S{kv("compress", 5), kv("quality", 75)}, "kestrine -out tiff -c 8 -q 75 "},
        {KnownTiff, S{kv("compress", 2)}, "kestrine -out tiff -c 2 "},
        {KnownPng, S{kv("level", 6), kv("interlaced", false)}, "kestrine -out png -clevel 6 "},
        {KnownGif, S{kv("interlaced", true)}, "kestrine "},
    };
    for (const auto& c : cases) {
        const int index = knownFormatIndex(c.known);
        // A negative index means the format is not in the list of this build, so its case is
        // skipped instead of failing.
        if (index < 0) continue;
        // Each line ends in a space so that the next word can be appended directly.
        EXPECT_EQ(kestrineCommandLine({}, index, c.settings, {}), QByteArray(c.line)) << c.line;
    }
    EXPECT_EQ(kestrineCommandLine({}, -1, {}, {}), QByteArray("kestrine "));
}

TEST_F(ExportTest, TheWindowWritesTheLineWithItsQuotedFiles) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("a b.png")), percent = dir.filePath(QStringLiteral("50%.png")),
                  hostile = dir.filePath(QStringLiteral("x\" & calc & \".png"));
    for (const QString& f : {plain, percent, hostile}) QImage(4, 4, QImage::Format_RGB32).save(f, "PNG");
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(dialog.get());
    dialog->setConvertWidget(w);
    w->argMessage({plain, percent, hostile});
    const QString bat = dir.filePath(QStringLiteral("job.bat"));
    // The two questions are answered in the order queued: the file dialog takes the path, then the
    // message box gets Yes. Both must be queued before the click, which returns only when the
    // export is over.
    modal::queueAnswer([bat](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Export script"));
        static_cast<QFileDialog*>(q.dialog)->selectFile(bat);
        return QVariant(int(QDialog::Accepted));
    });
    modal::queueValue(int(QMessageBox::Yes));
    QTest::mouseClick(child<QPushButton>(w, "tbExport"), Qt::LeftButton);
    QFile file(bat);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    EXPECT_TRUE(line.startsWith("kestrine "));
    // The check includes both quotes and the space that separates one file from the next.
    EXPECT_TRUE(line.contains('"' + plain.toUtf8() + "\" "));
    EXPECT_TRUE(line.contains(QByteArray("50%%.png\" ")));
    EXPECT_FALSE(line.contains("calc")) << "a name no quoting keeps inert is left out";
    EXPECT_FALSE(line.endsWith('\n'));
}

}  // namespace
