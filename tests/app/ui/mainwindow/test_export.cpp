// The job exported for the command line: as a Windows batch file's line, the
// format words in settings order and values made inert for the command
// interpreter; as the shell script the window writes here, names quoted whole.
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/knownformats.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/platform/jobscript.h"
#include "app/ui/mainwindow/scriptexport.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"

namespace {

using ExportTest = GuiTest;

// Option text is escaped character by character, while a path is quoted whole or refused with an
// empty result. The tables compare exact bytes, so an extra or missing space fails too.
TEST_F(ExportTest, ValuesCannotAddACommand) {
    // Outside double quotes & | < > ^ each get a caret; inside them they stay as they are, since
    // the interpreter takes them literally there. A quote left open is closed at the end, so the &
    // after it stays inert. A carriage return and a line feed become one space each, hence the two
    // spaces before "del x".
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

    // A percent sign is doubled even between quotes, because variables are expanded there too. A
    // name holding a double quote or a line break gives an empty result: the quote would end the
    // quoting early and the break would end the line.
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
    for (const auto& p : paths) EXPECT_EQ(quotePathForCmd(QString::fromUtf8(p.path)), QByteArray(p.quoted)) << p.path;
}

TEST_F(ExportTest, FormatWordsFollowTheSettingsOrder) {
    using S = FormatSettingsParams;
    const auto kv = [](const char* k, const QVariant& v) { return qMakePair(QByteArray(k), v); };
    // A setting does not map to one word each: TIFF compress 5 becomes "-c 8" while 2 stays "-c
    // 2", and WebP method 2 turns quality 80 into "-q -1". A false flag adds no word, and GIF
    // yields the bare program name without even "-out".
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
        // The call takes an index, not the known constant. A negative index skips the case, so the
        // table also runs where a format is not on offer.
        const int index = knownFormatIndex(c.known);
        if (index < 0) continue;
        EXPECT_EQ(kestrineCommandLine({}, index, c.settings, {}), QByteArray(c.line)) << c.line;
    }
    // Without a format only the program name and its trailing space remain.
    EXPECT_EQ(kestrineCommandLine({}, -1, {}, {}), QByteArray("kestrine "));
}

// On Linux the window writes a shell script for "brimsel -cli"; every name is
// kept whole in single quotes, also one no batch-file quoting could keep inert.
TEST_F(ExportTest, TheWindowWritesAShellScriptWithItsQuotedFiles) {
    // Nothing is special between single quotes except the single quote itself, so that one is
    // written as close, escaped quote, reopen: it's becomes 'it'\''s'. A line break stays as it
    // is.
    const struct {
        const char* in;
        const char* out;
    } quoted[] = {
        {"/srv/in/a b.png", "'/srv/in/a b.png'"},
        {"/srv/in/it's.png", "'/srv/in/it'\\''s.png'"},
        {"/srv/in/$(rm -rf ~);`x`.png", "'/srv/in/$(rm -rf ~);`x`.png'"},
        {"/srv/in/x\nb.png", "'/srv/in/x\nb.png'"},
    };
    for (const auto& q : quoted) EXPECT_EQ(shellQuoted(q.in), QByteArray(q.out)) << q.in;

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("a b.png")), percent = dir.filePath(QStringLiteral("50%.png")),
                  hostile = dir.filePath(QStringLiteral("x\" & calc & \".png"));
    // Only the files' existence and names matter here; their pixels are never looked at.
    for (const QString& f : {plain, percent, hostile}) QImage(4, 4, QImage::Format_RGB32).save(f, "PNG");
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    w->argMessage({plain, percent, hostile});
    const QString script = dir.filePath(QStringLiteral("job.sh"));
    // Answers are queued before the click, since the dialogs open and are answered while it runs.
    // They are used in order: first the file dialog, then the question about the listed files.
    modal::queueAnswer([script](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Export script"));
        static_cast<QFileDialog*>(q.dialog)->selectFile(script);
        return QVariant(int(QDialog::Accepted));
    });
    modal::queueValue(int(QMessageBox::Yes));
    QTest::mouseClick(child<QPushButton>(w, "tbExport"), Qt::LeftButton);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("#!/bin/sh\n"));
    EXPECT_TRUE(text.contains("-cli \"$preset\" \"$@\" --"));
    // The newline and four spaces before the quoted name show that each file starts a line of its
    // own in the script.
    for (const QString& f : {plain, percent, hostile}) EXPECT_TRUE(text.contains("\n    " + shellQuoted(f.toUtf8()))) << f.toStdString();
    EXPECT_TRUE(QFileInfo(script).isExecutable());
}

// The question about the files says how many and what either answer does;
// a name typed without ".sh" gets it; with no files, nothing is asked.
TEST_F(ExportTest, TheQuestionNamesTheFilesAndTheScriptGetsItsEnding) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("a.png"));
    QImage(4, 4, QImage::Format_RGB32).save(picture, "PNG");
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    // The typed name is captured by value because the answer runs later, inside the click, when
    // the argument is gone.
    const auto exportAs = [w](const QString& typed) {
        modal::queueAnswer([typed](const ModalQuestion& q) {
            static_cast<QFileDialog*>(q.dialog)->selectFile(typed);
            return QVariant(int(QDialog::Accepted));
        });
    };
    // Nothing in the list: no question, a script that takes its files when run.
    exportAs(dir.filePath(QStringLiteral("empty")));
    // This Yes is bait: a question about the files would use it up. That one answer is still
    // pending after the click proves that only the file dialog opened.
    modal::queueValue(int(QMessageBox::Yes));
    QTest::mouseClick(child<QPushButton>(w, "tbExport"), Qt::LeftButton);
    EXPECT_EQ(1, modal::pendingAnswers());
    // The unused Yes must go, or it would answer the file dialog of the next export.
    modal::reset();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("empty.sh"))).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("empty"))));

    w->argMessage({picture});
    exportAs(dir.filePath(QStringLiteral("job")));
    QString asked;
    // The question's text is copied out while its box is open and checked after the click, when
    // the box may be gone.
    modal::queueAnswer([&asked](const ModalQuestion& q) {
        asked = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::No));
    });
    QTest::mouseClick(child<QPushButton>(w, "tbExport"), Qt::LeftButton);
    EXPECT_TRUE(asked.contains(QStringLiteral("1 file of the input list"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("No: the script converts only the files it is given when it runs")))
        << asked.toStdString();
    QFile file(dir.filePath(QStringLiteral("job.sh")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(shellQuoted(picture.toUtf8())));  // No: the file stays out
}

}  // namespace
