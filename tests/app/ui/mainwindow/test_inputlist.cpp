// The Input tab and the preview as a user meets them: what they show is what
// the batch converts (quick filter included), a folder brings the same files
// through every door, files changed on disk are read again, the rotated mark
// is on turned pictures only, and the batch's own files are checked before
// any input is read.
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/ui/filelist/filelistviewex.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/smallwidgets.h"
#include "tests/support/event_wait.h"
#include "tests/support/program_run.h"
#include "gui_fixture.h"
#include "window_helpers.h"

// Each test drives a real DlgConvert inside a ConvertDialog through its child widgets, then
// compares what the list model, the preview, the log and the output folder say. The fixture builds
// a new window over a temporary folder for every test, and the helpers read their state from that
// window. Pictures are flat colours, so one pixel tells which file is on show. Files load while
// events run, so tests wait with runEventsUntil before they judge loaded content. Answers to modal
// dialogs are queued before the click that opens the dialog, because that click does not return
// until the dialog is answered.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The window is reached through `w` and owned by way of `dialog`. The thumbnail settings belong to
// a process-wide object, so the fixture has to save them before changing them and restore them
// after the window is gone.
class InputListTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The thumbnail appearance as the program reads it at start (from
        // the private store); put back afterwards for the other tests.
        savedThumbs = BrowserSettings::instance().thumbSettings;
        // Loaded before the window is built, so that the file list finds these values from the
        // outset.
        BrowserSettings::instance().thumbSettings.load(*AppSettings::instance()->store());
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        // Thumbnails, whatever view an earlier test left in the settings.
        child<FileListWidget>(w, "wFilelist")->views()->setViewMode(0);
        dialog->show();
        // The tests send mouse and key events, so they start only once the window is really on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Undoes SetUp in reverse: the window goes first, so that it never sees the restored settings,
    // and the base fixture is closed last.
    void TearDown() override {
        dialog.reset();
        BrowserSettings::instance().thumbSettings = savedThumbs;
        GuiTest::TearDown();
    }

    QString path(const QString& rel) const { return dir.filePath(rel); }
    // A flat picture of that colour.
    QString picture(const QString& rel, QColor colour, int width = 40, int height = 30) const {
        // Makes the parent folders too, so `rel` may lie in a sub-folder, as "shoot/sub/inner.png"
        // does. The format is passed to save() explicitly, so a name without an extension, such as
        // "shoot/scan", still gets PNG content.
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(image.save(path(rel), "PNG")) << rel.toStdString();
        return path(rel);
    }
    // For content that is given as bytes. The file is closed when `f` goes out of scope, so its
    // bytes are on disk before the caller hands the path to the window or to another process.
    QString writeFile(const QString& rel, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(rel);
    }
    ItemModel* model() const { return w->inputModel(); }
    QString inputTabText() const { return child<QTabWidget>(w, "tabWidget")->tabText(0); }
    QString log() const { return windowLog(w); }
    // Every entry read; the list is on show meanwhile, as the loader reads
    // what the user can see.
    bool allLoaded(bool thumbnails) const {
        child<QTabWidget>(w, "tabWidget")->setCurrentIndex(0);
        for (int row = 0; row < model()->rowCount(); ++row)
            if (!model()->itemAt(row)->isLoaded(thumbnails)) return false;
        return true;
    }
    // For a 40 by 30 picture this is pixel (20, 15). Both this value and QColor::rgb() carry full
    // alpha for an opaque picture, so the two can be compared directly. The image must not be
    // null.
    static QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }
    // Reads the preview's source picture and not the widget's pixels, so the size at which it is
    // drawn has no influence.
    QRgb previewCentre() const { return centre(w->previewSource().toQImage(QRect(), false)); }
    // A PNG output into out/, named after the input.
    void outputToFolder() { outputPngInto(w, path(QStringLiteral("out")), QStringLiteral("{Filename}")); }
    bool convert() { return convertAndWait(w); }
    // For comparing which files are listed, whatever their order. The sort goes by character code,
    // so "shoot/Dusk.png" comes before "shoot/a.png"; an expected list must be sorted with the
    // same call.
    QStringList listedNames() const {
        QStringList names = namesInListOrder();
        names.sort();
        return names;
    }
    // Paths are relative to the temporary folder and keep their sub-folders, so files of the same
    // name in two folders stay distinct.
    QStringList namesInListOrder() const {
        QStringList names;
        for (const QString& file : w->inputFiles()) names << QDir(dir.path()).relativeFilePath(file);
        return names;
    }

    // The real program's headless batch over the folder, as PNG into cli/ named by nameTemplate.
    ProgramEnd headlessIntoCli(const QString& folder, const char* nameTemplate) const {
        const QString preset = writeFile(
            QStringLiteral("folder.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"f\">\n<Output folder=\"" +
                path(QStringLiteral("cli")).toUtf8() + "\" filename=\"" + nameTemplate +
                "\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
        QProcess cli;
        // The process gets an environment based on a folder of this test, apart from the one the
        // window under test runs in.
        cli.setProcessEnvironment(brimselEnvironment(path(QStringLiteral("program"))));
        cli.start(brimselProgram(), {QStringLiteral("-cli"), preset, folder});
        return waitForProgram(&cli, 120000);
    }

    // Declared first and so destroyed last: the files outlive the window that has them listed.
    QTemporaryDir dir;
    MyThumbSettings savedThumbs;
    std::unique_ptr<ConvertDialog> dialog;
    // Valid only from SetUp until TearDown resets the dialog.
    DlgConvert* w = nullptr;
};

// The file on show at first, a_blue.png, is one the filter "z_" throws out, so the preview has to
// move to another file and cannot pass by standing still.
TEST_F(InputListTest, TheQuickFilterNarrowsWhatThePreviewTheCountersAndTheBatchTake) {
    ScreenshotOnFailure shot(dialog.get(), "quick_filter");
    const QString blue = picture(QStringLiteral("a_blue.png"), Qt::blue);
    const QString green = picture(QStringLiteral("z_green.png"), Qt::green);
    const QString yellow = picture(QStringLiteral("m_yellow.png"), Qt::yellow);
    w->argMessage({blue, green, yellow});
    ASSERT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(inputTabText(), QStringLiteral("Input: 3 file(s)"));
    EXPECT_EQ(previewCentre(), QColor(Qt::blue).rgb()) << "the first file of the list";

    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(0);
    auto* filter = child<QLineEdit>(w, "filter");
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("z_"));
    // There is no wait after the typing: the list must already be narrowed when the last key has
    // been handled.
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(inputTabText(), QStringLiteral("Input: 1 file(s)"));
    // The blue picture is no longer one the batch takes: it leaves the preview at once.
    EXPECT_NE(child<ElidedLabel>(w, "lInfoFilename")->text(), QStringLiteral("a_blue.png"));
    // The old name goes at once, but the new picture is read in the background, so its pixels can
    // be checked only after this wait.
    ASSERT_TRUE(runEventsUntil([this] { return !w->previewSource().isNull(); }, 10000));
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("1/1"));
    EXPECT_EQ(child<ElidedLabel>(w, "lInfoFilename")->text(), QStringLiteral("z_green.png"));
    EXPECT_EQ(previewCentre(), QColor(Qt::green).rgb());
    EXPECT_EQ(w->inputFiles(), QStringList{green});

    outputToFolder();
    ASSERT_TRUE(convert());
    // The folder must hold exactly this file; a_blue.png or m_yellow.png beside it would mean that
    // the batch ignored the filter.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("z_green.png")});

    // The filter emptied: every file again, the preview keeps its file.
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(0);
    filter->clear();
    ASSERT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(inputTabText(), QStringLiteral("Input: 3 file(s)"));
    EXPECT_EQ(child<ElidedLabel>(w, "lInfoFilename")->text(), QStringLiteral("z_green.png"));
    // The position is asked of the model, so the test does not depend on how the list is sorted:
    // row 2 gives "3/3".
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(),
              QStringLiteral("%1/3").arg(model()->indexOfFile(green).row() + 1));

    // A filter that leaves nothing empties the preview.
    QTest::keyClicks(filter, QStringLiteral("nothing"));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(child<QLabel>(w, "lInfoIndex")->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>(w, "pbConvert")->isEnabled());
}

