// The real program runs a script chaining every turning, trimming, padding,
// resolution, field and metadata action on a tagged photograph.
#include "action_fixture.h"

#include <QDir>
#include <QProcessEnvironment>

namespace {
// Builds a private directory tree and a photograph, writes a script, runs the program on both and
// then inspects the result with outside tools. The actions run one after the other on the same
// picture, so the expected size and metadata are the sum of all steps.
TEST(ActionsCli, ScriptWithEveryActionRuns) {
    if (!toolsPresent({"convert", "exiftool", "identify"})) GTEST_SKIP() << "ImageMagick or exiftool is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // The configuration folders stay empty and are passed through the environment below, so
    // settings of the person running the tests cannot change the result.
    for (const char* sub : {"app", "user", "machine", "in", "out"}) QDir(root).mkpath(QLatin1String(sub));
    const QString input = root + QStringLiteral("/in/photo.jpg");
    // A 60 x 40 picture in a white frame, stored turned: Exif orientation 6.
    ASSERT_EQ(runTool("convert", {"-seed", "9", "-size", "60x40", "plasma:fractal", "-bordercolor", "white", "-border",
                                  "5", "-quality", "100", input})
                  .status,
              0);
    // The keyword written here is needed later: it must survive next to the one the script adds.
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", "-IPTC:Keywords=old", input})
                  .status,
              0);

    // The order of the elements matters for the numbers checked at the end. Turning by Exif comes
    // first, cropping then removes the frame, and padding to ratio 2 widens the remaining 40 x 60
    // to 120 x 60.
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
    // Closing flushes the buffered script to disk before the program opens it.
    f.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMSEL_APP_DIR"), root + QStringLiteral("/app"));
    env.insert(QStringLiteral("BRIMSEL_USER_CONFIG_DIR"), root + QStringLiteral("/user"));
    env.insert(QStringLiteral("BRIMSEL_MACHINE_CONFIG_DIR"), root + QStringLiteral("/machine"));
    // With both display variables gone the run has to manage without a window system.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), {QStringLiteral("-cli"), f.fileName(), input});
    // Two minutes instead of the 30 seconds waitForFinished allows by default.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // An action that reads a key its script element lacks prints such a line, so this also checks
    // the script for completeness.
    EXPECT_FALSE(err.contains(QStringLiteral("PARAMS: ERROR"))) << err.toStdString();

    const QString out = root + QStringLiteral("/out/photo_all.jpg");
    ASSERT_TRUE(QFileInfo::exists(out)) << err.toStdString();
    // Stored 70 x 50, upright 50 x 70; 40 x 60 once the frame is gone, padded to 2:1.
    EXPECT_EQ(identify(QStringLiteral("%wx%h %x %y"), out), "120x60 200 100");
    EXPECT_EQ(exifTool(QStringLiteral("-IPTC:Caption-Abstract"), out), "photo");
    EXPECT_EQ(exifTool(QStringLiteral("-IPTC:Keywords"), out), "old, new");
    // The XMP element sets only the title, so the description has to come from the caption field
    // of the IPTC-IIM_XMP element.
    EXPECT_EQ(exifTool(QStringLiteral("-XMP-dc:Description"), out), "photo");
    EXPECT_EQ(exifTool(QStringLiteral("-XMP-dc:Title"), out), "Title of photo");
    // The pixels are already upright. An orientation of 6 left in the file would make viewers turn
    // the picture a second time.
    const QString orientation = exifTool(QStringLiteral("-EXIF:Orientation"), out);
    EXPECT_TRUE(orientation.isEmpty() || orientation == QLatin1String("1")) << orientation.toStdString();
}
}  // namespace
