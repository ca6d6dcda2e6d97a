/*
 * Runs the colour, mode and effect actions on small in-memory pictures and checks the pixels, the
 * pixel type and whether the action accepted the work. An action gets its values as a key table
 * built by paramsOf and is run through applyAction. The expected side is either bytes worked out
 * by hand, a direct call of the library operation on a second picture filled alike, or the output
 * of the external transicc tool. Refusals are tested beside the successes, several of them also
 * checking that the picture was left as it was.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <sstream>

#include "app/actions/colouractions.h"
#include "app/actions/effectactions.h"
#include "app/actions/modeactions.h"
#include "app/actions/toneactions.h"
#include "lib/core/metadata.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/mask.h"
#include "lib/ops/oilpaint.h"
#include "lib/ops/tones.h"
#include "lib/ops/whitebalance.h"
#include "tests/app/actions/action_images.h"
#include "tests/support/icc_profiles.h"

using namespace acttest;

namespace {

// The action's hue runs on a percent scale when colourising, while the library wants degrees, so
// the value is multiplied by 3.6 and cut, not rounded: 50 gives 180, and 33 gives 118.8 and so
// 118.
TEST(ColourActions, HlsColourisesInDegrees) {
    EXPECT_EQ(hlsColorizeDegrees(50), 180);
    EXPECT_EQ(hlsColorizeDegrees(33), 118);
    const ProcessConvertHLS hls;
    for (bool colorize : {true, false}) {
        Image a(kPixRgb, 12, 12), b(kPixRgb, 12, 12);
        fillPattern(a);
        fillPattern(b);
        EXPECT_TRUE(applyAction(hls, a, paramsOf({{"hue", 50}, {"lightness", 10}, {"saturation", -20},
                                                  {"colorize", colorize ? "true" : "false"}})));
        // The expected call differs by branch: colourising takes the converted hue of 180, while
        // the plain HLS shift takes the 50 unconverted. Converting in both cases would make the
        // second comparison fail.
        ASSERT_EQ(kImageOk, colorize ? adjustColorize(&b.bm, nullptr, nullptr, 180, 10, -20)
                                     : adjustHls(&b.bm, nullptr, nullptr, 50, 10, -20));
        EXPECT_EQ(a.bytes(), b.bytes()) << colorize;
    }
    Image bilevel(kPixBilevel, 8, 1);  // never colourised; the HLS operation refuses it
    EXPECT_FALSE(applyAction(hls, bilevel, paramsOf({{"hue", 50}, {"lightness", 0}, {"saturation", 0}, {"colorize", true}})));
}

// A tint cannot show in a one-channel picture, so these actions must widen grey to RGB before they
// work. Without that step they could at best change the brightness.
TEST(ColourActions, TintsOnAGreyPictureGiveColour) {
    struct Case {
        const char* what;
        // Held by reference, so the action objects declared below must outlive the table of cases.
        const ProcessBase& action;
        ActionParams params;
    };
    const ProcessConvertRGB balance;
    const ProcessConvertHLS hls;
    const ProcessConvertRetro retro;
    const Case cases[] = {
        {"colour balance", balance, paramsOf({{"red", 40}, {"green", 0}, {"blue", -40}})},
        {"colourise", hls, paramsOf({{"colorize", true}, {"hue", 10}, {"saturation", 60}, {"lightness", 0}})},
        {"retro look", retro, paramsOf({{"effect", 2}, {"power", 100}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image grey(kPixGrey, 3, 1);
        grey.bm.colorsUsed = 256;
        pixels(grey, {{60}, {128}, {200}});
        ASSERT_TRUE(applyAction(c.action, grey, c.params));
        ASSERT_EQ(kPixRgb, grey.bm.pixelType);
        // The middle pixel, 128 before the action, is looked at because it has room to move both
        // up and down. It is fetched after the action, as a pixel has by then grown from one byte
        // to three. Any two unequal channels prove a colour.
        const uint8_t* p = grey.at(1, 0);
        EXPECT_TRUE(p[0] != p[1] || p[1] != p[2]) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
}

// The start pixel 10, 20, 30 has three different values, so every reordering can be told from the
// others. Methods 0, 1 and 3 exchange two channels (green and blue, red and blue, red and green);
// 2 and 4 rotate all three, to 20, 30, 10 and 30, 10, 20.
TEST(ColourActions, SwapExtractPosterize) {
    struct Swap {
        int method, r, g, b;
    };
    for (const Swap& s : {Swap{0, 10, 30, 20}, {1, 30, 20, 10}, {2, 20, 30, 10}, {3, 20, 10, 30}, {4, 30, 10, 20}}) {
        Image im(kPixRgb, 1, 1);
        pixels(im, {{10, 20, 30}});
        EXPECT_TRUE(applyAction(ProcessConvertSwap(), im, paramsOf({{"method", s.method}})));
        EXPECT_EQ(im.bytes(), (std::vector<uint8_t>{uint8_t(s.r), uint8_t(s.g), uint8_t(s.b)})) << s.method;
    }
    Image odd(kPixRgb, 1, 1);
    pixels(odd, {{10, 20, 30}});
    // A method outside 0 to 4 is refused instead of being mapped to a default, and the pixel keeps
    // its values.
    EXPECT_FALSE(applyAction(ProcessConvertSwap(), odd, paramsOf({{"method", 7}})));
    EXPECT_EQ(odd.bytes(), (std::vector<uint8_t>{10, 20, 30}));

    const ProcessConvertExtractChan extract;
    Image rgb(kPixRgb, 2, 1);
    pixels(rgb, {{1, 2, 3}, {4, 5, 6}});
    // Channel 3 is alpha. An RGB picture has none, and this counts as success with the picture
    // unchanged, unlike the grey picture further down, which is refused.
    EXPECT_TRUE(applyAction(extract, rgb, paramsOf({{"channel", 3}})));
    EXPECT_EQ(rgb.bm.pixelType, kPixRgb);
    EXPECT_EQ(rgb.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    Image rgba(kPixRgba, 2, 1);
    pixels(rgba, {{1, 2, 3, 40}, {4, 5, 6, 250}});
    // With alpha present the result is a one-channel picture holding the alpha values themselves,
    // 40 and 250, so the pixel type changes along with the bytes.
    EXPECT_TRUE(applyAction(extract, rgba, paramsOf({{"channel", 3}})));
    EXPECT_EQ(rgba.bm.pixelType, kPixGrey);
    EXPECT_EQ(rgba.bytes(), (std::vector<uint8_t>{40, 250}));
    Image grey(kPixGrey, 2, 1);
    EXPECT_FALSE(applyAction(extract, grey, paramsOf({{"channel", 0}})));

    Image a(kPixRgb, 16, 8), b(kPixRgb, 16, 8);
    fillPattern(a);
    fillPattern(b);
    EXPECT_TRUE(applyAction(ProcessConvertPosterize(), a, paramsOf({{"count", 8}})));
    ASSERT_EQ(kImageOk, adjustPosterize(&b.bm, nullptr, nullptr, 8));
    EXPECT_EQ(a.bytes(), b.bytes());
    Image bilevel(kPixBilevel, 8, 1);
    EXPECT_FALSE(applyAction(ProcessConvertPosterize(), bilevel, paramsOf({{"count", 8}})));
}

TEST(ColourActions, BalanceAndSectorSaturationEqualTheirOperations) {
    Image a(kPixRgb, 16, 8), b(kPixRgb, 16, 8);
    fillPattern(a);
    fillPattern(b);
    // Blue is given as text on purpose: parameters may arrive as strings, and "255" must act like
    // the number 255.
    EXPECT_TRUE(applyAction(ProcessConvertRGB(), a, paramsOf({{"red", 40}, {"green", -100}, {"blue", "255"}})));
    ASSERT_EQ(kImageOk, adjustColorBalance(&b.bm, nullptr, nullptr, 40, -100, 255));
    EXPECT_EQ(a.bytes(), b.bytes());

    // Both pictures go on from the colour balance result, not from a fresh pattern. The comparison
    // below therefore depends on the one above having held; if that one fails, look at it first.
    EXPECT_TRUE(applyAction(ProcessConvertDesaturate(), a,
                            paramsOf({{"red", -100}, {"yellow", 20}, {"green", 0}, {"cyan", 50}, {"blue", -40},
                                      {"magenta", 100}})));
    // The six values follow the colour circle: red, yellow, green, cyan, blue, magenta. The action
    // looks its keys up by name but has to fill this array in that order; sorting it as red,
    // green, blue first would move the saturations to other sectors.
    const int32_t zero[6] = {}, sat[6] = {-100, 20, 0, 50, -40, 100};
    ASSERT_EQ(kImageOk, adjustSelectiveSaturation(&b.bm, nullptr, nullptr, zero, zero, sat));
    EXPECT_EQ(a.bytes(), b.bytes());
    // Grey pixels belong to no colour sector, and the action refuses such a picture rather than
    // passing it on.
    Image grey(kPixGrey, 4, 4);
    EXPECT_FALSE(applyAction(ProcessConvertDesaturate(), grey, paramsOf({{"red", 10}, {"yellow", 0}, {"green", 0},
                                                                         {"cyan", 0}, {"blue", 0}, {"magenta", 0}})));
}

// The actions over the library's look operations hand their keys through
// unchanged: each gives the pixels of a direct call, and changes the picture.
TEST(ColourActions, LookActionsEqualTheirOperations) {
    // Each case pairs the action with the direct library call it should equal. Some of the lambdas
    // capture the parameter sets by reference, so those sets have to stay in scope until the loop
    // has run.
    struct Case {
        const char* name;
        std::function<bool(Image&)> action;
        std::function<ImageResult(BitmapRecord*)> direct;
    };
    const ActionParams mono = paramsOf({{"red", 50}, {"green", 30}, {"blue", 20}, {"colorize", true},
                                        {"saturation", 40}, {"color", "#C08040"}});
    const ActionParams replace = paramsOf({{"src_color", "#3C0500"}, {"dst_color", "#00FF00"}, {"tolerance", 90}});
    const Case cases[] = {
        {"White Balance",
         [](Image& im) {
             return applyAction(ProcessConvertWhiteBalance(), im, paramsOf({{"limit", 0.5}, {"contrast", 0.2}}));
         },
         [](BitmapRecord* bm) { return adjustWhiteBalance(bm, nullptr, 0.5, 0.2); }},
        {"Mono Mixer", [&](Image& im) { return applyAction(ProcessConvertBlackWhite(), im, mono); },
         [&](BitmapRecord* bm) {
             // The colour is parsed from the same parameter set that the action receives, so the
             // comparison covers the handing over of the values, not the parsing of the colour
             // text.
             uint8_t colour[4];
             paramColorToRgba(colour, mono, "color");
             return adjustMonoMixer(bm, nullptr, nullptr, 50, 30, 20, 40, colour);
         }},
        {"Replace color", [&](Image& im) { return applyAction(ProcessConvertReplaceColor(), im, replace); },
         [&](BitmapRecord* bm) {
             uint8_t from[4], to[4];
             paramColorToRgba(from, replace, "src_color");
             paramColorToRgba(to, replace, "dst_color");
             return adjustReplaceColor(bm, from, to, 90);
         }},
        {"Halftone", [](Image& im) { return applyAction(ProcessConvertHalftone(), im, paramsOf({{"value", 8.0}})); },
         [](BitmapRecord* bm) { return effectHalftone(bm, nullptr, 8.0); }},
    };
    for (const Case& c : cases) {
        Image ours(kPixRgb, 32, 24), theirs(kPixRgb, 32, 24), before(kPixRgb, 32, 24);
        // A grey chart with a blue cast, so white balance has something to do.
        for (Image* im : {&ours, &theirs, &before})
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 32; ++x) {
                    // The level wraps at 256: x = 31, y = 23 gives 271 and so 15. For x = 10, y =
                    // 4 it is 84, and the pixel becomes 58, 67, 84, with blue strongest.
                    const int g = (x * 8 + y) & 255;
                    uint8_t* p = im->at(x, y);
                    p[0] = uint8_t(g * 7 / 10), p[1] = uint8_t(g * 8 / 10), p[2] = uint8_t(g);
                }
        ASSERT_TRUE(c.action(ours)) << c.name;
        ASSERT_EQ(kImageOk, c.direct(&theirs.bm)) << c.name;
        EXPECT_EQ(ours.bytes(), theirs.bytes()) << c.name;
        // Equality alone would also hold if both routes did nothing, so the result must differ
        // from the untouched chart as well.
        EXPECT_NE(ours.bytes(), before.bytes()) << c.name;
    }
}

// The target depends on method and count together. A count without a target of its own falls to
// the one that 256 has: 100 colours give 18, and 3 greys give 9. Methods outside 0 to 4 give 0,
// meaning no target, and the action refuses an unknown method, as the end of this test shows with
// method 9.
TEST(ModeActions, ColourDepthTargets) {
    struct Case {
        int method, count, target;
    };
    const Case cases[] = {{0, 0, 1},    {1, 8, 12},   {1, 216, 17}, {1, 100, 18}, {1, 256, 18}, {2, 4, 2},
                          {2, 64, 6},   {2, 256, 9},  {2, 3, 9},    {3, 0, 19},   {4, 0, 20},   {5, 0, 0},
                          {-1, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(colorDepthTarget(c.method, c.count), c.target) << c.method << "/" << c.count;

    const ProcessConvertColors colors;
    Image grey(kPixRgb, 16, 16);
    fillPattern(grey);
    EXPECT_TRUE(applyAction(colors, grey, paramsOf({{"method", 2}, {"ncompo", 64}, {"dither", 0}})));
    EXPECT_EQ(grey.bm.pixelType, kPixGrey);
    EXPECT_EQ(grey.bm.colorsUsed, 64);


    Image none(kPixRgb, 2, 2);
    EXPECT_FALSE(applyAction(colors, none, paramsOf({{"method", 9}})));
    EXPECT_EQ(none.bm.pixelType, kPixRgb);
}

// Every count from 2 to 256 is what the picture gets, not only the ones
// the panel lists (37 and 100 used to give 256); an ordered palette takes
// the largest colour cube the count holds. Counts no picture can have are
// refused with the allowed values named.
TEST(ModeActions, ColourDepthHonoursEveryCount) {
    const ProcessConvertColors colors;
    struct Case {
        int method, ncompo, dither;
        uint16_t type;
        int colorsUsed;  // what the picture says it has
        int most;        // the distinct values its pixels may hold
    };
    // Dither 1 is the ordered kind, and with a palette it is limited to cubes: 37 leaves 36, while
    // 100 and 216 (6 x 6 x 6) fit exactly. Greys need no cube, so 37 stays 37 there. A count of -1
    // or 0 stands for the full 256.
    const Case cases[] = {
        {1, 37, 0, kPixPalette, 37, 37},   {1, 100, 5, kPixPalette, 100, 100}, {1, 2, 5, kPixPalette, 2, 2},
        {1, 37, 1, kPixPalette, 36, 36},   // a 3 x 4 x 3 cube
        {1, 100, 1, kPixPalette, 100, 100}, // 4 x 5 x 5
        {1, 216, 1, kPixPalette, 216, 216}, {1, -1, 0, kPixPalette, 256, 256},
        {2, 100, 0, kPixGrey, 100, 100},   {2, 37, 1, kPixGrey, 37, 37},       {2, 3, 0, kPixGrey, 3, 3},
        {2, 0, 0, kPixGrey, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.ncompo) + "/" + std::to_string(c.dither));
        Image im(kPixRgb, 64, 64);
        fillPattern(im);
        const ActionParams p = paramsOf({{"method", c.method}, {"ncompo", c.ncompo}, {"dither", c.dither}});
        // The parameter check and the action must agree: what the check lets through here has to
        // be carried out, and what it objects to in the second table has to be refused.
        EXPECT_TRUE(colors.paramProblem(p).isEmpty()) << colors.paramProblem(p).toStdString();
        ASSERT_TRUE(applyAction(colors, im, p));
        EXPECT_EQ(c.type, im.bm.pixelType);
        EXPECT_EQ(c.colorsUsed, im.bm.colorsUsed);
        bool seen[256] = {};
        int distinct = 0;
        // The left side of the comma runs first, so a value is counted before it is marked as
        // seen; the other way round nothing would be counted. For a palette picture the bytes are
        // indexes, so this counts the palette entries in use.
        for (uint8_t v : im.bytes()) distinct += !seen[v], seen[v] = true;
        EXPECT_LE(distinct, c.most);
        // The lower bound catches a picture that claims a count but uses far fewer values. For 37
        // it asks for at least 19 distinct ones, for 2 it asks for both.
        EXPECT_GT(distinct, c.most / 2);
    }
    // The smallest cube is 2 x 2 x 2, so an ordered palette needs 8 colours, and 5 is refused. The
    // other dither kinds go down to 2, as the case with 2 colours and dither 5 above shows.
    const struct {
        int method, ncompo, dither;
        const char* says;
    } refused[] = {
        {1, 1, 0, "from 2 to 256"},
        {2, 1, 1, "from 2 to 256"},
        {1, 5, 1, "8 colours or more"},
    };
    for (const auto& r : refused) {
        const ActionParams p = paramsOf({{"method", r.method}, {"ncompo", r.ncompo}, {"dither", r.dither}});
        EXPECT_TRUE(colors.paramProblem(p).contains(QLatin1String(r.says))) << colors.paramProblem(p).toStdString();
        Image im(kPixRgb, 4, 4);
        fillPattern(im);
        const std::vector<uint8_t> before = im.bytes();
        // Called without the check beforehand, as a caller might do: the action itself must
        // refuse, and must do so before it touches any pixel.
        const ApplyResult result = colors.apply(QString(), &im.bm, p, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(before, im.bytes());
    }
}

TEST(ModeActions, ColourDepthAlphaRules) {
    const ProcessConvertColors colors;
    // To RGB over the background; a colour that is not valid means white.
    for (const char* back : {"not a colour", "#ffffff"}) {
        // The first pixel is fully transparent and shows just the background; the second is opaque
        // and must come through as 100, 50, 0.
        Image im(kPixRgba, 2, 1);
        pixels(im, {{0, 0, 0, 0}, {100, 50, 0, 255}});
        EXPECT_TRUE(applyAction(colors, im, paramsOf({{"method", 3}, {"back_color", back}, {"dither", 0}})));
        EXPECT_EQ(im.bm.pixelType, kPixRgb);
        EXPECT_EQ(im.bytes(), (std::vector<uint8_t>{255, 255, 255, 100, 50, 0})) << back;
    }
    // White is also the fallback, so the loop above cannot tell whether the given colour was used.
    // Red can.
    Image red(kPixRgba, 1, 1);
    pixels(red, {{0, 0, 0, 0}});
    EXPECT_TRUE(applyAction(colors, red, paramsOf({{"method", 3}, {"back_color", "#ff0000"}, {"dither", 0}})));
    EXPECT_EQ(red.bytes(), (std::vector<uint8_t>{255, 0, 0}));

    // To RGBA: an existing alpha is kept unless it is to be replaced.
    for (bool replace : {false, true}) {
        Image im(kPixRgba, 2, 1);
        pixels(im, {{1, 2, 3, 10}, {4, 5, 6, 200}});
        EXPECT_TRUE(applyAction(colors, im, paramsOf({{"method", 4}, {"alpha", 77}, {"dither", 0},
                                                      {"replace_alpha", replace}})));
        EXPECT_EQ(im.bytes(), (std::vector<uint8_t>{1, 2, 3, uint8_t(replace ? 77 : 10), 4, 5, 6,
                                                    uint8_t(replace ? 77 : 200)}));
    }
    // A picture without alpha takes the given value even when replacing is off, since there is
    // nothing to keep.
    Image rgb(kPixRgb, 1, 1);
    pixels(rgb, {{9, 8, 7}});
    EXPECT_TRUE(applyAction(colors, rgb, paramsOf({{"method", 4}, {"alpha", 128}, {"dither", 0}, {"replace_alpha", false}})));
    EXPECT_EQ(rgb.bytes(), (std::vector<uint8_t>{9, 8, 7, 128}));
}

TEST(ModeActions, TransparentColourTolerance) {
    const ProcessConvertRemoveColor action;
    Image exact(kPixRgb, 3, 1);
    // #646464 is 100 in each channel. At tolerance 0 a difference of one, as in 101, is already
    // enough to stay opaque.
    pixels(exact, {{100, 100, 100}, {101, 100, 100}, {0, 0, 0}});
    EXPECT_TRUE(applyAction(action, exact, paramsOf({{"color", "#646464"}, {"tolerance", 0}})));
    EXPECT_EQ(exact.bm.pixelType, kPixRgba);  // an RGB image comes back with alpha
    EXPECT_EQ(exact.bytes(), (std::vector<uint8_t>{100, 100, 100, 0, 101, 100, 100, 255, 0, 0, 0, 255}));

    // Tolerance 10: a distance of 5 in each channel is 75 < 100, 6 is 108.
    Image near(kPixRgba, 3, 1);
    // A matched pixel gets alpha 0 whatever it had, 200 or 9. An unmatched one keeps its own 200
    // and is not set to 255.
    pixels(near, {{105, 95, 105, 200}, {106, 94, 106, 200}, {100, 100, 100, 9}});
    EXPECT_TRUE(applyAction(action, near, paramsOf({{"color", "#646464"}, {"tolerance", 10}})));
    EXPECT_EQ(near.bytes(), (std::vector<uint8_t>{105, 95, 105, 0, 106, 94, 106, 200, 100, 100, 100, 0}));

    // Other four-byte orders are brought to RGBA before matching.
    Image bgra(kPixBgra, 2, 1);
    // The colour sought is red 10, green 20, blue 30, which the first pixel holds in BGRA order.
    // The second pixel's raw bytes read 10, 20, 30, so matching before the reordering would clear
    // the wrong one.
    pixels(bgra, {{30, 20, 10, 255}, {10, 20, 30, 255}});
    EXPECT_TRUE(applyAction(action, bgra, paramsOf({{"color", "#0a141e"}, {"tolerance", 0}})));
    EXPECT_EQ(bgra.bm.pixelType, kPixRgba);
    EXPECT_EQ(bgra.bytes(), (std::vector<uint8_t>{10, 20, 30, 0, 30, 20, 10, 255}));
}

TEST(ModeActions, AlphaRemovalAndClearing) {
    Image rgba(kPixRgba, 2, 1);
    pixels(rgba, {{1, 2, 3, 0}, {4, 5, 6, 255}});
    // Clearing has to come before removal, because it finds its pixels by their alpha. It blanks
    // the colour under alpha 0 and leaves the opaque pixel alone.
    EXPECT_TRUE(applyAction(ProcessConvertClearTransparentPixels(), rgba, ActionParams()));
    EXPECT_EQ(rgba.bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 4, 5, 6, 255}));
    EXPECT_TRUE(applyAction(ProcessConvertRemoveAlpha(), rgba, ActionParams()));
    EXPECT_EQ(rgba.bm.bytesPerPixel, 3);

    Image rgb(kPixRgb, 2, 1);
    pixels(rgb, {{1, 2, 3}, {4, 5, 6}});
    // Nothing to remove or clear: the picture passes on unchanged.
    EXPECT_TRUE(applyAction(ProcessConvertRemoveAlpha(), rgb, ActionParams()));
    EXPECT_TRUE(applyAction(ProcessConvertClearTransparentPixels(), rgb, ActionParams()));
    EXPECT_EQ(rgb.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// transicc's values for the pixels, rounded; empty when it cannot run.
std::vector<uint8_t> transicc(const std::vector<uint8_t>& rgb, const QStringList& options) {
    // One pixel goes on each line, so the input length must be a multiple of three. The closing
    // "q" tells the tool to stop reading.
    std::ostringstream in;
    for (size_t i = 0; i < rgb.size(); i += 3) in << int(rgb[i]) << " " << int(rgb[i + 1]) << " " << int(rgb[i + 2]) << "\n";
    in << "q\n";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/transicc"), options);
    if (!p.waitForStarted(30000)) return {};
    p.write(QByteArray::fromStdString(in.str()));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) return {};
    std::istringstream values(p.readAllStandardOutput().toStdString());
    std::vector<uint8_t> out;
    std::string word;
    while (values >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // The tool's output is taken word by word, and a word counts only if strtod uses it up
        // entirely, so other text is dropped. Values are clamped to 0 to 255 before rounding,
        // which keeps the cast to a byte in range.
        if (end && *end == 0) out.push_back(uint8_t(std::lround(std::max(0.0, std::min(255.0, v)))));
    }
    return out;
}

TEST(ModeActions, IccConvertMatchesTransicc) {
    const ProcessConvertICC icc;
    Image same(kPixRgb, 8, 8);
    fillPattern(same);
    const std::vector<uint8_t> before = same.bytes();
    // With both profile names empty the colours should come back as they went in. One level of
    // difference is allowed for rounding in the conversion.
    EXPECT_TRUE(applyAction(icc, same, paramsOf({{"input_profile", ""}, {"output_profile", ""}, {"rendering", 0},
                                                 {"black_compensation", false}, {"ignore_embedded", false}})));
    for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(same.bytes()[i], before[i], 1) << i;

    // A profile that cannot be read, or one that does not fit the pixels,
    // is an error and the pixels stay.
    Image kept(kPixRgb, 8, 8);
    fillPattern(kept);
    for (const char* out : {"/nonexistent/profile.icc", "*Gray22", "*nosuch"}) {
        EXPECT_FALSE(applyAction(icc, kept, paramsOf({{"input_profile", ""}, {"output_profile", out},
                                                      {"rendering", 0}, {"black_compensation", false},
                                                      {"ignore_embedded", true}})))
            << out;
        EXPECT_EQ(kept.bytes(), before) << out;
    }
    // Palette bytes are indexes, not colours, so the action refuses them even with a usable output
    // profile.
    Image pal(kPixPalette, 2, 2);
    EXPECT_FALSE(applyAction(icc, pal, paramsOf({{"input_profile", ""}, {"output_profile", "*srgb"}, {"rendering", 0},
                                                 {"black_compensation", false}, {"ignore_embedded", false}})));

    // The skip stands after the checks that need no outside tool, so those run on every machine.
    if (access("/usr/bin/transicc", X_OK) != 0) GTEST_SKIP() << "transicc (liblcms2-utils) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string adobe = dir.filePath(QStringLiteral("adobergb.icc")).toStdString();
    ASSERT_TRUE(testprofiles::writeProfile(adobe, testprofiles::adobeRgbCompatible()));
    const char* const kAdobeProfile = adobe.c_str();
    // Intents 0, 1 and 3 are perceptual, relative and absolute colorimetric. The same number goes
    // to the action and to the tool's -t option, and black point compensation is switched for both
    // together.
    for (int intent : {0, 1, 3}) {
        for (bool bpc : {false, true}) {
            Image im(kPixRgb, 16, 8);
            fillPattern(im);
            EXPECT_TRUE(applyAction(icc, im, paramsOf({{"input_profile", "*srgb"}, {"output_profile", kAdobeProfile},
                                                       {"rendering", intent}, {"black_compensation", bpc},
                                                       {"ignore_embedded", true}})));
            QStringList options = {QStringLiteral("-n"), QStringLiteral("-t%1").arg(intent), QStringLiteral("-i"),
                                   QStringLiteral("*sRGB"), QStringLiteral("-o"), QLatin1String(kAdobeProfile)};
            if (bpc) options << QStringLiteral("-b");
            Image src(kPixRgb, 16, 8);
            fillPattern(src);
            const std::vector<uint8_t> reference = transicc(src.bytes(), options);
            // transicc returns an empty list when the tool fails, so this size check turns that
            // into a test failure. Without it the loop below would compare nothing and pass.
            ASSERT_EQ(reference.size(), im.bytes().size());
            for (size_t i = 0; i < reference.size(); ++i) ASSERT_NEAR(im.bytes()[i], reference[i], 1) << i;
            // The output profile travels with the image.
            EXPECT_NE(metadataFindIcc(im.bm.metadata), nullptr);
        }
    }
}
}  // namespace