TEST_F(InputListTest, AFolderBringsTheSamePicturesThroughEveryDoor) {
    ScreenshotOnFailure shot(dialog.get(), "folder_doors");
    const QString folder = path(QStringLiteral("shoot"));
    picture(QStringLiteral("shoot/a.png"), Qt::red);
    picture(QStringLiteral("shoot/Dusk.png"), Qt::blue);  // a capital: where case-blind and exact orders part
    picture(QStringLiteral("shoot/scan"), Qt::gray);  // no extension: a picture by its content
    picture(QStringLiteral("shoot/sub/inner.png"), Qt::cyan);
    QImage(20, 10, QImage::Format_RGB32).save(path(QStringLiteral("shoot/b.jpg")), "JPEG");
    writeFile(QStringLiteral("shoot/draw.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\"><rect width=\"20\" height=\"10\" "
              "fill=\"#c03030\"/></svg>\n");
    writeFile(QStringLiteral("shoot/notes.txt"), "a note, not a picture\n");
    writeFile(QStringLiteral("shoot/a.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    writeFile(QStringLiteral("shoot/descript.ion"), "a.png a comment\n");
    // The text note, the .xmp file and descript.ion are left out, since they are not pictures. Six
    // names are expected, or seven with the PDF made below.
    QStringList expected{"shoot/a.png", "shoot/Dusk.png", "shoot/b.jpg", "shoot/draw.svg", "shoot/scan", "shoot/sub/inner.png"};
    // Ghostscript makes the PDF, so without it there is no such file and none is expected.
    const bool documents = QFileInfo::exists(QStringLiteral("/usr/bin/gs"));
    if (documents) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/gs"),
                                    {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                                     QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pdfwrite"),
                                     QStringLiteral("-sOutputFile=") + path(QStringLiteral("shoot/doc.pdf")),
                                     QStringLiteral("-c"), QStringLiteral("showpage")}),
                  0);
        expected << "shoot/doc.pdf";
    } else {
        std::printf("Ghostscript missing: no PDF in the folder\n");
    }
    // listedNames() sorts as well, and both sides must be in the same order to compare equal.
    expected.sort();
    auto* panel = child<FileListWidget>(w, "wFilelist");

    // One row for each way in. `door` names the row in a failure message, and `bring` does what
    // the user would do; the checks in the loop are the same for all.
    const struct {
        const char* door;
        std::function<void()> bring;
    } doors[] = {
        {"Add folder...",
         [&] {
             modal::queueValue(folder);
             QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbAddFolder")), Qt::LeftButton);
         }},
        {"a folder dropped on the window",
         [&] {
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(folder)});
             // The event is handled before the call returns, so `mime` and `drop` can live on the
             // stack. The window is addressed as a QObject because event() is public there but
             // protected in QWidget.
             QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             // Straight to the window, as the drag machinery hands it over.
             static_cast<QObject*>(w)->event(&drop);
         }},
        {"a folder named at start-up", [&] { w->argMessage({folder}); }},
    };
    QStringList firstOrder;
    for (const auto& d : doors) {
        SCOPED_TRACE(d.door);
        // Starts from an empty list, so that the names found afterwards can only have come through
        // this door.
        w->onRemoveAll();
        ASSERT_EQ(model()->rowCount(), 0);
        d.bring();
        EXPECT_EQ(listedNames(), expected);
        // One order, so that numbered names do not depend on the door.
        if (firstOrder.isEmpty()) firstOrder = namesInListOrder();
        EXPECT_EQ(namesInListOrder(), firstOrder);
        // The kinds seen once the files are read change nothing.
        ASSERT_TRUE(runEventsUntil([this] { return allLoaded(false); }, 30000));
        // Lets changes that arrive just after the last file was read take effect before the list
        // is compared again.
        runEventsFor(50);
        EXPECT_EQ(listedNames(), expected);
        EXPECT_EQ(inputTabText(), QStringLiteral("Input: %1 file(s)").arg(expected.size()));
    }

    // The headless batch takes the same pictures, those directly in the folder.
    const ProgramEnd end = headlessIntoCli(folder, "{Filename}");
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    // One fewer than in the window, because shoot/sub/inner.png is left out: 5 of 6 files, or 6 of
    // 7 with the PDF.
    EXPECT_TRUE(end.err.contains(QStringLiteral("Input files: %1\n").arg(expected.size() - 1))) << end.err.toStdString();
    EXPECT_FALSE(end.err.contains(QStringLiteral("notes.txt"))) << end.err.toStdString();
    // ... in the window's order.
    QStringList headlessOrder, windowOrder;
    for (const QString& name : firstOrder) {
        // "shoot/a.png" has one slash and stays, "shoot/sub/inner.png" has two and is skipped.
        if (name.count(QLatin1Char('/')) != 1) continue;  // the sub-folder's, which the batch leaves out
        windowOrder << name;
        headlessOrder << name;
    }
    // A file's rank is the place where its full path is first mentioned in the program's error
    // output, so sorting by that place recovers the order in which the batch named the files.
    std::stable_sort(headlessOrder.begin(), headlessOrder.end(), [&](const QString& a, const QString& b) {
        return end.err.indexOf(path(a)) < end.err.indexOf(path(b));
    });
    EXPECT_EQ(windowOrder, headlessOrder) << end.err.toStdString();
}

