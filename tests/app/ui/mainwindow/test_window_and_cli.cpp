// One job, two doors: what the window does with a preset (its text, the
// plain-text script it reads, the output folder it checks, the shell script it
// exports) is what "brimsel -cli" does with it, pixel for pixel and word for word.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QToolButton>

#include <memory>

#include <unistd.h>

#include "app/core/settings/appsettings.h"
#include "app/platform/filenames.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"
#include "tests/support/program_run.h"
#include "window_helpers.h"

namespace {

const char kDoorsHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n";

// Every key written out, so that no starting value plays a part.
QByteArray doorsTextElement(const char* fontSize) {
    return QByteArray("<Text text=\"Harbour\" position=\"0\" marginX=\"2\" marginY=\"2\" angle=\"0\" "
                      "fontName=\"DejaVu Sans\" fontSize=\"") +
           fontSize +
           "\" isBold=\"false\" isItalic=\"false\" isUnderline=\"false\" isStrike=\"false\" align=\"0\" "
           "fontUnit=\"0\" antiAlias=\"true\" textColor=\"#ff0000\" textOpacity=\"100\" fillWidth=\"false\" "
           "useBorder=\"false\" borderColor=\"#000000\" borderOpacity=\"100\" borderSize=\"1\" useFill=\"false\" "
           "fillColor=\"#0000ff\" fillOpacity=\"100\" useOutline=\"false\" outlineColor=\"#000000\" "
           "outlineSize=\"0\" useShadow=\"false\" shadowColor=\"#000000\" shadowOffsetY=\"3\" shadowOffsetX=\"3\" "
           "shadowBlur=\"0\"/>\n";
}

// Rows that hold a red pixel: the height of the drawn text.
int doorsRedRows(const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 128 && qGreen(image.pixel(x, y)) < 96) {
                ++rows;
                break;
            }
    return rows;
}

class WindowAndCli : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        registerActionPanels();
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
    }
    void TearDown() override {
        dialog.reset();
        GuiTest::TearDown();
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return f.fileName();
    }
    QString preset(const QString& name, const QByteArray& chain, const QString& folder) const {
        return write(name, kDoorsHead + chain + "<Output folder=\"" + folder.toUtf8() +
                               "\" format=\"PNG\" filename=\"{Filename}\"><Options overwrite=\"0\"/></Output>\n"
                               "</Tarvel_script>\n");
    }
    void load(const QString& file) {
        modal::queueValue(file);
        QTest::mouseClick(child<QToolButton>(w, "tbScriptLoad"), Qt::LeftButton);
    }
    ProgramEnd cli(const QStringList& args, const QProcessEnvironment& env) const {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(brimselProgram(), QStringList{QStringLiteral("-cli")} + args);
        return waitForProgram(&p, 120000);
    }
    QProcessEnvironment env() const { return brimselEnvironment(path(QStringLiteral("cli"))); }

    QTemporaryDir dir;
    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* w = nullptr;
};

}  // namespace

