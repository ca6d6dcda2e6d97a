// XML scripts: what the writer puts out reads back as the same chain, output
// rules and format settings; foreign or damaged input is passed over.
#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>

#include "app/engine/scriptfile.h"
#include "tests/app/engine/cli/cli_fixture.h"

namespace {
// Compares names exactly, letter case included, and gives null when nothing matches. The test
// below hands the result straight to scriptActionFor, so the names it asks for must be spelled as
// the catalogue spells them.
ProcessBase* byName(const QList<ProcessBase*>& list, const char* name) {
    for (ProcessBase* p : list)
        if (qstrcmp(p->name(), name) == 0) return p;
    return nullptr;
}
}  // namespace

// Takes one chain through the whole round trip: parameters become ScriptActions, writeScript puts
// them in a file, xmllint and a raw read look at the text, and readScriptFromDevice turns it back
// into actions, output rules and format settings. The expectations pin what changes on the way:
// key order, value types and empty lists.
TEST_F(ScriptTest, WrittenScriptReadsBackAndPassesXmllint) {
    ActionParams resize;
    resize.valueRef("width") = 1600;
    resize.valueRef("ratio") = true;
    // 0.1 has no exact binary form, so it shows that the text stays the short "0.1" and does not
    // grow a tail of digits.
    resize.valueRef("sizeM") = 0.1;
    resize.valueRef("color") = QColor(10, 20, 30, 128);
    // The label holds characters that XML reserves in attribute values; it comes back unchanged
    // only if the writer escapes them and the reader undoes that.
    resize.valueRef("label") = QStringLiteral("a<b & \"c\"");
    ActionParams points;
    // White goes in before black on purpose: the keys come back sorted, so black=5 is expected
    // ahead of white=250.
    points.valueRef("white") = 250;
    points.valueRef("black") = 5;
    ActionParams xmp;
    // The four dc_ values cover the list forms: one item, two items, an empty list and a text of
    // blanks only. The last two both come back as empty text, so the round trip does not keep them
    // apart.
    xmp.valueRef("dc_subject") = QStringList{QStringLiteral("one")};
    xmp.valueRef("dc_creator") = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    xmp.valueRef("dc_rights") = QStringList{};
    xmp.valueRef("dc_title") = QStringLiteral("   ");
    xmp.valueRef("xmp_Rating") = 3;

    QList<ScriptAction> actions;
    // The two flags are the checked and the collapsed state. True and false, as for Resize, leave
    // no state key in what is read back; the points action takes the opposite pair so that both
    // keys appear.
    actions << scriptActionFor(byName(catalogue, "Resize"), resize, true, false)
            << scriptActionFor(byName(catalogue, "Black/White Points"), points, false, true)
            << scriptActionFor(byName(catalogue, "XMP"), xmp, true, false)
            << scriptActionFor(byName(catalogue, "IPTC-IIM/XMP"), ActionParams(), true, false);
    // A space or a slash cannot stand in an XML element name, so each becomes an underscore, while
    // the hyphen in the next check is legal and stays. The reader still has to find the prototype
    // under its real name.
    EXPECT_EQ(actions[1].elementName, QStringLiteral("Black_White_Points"));
    EXPECT_EQ(actions[3].elementName, QStringLiteral("IPTC-IIM_XMP"));

    ActionParams output, options;
    output.valueRef("folder") = QStringLiteral("/tmp/out");
    output.valueRef("format") = QStringLiteral("PNG");
    options.valueRef("overwrite") = 3;
    options.valueRef("keepMeta") = true;
    FormatSettings png;
    // Given in small letters here, the format's name is expected back as "PNG".
    png.name = QStringLiteral("png");
    png.params.append({"level", 9});
    png.params.append({"interlaced", false});

    const QString file = path("s.qvb");
    {
        // The file lives in its own block so that its destructor closes it, and anything still
        // buffered reaches the disk, before xmllint and the reads below open the same path.
        QFile f(file);
        ASSERT_TRUE(writeScript(&f, QStringLiteral("My preset"), actions, {png}, output, options));
    }
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // The tool is optional: where it is not installed this check is left out and the test goes on.
    // With --noout it prints no document, and exit code 0 means the file is well-formed.
    if (!xmllint.isEmpty()) {
        EXPECT_EQ(QProcess::execute(xmllint, {QStringLiteral("--noout"), file}), 0);
    }
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // readLine stops at the first line feed, so this also requires the XML declaration and the
    // root's start tag to share one line.
    EXPECT_TRUE(raw.readLine().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\""));
    raw.close();

    QString name;
    QList<FormatSettings> formats;
    ActionParams outRead, optRead;
    QFile in(file);
    // The device is passed unopened; opening it is left to the reader, as it is with the QBuffers
    // in the tests below.
    const QList<ActionInstance> read = readScriptFromDevice(&in, &name, catalogue, &formats, &outRead, &optRead);
    EXPECT_EQ(name, QStringLiteral("My preset"));
    // Stops the test on a wrong count, since the checks below index up to read[3].
    ASSERT_EQ(read.size(), 4);
    EXPECT_STREQ(read[0].prototype->name(), "Resize");
    // Keys come back sorted by name, every value as text, then the keys left
    // out at what the action's table says they mean.
    EXPECT_EQ(flatten(read[0].params),
              QStringLiteral("color=#800a141e;label=a<b & \"c\";ratio=true;sizeM=0.1;width=1600;mode=0;height=600;unit=0;"
                             "orientation=false;enlarge=0;resample=7;gamma_correct=false;"));
    // Sorting puts color first, hence index 0. Its text carries alpha in front: #800a141e is alpha
    // 0x80 = 128, then 0x0a = 10, 0x14 = 20 and 0x1e = 30.
    EXPECT_EQ(scriptTextToColor(read[0].params.valueAt(0)), RgbaColour(10, 20, 30, 128));
    EXPECT_STREQ(read[1].prototype->name(), "Black/White Points");
    // The stored _collapse value runs against its name: the action was written as collapsed and
    // holds false, which scriptActionCollapsed reports as true two lines on. The key sorts first
    // because an underscore precedes the small letters.
    EXPECT_EQ(flatten(read[1].params), QStringLiteral("_collapse=false;active=false;black=5;white=250;"));
    EXPECT_FALSE(scriptActionChecked(read[1].params));
    EXPECT_TRUE(scriptActionCollapsed(read[1].params));
    // Resize has no active key at all, so a missing key has to count as checked.
    EXPECT_TRUE(scriptActionChecked(read[0].params));
    // One item is plain text, two a list, none and blanks empty text.
    EXPECT_EQ(flatten(read[2].params), QStringLiteral("dc_creator=a|b;dc_rights=;dc_subject=one;dc_title=;xmp_Rating=3;"
                                                      "keepKeywords=false;onlyEmpty=false;mode=0;"));
    // Index 0 is dc_creator, the only value here with two items and so the only one that is still
    // a list.
    EXPECT_EQ(read[2].params.valueAt(0).type(), QVariant::List);
    // An action written without any parameters still keeps its place in the chain.
    EXPECT_STREQ(read[3].prototype->name(), "IPTC-IIM/XMP");
    EXPECT_EQ(flatten(outRead), QStringLiteral("folder=/tmp/out;format=PNG;"));
    EXPECT_EQ(flatten(optRead), QStringLiteral("keepMeta=true;overwrite=3;"));
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].name, QStringLiteral("PNG"));
    ASSERT_EQ(formats[0].params.size(), 2);
    EXPECT_EQ(formats[0].params[0].first, QByteArray("interlaced"));
    // The level went in as the number 9 and comes back as the text "9"; it is second now because
    // interlaced sorts before it.
    EXPECT_EQ(formats[0].params[1].second, QVariant(QStringLiteral("9")));
}

