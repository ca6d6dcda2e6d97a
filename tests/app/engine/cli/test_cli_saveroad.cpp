// What the headless batch writes of a picture's colours, quality and
// metadata: pictures with a wide-gamut, an Exif-implied (Adobe RGB) or a
// CMYK profile come out as ImageMagick converts them to sRGB when the
// profile is not kept, and keep profile and pixels when it is; rendered PDF
// pages stay RGB; the original JPEG quality is reused when asked; cleaned
// metadata stays away. The program runs from its build folder, or installed
// by cmake, so the profiles it ships in AddOn/ICCProfiles are the ones it uses
// and the ones ImageMagick is given for the same rule; every other profile is
// made by lcms2 for the test.
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>

#include "cli_fixture.h"
#include "tests/support/icc_profiles.h"

namespace {

const char kPython[] = "/usr/bin/python3";  // Debian's, with python3-pil

bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

class SaveRoad : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        for (const char* tool : {"convert", "identify", "exiftool"})
            if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        for (const QString& shipped : {adobeProfile, defaultCmykProfile})
            if (!QFileInfo::exists(shipped))
                GTEST_SKIP() << shipped.toStdString() << " is missing: the build found no profile to copy there";
        QDir().mkpath(path(QStringLiteral("in")));
        const struct {
            const QString& file;
            std::vector<uint8_t> bytes;
        } made[] = {{srgbProfile, testprofiles::srgb()},
                    {rommProfile, testprofiles::rommRgb()},
                    {wideRgbProfile, testprofiles::adobeRgbCompatible()},
                    {otherCmykProfile, testprofiles::cmyk(testprofiles::kOtherPress)}};
        for (const auto& m : made) ASSERT_TRUE(testprofiles::writeProfile(m.file.toStdString(), m.bytes));
    }

    // The profiles the program ships, and those made for the test.
    const QString adobeProfile = shippedProfile("AdobeRGB1998.icc"),
                  defaultCmykProfile = shippedProfile("USWebCoatedSWOP.icc");
    const QString srgbProfile = path(QStringLiteral("sRGB.icc")), rommProfile = path(QStringLiteral("romm.icc")),
                  wideRgbProfile = path(QStringLiteral("adobe-compatible.icc")),
                  otherCmykProfile = path(QStringLiteral("press.icc"));

    // What a program writes on its standard output; a failure fails the test.
    static QByteArray tool(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.start(program, arguments);
        const ProgramEnd end = waitForProgram(&p, 120000);
        EXPECT_TRUE(end.ran && end.status == 0)
            << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
            << end.err.toStdString();
        return end.ran ? end.out.toUtf8() : QByteArray();
    }
    static QByteArray raw(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.start(program, arguments);
        p.waitForFinished(120000);
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString();
        return p.readAllStandardOutput();
    }
    // 8-bit samples as ImageMagick decodes them, after the given operations.
    static QByteArray samples(const QString& file, const QStringList& operations = {}, const char* space = "rgb") {
        return raw(QStringLiteral("convert"), QStringList{file} + operations +
                                                  QStringList{QStringLiteral("-depth"), QStringLiteral("8"),
                                                              QLatin1String(space) + QStringLiteral(":-")});
    }
    static int largestDifference(const QByteArray& a, const QByteArray& b) {
        if (a.size() != b.size() || a.isEmpty()) return 256;
        int most = 0;
        for (int i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
        return most;
    }
    static QString tag(const QString& file, const char* name) {
        return QString::fromUtf8(tool(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QLatin1String(name), file}))
            .trimmed();
    }
    static QString property(const QString& file, const char* format) {
        return QString::fromUtf8(
            tool(QStringLiteral("identify"), {QStringLiteral("-format"), QLatin1String(format), file}));
    }
    // For each file, its colour space and the description of its profile
    // (empty without one), read in one run of each tool.
    static QHash<QString, QString> spacesAndProfiles(const QStringList& files) {
        QHash<QString, QString> facts;
        const QStringList spaces =
            QString::fromUtf8(tool(QStringLiteral("identify"),
                                   QStringList{QStringLiteral("-format"), QStringLiteral("%[colorspace]\n")} + files))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QJsonArray tags =
            QJsonDocument::fromJson(
                tool(QStringLiteral("exiftool"),
                     QStringList{QStringLiteral("-j"), QStringLiteral("-ICC_Profile:ProfileDescription")} + files))
                .array();
        EXPECT_EQ(spaces.size(), files.size());
        EXPECT_EQ(tags.size(), files.size());
        for (int i = 0; i < files.size() && i < spaces.size() && i < tags.size(); ++i)
            facts[files.at(i)] = spaces.at(i) + QLatin1Char(' ') +
                                 tags.at(i).toObject().value(QStringLiteral("ProfileDescription")).toString().trimmed();
        return facts;
    }

    // A preset writing `format` into out/<folder>, with the given options and
    // format element, after `chain`.
    QString preset(const QString& folder, const char* format, const QString& options, const QString& element = {},
                   const QString& chain = {}) {
        return writeFile(
            folder + QStringLiteral(".qvb"),
            ("<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"" + folder + "\">\n" + chain +
             "<Output folder=\"" + path(QStringLiteral("out/") + folder) + "\" filename=\"{Filename}\" format=\"" +
             QLatin1String(format) + "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\" " + options + "/>" +
             element + "</Output>\n</Tarvel_script>\n")
                .toUtf8());
    }
    // The program with the folder it was built in as its own: no profile of
    // the test's is planted anywhere.
    ProgramRun runFromBuildFolder(const QStringList& arguments) const {
        QProcessEnvironment env = programEnvironment();
        env.remove(QStringLiteral("BRIMSEL_APP_DIR"));
        return runProgram(arguments, env);
    }
    QString output(const QString& folder, const QString& name) const {
        return path(QStringLiteral("out/") + folder + QLatin1Char('/') + name);
    }
};