// Points become pixels at the picture's resolution, not the screen's: the
// headless run is told of a screen of another resolution and still draws the
// window's pixels; a 300-dpi picture gets its text larger than one without.
TEST_F(WindowAndCli, TextIsDrawnAtThePicturesResolutionWhateverTheScreen) {
    // No resolution of its own (a PPM), and 300 dpi.
    const QString plain = write(QStringLiteral("plain.ppm"), "P6\n240 90\n255\n" + QByteArray(240 * 90 * 3, '\xff'));
    QImage fine(240, 90, QImage::Format_RGB32);
    fine.fill(Qt::white);
    fine.setDotsPerMeterX(11811);
    fine.setDotsPerMeterY(11811);
    const QString dense = path(QStringLiteral("dense.png"));
    ASSERT_TRUE(fine.save(dense));
    const QStringList inputs{plain, dense};

    load(preset(QStringLiteral("win.qvb"), doorsTextElement("24"), path(QStringLiteral("win"))));
    w->argMessage(inputs);
    ASSERT_TRUE(convertAndWait(w)) << windowLog(w).toStdString();
    // The preview draws the same pixels.
    w->preview()->onUpdate();
    ASSERT_TRUE(runEventsUntil([this] { return !w->previewImage().isNull() && doorsRedRows(
        w->previewImage().toQImage(QRect(), false)) > 0; }, 10000));
    const QImage preview = w->previewImage().toQImage(QRect(), false).convertToFormat(QImage::Format_RGB32);

    QProcessEnvironment other = env();
    other.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
    const ProgramEnd r = cli({preset(QStringLiteral("cli.qvb"), doorsTextElement("24"), path(QStringLiteral("out"))), plain,
                              dense},
                             other);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const char* name : {"plain.png", "dense.png"}) {
        SCOPED_TRACE(name);
        const QImage window(path(QStringLiteral("win/") + QLatin1String(name)));
        const QImage headless(path(QStringLiteral("out/") + QLatin1String(name)));
        ASSERT_FALSE(window.isNull());
        EXPECT_GT(doorsRedRows(window), 0);
        EXPECT_EQ(window.convertToFormat(QImage::Format_RGB32), headless.convertToFormat(QImage::Format_RGB32));
    }
    const QImage plainOut(path(QStringLiteral("win/plain.png")));
    const QImage denseOut(path(QStringLiteral("win/dense.png")));
    EXPECT_TRUE(preview == plainOut.convertToFormat(QImage::Format_RGB32) ||
                preview == denseOut.convertToFormat(QImage::Format_RGB32))
        << "the preview draws what the batch writes for the picture it shows";
    // 24 points: about 24 pixels of line at 72 dpi, 100 at 300 dpi.
    const int low = doorsRedRows(plainOut), high = doorsRedRows(denseOut);
    EXPECT_LE(low, 24);
    EXPECT_GT(high, 3 * low);
}

namespace {
QByteArray bytesOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A private font configuration over the system's: its hinting, sub-pixel
// order and anti-aliasing are what a desktop may set for every font.
QByteArray fontConfiguration(const char* hintStyle, bool antiAlias, const char* rgba) {
    return QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                      "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n<match target=\"font\">\n"
                      "<edit name=\"hinting\" mode=\"assign\"><bool>") +
           (qstrcmp(hintStyle, "hintnone") == 0 ? "false" : "true") +
           "</bool></edit>\n<edit name=\"hintstyle\" mode=\"assign\"><const>" + hintStyle +
           "</const></edit>\n<edit name=\"antialias\" mode=\"assign\"><bool>" + (antiAlias ? "true" : "false") +
           "</bool></edit>\n<edit name=\"rgba\" mode=\"assign\"><const>" + rgba +
           "</const></edit>\n</match>\n</fontconfig>\n";
}

// Two Texts: one without a font (with a blurred shadow, over two lines),
// one turned, bold, italic and underlined.
QByteArray textDoorsChain(const QByteArray& firstFont) {
    return "<Text text=\"Harbour&#10;at dusk\" position=\"0\" marginX=\"3\" marginY=\"3\"" + firstFont +
           " fontSize=\"13\" textColor=\"#ffffff\" useShadow=\"true\" shadowBlur=\"2\"/>\n"
           "<Text text=\"Kai 7\" position=\"8\" fontName=\"DejaVu Sans\" fontSize=\"17\" isBold=\"true\" "
           "isItalic=\"true\" isUnderline=\"true\" angle=\"20\" textColor=\"#ffd040\"/>\n";
}
}  // namespace

