// A headless batch whose script chains the tone, colour, colour-mode and film
// actions: the program's output equals the chain applied in this process.
#include <QCoreApplication>
#include <cstring>

#include "cli_fixture.h"

#include "app/core/io/imageload.h"
#include "app/engine/scriptfile.h"
#include "tests/support/private_folders.h"

namespace {
// Writes a script of eleven actions, runs the program on it with one small picture, then loads the
// same script here and applies the actions to the same picture in memory. The two results meet as
// bitmaps: the program's PNG is read back and compared with the local one row by row. The exit
// status and the action count are checked first, since a comparison after a failed run or a
// shortened chain would prove nothing.
class CliColourChain : public LibraryScriptTest {};

// Red rises from left to right and green from top to bottom, so w and h must be at least 2 or the
// division is by zero. With w = 40, x = 39 gives 39 * 255 / 39 = 255.
QByteArray ppm(int w, int h) {
    QByteArray data = "P6\n" + QByteArray::number(w) + " " + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) data += char(x * 255 / (w - 1)), data += char(y * 255 / (h - 1)), data += char((x * y) & 255);
    return data;
}

// A level-8 Hald identity table.
QByteArray hald() {
    // 64 levels a channel make 64 * 64 * 64 = 512 * 512 entries, with red changing fastest and
    // blue slowest. Entry 4161 has level 1 in all three channels, and qRound(255 / 63) stores 4
    // for each.
    QByteArray data = "P6\n512 512\n255\n";
    data.reserve(data.size() + 512 * 512 * 3);
    for (int i = 0; i < 512 * 512; ++i)
        for (int level : {i % 64, (i / 64) % 64, i / 4096}) data += char(qRound(level * 255.0 / 63));
    return data;
}

TEST_F(CliColourChain, ScriptChainRunsInTheHeadlessBatch) {
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = writeFile(QStringLiteral("in/pic.ppm"), ppm(40, 30));
    const QString table = writeFile(QStringLiteral("look.ppm"), hald());
    // The order of the elements is the order of the work, and the film table is named by the full
    // path of the file written above.
    const QByteArray chain =
        "<Levels in_low=\"10,0,0,0,\" in_high=\"245,255,255,255,\" out_low=\"0,0,0,0,\" out_high=\"255,255,255,255,\" "
        "gamma=\"1.1,1,1,1,\" mode=\"0\"/>\n"
        "<Curves count=\"1\" curve_0=\"0,0,0.5,0.55,1,1,\"/>\n"
        "<Adjust brightness=\"10\" contrast=\"5\" gamma=\"1\" version=\"1\"/>\n"
        "<HLS hue=\"10\" lightness=\"0\" saturation=\"20\" colorize=\"false\"/>\n"
        "<Color_balance red=\"10\" green=\"0\" blue=\"-10\"/>\n"
        "<Black_White_Points black=\"5\" white=\"250\"/>\n"
        "<Film_Simulation clut=\"" + table.toUtf8() + "\" intensity=\"80\"/>\n"
        "<Swap_color method=\"1\"/>\n"
        "<Change_color_depth method=\"4\" ncompo=\"256\" dither=\"0\" alpha=\"255\" replace_alpha=\"false\" "
        "back_color=\"#ffffff\"/>\n"
        "<Transparent_color color=\"#000000\" tolerance=\"30\"/>\n"
        "<ICC_convert input_profile=\"\" output_profile=\"\" rendering=\"1\" ignore_embedded=\"false\" "
        "black_compensation=\"true\"/>\n";
    const QString script = writeFile(
        QStringLiteral("chain.qvb"),
        "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"chain\">\n" + chain + "<Output folder=\"" +
            path(QStringLiteral("out")).toUtf8() +
            "\" filename=\"{Filename}\" format=\"PNG\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\"/>"
            "</Output>\n</Tarvel_script>\n");
    const ProgramRun r = runProgram({QStringLiteral("-cli"), script, input});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    // The same chain in this process, from the same script file.
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    const QList<ProcessBase*> real = createActionCatalogue();
    const QList<ActionInstance> actions = loadScriptFile(script, &name, real, &formats, &output, &options);
    // An element the loader dropped would be missing on both sides and the pictures could still
    // agree, so the count is pinned.
    ASSERT_EQ(actions.size(), 11);
    BitmapRecord expect{}, got{};
    ASSERT_EQ(kImageOk, loadImageDefault(input, &expect, nullptr));
    // Each action works on the result of the one before, held in expect.
    for (const ActionInstance& a : actions) a.prototype->apply(input, &expect, a.params, nullptr);
    ASSERT_EQ(kImageOk, loadImageDefault(path(QStringLiteral("out/pic.png")), &got, nullptr));
    // The row comparison and the alpha index below count on four bytes a pixel.
    EXPECT_EQ(got.pixelType, kPixRgba);
    ASSERT_EQ(got.width, expect.width);
    ASSERT_EQ(got.height, expect.height);
    ASSERT_EQ(got.pixelType, expect.pixelType);
    int transparent = 0;
    for (int32_t y = 0; y < got.height; ++y) {
        // Just width * 4 bytes of a row are compared, so padding at a row's end has no say.
        ASSERT_EQ(0, std::memcmp(bitmapRow(&got, y), bitmapRow(&expect, y), size_t(got.width) * 4)) << y;
        for (int32_t x = 0; x < got.width; ++x) transparent += bitmapRow(&got, y)[4 * x + 3] == 0;
    }
    EXPECT_GT(transparent, 0);  // the dark corner became transparent
    bitmapFree(&expect);
    bitmapFree(&got);
    // The prototypes come from this catalogue, so it is freed after the last apply.
    qDeleteAll(real);
}
}  // namespace