// Four flat 16 x 16 patches: red, green, blue and yellow for RGB, and for
// CMYK cyan with a little black, a red, cyan with yellow and a dark blue.
QStringList rgbPatches() {
    QStringList a{QStringLiteral("-size"), QStringLiteral("16x16")};
    for (const char* c : {"xc:rgb(198,41,40)", "xc:rgb(8,180,59)", "xc:rgb(30,60,200)", "xc:rgb(240,230,20)"})
        a << QLatin1String(c);
    return a << QStringLiteral("+append");
}
QStringList cmykPatches() {
    QStringList a{QStringLiteral("-size"), QStringLiteral("16x16")};
    for (const char* c :
         {"xc:cmyk(180,0,0,30)", "xc:cmyk(20,200,190,10)", "xc:cmyk(210,0,255,0)", "xc:cmyk(60,40,10,120)"})
        a << QLatin1String(c);
    return a << QStringLiteral("+append");
}
const QStringList kJpegBest{QStringLiteral("-quality"), QStringLiteral("100"), QStringLiteral("-sampling-factor"),
                            QStringLiteral("1x1")};

struct Input {
    const char* name;
    QStringList source;       // how the input was tagged, as ImageMagick is told to read it
    const char* keptProfile;  // the profile's description after a save that keeps it; empty: none
    const char* keptSpace;    // the colour space written with the profile kept
};