// Text is drawn the same pixels by the window (offscreen and on a real X
// display), its preview and the headless batch, whatever the desktop's font
// settings say of hinting, anti-aliasing, sub-pixel order and resolution; a
// Text without a font takes fontconfig's general sans face in every door.
TEST_F(WindowAndCli, TextIsTheSameInEveryDoorWhateverTheFontSettings) {
    QImage picture(220, 110, QImage::Format_RGB32);
    picture.fill(QColor(51, 102, 153));
    const QString input = path(QStringLiteral("harbour.png"));
    ASSERT_TRUE(picture.save(input));
    const QString full = write(QStringLiteral("full.conf"), fontConfiguration("hintfull", true, "rgb"));
    const QString none = write(QStringLiteral("none.conf"), fontConfiguration("hintnone", false, "none"));
    const auto presetInto = [&](const char* door, const QByteArray& firstFont = QByteArray()) {
        return preset(QLatin1String(door) + QStringLiteral(".qvb"), textDoorsChain(firstFont), path(QLatin1String(door)));
    };
    const auto result = [&](const char* door) { return QImage(path(QLatin1String(door) + QStringLiteral("/harbour.png"))); };

    load(presetInto("win"));
    w->argMessage({input});
    ASSERT_TRUE(convertAndWait(w)) << windowLog(w).toStdString();
    const QImage window = result("win").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(window.isNull());
    w->preview()->onUpdate();
    ASSERT_TRUE(runEventsUntil([this] { return !w->previewImage().isNull(); }, 10000));
    EXPECT_EQ(w->previewImage().toQImage(QRect(), false).convertToFormat(QImage::Format_RGB32), window);

    const struct {
        const char* door;
        const char* fontConfig;
        const char* dpi;
    } headless[] = {{"cli", nullptr, nullptr}, {"full", "full.conf", "144"}, {"none", "none.conf", "72"}};
    for (const auto& run : headless) {
        SCOPED_TRACE(run.door);
        QProcessEnvironment e = env();
        if (run.fontConfig) e.insert(QStringLiteral("FONTCONFIG_FILE"), path(QLatin1String(run.fontConfig)));
        if (run.dpi) e.insert(QStringLiteral("QT_FONT_DPI"), QLatin1String(run.dpi));
        const ProgramEnd r = cli({presetInto(run.door), input}, e);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(result(run.door).convertToFormat(QImage::Format_RGB32), window);
        EXPECT_EQ(bytesOf(path(QLatin1String(run.door) + QStringLiteral("/harbour.png"))),
                  bytesOf(path(QStringLiteral("cli/harbour.png"))));
    }

    // The general sans face is fontconfig's, named.
    QProcess match;
    match.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"),
                                             QStringLiteral("sans-serif")});
    if (match.waitForFinished(30000) && match.exitCode() == 0) {
        const QByteArray family = match.readAllStandardOutput().trimmed();
        ASSERT_FALSE(family.isEmpty());
        const ProgramEnd r = cli({presetInto("named", " fontName=\"" + family + "\""), input}, env());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(result("named").convertToFormat(QImage::Format_RGB32), window) << family.constData();
    } else {
        std::printf("fc-match is not installed: the sans face is not named\n");
    }

    // The window's own process on an X display, converting through a hot
    // folder, with other font settings; it closes after its batch.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000)) {
        std::printf("Xvfb is not installed: the window's own process on a display is not tried\n");
        return;
    }
    QByteArray display;
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000)) display += xvfb.readAllStandardOutput();
    ASSERT_FALSE(display.trimmed().isEmpty());
    const QString hot = path(QStringLiteral("hot"));
    QDir().mkpath(hot);
    const QString windowPreset = presetInto("xcb");
    const QString ini = write(QStringLiteral("xcb.ini"),
                              "[Start]\nlanguage=en\ncheckFreq=0\n[Convert]\nLoadLastScript=true\nLastScript=xcb.qvb\n"
                              "script=xcb.qvb, " + windowPreset.toUtf8() + "\nHotFoldersProcess=true\nCloseApp=true\n"
                              "[HotFolder]\nfolders=" + hot.toUtf8() + "\nextensions=png\n");
    QProcessEnvironment e = env();
    e.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    e.insert(QStringLiteral("FONTCONFIG_FILE"), full);
    e.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("120"));
    QProcess windowProcess;
    windowProcess.setProcessEnvironment(e);
    windowProcess.start(brimselProgram(), {QStringLiteral("-ini"), ini});
    // Files there before the watch begins are not taken: a copy of its own
    // each turn until one is converted.
    for (int turn = 0; turn < 20 && windowProcess.state() != QProcess::NotRunning; ++turn) {
        QFile::copy(input, hot + QStringLiteral("/harbour_%1.png").arg(turn));
        if (windowProcess.waitForFinished(5000)) break;
    }
    const bool ended = windowProcess.state() == QProcess::NotRunning || windowProcess.waitForFinished(60000);
    if (!ended) windowProcess.kill();
    windowProcess.waitForFinished(10000);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(ended) << windowProcess.readAllStandardError().constData();
    const QStringList converted = QDir(path(QStringLiteral("xcb"))).entryList(QDir::Files);
    ASSERT_FALSE(converted.isEmpty()) << windowProcess.readAllStandardError().constData();
    for (const QString& name : converted)
        EXPECT_EQ(bytesOf(path(QStringLiteral("xcb/")) + name), bytesOf(path(QStringLiteral("cli/harbour.png"))))
            << name.toStdString();
}

