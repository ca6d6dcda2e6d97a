// The drawing actions as script elements: written and read back, and run by
// the real program's headless batch.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include "app/actions/catalogue.h"
#include "app/actions/textaction.h"
#include "app/drawing/qimageconvert.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptvalue.h"
#include "tests/app/actions/action_fixture.h"
#include "tests/app/actions/drawing_scripts.h"
#include "tests/app/actions/paint_support.h"

using namespace paintsupport;
using namespace drawingscripts;

// Takes three actions through scriptActionFor and writeScript into memory, then parses the bytes
// against the same catalogue. The values are ones a careless writer would damage: markup
// characters, a fractional size and a colour with alpha.
TEST(DrawingScripts, TextQrAndFrameKeysSurviveAScriptFile) {
    const QList<ProcessBase*> catalogue = createActionCatalogue();
    const ActionParams text = paramsOf({{"text", QStringLiteral("{Filename} #")},
                                        {"position", 8},
                                        {"fontName", QStringLiteral("DejaVu Sans")},
                                        {"fontSize", 12.5},
                                        {"isBold", true},
                                        {"textColor", QColor(10, 20, 30)},
                                        {"shadowColor", QColor(1, 2, 3, 40)}});
    const ActionParams qr = paramsOf({{"text", QStringLiteral("a&b<c>")}, {"scale", 3}, {"border", 6}});
    const ActionParams border = paramsOf({{"frame1_width", 6}, {"frame1_color", QColor(0, 128, 0)}, {"enlarge", true}});
    QList<ScriptAction> actions;
    // make_pair decays the names, literals of different lengths, to const char*, so the list has
    // one element type. The parameters go in by pointer and outlive the loop.
    for (const auto& pair : {std::make_pair("Text", &text), std::make_pair("QR Code", &qr),
                             std::make_pair("Border", &border)}) {
        ProcessBase* proto = nullptr;
        for (ProcessBase* p : catalogue)
            if (QLatin1String(p->name()) == QLatin1String(pair.first)) proto = p;
        // A null proto means the catalogue has no action of that name; stop before scriptActionFor
        // is given it.
        ASSERT_NE(nullptr, proto) << pair.first;
        actions.append(scriptActionFor(proto, *pair.second, true, false));
    }
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writeScript(&buffer, QStringLiteral("d"), actions, {}, ActionParams(), ActionParams()));
    // Closing ends the write-only mode; the bytes stay in the QBuffer for the reader.
    buffer.close();
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    const QList<ActionInstance> back = readScriptFromDevice(&buffer, &name, catalogue, &formats, &output, &options);
    // Fatal, because the checks below index back[0] to back[2] in the order the actions were
    // written.
    ASSERT_EQ(3, back.size());
    TextParams read;
    ProcessConvertText::readParams(back[0].params, &read);
    EXPECT_EQ(QStringLiteral("{Filename} #"), read.text);
    EXPECT_EQ(8, read.position);
    // 12.5 has an exact binary form, so plain equality is enough after a trip through text.
    EXPECT_EQ(12.5, read.fontSize);
    EXPECT_TRUE(read.isBold);
    EXPECT_EQ(RgbaColour(10, 20, 30), read.textColor);
    // Alpha 40 is the point here: a colour stored as red, green and blue alone would come back
    // opaque.
    EXPECT_EQ(RgbaColour(1, 2, 3, 40), read.shadowColor);
    EXPECT_EQ(QStringLiteral("a&b<c>"), back[1].params.value("text").toString());
    EXPECT_EQ(3, paramInt(back[1].params, "scale"));
    EXPECT_EQ(QStringLiteral("Border"), QLatin1String(back[2].prototype->name()));
    EXPECT_TRUE(paramBool(back[2].params, "enlarge"));
    // The prototypes are raw pointers and are still used by the checks above, so they go last.
    qDeleteAll(catalogue);
}

