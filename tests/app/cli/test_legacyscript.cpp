// Plain-text scripts: tokens, the command table and the conversion into
// today's actions, on whole lines as old scripts wrote them.
#include "app/engine/legacyscript.h"
#include "cli_fixture.h"

namespace {
QString describe(const QList<ActionInstance>& actions) {
    QString out;
    for (const ActionInstance& a : actions)
        out += QString::fromLatin1(a.prototype->name()) + QLatin1Char(':') + ScriptTest::flattenParams(a.params) +
               QLatin1Char('\n');
    return out;
}
}  // namespace

TEST_F(ScriptTest, LegacyLinesBecomeActions) {
    const struct {
        const char* script;
        const char* actions;
    } cases[] = {
        // A percentage is the percent unit; lanczos is the panel's Lanczos entry.
        {"resize( 1 lanczos 50% 50% 0 1 0 )\n",
         "Resize:mode=0;unit=1;width=50;height=50;ratio=1;resample=7;orientation=1;enlarge=0;gamma_correct=false;\n"},
        {"resize( 0 linear 640 480 0 ) 0 )\n",
         "Resize:mode=0;unit=0;width=640;height=480;ratio=0;resample=1;orientation=1;enlarge=0;gamma_correct=false;\n"},
        // The 1 glued to the parenthesis is lost and every value shifts.
        {"resize(1 lanczos 640 480 0 1 0 )\n",
         "Resize:mode=0;unit=0;width=480;height=0;ratio=0;resample=0;orientation=0;enlarge=0;gamma_correct=false;\n"},
        {"canvas( 1 #10 #20 4 255 0 0 )\n",
         "Canvas resize:mode=0;unit=0;relative=true;width=10;height=20;ratio=1;orientation=1;color=#ff0000;"
         "position=4;\n"},
        {"colors( 2 256 )\ncolors( 1 4 )\ngrey( 0 200 )\n",
         "Change color depth:method=1;dither=5;ncompo=256;\nChange color depth:method=1;dither=1;ncompo=8;\n"
         "Change color depth:method=2;dither=0;ncompo=128;\n"},
        {"binary( floyd )\ntruecolors\n",
         "Change color depth:method=0;dither=5;\nChange color depth:method=3;\n"},
        {"edgedetect( heavy )\nedgedetect( strong )\nnoise( gaussian 25 )\n",
         "Edge detect:type=2;\nAdd noise:type=1;value=25;\n"},
        {"swap( rgb )\nxflip( )\nyflip( )\n", "Mirror:method=1;\nMirror:method=0;\n"},
        // A bare word that ends at the line feed skips the line after it.
        {"xflip\nyflip( )\nxflip( )\n", "Mirror:method=1;\nMirror:method=1;\n"},
        {"text( 255 0 Arial -12 0 1 0 0 10 10 First|Second||Third )\n",
         "Text:text=First\rSecond\r\nThird;position=0;marginX=10;marginY=10;angle=0;fontName=Arial;fontSize=12;"
         "isBold=1;isItalic=0;isUnderline=false;isStrike=false;align=0;textColor=#ff0000;textOpacity=100;"
         "useBorder=false;borderColor=;borderOpacity=100;borderSize=1;useFill=true;fillColor=#000000;"
         "fillOpacity=100;useOutline=false;outlineColor=;\n"},
        {"watermark( \"my logo.png\" ) 3 1 5 6 )\n",
         "Watermark:filename=my logo.png;opacity=100;no_alpha=1;position=3;delta_x=5;delta_y=6;\n"},
        {"negate( )\nnoise( reduce )\nsepia( 40 )\ngauss( 5 )\nwaves( 1.5 2 -3e1 )\n",
         "Negative:\nReduce noise:\nSepia:value=40;\nGaussian blur:size=5;\nWaves:value1=1.5;value2=2;value3=-30;\n"},
        {"brightness( 20 )\ngamma( 1.8 )\ndeinter( even dup )\ndpi( 1 300 200 )\n",
         "Adjust:brightness=20;contrast=0;gamma=1;value=20;\nAdjust:brightness=0;contrast=0;gamma=1.8;\n"
         "De-interlace:eliminate=0;new_fields=2;\nSet DPI:x=300;y=200;keep=true;\n"},
        // Comments: a '#' word that ends at the line feed also hides the next line.
        {"# note\ncrop( 1 2 3 4 )\n#note\ncrop( 9 9 9 9 )\nlevels( 5 250 )\n",
         "Crop:method=0;value_1=1;value_2=2;value_3=3;value_4=4;\nBlack/White Points:black=5;white=250;\n"},
        // An unknown word's arguments are tried as commands; a last word without an end is not read.
        {"frobnicate( negate )\nnegate", "Negative:\n"},
        {"crop( 1 2 3 4 )\r\nnegate\r\n", "Crop:method=0;value_1=1;value_2=2;value_3=3;value_4=4;\nNegative:\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::vector<LegacyCommand> records;
        parseLegacyScriptData(QByteArray(c.script), &records);
        EXPECT_EQ(describe(convertLegacyCommands(records, catalogue)), QString::fromUtf8(c.actions)) << c.script;
    }
}

TEST_F(ScriptTest, LegacyTokens) {
    const struct {
        const char* data;
        int size;
        const char* tokens;  // each token followed by its result and '|'
    } cases[] = {
        {"ab cd\nef", 256, "ab1|cd1|ef0|"},
        {"\"a b\"x y", 256, "a b1|y0|"},
        {"abcdef ", 4, "abc0|def0| 0|"},
        {"a\tb c", 256, "a\tb1|c0|"},
    };
    for (const auto& c : cases) {
        LegacyScriptStream s;
        s.data = QByteArray(c.data);
        QByteArray token;
        QString out;
        for (int guard = 0; guard < 8 && s.pos < s.data.size(); ++guard) {
            const int r = legacyScriptReadToken(s, &token, c.size);
            out += QString::fromLatin1(token) + QString::number(r) + QLatin1Char('|');
        }
        EXPECT_EQ(out, QString::fromLatin1(c.tokens)) << c.data;
    }
    std::vector<LegacyCommand> records;
    EXPECT_FALSE(parseLegacyScript(path(QStringLiteral("none.txt")), &records));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(imageCommandTable[6].kind, 7);
    EXPECT_STREQ(imageCommandTable[83].keyword, "deinter");
}
