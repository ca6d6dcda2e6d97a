// Plain-text scripts: tokens, the command table and the conversion into
// today's actions, on whole lines as old scripts wrote them.
#include "app/engine/legacyconvert.h"

#include "app/actions/paramtables.h"
#include "app/engine/convertcodes.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptvalue.h"
#include "tests/app/engine/cli/cli_fixture.h"

namespace {
// Each action with the keys whose values differ from its table's starting
// values (every other key holds its starting value).
QString describe(const QList<ActionInstance>& actions) {
    QString out;
    for (const ActionInstance& a : actions) {
        ActionParams changed;
        const ActionParamRule* rules = actionParamTable(a.prototype->name());
        for (int i = 0; i < a.params.size(); ++i) {
            const ActionParamRule* rule = findParamRule(rules, a.params.keyAt(i).constData());
            const QVariant& v = a.params.valueAt(i);
            if (!rule || !rule->start || scriptValueText(v) != QString::fromUtf8(rule->start))
                changed.valueRef(a.params.keyAt(i).constData()) = v;
        }
        out += QString::fromLatin1(a.prototype->name()) + QLatin1Char(':') + ScriptTest::flattenParams(changed) +
               QLatin1Char('\n');
    }
    return out;
}
}  // namespace

TEST_F(ScriptTest, LegacyLinesBecomeActions) {
    const struct {
        const char* script;
        const char* actions;
    } cases[] = {
        // Only the keys whose values differ from the table's starting values show.
        // A percentage is the percent unit; lanczos is the panel's Lanczos entry.
        {"resize( 1 lanczos 50% 50% 0 1 0 )\n",
         "Resize:width=50;height=50;unit=1;orientation=true;\n"},
        {"resize( 0 linear 640 480 0 ) 0 )\n",
         "Resize:width=640;height=480;ratio=false;orientation=true;resample=1;\n"},
        // The 1 glued to the parenthesis is lost and every value shifts.
        {"resize(1 lanczos 640 480 0 1 0 )\n",
         "Resize:width=480;height=0;ratio=false;resample=0;\n"},
        {"canvas( 1 #10 #20 4 255 0 0 )\n",
         "Canvas resize:width=10;height=20;relative=true;orientation=true;color=#ff0000;position=4;\n"},
        {"colors( 2 256 )\ncolors( 1 4 )\ngrey( 0 200 )\n",
         "Change color depth:method=1;dither=5;ncompo=256;\nChange color depth:method=1;dither=1;ncompo=8;\n"
         "Change color depth:method=2;dither=0;ncompo=128;\n"},
        {"binary( floyd )\ntruecolors\n",
         "Change color depth:method=0;dither=5;\nChange color depth:\n"},
        {"edgedetect( heavy )\nedgedetect( strong )\nnoise( gaussian 25 )\n",
         "Edge detect:type=2;\nAdd noise:type=1;value=25;\n"},
        {"swap( rgb )\nxflip( )\nyflip( )\n",
         "Mirror:\nMirror:method=0;\n"},
        // A bare word that ends at the line feed skips the line after it.
        {"xflip\nyflip( )\nxflip( )\n",
         "Mirror:\nMirror:\n"},
        {"text( 255 0 Arial -12 0 1 0 0 10 10 First|Second||Third )\n",
         "Text:text=First\rSecond\r\nThird;marginX=10;marginY=10;fontSize=12;isBold=true;textColor=#ff0000;"
         "useFill=true;fontName=Arial;\n"},
        // A positive size is the same height: no script is refused for it.
        {"text( 0 0 Sans 20 0 0 1 0 0 0 x )\n",
         "Text:text=x;fontSize=20;textColor=#000000;fontName=Sans;\n"},
        // Retired commands give no action (their line goes to standard error).
        {"clear( 0 0 4 4 255 0 0 )\ndrops( 1 2 3 )\njpegtrans( 1 )\nnegate( )\n",
         "Negative:\n"},
        // An empty list, with or without its blank, takes nothing from the
        // next line: its fields stay zero and the next command runs.
        {"clear( )\nnegate( )\ndrops()\nsepia( 40 )\nresize( )\nlevels( 5 250 )\n",
         "Negative:\nSepia:value=40;\nResize:width=0;height=0;ratio=false;resample=1;\nBlack/White Points:black=5;white=250;\n"},
        {"negate()\nsepia( 40 )\nnoise()\nxflip( )\ncrop() negate( )\n",
         "Negative:\nSepia:value=40;\nMirror:\nCrop:method=0;\nNegative:\n"},
        {"watermark( \"my logo.png\" ) 3 1 5 6 )\n",
         "Watermark:filename=my logo.png;no_alpha=true;position=3;delta_x=5;delta_y=6;\n"},
        {"negate( )\nnoise( reduce )\nsepia( 40 )\ngauss( 5 )\nwaves( 1.5 2 -3e1 )\n",
         "Negative:\nReduce noise:\nSepia:value=40;\nGaussian blur:size=5;\nWaves:value1=1.5;value2=2;value3=-30;\n"},
        {"brightness( 20 )\ngamma( 1.8 )\ndeinter( even dup )\ndpi( 1 300 200 )\n",
         "Adjust:brightness=20;\nAdjust:gamma=1.8;\nDe-interlace:new_fields=2;\nSet DPI:x=300;y=200;keep=true;\n"},
        // Comments hide their own line only, also a '#' or ';' word that
        // ends at the line feed, and one that ends the file.
        {"# note\ncrop( 1 2 3 4 )\n#note\ncrop( 9 9 9 9 )\n;\nlevels( 5 250 )\n#\nnegate( )\n#end",
         "Crop:method=0;value_1=1;value_2=2;value_3=3;value_4=4;\nCrop:method=0;value_1=9;value_2=9;value_3=9;value_4=9;\n"
         "Black/White Points:black=5;white=250;\nNegative:\n"},
        // An unknown word's arguments are tried as commands; a last word without an end is not read.
        {"frobnicate( negate )\nnegate",
         "Negative:\n"},
        // An empty line loses no command.
        {"negate( )\n\nsepia( 40 )\n\n\n# note\nlevels( 5 250 )\n",
         "Negative:\nSepia:value=40;\nBlack/White Points:black=5;white=250;\n"},
        {"crop( 1 2 3 4 )\r\nnegate\r\n",
         "Crop:method=0;value_1=1;value_2=2;value_3=3;value_4=4;\nNegative:\n"},
        {"",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<LegacyCommand> records;
        parseLegacyScriptData(QByteArray(c.script), &records);
        EXPECT_EQ(describe(convertLegacyCommands(records, catalogue)), QString::fromUtf8(c.actions)) << c.script;
    }
}

// What a preset cannot hold is refused as the script is read, never met
// only when it is saved as one: control characters other than tab and the
// line ends, in any text of the script.
TEST_F(ScriptTest, LegacyTextsAPresetCannotHoldAreRefused) {
    const struct {
        QByteArray line;
        const char* problem;  // empty: usable, and saved and read back unchanged
    } cases[] = {
        {"text( 255 0 Ar\vial -12 0 1 0 0 10 10 First )\n", "\"fontName\" holds the character \\x0B"},
        {"text( 255 0 Arial -12 0 1 0 0 10 10 Fi\frst )\n", "\"text\" holds the character \\x0C"},
        {"text( 255 0 Arial -12 0 1 0 0 10 10 First\x1a )\n", "\"text\" holds the character \\x1A"},
        {"watermark( \"lo\vgo.png\" ) 3 1 5 6 )\n", "\"filename\" holds the character \\x0B"},
        {"text( 255 0 Arial -12 0 1 0 0 10 10 First|Second\ttab )\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const PresetContent read = readPreset(writeFile(QStringLiteral("old.txt"), c.line), catalogue);
        if (*c.problem) {
            ASSERT_EQ(read.problems.size(), 1) << read.problems.join('\n').toStdString();
            EXPECT_TRUE(read.problems.first().contains(QLatin1String(c.problem))) << read.problems.first().toStdString();
            EXPECT_TRUE(read.problems.first().endsWith(QLatin1String("which no script file can hold")));
            continue;
        }
        ASSERT_TRUE(read.problems.isEmpty()) << read.problems.join('\n').toStdString();
        QList<ScriptAction> actions;
        for (const ActionInstance& a : read.actions) actions << ScriptAction{actionScriptName(a.prototype->name()), a.params};
        QFile saved(path(QStringLiteral("saved.qvb")));
        ASSERT_TRUE(writeScript(&saved, read.name, actions, {}, ActionParams(), ActionParams()));
        saved.close();
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        const QList<ActionInstance> back =
            loadScriptFile(saved.fileName(), &name, catalogue, &formats, &output, &options, &problems);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        ASSERT_EQ(back.size(), read.actions.size());
        const ActionParams& was = read.actions.first().params;
        for (int k = 0; k < was.size(); ++k) {
            const QVariant* now = back.first().params.find(was.keyAt(k).constData());
            ASSERT_NE(now, nullptr) << was.keyAt(k).constData();
            EXPECT_EQ(escapeControls(scriptValueText(*now)), escapeControls(scriptValueText(was.valueAt(k))))
                << was.keyAt(k).constData();
        }
    }
}

// Every command of the table becomes its action with keys of that action's
// table only, save the four that no action does any more.
TEST_F(ScriptTest, LegacyEveryCommandSetsOnlyItsActionsKeys) {
    QStringList unconverted;
    for (int i = 0; i < kImageCommandCount; ++i) {
        const ImageCommandEntry& e = imageCommandTable[i];
        if (!e.keyword) continue;
        const QByteArray line = QByteArray(e.keyword) + "( " + (e.subKeyword ? e.subKeyword + QByteArray(" ") : "") +
                                "1 2 3 4 5 6 7 8 9 10 11 12 )\n";
        std::vector<LegacyCommand> records;
        parseLegacyScriptData(line, &records);
        ASSERT_EQ(records.size(), 1u) << line.constData();
        EXPECT_EQ(records[0].row, i) << line.constData();
        const QList<ActionInstance> actions = convertLegacyCommands(records, catalogue);
        if (actions.isEmpty()) {
            unconverted << QLatin1String(e.keyword);
            continue;
        }
        ASSERT_EQ(actions.size(), 1) << line.constData();
        const ActionParamRule* rules = actionParamTable(actions[0].prototype->name());
        ASSERT_NE(rules, nullptr) << line.constData();
        for (int k = 0; k < actions[0].params.size(); ++k)
            EXPECT_NE(findParamRule(rules, actions[0].params.keyAt(k).constData()), nullptr)
                << line.constData() << actions[0].params.keyAt(k).constData();
    }
    EXPECT_EQ(unconverted, QStringList({"clear", "jpegtrans", "swap", "drops"}));
}

// Each line's first word that is no command is named with its line; the
// words after it on that line are its arguments, not named again.
TEST_F(ScriptTest, LegacyPassedOverWords) {
    const struct {
        const char* script;
        QStringList named;
    } cases[] = {
        {"negate( )\nsepai( 40 )\n", {QStringLiteral("\"sepai\" on line 2")}},
        {"rezise( 1 lanczos )\nnegate( )\nfoo bar baz\n",
         {QStringLiteral("\"rezise\" on line 1"), QStringLiteral("\"foo\" on line 3")}},
        {"frobnicate( negate )\n# note\n\nnegatte( )\n",
         {QStringLiteral("\"frobnicate\" on line 1"), QStringLiteral("\"negatte\" on line 4")}},
        {"crop( 1 2 3 4 )\r\nbluur( 3 )\r\n", {QStringLiteral("\"bluur\" on line 2")}},
        {"negate( )\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<LegacyCommand> records;
        QStringList named;
        parseLegacyScriptData(QByteArray(c.script), &records, &named);
        EXPECT_EQ(named, c.named) << c.script;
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