TEST(DrawingScripts, HeadlessBatchAddsTextQrCodeAndFrame) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    // QImage::save does not create directories, so "in" has to exist before the input is saved.
    for (const char* sub : {"app", "user", "machine", "in", "out"}) QDir(base).mkpath(QLatin1String(sub));
    // One flat grey, so a pixel of another colour must have been drawn.
    QImage input(200, 160, QImage::Format_RGB32);
    input.fill(qRgb(230, 230, 230));
    ASSERT_TRUE(input.save(base + QStringLiteral("/in/holiday.png")));
    // Border comes last and enlarges, so it surrounds the text and QR code and moves them by 6
    // pixels right and down. Smoothing is off for both text and frame, which lets the checks
    // compare exact colours.
    const QByteArray script =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"d\">\n"
        "<Text text=\"{Filename}\" position=\"6\" marginX=\"0\" marginY=\"0\" fontName=\"DejaVu Sans\" fontSize=\"14\""
        " fontUnit=\"0\" textColor=\"#c00000\" textOpacity=\"100\" antiAlias=\"false\"/>\n"
        "<QR_Code text=\"{Filename}\" scale=\"3\" border=\"6\" position=\"2\" marginX=\"0\" marginY=\"0\"/>\n"
        "<Border frame1_width=\"6\" frame2_width=\"-1\" frame3_width=\"-1\" frame1_color=\"#008000\""
        " frame1_radius=\"0\" back_color=\"#000000\" enlarge=\"true\" antialias=\"false\"/>\n"
        "<Output folder=\"" + (base + QStringLiteral("/out")).toUtf8() +
        "\" filename=\"{Filename}\" format=\"\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\"/></Output>\n"
        "</Tarvel_script>\n";
    QFile f(base + QStringLiteral("/d.qvb"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    // Closing flushes QFile's buffer, so the separate process finds the whole script.
    f.close();

    const ToolRun run = runBrimsel(base, {QStringLiteral("-cli"), f.fileName(), base + QStringLiteral("/in/holiday.png")});
    const QString err = run.err;
    ASSERT_EQ(0, run.status) << err.toStdString();

    const QString outPath = base + QStringLiteral("/out/holiday.png");
    QImage out(outPath);
    ASSERT_FALSE(out.isNull()) << err.toStdString();
    // The 6-pixel frame is added on both sides: 200 + 2 * 6 = 212 and 160 + 2 * 6 = 172.
    EXPECT_EQ(QSize(212, 172), out.size());
    // Setting the alpha bits makes the comparison with qRgb, which is opaque, depend on the colour
    // alone.
    EXPECT_EQ(qRgb(0, 128, 0), out.pixel(0, 0) | 0xFF000000u);
    // This is pixel (94, 54) of the input, clear of the frame, the text and the QR code, so it
    // keeps the background grey.
    EXPECT_EQ(qRgb(230, 230, 230), out.pixel(100, 60) | 0xFF000000u);
    // Red text in the bottom-left corner.
    int red = 0;
    // The picture now fills columns 6 to 205 and rows 6 to 165, so this scans its lowest 46 rows
    // and leftmost 114 columns without touching the frame.
    for (int y = 120; y < 166; ++y)
        for (int x = 6; x < 120; ++x) red += out.pixel(x, y) == qRgb(0xC0, 0, 0);
    // A low bound instead of an exact count, since glyph shapes vary with the font and its
    // rasteriser.
    EXPECT_GT(red, 20);

    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // The skip returns from the test, so decoding stands last, after the checks that need no extra
    // tool.
    if (zbar.isEmpty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    QProcess z;
    z.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), outPath});
    ASSERT_TRUE(z.waitForFinished(60000));
    // With --raw the symbol type is not printed, just the data and a newline. {Filename} has
    // become the base name without ".png".
    EXPECT_EQ(QByteArray("holiday\n"), z.readAllStandardOutput());
}

