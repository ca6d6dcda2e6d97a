// The real program runs a script chaining every turning, trimming, padding,
// resolution, field and metadata action on a tagged photograph.
#include "tests/app/actions/action_fixture.h"

#include <QDir>
#include <QProcessEnvironment>

namespace {
// Drives the action chain from two sides. One test starts the built program on a tagged photograph
// and judges the written JPEG from outside, with ImageMagick for size and resolution and exiftool
// for the tags. The other stays in memory: it reads a script, writes it from what was read, reads
// that again and compares both results parameter by parameter. The first is skipped without the
// outside tools; the second needs only the fixture's catalogue.
TEST(ActionsCli, ScriptWithEveryActionRuns) {
    if (!toolsPresent({"convert", "exiftool", "identify"})) GTEST_SKIP() << "ImageMagick or exiftool is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    for (const char* sub : {"app", "user", "machine", "in", "out"}) QDir(root).mkpath(QLatin1String(sub));
    // The base name matters below: {Filename} becomes "photo", so the output is photo_all.jpg and
    // the caption and title checks look for that word.
    const QString input = root + QStringLiteral("/in/photo.jpg");
    // A 60 x 40 picture in a white frame, stored turned: Exif orientation 6.
    ASSERT_EQ(runTool("convert", {"-seed", "9", "-size", "60x40", "plasma:fractal", "-bordercolor", "white", "-border",
                                  "5", "-quality", "100", input})
                  .status,
              0);
    // With -n exiftool takes the orientation as the bare number 6 instead of its wording, and
    // -overwrite_original keeps it from leaving a backup copy beside the input. The old keyword is
    // there to show later that new ones are added to it.
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", "-IPTC:Keywords=old", input})
                  .status,
              0);

    const QByteArray script =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"all\">\n"
        "<Rotate angle=\"0\" byexif=\"true\" orient=\"0\" smooth=\"false\" crop=\"false\" color=\"#000000\"/>\n"
        "<Mirror method=\"1\"/>\n"
        "<Automatic_deskew smooth=\"false\" color=\"#ffffff\"/>\n"
        "<Automatic_crop method=\"0\" position=\"0\" color=\"#000000\" mode=\"0\" tolerance=\"40\" edges=\"15\" "
        "direction=\"3\"/>\n"
        "<Aspect_Pad ratio=\"2\" mode=\"0\" color=\"#0000ff\"/>\n"
        "<Offset horz=\"3\" vert=\"2\" method=\"2\" color=\"#000000\"/>\n"
        "<Set_DPI x=\"200\" y=\"100\" keep=\"false\"/>\n"
        "<De-interlace eliminate=\"1\" new_fields=\"2\"/>\n"
        "<Clean_metadata flags=\"8\"/>\n"
        "<IPTC-IIM_XMP mode=\"1\" replace=\"false\" keepKeywords=\"true\" id_120=\"{Filename}\" id_25=\"new\"/>\n"
        "<XMP><dc_title>Title of {Filename}</dc_title></XMP>\n"
        "<Output folder=\"" + (root + QStringLiteral("/out")).toUtf8() +
        "\" filename=\"{Filename}_all\" format=\"jpeg\"><Options overwrite=\"1\" keepMeta=\"true\"/></Output>\n"
        "</Tarvel_script>\n";
    QFile f(root + QStringLiteral("/all.qvb"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    // Closing flushes the script to disk; the program opens it by name from another process and
    // could otherwise read an empty or partial file.
    f.close();

    const ToolRun run = runBrimsel(root, {QStringLiteral("-cli"), f.fileName(), input});
    const QString err = run.err;
    EXPECT_EQ(run.status, 0) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("PARAMS: ERROR"))) << err.toStdString();

    const QString out = root + QStringLiteral("/out/photo_all.jpg");
    ASSERT_TRUE(QFileInfo::exists(out)) << err.toStdString();
    // Stored 70 x 50, upright 50 x 70; 40 x 60 once the frame is gone, padded to 2:1.
    EXPECT_EQ(identify(QStringLiteral("%wx%h %x %y"), out), "120x60 200 100");
    EXPECT_EQ(exifTool(QStringLiteral("-IPTC:Caption-Abstract"), out), "photo");
    // With replace="false" and keepKeywords="true" the script's keyword "new" joins the existing
    // "old" instead of taking its place.
    EXPECT_EQ(exifTool(QStringLiteral("-IPTC:Keywords"), out), "old, new");
    EXPECT_EQ(exifTool(QStringLiteral("-XMP-dc:Description"), out), "photo");
    EXPECT_EQ(exifTool(QStringLiteral("-XMP-dc:Title"), out), "Title of photo");
    // The pixels have been turned upright, so a surviving 6 would make a viewer turn them a second
    // time. Either no tag or the neutral value 1 is right.
    const QString orientation = exifTool(QStringLiteral("-EXIF:Orientation"), out);
    EXPECT_TRUE(orientation.isEmpty() || orientation == QLatin1String("1")) << orientation.toStdString();
}
}  // namespace

