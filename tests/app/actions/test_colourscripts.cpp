// The tone, colour and colour-mode actions through script files: each
// action's parameters, as its panel gives them, are written and read back
// and the read-back instance changes an image exactly as the original.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>

#include "app/actions/catalogue.h"
#include "app/engine/scriptfile.h"
#include "tests/app/actions/action_images.h"

using namespace acttest;

namespace {
// One action, the parameter values to be scripted for it and the pixel type of the picture it runs
// on. The type also decides how much is checked: RGBA rows skip the final test that the action
// changed something.
struct ScriptCase {
    const char* action;
    Keys keys;
    uint16_t type;
};

TEST(ColourActionScripts, EveryActionSurvivesAScriptRoundTrip) {
    const ScriptCase cases[] = {
        {"Adjust", {{"brightness", 20}, {"contrast", -15}, {"gamma", 1.3}, {"version", 1}}, kPixRgb},
        {"Levels", {{"in_low", "10,0,5,0,"}, {"in_high", "240,255,250,255,"}, {"out_low", "0,0,0,0,"},
                    {"out_high", "255,255,255,255,"}, {"gamma", "1.2,1,0.8,1,"}, {"mode", 0}}, kPixRgb},
        {"Curves", {{"count", 3}, {"curve_0", "0,0,0.5,0.6,1,1,"}, {"curve_1", "0,0,1,1,"}, {"curve_2", "0,0.1,1,0.9,"}},
         kPixRgb},
        {"Black/White Points", {{"black", 12}, {"white", 230}}, kPixRgb},
        {"Shadow-Highlight", {{"shadow", 30}, {"highlight", -20}}, kPixRgb},
        {"Temperature", {{"value", 35}}, kPixRgb},
        {"Gammasat", {{"value", 1.5}}, kPixRgb},
        {"HLS", {{"hue", 25}, {"lightness", -10}, {"saturation", 30}, {"colorize", false}}, kPixRgb},
        {"Color balance", {{"red", 30}, {"green", 0}, {"blue", -40}}, kPixRgb},
        {"Saturation", {{"red", 10}, {"yellow", -20}, {"green", 30}, {"cyan", 0}, {"blue", 50}, {"magenta", -60}},
         kPixRgb},
        {"Swap color", {{"method", 2}}, kPixRgb},
        {"Extract channel", {{"channel", 1}}, kPixRgb},
        {"Posterize", {{"count", 16}}, kPixRgb},
        {"Change color depth", {{"method", 1}, {"ncompo", 64}, {"dither", 5}, {"alpha", 255}, {"replace_alpha", false},
                                {"back_color", QColor(10, 20, 30)}}, kPixRgba},
        {"ICC convert", {{"input_profile", ""}, {"output_profile", "*srgb"}, {"rendering", 1}, {"ignore_embedded", true},
                         {"black_compensation", true}}, kPixRgb},
        {"Remove alpha channel", {}, kPixRgba},
        {"Clear transparent pixels", {}, kPixRgba},
        {"Transparent color", {{"color", QColor(30, 18, 252)}, {"tolerance", 40}}, kPixRgb},
    };
    // The list holds raw pointers that this test deletes itself. The instances read back point
    // into it, so it has to outlive every case.
    const QList<ProcessBase*> catalogue = createActionCatalogue();
    for (const ScriptCase& c : cases) {
        ProcessBase* prototype = nullptr;
        for (ProcessBase* p : catalogue)
            if (qstrcmp(p->name(), c.action) == 0) prototype = p;
        // Stops the test here, because a null prototype would be dereferenced when the action is
        // applied below.
        ASSERT_NE(prototype, nullptr) << c.action;
        const ActionParams params = paramsOf(c.keys);

        // An in-memory device opened for both directions, so the same buffer is first written as a
        // script and then read as one.
        QBuffer file;
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(writeScript(&file, QStringLiteral("t"), {scriptActionFor(prototype, params, true, false)}, {},
                                paramsOf({{"folder", "/tmp"}}), ActionParams()));
        // Writing leaves the position behind the last byte; without the rewind the reader would
        // find nothing.
        file.seek(0);
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        // Reading looks actions up in the same catalogue that supplied the prototype, which is why
        // the pointers themselves can be compared below.
        const QList<ActionInstance> read = readScriptFromDevice(&file, &name, catalogue, &formats, &output, &options);
        ASSERT_EQ(read.size(), 1) << c.action;
        EXPECT_EQ(read[0].prototype, prototype) << c.action;

        // Actions change the picture in place, so each run needs its own, filled with the same
        // pattern.
        Image direct(c.type, 24, 12), scripted(c.type, 24, 12);
        fillPattern(direct);
        fillPattern(scripted);
        const bool a = applyAction(*prototype, direct, params);
        const bool b = applyAction(*read[0].prototype, scripted, read[0].params);
        // Checked apart from the comparison with b, since two failed runs would also count as
        // equal.
        EXPECT_TRUE(a) << c.action;
        EXPECT_EQ(a, b) << c.action;
        EXPECT_EQ(direct.bm.pixelType, scripted.bm.pixelType) << c.action;
        EXPECT_EQ(direct.bytes(), scripted.bytes()) << c.action;
        // Guards against a round trip that matches only because neither run did anything. The
        // bytes are comparable only while the picture is still RGB. The name becomes a std::string
        // so that its characters are compared and not two addresses.
        if (c.type == kPixRgb && direct.bm.pixelType == kPixRgb && std::string(c.action) != "ICC convert") {
            Image untouched(c.type, 24, 12);
            fillPattern(untouched);
            EXPECT_NE(direct.bytes(), untouched.bytes()) << c.action << " changed nothing";
        }
    }
    qDeleteAll(catalogue);
}
}  // namespace