TEST_F(InputListTest, RunningNumbersFollowOneNaturalOrderThroughEveryDoor) {
    const QString folder = path(QStringLiteral("pages"));
    // Created out of order, so that neither the order of creation nor plain character order gives
    // the expected result.
    for (const char* name : {"p10.png", "p2.png", "p11.png", "p1.png"})
        picture(QStringLiteral("pages/") + QLatin1String(name), Qt::darkGreen, 8, 8);
    const QStringList natural{"pages/p1.png", "pages/p2.png", "pages/p10.png", "pages/p11.png"};
    // Sorted as a listing sorts them: the numbers say which came first.
    const QStringList numbered{"p10_3.png", "p11_4.png", "p1_1.png", "p2_2.png"};
    const auto filesIn = [this](const QString& rel) { return QDir(path(rel)).entryList(QDir::Files, QDir::Name); };
    auto* panel = child<FileListWidget>(w, "wFilelist");
    const struct {
        const char* door;
        std::function<void()> bring;
    } doors[] = {
        {"Add folder... of the file list",
         [&] {
             modal::queueValue(folder);
             QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbAddFolder")), Qt::LeftButton);
         }},
        {"Add folder... of the window", [&] {
             modal::queueValue(folder);
             w->onAddFolder();
         }},
        {"a folder named at start-up", [&] { w->argMessage({folder}); }},
    };
    for (const auto& d : doors) {
        SCOPED_TRACE(d.door);
        w->onRemoveAll();
        // Clears the previous door's results, which have the same names and would otherwise hide a
        // batch that wrote nothing.
        QDir(path(QStringLiteral("out"))).removeRecursively();
        d.bring();
        EXPECT_EQ(namesInListOrder(), natural);
        outputPngInto(w, path(QStringLiteral("out")), QStringLiteral("{Filename}_#"));
        ASSERT_TRUE(convert());
        EXPECT_EQ(filesIn(QStringLiteral("out")), numbered) << log().toStdString();
    }
    // The headless batch numbers them alike.
    const ProgramEnd end = headlessIntoCli(folder, "{Filename}_#");
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(filesIn(QStringLiteral("cli")), numbered) << end.err.toStdString();
}