TEST_F(SaveRoad, ProfilesBecomeSrgbPixelsUnlessKept) {
    const QString in = path(QStringLiteral("in/"));
    // A wide-gamut JPEG, one marked Adobe RGB only by its Exif
    // interoperability index, CMYK with its own profile, and untagged CMYK
    // as JPEG and TIFF (the default CMYK profile).
    tool(QStringLiteral("convert"), rgbPatches() + QStringList{QLatin1String("-profile"), rommProfile} + kJpegBest +
                                        QStringList{in + QStringLiteral("prophoto.jpg")});
    tool(QStringLiteral("convert"), rgbPatches() + kJpegBest + QStringList{in + QStringLiteral("r03.jpg")});
    tool(QStringLiteral("exiftool"),
         {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-InteropIndex=R03"),
          QStringLiteral("-ColorSpace=Uncalibrated"), in + QStringLiteral("r03.jpg")});
    tool(QStringLiteral("convert"), cmykPatches() + QStringList{QLatin1String("-profile"), otherCmykProfile} +
                                        kJpegBest + QStringList{in + QStringLiteral("cmyk-own.jpg")});
    tool(QStringLiteral("convert"), cmykPatches() + kJpegBest + QStringList{in + QStringLiteral("cmyk-jpeg.jpg")});
    tool(QStringLiteral("convert"), cmykPatches() + QStringList{in + QStringLiteral("cmyk-tiff.tif")});
    const Input inputs[] = {
        {"prophoto.jpg", {}, "ROMM RGB", "sRGB"},
        {"r03.jpg", {QStringLiteral("-profile"), adobeProfile}, "Compatible with Adobe RGB (1998)", "sRGB"},
        {"cmyk-own.jpg", {}, "Test other press CMYK", "CMYK"},
        {"cmyk-jpeg.jpg", {QStringLiteral("-profile"), defaultCmykProfile}, "", "CMYK"},
        {"cmyk-tiff.tif", {QStringLiteral("-profile"), defaultCmykProfile}, "", "CMYK"},
    };
    QStringList files;
    for (const Input& i : inputs) files << in + QLatin1String(i.name);

    // Not kept: lossless PNG for the pixels, and the web JPEG.
    const QString png = preset(QStringLiteral("png"), "PNG", QStringLiteral("keepICC=\"false\" keepMeta=\"true\""));
    const QString web = preset(QStringLiteral("web"), "JPEG", QStringLiteral("keepICC=\"false\" keepMeta=\"true\""),
                               QStringLiteral("<JPEG quality=\"100\" subSampling=\"2\"/>"));
    const QString kept = preset(QStringLiteral("kept"), "JPEG", QStringLiteral("keepICC=\"true\" keepMeta=\"true\""),
                                QStringLiteral("<JPEG quality=\"100\" subSampling=\"2\"/>"));
    for (const QString& script : {png, web, kept}) {
        const ProgramRun r = runFromBuildFolder(QStringList{QStringLiteral("-cli"), script} + files);
        ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    }

    QStringList written;
    for (const Input& i : inputs) {
        const QString base = QFileInfo(QLatin1String(i.name)).completeBaseName();
        written << output(QStringLiteral("png"), base + QStringLiteral(".png"))
                << output(QStringLiteral("web"), base + QStringLiteral(".jpg"))
                << output(QStringLiteral("kept"), base + QStringLiteral(".jpg"));
    }
    const QHash<QString, QString> facts = spacesAndProfiles(written);
    for (int n = 0; n < int(sizeof inputs / sizeof inputs[0]); ++n) {
        const Input& i = inputs[n];
        SCOPED_TRACE(i.name);
        const QString input = in + QLatin1String(i.name);
        const QString& p = written.at(3 * n);
        const QString& w = written.at(3 * n + 1);
        const QString& k = written.at(3 * n + 2);
        const QByteArray expected =
            samples(input, i.source + QStringList{QStringLiteral("-intent"), QStringLiteral("relative"),
                                                  QStringLiteral("-profile"), srgbProfile});
        // Not kept: sRGB pixels without a profile, in PNG and in the web JPEG.
        EXPECT_EQ(facts.value(p), QStringLiteral("sRGB "));
        EXPECT_LE(largestDifference(samples(p), expected), 2);
        EXPECT_EQ(facts.value(w), QStringLiteral("sRGB "));
        EXPECT_LE(largestDifference(samples(w), expected), 3);

        // Kept: the profile travels, CMYK stays CMYK, the values are the input's.
        EXPECT_EQ(facts.value(k), QLatin1String(i.keptSpace) + QLatin1Char(' ') + QLatin1String(i.keptProfile));
        const char* space = QLatin1String(i.keptSpace) == QLatin1String("CMYK") ? "cmyk" : "rgb";
        EXPECT_LE(largestDifference(samples(k, {}, space), samples(input, {}, space)), 2);
    }
}