namespace {
class ActionScripts : public ActionScriptTest {};

// Written by the script writer and read back, each new action keeps its
// element and every parameter, lists of the XMP action included.
TEST_F(ActionScripts, EveryNewActionSurvivesARoundTrip) {
    // The values are picked to strain the writer: a negative decimal, an ampersand and quotes
    // inside an attribute, a semicolon within one value, and a list item holding angle brackets.
    const QByteArray elements =
        "<Rotate angle=\"-12.5\" byexif=\"false\" orient=\"2\" smooth=\"true\" crop=\"true\" color=\"#102030\"/>"
        "<Mirror method=\"1\"/>"
        "<Automatic_deskew smooth=\"false\" color=\"#ffffff\"/>"
        "<Automatic_crop method=\"1\" position=\"3\" color=\"#ff0000\" mode=\"1\" tolerance=\"4\" edges=\"5\" "
        "direction=\"2\"/>"
        "<Aspect_Pad ratio=\"1.5\" mode=\"1\" color=\"#000000\"/>"
        "<Offset horz=\"-3\" vert=\"7\" method=\"1\" color=\"#00ff00\"/>"
        "<Set_DPI x=\"300\" y=\"150\" keep=\"true\"/>"
        "<De-interlace eliminate=\"0\" new_fields=\"2\"/>"
        "<Clean_metadata flags=\"63\"/>"
        "<IPTC-IIM_XMP mode=\"3\" replace=\"true\" keepKeywords=\"false\" id_120=\"{Filename} &amp; &quot;x&quot;\" "
        "id_25=\"a;b\"/>"
        "<XMP><dc_title>{Filename}</dc_title><dc_subject><item>a</item><item>b &lt;c&gt;</item></dc_subject></XMP>";
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n" +
                     elements + "\n<Output format=\"png\"/>\n</Tarvel_script>\n";
    // Takes the bytes by value because QBuffer needs an array it may modify; each reading so works
    // on its own copy.
    const auto read = [this](QByteArray bytes) {
        QBuffer buffer(&bytes);
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        return readScriptFromDevice(&buffer, &name, catalogue, &formats, &output, &options);
    };
    const QList<ActionInstance> first = read(xml);
    // One instance for each of the eleven elements. Without this count, an element dropped by both
    // readings would go unnoticed, as the later comparison only sets one reading against the
    // other.
    ASSERT_EQ(first.size(), 11);

    QList<ScriptAction> entries;
    for (const ActionInstance& a : first) entries.append({actionScriptName(a.prototype->name()), a.params});
    QByteArray written;
    QBuffer sink(&written);
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    ActionParams output;
    output.valueRef("format") = QStringLiteral("png");
    ASSERT_TRUE(writeScript(&sink, QStringLiteral("t"), entries, {}, output, ActionParams()));
    sink.close();

    const QList<ActionInstance> second = read(written);
    ASSERT_EQ(second.size(), first.size()) << written.constData();
    for (int i = 0; i < first.size(); ++i) {
        // Both readings look actions up in the same catalogue, so equal pointers mean the same
        // action.
        EXPECT_EQ(second[i].prototype, first[i].prototype) << i;
        ASSERT_EQ(second[i].params.size(), first[i].params.size()) << first[i].prototype->name();
        for (int k = 0; k < first[i].params.size(); ++k) {
            const QByteArray key = first[i].params.keyAt(k);
            // Looked up by key, not by position, so the writer is free to order the parameters
            // differently. Together with the equal sizes this also leaves no room for extra keys.
            const QVariant* again = second[i].params.find(key.constData());
            ASSERT_NE(again, nullptr) << first[i].prototype->name() << " " << key.constData();
            // toStringList turns a plain string into a list of one entry, so single values and
            // lists can be compared by the same line.
            EXPECT_EQ(again->toStringList(), first[i].params.valueAt(k).toStringList())
                << first[i].prototype->name() << " " << key.constData();
        }
    }
    // Checks the text itself, since two equally wrong readings would still match: the escaped
    // brackets must come back as "b <c>", and the two items as two entries.
    EXPECT_EQ(second.last().params.find("dc_subject")->toStringList(), QStringList({"a", "b <c>"}));
}
}  // namespace