// '|' in a plain-text script's text starts a new line as "||" does, and so
// does either line-break character in a preset's Text.
TEST(DrawingScripts, EveryScriptsLineBreakStartsANewLine) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    QImage input(160, 90, QImage::Format_RGB32);
    input.fill(qRgb(30, 60, 90));
    // Returns the path of the written file; f closes on return, before a process can open it. The
    // check is EXPECT because gtest's ASSERT macros cannot be used in a lambda that returns a
    // value.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(base + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // Gives each run a folder of its own, so no result can be mistaken for another's. A missing
    // JPEG comes back as a null image.
    const auto run = [&](const QString& folder, const QByteArray& script, const QString& scriptName) {
        QDir(base).mkpath(folder);
        const QString picture = base + QLatin1Char('/') + folder + QStringLiteral("/pic.png");
        EXPECT_TRUE(input.save(picture));
        const ToolRun r = runBrimsel(base, {QStringLiteral("-cli"), write(scriptName, script), picture});
        EXPECT_EQ(0, r.status) << r.err.toStdString();
        // Plain-text scripts write JPEG beside the input; the presets here do too.
        return QImage(base + QLatin1Char('/') + folder + QStringLiteral("/pic.jpg"));
    };
    const auto plain = [](const char* text) {
        return QByteArray("text( 16777215 0 Sans -14 0 1 1 4 0 0 \"") + text + "\" )\n";
    };
    // The text goes in as XML source, so line breaks are passed as character references: a parser
    // turns a raw one inside an attribute into a space.
    const auto preset = [](const char* text) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"b\">\n"
                          "<Text text=\"") +
               text + "\" position=\"4\" align=\"1\" fontName=\"DejaVu Sans\" fontSize=\"14\"/>\n"
                      "<Output filename=\"{Filename}\" format=\"JPEG\"><Options overwrite=\"0\"/></Output>\n"
                      "</Tarvel_script>\n";
    };
    const struct {
        const char* kind;
        // std::function lets two lambdas of different types share one table.
        std::function<QByteArray(const char*)> script;
        const char* extension;
        const char* texts[3];  // two ways to break the line, and none
    } cases[] = {
        {"plain", plain, ".txt", {"Harbour|at dusk", "Harbour||at dusk", "Harbour at dusk"}},
        {"preset", preset, ".qvb", {"Harbour&#10;at dusk", "Harbour&#13;at dusk", "Harbour at dusk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QImage results[3];
        for (int i = 0; i < 3; ++i) {
            // For example "plain0" is the folder, and "plain0.txt" the script beside it.
            const QString name = QLatin1String(c.kind) + QString::number(i);
            results[i] = run(name, c.script(c.texts[i]), name + QLatin1String(c.extension));
        }
        // Two null images compare equal, so missing outputs would otherwise pass the next check.
        ASSERT_FALSE(results[0].isNull());
        EXPECT_EQ(results[0], results[1]);
        // The control: had both separators been ignored or drawn as a space, the first two
        // pictures would still match each other.
        EXPECT_NE(results[0], results[2]);
    }
}

// Without the module beside it the program still converts; only what draws
// fails, file by file, saying why.
TEST(DrawingScripts, WithoutTheDrawingModuleOnlyDrawingFails) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    QDir(base).mkpath(QStringLiteral("bin"));
    QDir(base).mkpath(QStringLiteral("in"));
    const QString program = base + QStringLiteral("/bin/brimsel");
    // The program is copied alone into an empty folder, so no drawing module lies beside it.
    ASSERT_TRUE(QFile::copy(brimselProgram(), program));
    // setPermissions replaces the whole set, so reading and writing are listed along with the
    // execute right QProcess needs.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString picture = base + QStringLiteral("/in/pic.png");
    ASSERT_TRUE(gradientPicture().save(picture));
    // Starts the copied program directly, with a script and an output folder both named after the
    // folder argument.
    const auto run = [&](const QByteArray& actions, const char* folder) {
        const QString script =
            writeBytes(base + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral(".qvb"),
                       kScriptStart + actions + outputElement(base + QLatin1Char('/') + QLatin1String(folder), "PNG"));
        QProcess p;
        p.setProcessEnvironment(brimselEnvironment(base));
        p.start(program, {QStringLiteral("-cli"), script, picture});
        return finishBrimsel(&p);
    };
    const ToolRun drawn = run(kTextAndBorder, "drawn");
    EXPECT_EQ(1, drawn.status) << drawn.err.toStdString();
    EXPECT_TRUE(drawn.err.contains(QStringLiteral("the drawing module cannot be opened"))) << drawn.err.toStdString();
    EXPECT_TRUE(drawn.err.contains(QStringLiteral("brimsel-drawing.so"))) << drawn.err.toStdString();
    // A picture whose drawing failed must not be saved without its text and border.
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/drawn/pic.png")));

    // Mirroring needs no drawing module, so the same copy has to succeed with it.
    const ToolRun plain = run("<Mirror method=\"0\"/>\n", "plain");
    EXPECT_EQ(0, plain.status) << plain.err.toStdString();
    // The size also proves the file exists, because an unreadable picture would load as 0 x 0.
    EXPECT_EQ(QImage(base + QStringLiteral("/plain/pic.png")).size(), QSize(120, 80)) << plain.err.toStdString();
}