// A writer that cannot store a profile gets sRGB pixels even when the
// profile is to be kept, and the batch says the profile could not be kept;
// a writer that stores it keeps both.
TEST_F(SaveRoad, AProfileAWriterCannotStoreBecomesSrgbPixels) {
    const QString input = path(QStringLiteral("in/adobe.png"));
    tool(QStringLiteral("convert"),
         rgbPatches() + QStringList{QStringLiteral("-profile"), wideRgbProfile, QStringLiteral("PNG24:") + input});
    const QByteArray expected = samples(
        input, {QStringLiteral("-intent"), QStringLiteral("relative"), QStringLiteral("-profile"), srgbProfile});
    const struct {
        const char* folder;
        const char* format;
        bool stores;
    } writers[] = {{"bmp", "BMP", false}, {"tga", "TGA", false}, {"gif", "GIF", false}, {"pcx", "PCX", false},
                   {"ppm", "PPM", false}, {"tiff", "TIFF", true}};
    for (const auto& w : writers) {
        SCOPED_TRACE(w.format);
        const ProgramRun r = runFromBuildFolder(
            {QStringLiteral("-cli"),
             preset(QLatin1String(w.folder), w.format, QStringLiteral("keepICC=\"true\" keepMeta=\"true\"")), input});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QDir out(path(QStringLiteral("out/") + QLatin1String(w.folder)));
        const QStringList files = out.entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QString file = out.filePath(files[0]);
        const bool said = r.err.contains(QStringLiteral("cannot keep the colour profile"));
        if (w.stores) {
            EXPECT_FALSE(said) << r.err.toStdString();
            EXPECT_LE(largestDifference(samples(file, {QStringLiteral("-intent"), QStringLiteral("relative"),
                                                       QStringLiteral("-profile"), srgbProfile}),
                                        expected),
                      2);
        } else {
            EXPECT_TRUE(said) << r.err.toStdString();
            EXPECT_LE(largestDifference(samples(file), expected), 2);
        }
    }
}