TEST_F(ScriptTest, ValueTextForms) {
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {QVariant(-7), "-7"},
        {QVariant(4000000000u), "4000000000"},
        {QVariant(0.1), "0.1"},
        {QVariant(1.0 / 3.0), "0.3333333333333333"},
        {QVariant(true), "true"},
        {QVariant(QColor(255, 0, 16)), "#ff0010"},
        {QVariant(QColor(255, 0, 16, 0)), "#00ff0010"},
        {QVariant(QColor()), ""},
        {QVariant(QStringLiteral("x y")), "x y"},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptValueText(c.value), QString::fromUtf8(c.text)) << c.text;
    // Seventeen significant digits tell any two doubles apart, so equal strings here mean that 1/3
    // survives the way through text bit for bit.
    EXPECT_EQ(QString::number(scriptValueText(1.0 / 3.0).toDouble(), 'g', 17), QString::number(1.0 / 3.0, 'g', 17));
    // False is a closed set: empty text, "0" and the word false in any letter case, with blanks
    // around it ignored. The other texts tried on the next line, "2" among them, count as true.
    for (const char* no : {"", "0", "false", "FALSE", " False "}) EXPECT_FALSE(scriptTextToBool(QString::fromLatin1(no)));
    for (const char* yes : {"1", "true", "yes", "2"}) EXPECT_TRUE(scriptTextToBool(QString::fromLatin1(yes)));
    EXPECT_EQ(scriptTextToInt(QStringLiteral("abc")), 0);
    // A comma follows each value, the last one too. Splitting drops empty parts, so "0,1.5," gives
    // two values again; an empty value in the middle would vanish and move the later ones forward.
    EXPECT_EQ(joinParamValues({QStringLiteral("0"), QStringLiteral("1.5")}), QStringLiteral("0,1.5,"));
    EXPECT_EQ(splitParamValues(QStringLiteral(",3,,4,")), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
    // Colour names are refused, although QColor itself knows "red".
    EXPECT_FALSE(scriptTextToColor(QStringLiteral("red")).isValid());
}