// A palette count the panel does not list (37) is the count a picture gets,
// in both doors: the window shows it and writes what -cli writes. A count no
// palette can have is refused with the allowed ones named.
TEST_F(WindowAndCli, AColourCountThePanelDoesNotListIsHonouredInBothDoors) {
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    const QString input = path(QStringLiteral("chart.png"));
    ASSERT_TRUE(picture.save(input));
    const QByteArray chain = "<Change_color_depth method=\"1\" ncompo=\"37\" dither=\"0\" alpha=\"255\" "
                             "replace_alpha=\"false\" back_color=\"#ffffff\"/>\n";
    load(preset(QStringLiteral("win.qvb"), chain, path(QStringLiteral("win"))));
    QComboBox* counts = w->findChild<QComboBox*>(QStringLiteral("cbColors"));
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->currentText(), QStringLiteral("37"));
    w->argMessage({input});
    ASSERT_TRUE(convertAndWait(w)) << windowLog(w).toStdString();
    const ProgramEnd r = cli({preset(QStringLiteral("cli.qvb"), chain, path(QStringLiteral("out"))), input}, env());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QImage window(path(QStringLiteral("win/chart.png"))), headless(path(QStringLiteral("out/chart.png")));
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window.convertToFormat(QImage::Format_RGB32), headless.convertToFormat(QImage::Format_RGB32));
    QSet<QRgb> colours;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) colours.insert(headless.pixel(x, y));
    EXPECT_LE(colours.size(), 37);
    EXPECT_GT(colours.size(), 20);

    const QByteArray one = QByteArray(chain).replace("ncompo=\"37\"", "ncompo=\"1\"");
    const ProgramEnd refused = cli({preset(QStringLiteral("one.qvb"), one, path(QStringLiteral("one"))), input}, env());
    EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("ncompo=\"1\" is not a count of colours from 2 to 256")))
        << refused.err.toStdString();
}

// A misspelt word of an old plain-text script is named with its line where
// the user looks: the Status log of the window, standard error headless.
TEST_F(WindowAndCli, APassedOverWordOfAPlainTextScriptIsNamedInBothDoors) {
    const QString script = write(QStringLiteral("old.txt"), "negate( )\nsepai( 40 )\n");
    const QString said = QStringLiteral("\"sepai\" on line 2 of %1 is no command: passed over").arg(script);
    load(script);
    EXPECT_TRUE(windowLog(w).contains(said)) << windowLog(w).toStdString();

    const QString input = write(QStringLiteral("in.ppm"), "P6\n4 4\n255\n" + QByteArray(4 * 4 * 3, '\x20'));
    const ProgramEnd r = cli({script, input}, env());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(said), 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("\"40\""))) << "the word's own arguments are not named again";
    // The rest ran: the negative beside the input.
    EXPECT_NEAR(QImage(path(QStringLiteral("in.jpg"))).pixelColor(1, 1).red(), 0xdf, 2);
}