TEST_F(InputListTest, AFileChangedOnDiskIsShownAfresh) {
    ScreenshotOnFailure shot(dialog.get(), "changed_on_disk");
    const QString file = picture(QStringLiteral("photo.png"), Qt::red);
    w->argMessage({file});
    // The thumbnail is asked for as well as the loaded state, because the next line dereferences
    // it.
    ASSERT_TRUE(runEventsUntil([this] { return allLoaded(true) && model()->itemAt(0)->thumbnail(); }, 30000));
    EXPECT_EQ(centre(*model()->itemAt(0)->thumbnail()), QColor(Qt::red).rgb());
    EXPECT_EQ(previewCentre(), QColor(Qt::red).rgb());

    // Written in place, then saved the careful way: a new file renamed over it.
    const struct {
        const char* how;
        QColor colour;
        // True if a second file takes over the name, which anything tied to the old file itself
        // would not notice. The colours run from red to blue to green, so a stale picture never
        // matches the one wanted.
        bool replace;
    } changes[] = {{"written in place", Qt::blue, false}, {"replaced by a rename", Qt::green, true}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.how);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(c.colour);
        if (c.replace) {
            const QString temp = path(QStringLiteral("photo.tmp"));
            ASSERT_TRUE(image.save(temp, "PNG"));
            // std::rename replaces an existing file in one step on POSIX systems, whereas
            // QFile::rename refuses to overwrite. The temporary file lies in the same folder,
            // since a rename cannot cross file systems.
            ASSERT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()), 0);
        } else {
            ASSERT_TRUE(image.save(file, "PNG"));
        }
        const QRgb want = c.colour.rgb();
        EXPECT_TRUE(runEventsUntil(
            [&] {
                // Fetched again at each poll and checked for null, so a row that is being replaced
                // or read again merely counts as not ready yet.
                const ItemData* item = model()->itemAt(0);
                return item && item->thumbnail() && centre(*item->thumbnail()) == want && previewCentre() == want;
            },
            30000));
        // The change must neither add a second row for the file nor bring photo.tmp into the list.
        EXPECT_EQ(model()->rowCount(), 1);
    }
}