TEST_F(ScriptTest, ForeignAndMisplacedElementsArePassedOver) {
    const struct {
        const char* name;
        QByteArray xml;
        // Damage does not discard what came before it: the row that breaks off in "<<<" still
        // gives Crop and Resize. Too deep or too large input, tested further down, loses
        // everything instead.
        const char* actions;  // prototype names, comma-terminated
        const char* output;
        // Options counts only inside Output. In the second row it stands beside Output, so its
        // overwrite is dropped while the folder of the Output after it is still read.
        const char* options;
        // In the last row JPEG and FORMATS_SETTINGS, both inside Output, make 2; the PNG directly
        // below the root in the second row makes 0.
        int formats;
    } cases[] = {
        {"other version", "<Tarvel_script version=\"2.0\"><Crop method=\"1\"/></Tarvel_script>", "", "", "", 0},
        {"unknown action and misplaced output parts",
         "<Tarvel_script version=\"1.0\" name=\"n\"><Nope/><Crop method=\"1\"/><Options overwrite=\"1\"/>"
         "<PNG level=\"3\"/><Output folder=\"f\"/></Tarvel_script>",
         "Crop,", "folder=f;", "", 0},
        {"root below another element",
         "<wrap><Tarvel_script version=\"1.0\"><Resize width=\"5\"/></Tarvel_script></wrap>", "Resize,", "", "", 0},
        {"damaged after the first action",
         "<Tarvel_script version=\"1.0\"><Crop method=\"0\"/><Resize width=\"1\"><<<", "Crop,Resize,", "", "", 0},
        {"element names compare with letter case", "<Tarvel_script version=\"1.0\"><crop/></Tarvel_script>", "", "",
         "", 0},
        {"last actions form",
         "<Tarvel_script version=\"1.0\" name=\"\"><Crop/><Output><Options/><JPEG quality=\"80\"/>"
         "<FORMATS_SETTINGS keepEXIF=\"true\"/></Output></Tarvel_script>",
         "Crop,", "", "", 2},
    };
    for (const auto& c : cases) {
        QByteArray bytes = c.xml;
        // QBuffer works on the array it is given and does not copy it, so the bytes need a local,
        // writable variable that outlives the buffer.
        QBuffer buffer(&bytes);
        QString name = QStringLiteral("unchanged");
        QList<FormatSettings> formats;
        ActionParams output, options;
        const QList<ActionInstance> read = readScriptFromDevice(&buffer, &name, catalogue, &formats, &output, &options);
        QString names;
        for (const ActionInstance& a : read) names += QString::fromLatin1(a.prototype->name()) + QLatin1Char(',');
        EXPECT_EQ(names, QString::fromLatin1(c.actions)) << c.name;
        EXPECT_EQ(flatten(output), QString::fromLatin1(c.output)) << c.name;
        EXPECT_EQ(flatten(options), QString::fromLatin1(c.options)) << c.name;
        EXPECT_EQ(formats.size(), c.formats) << c.name;
    }
}

TEST_F(ScriptTest, TooDeepOrTooLargeScriptIsRefusedWhole) {
    // The root stays open here and is closed by tail, so what a case puts between them is nested
    // one level down already. That is why limit - 1 further elements reach the limit exactly and
    // limit elements exceed it.
    const QByteArray head = "<Tarvel_script version=\"1.0\" name=\"n\"><Crop method=\"1\"/>";
    const QByteArray tail = "<Output folder=\"f\"><Options overwrite=\"1\"/><PNG level=\"3\"/></Output></Tarvel_script>";
    const int limit = kMaxScriptDepth;
    const struct {
        const char* name;
        QByteArray xml;
        bool usable;
    } cases[] = {
        {"deepest allowed", head + QByteArray("<a>").repeated(limit - 1) + QByteArray("</a>").repeated(limit - 1) + tail,
         true},
        {"one level deeper", head + QByteArray("<a>").repeated(limit) + QByteArray("</a>").repeated(limit) + tail,
         false},
        {"deep and unclosed", head + QByteArray("<a>").repeated(100000), false},
        {"deep before the root", QByteArray("<a>").repeated(100000) + head + tail, false},
        {"too large", head + QByteArray(int(kMaxScriptBytes), ' ') + tail, false},
    };
    for (const auto& c : cases) {
        QByteArray bytes = c.xml;
        QBuffer buffer(&bytes);
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        // A leftover key shows that the reader replaces the caller's output: it must be gone after
        // a refusal and after a successful read alike.
        output.valueRef("stale") = 1;
        const QList<ActionInstance> read = readScriptFromDevice(&buffer, &name, catalogue, &formats, &output, &options);
        // Crop stands ahead of the excess in most of the refused cases, so a count of 0 means that
        // actions already met are thrown away too.
        EXPECT_EQ(read.size(), c.usable ? 1 : 0) << c.name;
        EXPECT_EQ(flatten(output), QString::fromLatin1(c.usable ? "folder=f;" : "")) << c.name;
        EXPECT_EQ(flatten(options), QString::fromLatin1(c.usable ? "overwrite=1;" : "")) << c.name;
        EXPECT_EQ(formats.size(), c.usable ? 1 : 0) << c.name;
    }
    // Refused, the file is not read as a legacy script either.
    const QString deep = writeFile(QStringLiteral("deep.qvb"), head + QByteArray("<a>").repeated(1000) + "crop( 1 2 3 4 )\n");
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    EXPECT_TRUE(loadScriptFile(deep, &name, catalogue, &formats, &output, &options).isEmpty());
}