// The lines of a batch read alike in both doors: a name that is not UTF-8 is
// escaped by one rule, a result that collides with one written earlier in the
// batch names its input, and a file never opened shows no picture size.
TEST_F(WindowAndCli, ReportLinesNameTheSameThingsInBothDoors) {
    installByteKeepingFileNames();
    const bool bytesKept = QTextCodec::codecForLocale()->mibEnum() == -106;
    QDir().mkpath(path(QStringLiteral("in")));
    const QByteArray grey = "P6\n4 4\n255\n" + QByteArray(4 * 4 * 3, '\x40');
    QStringList inputs{write(QStringLiteral("in/logo.bmp"), QByteArray()), write(QStringLiteral("in/logo.ppm"), grey)};
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(inputs.first(), "BMP"));
    QString odd;
    if (bytesKept) {
        odd = QFile::decodeName(QFile::encodeName(path(QStringLiteral("in"))) + "/caf\xe9.ppm");
        QFile f(odd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(grey);
        inputs << odd;
    }
    const QString missing = path(QStringLiteral("in/missing.ppm"));
    for (const char* door : {"win", "out"}) {
        SCOPED_TRACE(door);
        const QString folder = path(QLatin1String(door));
        // Skip: a result whose name is taken is not written.
        const QString presetFile = write(QLatin1String(door) + QStringLiteral(".qvb"),
                                         kDoorsHead + QByteArray("<Output folder=\"") + folder.toUtf8() +
                                             "\" format=\"PNG\" filename=\"{Filename}\"><Options overwrite=\"2\"/>"
                                             "</Output>\n</Tarvel_script>\n");
        QString text;
        if (qstrcmp(door, "win") == 0) {
            load(presetFile);
            w->argMessage(inputs);
            ASSERT_TRUE(convertAndWait(w)) << windowLog(w).toStdString();
            text = windowLog(w);
        } else {
            const ProgramEnd r = cli(QStringList{presetFile} + inputs + QStringList{missing}, env());
            EXPECT_EQ(r.status, 1) << r.err.toStdString();
            text = r.err;
            EXPECT_TRUE(text.contains(missing + QStringLiteral(" : open error"))) << text.toStdString();
        }
        EXPECT_TRUE(text.contains(inputs.at(1) + QStringLiteral(" : skipped, ") + folder +
                                  QStringLiteral("/logo.png was written earlier in this batch from ") + inputs.at(0)))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("0x0x0"))) << text.toStdString();
        if (bytesKept) {
            EXPECT_TRUE(text.contains(path(QStringLiteral("in/caf\\xE9.ppm 4x4x24 : loaded")))) << text.toStdString();
        }
    }
}

// A file the readers cannot take is named alike by the preview, the
// window's batch and the headless one: the reader's own words, not only the
// code's ("read error").
TEST_F(WindowAndCli, TheReasonAFileCannotBeReadIsTheSameInThePreviewAndTheBatch) {
    QDir().mkpath(path(QStringLiteral("in")));
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 255));
    const QString whole = path(QStringLiteral("in/whole.jpg"));
    ASSERT_TRUE(picture.save(whole, "JPEG", 90));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString cut = write(QStringLiteral("in/cut.jpg"), in.read(in.size() / 2));
    const QString presetFile = preset(QStringLiteral("cut.qvb"), QByteArray(), path(QStringLiteral("out")));
    load(presetFile);
    w->argMessage({cut});
    // The preview of the list's first file.
    ASSERT_TRUE(runEventsUntil([this] { return !child<MyBitmapWidget>(w, "wSrcView")->view()->message().isEmpty(); }, 10000));
    const QString shown = child<MyBitmapWidget>(w, "wSrcView")->view()->message();
    const QString prefix = QStringLiteral("cut.jpg cannot be shown: ");
    ASSERT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    const QString reason = shown.mid(prefix.size());
    EXPECT_TRUE(reason.contains(QStringLiteral("JPEG"))) << reason.toStdString();

    ASSERT_TRUE(convertAndWait(w));
    EXPECT_TRUE(windowLog(w).contains(cut + QStringLiteral(" : ") + reason + QLatin1Char('\n'))) << windowLog(w).toStdString();
    const ProgramEnd r = cli({presetFile, cut}, env());
    EXPECT_TRUE(r.err.contains(cut + QStringLiteral(" : ") + reason + QLatin1Char('\n'))) << r.err.toStdString();
}

