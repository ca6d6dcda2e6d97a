// A photo stored on its side with an Exif orientation, through the real
// program: loading turns it upright while the read setting useEXIFRotation
// is on (its default), keeps the stored pixels while it is off, and the
// Rotate action's byexif turns it once either way. ImageMagick, with and
// without -auto-orient, says what each should give.
#include <QDir>
#include <QFileInfo>

#include "cli_fixture.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

// The JPEG with an Exif block holding only orientation 6 (the camera was
// turned a quarter clockwise) put in after its start marker.
Bytes withOrientationSix(const Bytes& jpeg) {
    const uint8_t exif[] = {
        0xFF, 0xE1, 0x00, 0x22,                   // APP1, 34 bytes with the length
        'E', 'x', 'i', 'f', 0, 0,                 // the Exif header
        'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0,      // little-endian TIFF, first IFD at 8
        0x01, 0x00,                               // one entry
        0x12, 0x01, 0x03, 0x00, 1, 0, 0, 0, 6, 0, 0, 0,  // Orientation, SHORT, 1, 6
        0, 0, 0, 0,                               // no next IFD
    };
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(exif), std::end(exif));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

class CliOrientationTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    }
    // A preset writing PNG into out/, with the chain given.
    QString preset(const QByteArray& chain) {
        return writeFile(QStringLiteral("p.qvb"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                  "<Tarvel_script version=\"1.0\" name=\"p\">\n" +
                                                      chain + "\n<Output folder=\"" +
                                                      path(QStringLiteral("out")).toUtf8() +
                                                      "\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n"
                                                      "</Tarvel_script>\n");
    }
};

}  // namespace

TEST_F(CliOrientationTest, LoadingTurnsByTheExifOrientationUnlessTheSettingIsOff) {
    // 40x20, a red square at the top left of blue: turned, 20x40 with the
    // square at the top right.
    const std::string plain = path(QStringLiteral("plain.jpg")).toStdString();
    ASSERT_TRUE(oracle::run({"convert", "-size", "40x20", "xc:blue", "-fill", "red", "-draw",
                             "rectangle 0,0 9,9", "-quality", "95", plain}));
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = path(QStringLiteral("in/turned.jpg"));
    fmtest::writeFile(input.toStdString(), withOrientationSix(fmtest::readFile(plain)));
    oracle::Image upright, stored;
    ASSERT_TRUE(fmtest::toolRgb({"convert", input.toStdString(), "-auto-orient", "ppm:-"}, &upright));
    ASSERT_TRUE(fmtest::toolRgb({"convert", input.toStdString(), "ppm:-"}, &stored));
    ASSERT_EQ(upright.width, 20);
    ASSERT_EQ(upright.height, 40);
    ASSERT_EQ(stored.width, 40);

    // Keeping the stored orientation is the Load group's switch of the settings file.
    const QString off = writeFile(QStringLiteral("off.ini"), "[Load]\nuseEXIFRotation=false\n");
    const struct {
        const char* name;
        QByteArray chain;
        bool settingOn;
        const oracle::Image* want;
    } cases[] = {
        {"setting on", "", true, &upright},
        {"setting off", "", false, &stored},
        // byexif finds the tag reset by the load and does not turn again.
        {"byexif, setting on", "<Rotate byexif=\"true\"/>", true, &upright},
        // With the picture as stored, byexif makes the turn.
        {"byexif, setting off", "<Rotate byexif=\"true\"/>", false, &upright},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QStringList arguments{QStringLiteral("-cli"), preset(c.chain), input};
        if (!c.settingOn) arguments << QStringLiteral("-ini") << off;
        const ProgramRun r = runProgram(arguments);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString out = path(QStringLiteral("out/turned.png"));
        oracle::Image got;
        ASSERT_TRUE(fmtest::toolRgb({"convert", out.toStdString(), "ppm:-"}, &got));
        // The same decode of the same JPEG: equal but for rounding.
        EXPECT_TRUE(fmtest::nearRgb(got, *c.want, 2));
        EXPECT_TRUE(r.err.contains(QStringLiteral("turned.jpg %1x%2x24 : loaded")
                                       .arg(c.settingOn ? 20 : 40)
                                       .arg(c.settingOn ? 40 : 20)))
            << r.err.toStdString();
    }
}