TEST_F(InputListTest, OnlyTurnedPicturesCarryTheRotatedMark) {
    ScreenshotOnFailure shot(dialog.get(), "rotated_mark");
    const QString png = picture(QStringLiteral("source.png"), Qt::darkYellow, 24, 10);
    // One test file: how to make it and whether the mark is expected. The plain files guard
    // against a mark shown on every picture of a format.
    struct Made {
        const char* name;
        QStringList tool;  // program and arguments; the last makes the file
        bool turned;
    };
    QList<Made> made;
    // The encoders are optional, so each case is added only if the tools it needs are found on the
    // search path.
    const auto have = [](const char* tool) { return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(); };
    if (have("heif-enc")) made.append({"plain.heic", {"heif-enc", "-q", "80", png, "-o", path("plain.heic")}, false});
    if (have("avifenc")) {
        // AV1 pictures in a HEIF file are read through libheif as HEVC ones are.
        made.append({"turned.heic", {"avifenc", "-l", "-s", "10", "--irot", "1", png, path("turned.avif")}, true});
    }
    if (have("cjxl")) made.append({"plain.jxl", {"cjxl", "-d", "0", png, path("plain.jxl")}, false});
    // The turn comes from the JPEG source, so this case also needs the two tools that make
    // six.jpg.
    if (have("cjxl") && have("exiftool") && have("convert"))
        made.append({"six.jxl", {"cjxl", path("six.jpg"), path("six.jxl")}, true});
    if (made.isEmpty()) GTEST_SKIP() << "no HEIF or JPEG XL encoder installed";
    // Must run before the loop that calls the encoders, because cjxl reads six.jpg. Orientation 6
    // in EXIF means that the picture has to be turned by 90 degrees clockwise to stand upright.
    if (have("exiftool") && have("convert")) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {png, path("six.jpg")}), 0);
        ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"),
                                    {"-q", "-overwrite_original", "-Orientation=6", "-n", path("six.jpg")}),
                  0);
    }
    QStringList files;
    for (const Made& m : made) {
        // The first string is the program, and the rest are its arguments.
        ASSERT_EQ(QProcess::execute(m.tool.first(), m.tool.mid(1)), 0) << m.name;
        if (QString::fromLatin1(m.name) == QLatin1String("turned.heic")) {
            ASSERT_TRUE(QFile::rename(path("turned.avif"), path("turned.heic")));
        }
        files << path(QLatin1String(m.name));
    }
    w->argMessage(files);
    ASSERT_TRUE(runEventsUntil([this] { return allLoaded(true); }, 60000));
    for (const Made& m : made) {
        // Rows are looked up by name, since the list need not keep the order in which the files
        // were passed.
        const int row = model()->rowOfFile(QLatin1String(m.name));
        ASSERT_GE(row, 0) << m.name;
        EXPECT_EQ(model()->itemAt(row)->isTurnedUpright(), m.turned) << m.name;
    }
}

TEST_F(InputListTest, TheBatchsOwnFilesAreCheckedBeforeAnyInputIsRead) {
    ScreenshotOnFailure shot(dialog.get(), "own_files");
    const QString input = picture(QStringLiteral("in.png"), Qt::red);
    w->argMessage({input});
    outputToFolder();
    // This path is only named and no picture is ever written to it, which is what makes the
    // watermark unusable.
    const QString mark = path(QStringLiteral("logo.png"));
    modal::queueAnswer(chooseAction("Watermark"));
    QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    ASSERT_EQ(list->entries().size(), 1);
    auto* entry = static_cast<ConvertActionPanelItem*>(list->entries().first());
    // The parameters are changed in a copy, which setParams() then puts back into the entry.
    ActionParams params = entry->params();
    params.valueRef("filename") = mark;
    entry->setParams(params);
    QString refusal;
    // Keeps the message before closing the box with OK. If no box appears, `refusal` stays empty
    // and the comparison below fails.
    modal::queueAnswer([&](const ModalQuestion& q) {
        refusal = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    EXPECT_EQ(refusal, QStringLiteral("The watermark of the action \"Watermark\", %1, cannot be used: No such file or "
                                      "directory. Nothing was converted.")
                           .arg(mark));
    // Neither a loaded input in the log nor an output folder on disk: the refusal came before the
    // batch did any work.
    EXPECT_FALSE(log().contains(QStringLiteral(" : loaded")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
}

TEST_F(InputListTest, AddFilesStartsInAFolderThatExistsWithEveryPictureShown) {
    auto* panel = child<FileListWidget>(w, "wFilelist");
    QString start, filter;
    // Notes what the file dialog was opened with and returns an empty value, as no file is needed
    // here. If the dialog never opens, both strings stay empty and both checks fail.
    modal::queueAnswer([&](const ModalQuestion& q) {
        start = q.startPath;
        filter = q.filter;
        return QVariant();
    });
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbAddFiles")), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(start).isDir()) << start.toStdString();
    EXPECT_TRUE(filter.startsWith(QStringLiteral("All images (*."))) << filter.left(60).toStdString();
}

}  // namespace