// A file named twice (a link to it, a hard link, another spelling) is one
// input in the list and headless alike: one row, one line, one result.
TEST_F(WindowAndCli, AFileNamedThroughALinkIsOneInputInBothDoors) {
    QDir().mkpath(path(QStringLiteral("in/sub")));
    const QString file = path(QStringLiteral("in/photo.png"));
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(file, "PNG"));
    ASSERT_TRUE(QFile::link(file, path(QStringLiteral("in/sub/alias.png"))));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(path(QStringLiteral("in/hard.png"))).constData()), 0);
    const QStringList named{file, path(QStringLiteral("in/sub/alias.png")), path(QStringLiteral("in/hard.png")),
                            path(QStringLiteral("in/sub/../photo.png"))};
    const QString presetFile = preset(QStringLiteral("twice.qvb"), QByteArray(), path(QStringLiteral("out")));
    load(presetFile);
    w->argMessage(named);
    EXPECT_EQ(w->inputFiles(), QStringList{file});
    // Added again, through the list's own door.
    w->inputModel()->addFiles(named, -1, true, true);
    EXPECT_EQ(w->inputFiles(), QStringList{file});
    ASSERT_TRUE(convertAndWait(w));
    EXPECT_EQ(windowLog(w).count(QStringLiteral(" : saved")), 1) << windowLog(w).toStdString();
    EXPECT_TRUE(windowLog(w).contains(QStringLiteral("Input files: 1\n"))) << windowLog(w).toStdString();

    const ProgramEnd r = cli(QStringList{presetFile} + named, env());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral(" : saved")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Input files: 1\n"))) << r.err.toStdString();
}

// An output folder that cannot take files refuses the batch before any input
// is read, in the window as headless, with the system's reason.
TEST_F(WindowAndCli, AnOutputFolderThatCannotTakeFilesRefusesTheWindowsBatch) {
    const QString input = write(QStringLiteral("in.ppm"), "P6\n4 4\n255\n" + QByteArray(4 * 4 * 3, '\x20'));
    w->argMessage({input});
    outputPngInto(w, QStringLiteral("/proc/brimsel-out"), QStringLiteral("{Filename}"));
    auto shown = std::make_shared<QString>();
    modal::queueAnswer([shown](const ModalQuestion& q) {
        if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) *shown = box->text();
        return QVariant(int(QMessageBox::Ok));
    });
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    EXPECT_EQ(*shown, QStringLiteral("The output folder /proc/brimsel-out cannot be written: No such file or "
                                     "directory. Nothing was converted."));
    EXPECT_FALSE(windowLog(w).contains(QStringLiteral(" : loaded")));
}