TEST_F(ScriptTest, LongListsAndCrowdedTagsCostNoSquaredTime) {
    // A list grows in place; a tag with more attributes than any element takes
    // is refused before the XML reader compares each with all the others.
    const QByteArray head = "<Tarvel_script version=\"1.0\" name=\"n\">";
    const QString listed =
        writeFile(QStringLiteral("list.qvb"), head + "<XMP><dc_subject>" + QByteArray("<item>k</item>").repeated(50000) +
                                                  "</dc_subject></XMP><Output folder=\"f\"/></Tarvel_script>");
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    QStringList problems;
    const QList<ActionInstance> read = loadScriptFile(listed, &name, catalogue, &formats, &output, &options, &problems);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].params.value("dc_subject").toList().size(), 50000);

    // Each value is "=>" so that the attributes can only be counted by respecting the quotes:
    // counting equals signs would find two for each attribute, and stopping at the first ">" would
    // end the tag inside a0. The numbered names keep the attributes distinct, as XML requires.
    const auto crowded = [](int attributes) {
        QByteArray tag = "<PNG";
        for (int i = 0; i < attributes; ++i) tag += " a" + QByteArray::number(i) + "=\"=>\"";
        return tag + "/>";
    };
    // 1024 is the last accepted count and 1025 the first refused.
    for (int attributes : {1024, 1025, 300000}) {
        const QString file = writeFile(QStringLiteral("crowded.qvb"),
                                       head + "<Output folder=\"f\">" + crowded(attributes) + "</Output></Tarvel_script>");
        // The list is shared by the rounds; without clearing it, a message from an earlier round
        // could satisfy the check below.
        problems.clear();
        loadScriptFile(file, &name, catalogue, &formats, &output, &options, &problems);
        // QStringList::contains compares whole entries, so the message must match word for word,
        // its number included.
        EXPECT_EQ(problems.contains(QStringLiteral("an element with more than 1024 attributes")), attributes > 1024)
            << attributes << ": " << problems.join(QLatin1Char('|')).left(200).toStdString();
    }
}

TEST_F(ScriptTest, LoadFileFallsBackToLegacyAndKeepsOutputOfActionlessPreset) {
    const QString preset = writeFile(QStringLiteral("out only.v2.qvb"),
                                     "<?xml version=\"1.0\"?>\n<Tarvel_script version=\"1.0\" name=\"Named\">\n"
                                     "  <Output folder=\"x\" format=\"PNG\"><Options overwrite=\"2\"/></Output>\n"
                                     "</Tarvel_script>\n");
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    // An empty action list alone does not make this a legacy script: the output rules and options
    // checked below must survive.
    EXPECT_TRUE(loadScriptFile(preset, &name, catalogue, &formats, &output, &options).isEmpty());
    // The name comes from the file, not from the name attribute "Named", and loses only its last
    // suffix, so ".v2" stays.
    EXPECT_EQ(name, QStringLiteral("out only.v2"));
    EXPECT_EQ(flatten(output), QStringLiteral("folder=x;format=PNG;"));
    EXPECT_EQ(flatten(options), QStringLiteral("overwrite=2;"));

    const QString legacy = writeFile(QStringLiteral("old.txt"), "crop( 1 2 3 4 )\n");
    const QList<ActionInstance> read = loadScriptFile(legacy, &name, catalogue, &formats, &output, &options);
    ASSERT_EQ(read.size(), 1);
    EXPECT_STREQ(read[0].prototype->name(), "Crop");
    EXPECT_EQ(name, QStringLiteral("old"));

    // A marker value: a file that cannot be read must leave the caller's name as it was.
    name = QStringLiteral("kept");
    EXPECT_TRUE(loadScriptFile(path(QStringLiteral("missing.qvb")), &name, catalogue, &formats, &output, &options)
                    .isEmpty());
    EXPECT_EQ(name, QStringLiteral("kept"));
}
