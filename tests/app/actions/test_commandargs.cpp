// The command-line converter's arguments of configured actions, and the
// quoting that keeps texts and paths inside their argument.
#include <gtest/gtest.h>

#include <QColor>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <initializer_list>
#include <utility>

#include "app/actions/commandargs.h"
#include "app/actions/geometryactions.h"
#include "tests/app/actions/params_of.h"

namespace {
using acttest::Keys;
using acttest::paramsOf;

// An action name, its settings and the exact text expected for them. Spaces count: several
// expected texts end in one, and a setting without a command-line form expects an empty text.
struct ArgsCase {
    const char* action;
    Keys keys;
    const char* expected;
};

// Looks each action up by name alone, with no prototype involved, and compares the whole text.
// Actions with several rows show how one key decides which others are used: Resize in mode 1
// writes only the width (longest 800), mode 6 only the height (0 25%%), mode 3 both, and with unit
// 2 there is no -resize at all, though -rtype remains.
TEST(CommandArgs, TextOfEachAction) {
    // The three components of orange differ, so a swapped channel order would show in the expected
    // text.
    const QColor white(255, 255, 255), orange(255, 128, 0);
    // Some rows pin down conversions. Adjust with version 1 turns brightness 64 into 16 and
    // contrast -64 into -16, while without version 64 stays 64; zero brightness, contrast or gamma
    // is left out. Clean metadata renumbers its flags: 0x3F, which is 63, becomes 95, and 0x11,
    // which is 17, becomes 18. Real numbers keep six significant digits, so 1234567 becomes
    // 1.23457e+06. Choices out of range fall back to a default: noise type 9 gives gaussian,
    // position 12 gives top-left, and a colour that cannot be parsed gives 0 0 0.
    const ArgsCase cases[] = {
        {"Border 3D", {{"color", orange}, {"size", 5}}, "-border3d 5 255 128 0"},
        {"Add noise", {{"type", 2}, {"value", 0.5}}, "-noise poisson 0.5"},
        {"Add noise", {{"type", 9}, {"value", 1234567.0}}, "-noise gaussian 1.23457e+06"},
        {"Adjust", {{"brightness", 0}, {"contrast", 0}, {"gamma", 1.0}}, "-gamma 1 "},
        {"Adjust", {{"brightness", 64}, {"contrast", -64}, {"gamma", 0.0}, {"version", 1}},
         "-brightness 16 -contrast -16 "},
        {"Adjust", {{"brightness", 64}, {"contrast", 0}, {"gamma", 2.5}}, "-brightness 64 -gamma 2.5 "},
        {"Align histogram", {{"black", 10.0}, {"white", 240.5}, {"align", 1}}, "-align 10 240.5 1"},
        {"Automatic crop", {{"method", 0}}, ""},
        {"Automatic crop", {{"method", 1}, {"color", white}, {"tolerance", 12}}, "-autocrop 12 255 255 255 "},
        {"Canvas resize",
         {{"unit", 0}, {"relative", false}, {"width", 800}, {"height", 600}, {"position", 4}, {"color", white}},
         "-canvas 800 600 center -bgcolor 255 255 255"},
        {"Canvas resize",
         {{"unit", 1}, {"relative", true}, {"width2", 10.0}, {"height2", 20.0}, {"position", 12}, {"color", "nonsense"}},
         "-canvas #10%%%% #20%%%% top-left -bgcolor 0 0 0"},
        {"Canvas resize", {{"unit", 2}}, ""},
        {"Clean metadata", {{"flags", 0x3F}}, "-clean 95"},
        {"Clean metadata", {{"flags", 0x11}}, "-clean 18"},
        {"Change color depth", {{"dither", 3}, {"method", 0}}, "-binary halft90 "},
        {"Change color depth", {{"dither", 7}, {"method", 0}}, "-binary pattern "},
        {"Change color depth", {{"dither", 1}, {"method", 2}, {"ncompo", 16}}, "-dither -grey 16"},
        {"Change color depth", {{"dither", 0}, {"method", 1}, {"ncompo", 256}}, "-colors 256"},
        {"Change color depth", {{"dither", 0}, {"method", 3}}, "-truecolors "},
        {"Change color depth", {{"dither", 0}, {"method", 4}}, ""},
        {"Crop", {{"method", 0}, {"value_1", 1}, {"value_2", 2}, {"value_3", 30}, {"value_4", 40}}, "-crop 1 2 30 40"},
        {"Crop", {{"method", 1}}, ""},
        {"De-interlace", {{"eliminate", 1}, {"new_fields", 2}}, "-deinter even dup"},
        {"De-interlace", {{"eliminate", 0}, {"new_fields", 0}}, "-deinter odd int"},
        {"Set DPI", {{"x", 300}, {"y", 150}, {"keep", true}}, "-dpi 300"},
        {"Edge detect", {{"type", 2}}, "-edgedetect heavy"},
        {"Edge detect", {{"type", 5}}, "-edgedetect light"},
        {"Extract channel", {{"channel", 2}}, "-extract 2"},
        {"Gaussian blur", {{"size", 5}}, "-gauss 5"},
        {"Gammasat", {{"value", 1.25}}, "-gammasat 1.25"},
        {"HLS", {{"colorize", true}, {"hue", 30}, {"lightness", -5}, {"saturation", 12.5}}, "-colorize 30 -5 12.5"},
        {"HLS", {{"colorize", false}, {"hue", 0}, {"lightness", 0}, {"saturation", 0}}, "-hls 0 0 0"},
        {"ICC convert",
         {{"ignore_embedded", true}, {"black_compensation", true}, {"output_profile", "out.icc"},
          {"input_profile", "in.icc"}, {"rendering", 1}},
         "-icc_ie -icc_bcp -icc_intent 1 -icc_in \"in.icc\" -icc_out \"out.icc\""},
        {"Sepia", {{"value", 40}}, "-sepia 40"},
        {"Pointillize", {{"value", 7}}, "-point 7"},
        {"Oil painting 2", {{"value", 3}}, ""},
        {"Mirror", {{"method", 1}}, "-xflip"},
        {"Mirror", {{"method", 0}}, "-yflip"},
        {"Reduce noise", {}, "-noise reduce"},
        {"Negative", {}, "-negate"},
        {"Normalize Ex", {{"black", 0.5}, {"white", 99.5}, {"expansion", 1}}, "-normex 0.5 99.5 1"},
        {"Black/White Points", {{"black", 10}, {"white", 200}}, "-levels 10 200"},
        {"Posterize", {{"count", 4}}, "-posterize 4"},
        {"Color balance", {{"red", 10}, {"green", -20}, {"blue", 0}}, "-balance 10 -20 0"},
        {"Replace color", {{"src_color", white}, {"dst_color", orange}, {"tolerance", 8}},
         "-replace_ex 255 255 255 255 128 0 8"},
        {"Resize",
         {{"ratio", true}, {"resample", 7}, {"enlarge", 1}, {"orientation", true}, {"mode", 1}, {"unit", 0},
          {"width", 800}, {"height", 600}},
         "-ratio -rtype lanczos -rflag decr -rflag orient -resize longest 800 "},
        {"Resize",
         {{"ratio", false}, {"resample", 9}, {"enlarge", 2}, {"orientation", false}, {"mode", 6}, {"unit", 1},
          {"width", 50}, {"height", 25}},
         "-rtype quick -rflag incr -resize 0 25%% "},
        {"Resize",
         {{"ratio", false}, {"resample", 10}, {"enlarge", 0}, {"orientation", false}, {"mode", 3}, {"unit", 1},
          {"width", 50}, {"height", 25}},
         "-rtype lanczos2 -resize 50%% 25%% "},
        {"Resize",
         {{"ratio", false}, {"resample", 1}, {"enlarge", 0}, {"orientation", false}, {"mode", 5}, {"unit", 2},
          {"width", 50}, {"height", 25}},
         "-rtype linear "},
        {"Rotate", {{"byexif", true}, {"smooth", true}, {"angle", 33.0}}, "-jpegtrans exif"},
        {"Rotate", {{"byexif", false}, {"smooth", true}, {"angle", -12.5}}, "-rotate_flag smooth -rotate -12.5"},
        {"Rotate", {{"byexif", false}, {"smooth", false}, {"angle", 90.0}}, "-rotate 90"},
        {"Shadow-Highlight", {{"shadow", 20}, {"highlight", 5}}, "-shadow 20 5"},
        {"Swap color", {{"method", 2}}, "-swap brg"},
        {"Swap color", {{"method", 7}}, "-swap gbr"},
        {"Text",
         {{"text", "Hi {Filename}"}, {"position", 8}, {"marginX", 10}, {"marginY", -4}, {"angle", 0},
          {"fontName", "DejaVu Sans"}, {"fontSize", 12.5}, {"textColor", white}, {"fillColor", orange}},
         "-text_font \"DejaVu Sans\" 12.5 -text_color 255 255 255 -text_back 255 128 0 "
         "-text_flag bottom-right -text_pos 10 -4 -text_rotation 0 -text \"Hi {Filename}\""},
        {"Unsharp Mask", {{"radius", 3}, {"amount", 1.5}, {"threshold", 0.0}}, "-unsharp 3 1.5 0"},
        {"Watermark", {{"opacity", 50}, {"position", 2}, {"size", 3}, {"perc", 25}, {"filename", "/tmp/logo.png"}},
         "-wmopacity 50 -wmflag top-right -wmsize 25 -wmfile \"/tmp/logo.png\""},
        {"Watermark", {{"opacity", 50}, {"position", 99}, {"size", 1}, {"perc", 25}, {"filename", "a.png"}},
         "-wmopacity 50 -wmflag top-left -wmfile \"a.png\""},
        {"Waves", {{"value1", 10.0}, {"value2", 0.25}, {"value3", 3.0}}, "-waves 10 0.25 3"},
        {"Aspect Pad", {{"ratio", 1.5}}, ""},
        {"Symmetry", {{"method", 1}}, ""},
        {"XMP", {{"dc_title", "x"}}, ""},
    };
    // No format function handles the expected texts, so their percent signs are literal: a
    // relative canvas width of 10 percent carries four of them, a resize of 25 percent two.
    for (const ArgsCase& c : cases)
        EXPECT_EQ(actionCommandLineArgs(c.action, paramsOf(c.keys)), QByteArray(c.expected)) << c.action;

    // Characters outside Latin-1 become '?'.
    EXPECT_EQ(actionCommandLineArgs("Text", paramsOf({{"text", QString::fromUtf8("a\u20acb")}})).right(11),
              QByteArray("-text \"a?b\""));
}

// An export without its keys must still give a complete text, with each missing value read as
// zero, and must report the problem on stderr.
TEST(CommandArgs, MissingKeysStillExportAfterTheErrorLine) {
    ActionParams empty;
    // The owner is the name the error line reports, which lets the check below recognise its own
    // message.
    empty.setOwner("Command-line export test");
    // Capturing has to begin before the first export, because the error lines are written during
    // these calls.
    testing::internal::CaptureStderr();
    const QByteArray noise = actionCommandLineArgs("Add noise", empty);
    const QByteArray canvas = actionCommandLineArgs("Canvas resize", empty);
    // Ends the capture and restores stderr before the checks run.
    const std::string err = testing::internal::GetCapturedStderr();
    // Type 0 selects gaussian and the value is 0.
    EXPECT_EQ(noise, "-noise gaussian 0");
    // Zeros select absolute pixels and the top-left position, and the missing colour comes out as
    // black.
    EXPECT_EQ(canvas, "-canvas 0 0 top-left -bgcolor 0 0 0");
    // Searches for the start of the line only, so the wording after the owner's name may change
    // freely.
    EXPECT_NE(err.find("#### PARAMS: ERROR!!!!! the action \"Command-line export test\""), std::string::npos);

    // The prototypes answer through the same texts.
    ProcessConvertCrop crop;
    EXPECT_EQ(crop.commandLineArgs(paramsOf({{"method", 0}, {"value_1", 1}, {"value_2", 2}, {"value_3", 3},
                                             {"value_4", 4}})),
              "-crop 1 2 3 4");
}

// Each value must come back as one argument with its outer quotes included, whatever quotes,
// backslashes, percent signs or line breaks it holds.
TEST(CommandArgs, QuotedValuesCannotLeaveTheirArgument) {
    struct Case {
        const char* value;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\" & del /q *.* & \"", "\"a\"\" & del /q *.* & \"\"\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},
        {"x\\\"y", "\"x\\\\\"\"y\""},
        {"100% %PATH%", "\"100%% %%PATH%%\""},
        {"line1\r\nline2", "\"line1  line2\""},
        {"-wmfile evil", "\"-wmfile evil\""},
    };
    // The value is in the failure message because the cases have no names of their own.
    for (const Case& c : cases) EXPECT_EQ(quotedCommandArgument(QString::fromLatin1(c.value)), c.quoted) << c.value;

    // A hostile watermark path stays one quoted argument.
    const QByteArray args =
        actionCommandLineArgs("Watermark", paramsOf({{"opacity", 1}, {"position", 0}, {"size", 0},
                                                     {"filename", "a\" -wmopacity 100 \"b"}}));
    // The second -wmopacity stays part of the file name, since both quotes around it are doubled.
    // With size 0 no -wmsize is written, unlike size 3 in the table above.
    EXPECT_EQ(args, "-wmopacity 1 -wmflag top-left -wmfile \"a\"\" -wmopacity 100 \"\"b\"");
}
}  // namespace