// The export writes a shell script that runs the window's job headless: run
// as it is, it converts the listed files, whatever their names hold.
TEST_F(WindowAndCli, TheExportedShellScriptRunsTheJobWithItsQuotedFiles) {
    const QByteArray grey = "P6\n6 4\n255\n" + QByteArray(6 * 4 * 3, '\x40');
    const QStringList names{QStringLiteral("a b.ppm"), QStringLiteral("it's $(touch pwned); `touch pwned2`.ppm"),
                            QStringLiteral("two\nlines \"q\" \\.ppm")};
    QDir().mkpath(path(QStringLiteral("in")));
    QStringList inputs;
    for (const QString& name : names) inputs << write(QStringLiteral("in/") + name, grey);
    load(preset(QStringLiteral("neg.qvb"), "<Negative/>\n", path(QStringLiteral("out"))));
    w->argMessage(inputs);
    ASSERT_EQ(w->inputFiles().size(), 3);

    const auto exportTo = [this](const QString& script, QMessageBox::StandardButton withFiles) {
        modal::queueAnswer([script](const ModalQuestion& q) {
            EXPECT_EQ(q.caption, QStringLiteral("Export script"));
            static_cast<QFileDialog*>(q.dialog)->selectFile(script);
            return QVariant(int(QDialog::Accepted));
        });
        modal::queueValue(int(withFiles));
        QTest::mouseClick(child<QPushButton>(w, "tbExport"), Qt::LeftButton);
        EXPECT_TRUE(QFileInfo(script).isExecutable()) << script.toStdString();
    };
    const QString job = path(QStringLiteral("job.sh"));
    exportTo(job, QMessageBox::Yes);

    QProcessEnvironment run = env();
    run.insert(QStringLiteral("BRIMSEL"), brimselProgram());
    const QString temporary = path(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    run.insert(QStringLiteral("TMPDIR"), temporary);
    QProcess p;
    p.setProcessEnvironment(run);
    p.setWorkingDirectory(path(QStringLiteral("in")));
    p.start(job, QStringList());
    ProgramEnd r = waitForProgram(&p, 120000);
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const QString& name : names) {
        const QImage out(path(QStringLiteral("out/") + QFileInfo(name).completeBaseName() + QStringLiteral(".png")));
        EXPECT_FALSE(out.isNull()) << name.toStdString() << "\n" << r.err.toStdString();
        if (!out.isNull()) {
            EXPECT_EQ(out.pixelColor(0, 0).red(), 0xbf) << name.toStdString();
        }
    }
    for (const char* planted : {"pwned", "pwned2"})
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("in/")) + QLatin1String(planted))) << planted;
    EXPECT_TRUE(QDir(temporary).entryList({QStringLiteral("brimsel-job.*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "the preset's temporary file is removed";

    // Without the files, the script takes its inputs as arguments; the batch's status is its own.
    const QString bare = path(QStringLiteral("bare.sh"));
    exportTo(bare, QMessageBox::No);
    QDir(path(QStringLiteral("out"))).removeRecursively();
    p.start(bare, {inputs.first()});
    r = waitForProgram(&p, 120000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("a b.png")});
    p.start(bare, {path(QStringLiteral("missing.ppm"))});
    r = waitForProgram(&p, 120000);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
}

// A Film Simulation whose preset names no table shows the first film, as
// the headless batch uses it.
TEST_F(WindowAndCli, AFilmSimulationWithoutItsTableShowsTheFirstFilm) {
    const QString films = addOnFolderPath(4) + QStringLiteral("/clut");
    ASSERT_TRUE(QDir().mkpath(films));
    const QString first = films + QStringLiteral("/lookup_0first.png");
    QImage table(512, 512, QImage::Format_RGB32);
    table.fill(qRgb(0, 0, 200));
    ASSERT_TRUE(table.save(first));
    load(preset(QStringLiteral("film.qvb"), "<Film_Simulation intensity=\"80\"/>\n", path(QStringLiteral("out"))));
    const auto* list = child<ConvertActionPanel>(w, "apActionList");
    ASSERT_EQ(list->entries().size(), 1);
    const ActionParams shown = static_cast<ConvertActionPanelItem*>(list->entries()[0])->params();
    EXPECT_EQ(shown.value("clut").toString(), first);
    EXPECT_EQ(paramInt(shown, "intensity"), 80);
    QFile::remove(first);
}