TEST_F(SaveRoad, TheInstalledProgramShipsItsProfiles) {
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty()) GTEST_SKIP() << "cmake is not installed";
    const QString prefix = path(QStringLiteral("installed"));
    tool(cmake, {QStringLiteral("--install"), QStringLiteral(BRIMSEL_BINARY_DIR), QStringLiteral("--prefix"), prefix});
    const QString program = QFileInfo(prefix + QStringLiteral("/bin/brimsel")).canonicalFilePath();
    ASSERT_FALSE(program.isEmpty());
    const QString profiles = QFileInfo(program).path() + QStringLiteral("/AddOn/ICCProfiles/");
    // The installed program carries the profiles of the build folder: an
    // RGB display profile for the Adobe RGB rule, a CMYK press profile.
    const struct {
        const char* name;
        const QString& built;
        cmsColorSpaceSignature space;
        cmsProfileClassSignature kind;
    } shipped[] = {{"AdobeRGB1998.icc", adobeProfile, cmsSigRgbData, cmsSigDisplayClass},
                   {"USWebCoatedSWOP.icc", defaultCmykProfile, cmsSigCmykData, cmsSigOutputClass}};
    for (const auto& s : shipped) {
        SCOPED_TRACE(s.name);
        const QByteArray installed = bytesOf(profiles + QLatin1String(s.name));
        ASSERT_FALSE(installed.isEmpty());
        EXPECT_EQ(installed, bytesOf(s.built));
        cmsHPROFILE profile = cmsOpenProfileFromMem(installed.constData(), cmsUInt32Number(installed.size()));
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(cmsGetColorSpace(profile), s.space);
        EXPECT_EQ(cmsGetDeviceClass(profile), s.kind);
        cmsCloseProfile(profile);
    }

    // The installed program applies the Exif Adobe RGB rule with its own profile.
    const QString input = path(QStringLiteral("in/r03.jpg"));
    tool(QStringLiteral("convert"), rgbPatches() + kJpegBest + QStringList{input});
    tool(QStringLiteral("exiftool"),
         {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-InteropIndex=R03"),
          QStringLiteral("-ColorSpace=Uncalibrated"), input});
    ASSERT_EQ(tag(input, "-InteropIndex#"), QStringLiteral("R03"));
    QProcessEnvironment env = programEnvironment();
    env.remove(QStringLiteral("BRIMSEL_APP_DIR"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(program, {QStringLiteral("-cli"),
                        preset(QStringLiteral("png"), "PNG", QStringLiteral("keepICC=\"false\"")), input});
    const ProgramEnd end = waitForProgram(&run, 300000);
    ASSERT_EQ(end.status, 0) << end.out.toStdString() << end.err.toStdString();
    const QByteArray expected = samples(
        input, {QStringLiteral("-profile"), profiles + QStringLiteral("AdobeRGB1998.icc"), QStringLiteral("-intent"),
                QStringLiteral("relative"), QStringLiteral("-profile"), srgbProfile});
    EXPECT_LE(largestDifference(samples(output(QStringLiteral("png"), QStringLiteral("r03.png"))), expected), 2);
    EXPECT_GE(largestDifference(samples(input), expected), 20);  // the rule changes the colours
}

TEST_F(SaveRoad, PagesOfAMultiPageOutputAreConvertedAlike) {
    const QString input = path(QStringLiteral("in/pages.tif"));
    tool(QStringLiteral("convert"),
         rgbPatches() + QStringList{QStringLiteral("("), QStringLiteral("-size"), QStringLiteral("64x16"),
                                    QStringLiteral("gradient:rgb(250,20,200)-rgb(10,240,230)"), QStringLiteral(")"),
                                    QStringLiteral("-profile"), rommProfile, input});
    const QString script = preset(QStringLiteral("pages"), "TIFF",
                                  QStringLiteral("keepICC=\"false\" multipage=\"true\" allPages=\"true\""));
    const ProgramRun r = runFromBuildFolder({QStringLiteral("-cli"), script, input});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QString written = output(QStringLiteral("pages"), QStringLiteral("pages.tif"));
    ASSERT_EQ(property(written, "%p "), QStringLiteral("0 1 "));
    for (const char* page : {"[0]", "[1]"}) {
        const QByteArray expected =
            samples(input + QLatin1String(page),
                    {QStringLiteral("-intent"), QStringLiteral("relative"), QStringLiteral("-profile"), srgbProfile});
        EXPECT_LE(largestDifference(samples(written + QLatin1String(page)), expected), 2) << page;
    }
}

TEST_F(SaveRoad, RenderedPdfPagesStayRgb) {
    if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
    // Two RGB halves, as a page description program draws them.
    const QString ps = writeFile(QStringLiteral("in/page.ps"),
                                 "%!PS\n<< /PageSize [72 72] >> setpagedevice\n"
                                 "0.776 0.161 0.157 setrgbcolor 0 0 36 72 rectfill\n"
                                 "0.031 0.706 0.231 setrgbcolor 36 0 36 72 rectfill\nshowpage\n");
    const QString pdf = path(QStringLiteral("in/page.pdf"));
    tool(QStringLiteral("gs"),
         {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
          QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf, ps});
    // The TIFF writer holds CMYK: only a kept CMYK input may use it. The
    // PostScript page, drawn by the same renderer, stays RGB too.
    for (const QString& input : {pdf, ps})
        for (const char* keep : {"false", "true"}) {
            SCOPED_TRACE(input.toStdString() + " " + keep);
            const QString folder = QStringLiteral("keep_") + QLatin1String(keep);
            const QString script =
                preset(folder, "TIFF", QStringLiteral("keepICC=\"%1\"").arg(QLatin1String(keep)));
            const ProgramRun r = runFromBuildFolder({QStringLiteral("-cli"), script, input});
            ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
            const QString written = output(folder, QStringLiteral("page.tif"));
            if (input == pdf)
                EXPECT_EQ(property(written, "%[colorspace] %[pixel:p{10,10}] %[pixel:p{60,10}]"),
                          QStringLiteral("sRGB srgb(198,41,40) srgb(8,180,59)"));
            else
                EXPECT_EQ(property(written, "%[colorspace]"), QStringLiteral("sRGB"));
        }
}

TEST_F(SaveRoad, OriginalJpegQualityFromPresetAndSettingsFile) {
    const QString in = path(QStringLiteral("in/"));
    for (const char* quality : {"55", "30"})
        tool(QStringLiteral("convert"),
             {QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("-seed"), QStringLiteral("1"),
              QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QLatin1String(quality),
              in + QStringLiteral("q") + QLatin1String(quality) + QStringLiteral(".jpg")});
    tool(QStringLiteral("convert"),
         {QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("-seed"), QStringLiteral("1"),
          QStringLiteral("plasma:fractal"), in + QStringLiteral("lossless.png")});
    const QString settings =
        writeFile(QStringLiteral("quality.ini"), "[Save]\nuseOriginalJPEGQuality=true\nJPEGQuality=90\n");
    // A preset governs every JPEG key: one it leaves out takes the table's
    // value (quality 85, no reuse), not the settings file's.
    const struct {
        const char* route;
        const char* element;
        bool iniFile;
        bool reused;
        const char* quality;  // of a result that does not reuse its input's
    } cases[] = {{"preset", "<JPEG quality=\"90\" orgQuality=\"true\"/>", false, true, "90"},
                 {"settings", "", true, false, "85"},
                 {"off", "<JPEG quality=\"90\"/>", false, false, "90"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const QString folder = QLatin1String(c.route);
        QStringList arguments{QStringLiteral("-cli"), preset(folder, "JPEG", QString(), QLatin1String(c.element)),
                              in + QStringLiteral("q55.jpg"), in + QStringLiteral("q30.jpg"),
                              in + QStringLiteral("lossless.png")};
        if (c.iniFile) arguments << QStringLiteral("-ini") << settings;
        const ProgramRun r = runProgram(arguments);
        ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        for (const char* name : {"q55", "q30"}) {
            const QString input = in + QLatin1String(name) + QStringLiteral(".jpg");
            const QString written = output(folder, QLatin1String(name) + QStringLiteral(".jpg"));
            EXPECT_EQ(property(written, "%Q"), c.reused ? property(input, "%Q") : QLatin1String(c.quality)) << name;
            if (c.reused && QFileInfo::exists(QLatin1String(kPython))) {
                // Pillow's reading of the quantisation tables: the input's, entry by entry.
                const QString tables = QStringLiteral(
                    "import sys\nfrom PIL import Image\n"
                    "print(sorted(Image.open(sys.argv[1]).quantization.items()))");
                const QByteArray got = tool(QLatin1String(kPython), {QStringLiteral("-c"), tables, written});
                EXPECT_FALSE(got.isEmpty());
                EXPECT_EQ(got, tool(QLatin1String(kPython), {QStringLiteral("-c"), tables, input})) << name;
            }
        }
        // A PNG has no quality of its own: the set one holds.
        EXPECT_EQ(property(output(folder, QStringLiteral("lossless.jpg")), "%Q"), QLatin1String(c.quality));
    }
}

TEST_F(SaveRoad, CleanedMetadataStaysAway) {
    const QString in = path(QStringLiteral("in/"));
    tool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("gradient:"),
                                     in + QStringLiteral("camera.jpg")});
    tool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("xc:gray"),
                                     in + QStringLiteral("thumb.jpg")});
    tool(QStringLiteral("exiftool"),
         {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Artist=Someone"),
          QStringLiteral("-DateTimeOriginal=2020:01:02 03:04:05"),
          QStringLiteral("-ThumbnailImage<=") + in + QStringLiteral("thumb.jpg"), in + QStringLiteral("camera.jpg")});
    tool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("gradient:"),
                                     in + QStringLiteral("plain.png")});
    const QStringList files{in + QStringLiteral("camera.jpg"), in + QStringLiteral("plain.png")};
    const QString keepAll = QStringLiteral("keepMeta=\"true\"");
    const ProgramRun cleaned =
        runProgram(QStringList{QStringLiteral("-cli"), preset(QStringLiteral("cleaned"), "JPEG", keepAll, QString(),
                                                              QStringLiteral("<Clean_metadata flags=\"63\"/>\n"))} +
                   files);
    ASSERT_EQ(cleaned.status, 0) << cleaned.out.toStdString() << cleaned.err.toStdString();
    const ProgramRun kept =
        runProgram(QStringList{QStringLiteral("-cli"), preset(QStringLiteral("kept"), "JPEG", keepAll)} + files);
    ASSERT_EQ(kept.status, 0) << kept.out.toStdString() << kept.err.toStdString();

    const QStringList exifTags{QStringLiteral("-s"), QStringLiteral("-a"), QStringLiteral("-EXIF:all")};
    for (const char* name : {"camera.jpg", "plain.jpg"})
        EXPECT_EQ(tool(QStringLiteral("exiftool"),
                       exifTags + QStringList{output(QStringLiteral("cleaned"), QLatin1String(name))}),
                  QByteArray())
            << name;
    // Without the cleaning the camera's Exif stays, its thumbnail made anew
    // from the picture; a picture that had none gets none.
    const QString camera = output(QStringLiteral("kept"), QStringLiteral("camera.jpg"));
    EXPECT_EQ(tag(camera, "-Artist"), QStringLiteral("Someone"));
    EXPECT_FALSE(
        tool(QStringLiteral("exiftool"), {QStringLiteral("-b"), QStringLiteral("-ThumbnailImage"), camera}).isEmpty());
    EXPECT_EQ(tool(QStringLiteral("exiftool"),
                   exifTags + QStringList{output(QStringLiteral("kept"), QStringLiteral("plain.jpg"))}),
              QByteArray());
}

}  // namespace
