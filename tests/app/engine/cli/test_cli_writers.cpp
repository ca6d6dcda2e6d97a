// Every writer of the format table through the headless batch: pictures of
// each kind (black and white, 4- and 8-bit palette, 8- and 16-bit grey, RGB,
// RGBA, 16-bit RGB, CMYK) made by ImageMagick go to each writer; each output
// is written, or refused with a reason that names the writer and the
// picture, reads back through our reader, and where an independent reader
// exists it decodes the same pixels.
#include <QCoreApplication>
#include <QDirIterator>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "cli_fixture.h"

#include "app/core/io/imageload.h"
#include "lib/core/format_table.h"
#include "lib/ops/convert.h"
#include "tests/support/private_folders.h"

namespace every_writer {

struct Picture {
    const char* name;  // the input file's name; its base names the output
    QStringList make;  // ImageMagick arguments after the base picture
};

const int kWidth = 37, kHeight = 23;  // odd sides catch row padding faults

// Colour that changes along both sides, so that shifted rows show.
QStringList basePicture() {
    return {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("xc:"),
            QStringLiteral("-channel"), QStringLiteral("R"), QStringLiteral("-fx"), QStringLiteral("i/w"),
            QStringLiteral("-channel"), QStringLiteral("G"), QStringLiteral("-fx"), QStringLiteral("j/h"),
            QStringLiteral("-channel"), QStringLiteral("B"), QStringLiteral("-fx"), QStringLiteral("((i+j)%5)/5"),
            QStringLiteral("+channel")};
}

// Every base name differs: two inputs may not share an output.
const std::vector<Picture>& pictures() {
    static const std::vector<Picture> list = {
        {"bilevel.png", {"-colorspace", "Gray", "-threshold", "50%", "-type", "Bilevel"}},
        {"palette4.png", {"-colors", "16", "PNG8:"}},
        {"palette8.gif", {"-colors", "200"}},
        {"grey8.png", {"-colorspace", "Gray", "-depth", "8"}},
        {"png-grey16.png", {"-colorspace", "Gray", "-depth", "16"}},
        {"rgb.png", {"-depth", "8", "PNG24:"}},
        {"rgba.png", {"-alpha", "set", "-channel", "A", "-fx", "i<18?1:0.3", "+channel", "-depth", "8", "PNG32:"}},
        {"rgb16.tif", {"-depth", "16"}},
        {"png-rgb16.png", {"-depth", "16", "PNG48:"}},
        {"grey16.tif", {"-colorspace", "Gray", "-depth", "16"}},
        {"cmyk.tif", {"-colorspace", "CMYK", "-depth", "8"}},
    };
    return list;
}

bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

bool sixteenBits(const QString& input) { return input.contains(QLatin1String("16.")); }

// Whether the writer's capability entries hold 16-bit samples.
bool holdsSixteenBits(int format) {
    FormatInfoRecord info;
    if (formatGetInfo(format, &info, 0) < 0) return false;
    for (const WriteCapability& e : info.capabilities) {
        if (e.pixelType == -1) break;
        if (e.pixelType & (kPixRgb16 | kPixRgba16)) return true;
    }
    return false;
}

// ImageMagick's word on a file: its depth and its first picture as 16-bit
// RGBA samples. `picture` names the file as ImageMagick takes it (a coder
// prefix where it needs one, the picture's index).
struct Samples {
    int depth = 0;
    QByteArray rgba;
};

Samples magickSamples(const QString& picture) {
    Samples s;
    QProcess depth, words;
    depth.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%z"), picture});
    words.start(QStringLiteral("convert"), {picture, QStringLiteral("-depth"), QStringLiteral("16"),
                                            QStringLiteral("-endian"), QStringLiteral("MSB"), QStringLiteral("rgba:-")});
    if (depth.waitForFinished(60000) && depth.exitCode() == 0) s.depth = depth.readAllStandardOutput().trimmed().toInt();
    if (words.waitForFinished(60000) && words.exitCode() == 0) s.rgba = words.readAllStandardOutput();
    return s;
}

// An 8-bit RGB picture as a decoder saw it.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> opaque;  // ours only: 1 where alpha is full
};

// P6 or P5 with maxval 255, as the decoders below write it.
bool parsePnm(const QByteArray& data, Rgb* out) {
    int fields[3] = {0, 0, 0}, field = 0;
    int at = 2;
    if (data.size() < 3 || data[0] != 'P' || (data[1] != '6' && data[1] != '5')) return false;
    while (field < 3 && at < data.size()) {
        const char c = data[at];
        if (c == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
        } else if (c >= '0' && c <= '9') {
            while (at < data.size() && data[at] >= '0' && data[at] <= '9') fields[field] = fields[field] * 10 + (data[at++] - '0');
            ++field;
            continue;
        }
        ++at;
    }
    ++at;  // the one white-space byte after maxval
    if (field < 3 || fields[2] != 255) return false;
    const bool grey = data[1] == '5';
    out->width = fields[0];
    out->height = fields[1];
    const qint64 need = qint64(out->width) * out->height * (grey ? 1 : 3);
    if (need <= 0 || data.size() - at < need) return false;
    out->bytes.resize(size_t(out->width) * out->height * 3);
    for (qint64 i = 0; i < qint64(out->width) * out->height; ++i)
        for (int c = 0; c < 3; ++c) out->bytes[size_t(i * 3 + c)] = uint8_t(data[int(at + (grey ? i : i * 3 + c))]);
    return true;
}

// The independent decoder of a format's output, as PNM on standard output.
struct Oracle {
    QString program;
    QStringList arguments;  // %1 stands for the file
};

const char kPillow[] =
    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load(); im = im.convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\n";
const char kPsdTools[] =
    "import sys\nfrom psd_tools import PSDImage\nim = PSDImage.open(sys.argv[1]).composite().convert('RGB')\n"
    "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\n";

// Formats whose established readers are in Debian, with the reader used.
std::map<QString, Oracle> oracles() {
    const QString im = QStringLiteral("convert");
    const QStringList imArgs = {QStringLiteral("%1[0]"), QStringLiteral("-depth"), QStringLiteral("8"),
                                QStringLiteral("ppm:-")};
    std::map<QString, Oracle> o;
    // Palm files are left out: ImageMagick (like netpbm) takes their rows as
    // bits x width / 8 bytes rounded down, so it misreads the odd widths here.
    for (const char* name : {"bmp", "gif", "png", "tiff", "pnm", "sgi", "ras", "xbm", "xpm", "wbmp"})
        o[QLatin1String(name)] = {im, imArgs};
    // ImageMagick knows the ".mif" name only through its coder prefix.
    o[QStringLiteral("miff")] = {im, QStringList{QStringLiteral("miff:%1[0]")} + imArgs.mid(1)};
    o[QStringLiteral("pdf")] = {QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("%1")}};
    o[QStringLiteral("tga")] = {QStringLiteral("tgatoppm"), {QStringLiteral("%1")}};
    o[QStringLiteral("pcx")] = {QStringLiteral("pcxtoppm"), {QStringLiteral("%1")}};
    o[QStringLiteral("gbr")] = {QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kPillow), QStringLiteral("%1")}};
    o[QStringLiteral("psd")] = {QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kPsdTools), QStringLiteral("%1")}};
    return o;
}

bool runOracle(const Oracle& oracle, const QString& file, Rgb* out, QString* error) {
    QStringList args;
    for (const QString& a : oracle.arguments) args << QString(a).replace(QStringLiteral("%1"), file);
    QProcess p;
    p.start(oracle.program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return parsePnm(p.readAllStandardOutput(), out);
}

// Our reader's picture as 8-bit RGB, alpha left out as the PNM decoders do.
bool ourRgb(const QString& file, Rgb* out, BitmapRecord* loaded) {
    if (loadImageDefault(file, loaded, nullptr) != kImageOk) return false;
    BitmapRecord rgb{}, rgba{};
    if (convertBitmapType(loaded, &rgb, kTargetRgb, kDitherNone) != kImageOk) return false;
    if (convertBitmapType(loaded, &rgba, kTargetRgba, kDitherNone) != kImageOk) {
        bitmapFree(&rgb);
        return false;
    }
    out->opaque.resize(size_t(rgb.width) * rgb.height);
    for (int32_t y = 0; y < rgba.height; ++y)
        for (int32_t x = 0; x < rgba.width; ++x) out->opaque[size_t(y) * rgba.width + x] = bitmapRow(&rgba, y)[4 * x + 3] == 255;
    bitmapFree(&rgba);
    out->width = rgb.width;
    out->height = rgb.height;
    out->bytes.resize(size_t(rgb.width) * rgb.height * 3);
    for (int32_t y = 0; y < rgb.height; ++y)
        std::memcpy(out->bytes.data() + size_t(y) * rgb.width * 3, bitmapRow(&rgb, y), size_t(rgb.width) * 3);
    bitmapFree(&rgb);
    return true;
}

// Over the pixels our reader sees opaque: how a reader shows partly
// transparent colour without its alpha is its own convention.
int largestDifference(const Rgb& theirs, const Rgb& ours) {
    int worst = 0;
    for (size_t i = 0; i < ours.bytes.size() && i < theirs.bytes.size(); ++i)
        if (ours.opaque[i / 3]) worst = std::max(worst, std::abs(theirs.bytes[i] - ours.bytes[i]));
    return worst;
}

// Rows without a header: reading them back needs the geometry from the read
// settings, which a plain load does not have.
bool headerless(const QString& format) {
    static const QStringList names = {QStringLiteral("raw"), QStringLiteral("rawe"), QStringLiteral("uyvy"),
                                      QStringLiteral("uyvyi")};
    return names.contains(format);
}

class CliWriters : public LibraryScriptTest {
protected:
    QString script(const QString& format, const QString& out) {
        return writeFile(QStringLiteral("to-%1.qvb").arg(format),
                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"w\">\n<Output folder=\"" +
                             out.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format.toUtf8() +
                             "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\" keepMeta=\"true\"/>"
                             "</Output>\n</Tarvel_script>\n");
    }
};

// The file the batch reports saved for `input` (companion files aside).
QString savedOutput(const QStringList& errLines, const QString& input) {
    const QString base = input.left(input.lastIndexOf(QLatin1Char('.')));
    const QString tail = QStringLiteral(" : saved");
    for (const QString& line : errLines) {
        if (!line.endsWith(tail)) continue;
        const QString file = line.left(line.size() - tail.size());
        const QString name = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        // A writer of several files names them after the target ("rgb_red.hdr").
        const QString stem = name.left(name.lastIndexOf(QLatin1Char('.')));
        if (stem == base || stem.startsWith(base + QLatin1Char('_'))) return file;
    }
    return QString();
}

// The output of `input` in `folder`: the file whose name starts with its base.
QString outputOf(const QString& folder, const QString& input) {
    const QString base = input.left(input.lastIndexOf(QLatin1Char('.')));
    const QStringList found = QDir(folder).entryList({base + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    return found.isEmpty() ? QString() : folder + QLatin1Char('/') + found.first();
}

TEST_F(CliWriters, EveryPictureKindToEveryWriter) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert is missing: no input pictures";
    QDir().mkpath(path(QStringLiteral("in")));
    QStringList inputs;
    for (const Picture& p : pictures()) {
        QStringList args = basePicture();
        QString target = path(QStringLiteral("in/")) + QLatin1String(p.name);
        for (const QString& arg : p.make) {
            if (arg.endsWith(QLatin1Char(':')))
                target = arg + target;  // a coder prefix names the output's layout
            else
                args << arg;
        }
        args << target;
        QProcess make;
        make.start(QStringLiteral("convert"), args);
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << p.name << make.readAllStandardError().toStdString();
        inputs << path(QStringLiteral("in/")) + QLatin1String(p.name);
    }

    const std::map<QString, Oracle> independent = oracles();
    std::map<QString, Samples> deepInputs;
    for (const Picture& p : pictures())
        if (sixteenBits(QLatin1String(p.name)))
            deepInputs[QLatin1String(p.name)] =
                magickSamples(path(QStringLiteral("in/")) + QLatin1String(p.name) + QStringLiteral("[0]"));
    int writers = 0;
    for (int f = 0; f < formatCount(); ++f) {
        if (!formatCanWrite(f)) continue;
        const QString format = QString::fromLatin1(formatShortName(f));
        ++writers;
        const QString out = path(QStringLiteral("out/") + format);
        QDir().mkpath(out);
        const ProgramRun run = runProgram(QStringList{QStringLiteral("-cli"), script(format, out)} + inputs);
        ASSERT_NE(run.status, -1) << format.toStdString() << " did not finish";
        const QStringList errLines = run.err.split(QLatin1Char('\n'));
        const auto oracle = independent.find(format);
        // A writer that holds 16 bits gets them: nothing is reduced on the way.
        const bool deepWriter = holdsSixteenBits(f);
        if (deepWriter) {
            EXPECT_FALSE(run.err.contains(QStringLiteral("Reduced to 8 bits per channel"))) << format.toStdString() << "\n"
                                                                                << run.err.toStdString();
        }
        for (const Picture& p : pictures()) {
            const QString input = QLatin1String(p.name);
            const QString written = savedOutput(errLines, input);
            const std::string where = format.toStdString() + " <- " + p.name;
            if (written.isEmpty()) {
                // Refused: the input's note names the writer and the picture's kind.
                // The kind is the picture's as the writer got it (alpha flattened, CMYK read as RGB).
                const QString reason = QStringLiteral("/%1 : The %2 writer cannot take ").arg(input, format.toUpper());
                bool named = false;
                for (const QString& line : errLines) named = named || line.contains(reason);
                EXPECT_TRUE(named) << where << ": no output and no reason\n" << run.err.toStdString();
                continue;
            }
            // A "saved" line names a file that is there.
            ASSERT_TRUE(QFileInfo::exists(written)) << where << ": " << written.toStdString();
            EXPECT_GT(QFileInfo(written).size(), 0) << where;
            // A page description is drawn anew by a reader at its own
            // resolution: its size is checked through the independent renderer.
            const bool page = format == QLatin1String("pdf") || format == QLatin1String("ps") || format == QLatin1String("eps");
            if (page && oracle != independent.end()) {
                Rgb drawn;
                QString error;
                EXPECT_TRUE(runOracle(oracle->second, written, &drawn, &error)) << where << error.toStdString();
                EXPECT_EQ(drawn.width, kWidth) << where;
                EXPECT_EQ(drawn.height, kHeight) << where;
            }
            if (page || !formatCanRead(f) || headerless(format)) continue;
            BitmapRecord back{};
            Rgb ours;
            const bool read = ourRgb(written, &ours, &back);
            EXPECT_TRUE(read) << where << ": our reader refuses " << written.toStdString();
            if (read) {
                EXPECT_EQ(back.width, kWidth) << where;
                EXPECT_EQ(back.height, kHeight) << where;
            }
            // 16-bit sources keep their samples where the writer holds them
            // and come at 8 bits elsewhere, as ImageMagick reads the file.
            const bool magickReads = oracle != independent.end() && oracle->second.program == QLatin1String("convert");
            if (read && sixteenBits(input) && magickReads) {
                const QString picture = QString(oracle->second.arguments.first()).replace(QStringLiteral("%1"), written);
                const Samples out = magickSamples(picture);
                if (deepWriter) {
                    EXPECT_EQ(out.depth, 16) << where;
                    EXPECT_TRUE(!out.rgba.isEmpty() && out.rgba == deepInputs[input].rgba) << where << ": samples differ";
                } else {
                    // Every sample is an 8-bit value widened (some readers report
                    // their own depth for a format that stores none).
                    bool eightBit = !out.rgba.isEmpty();
                    for (int i = 0; i + 1 < out.rgba.size(); i += 2)
                        eightBit = eightBit && uint8_t(out.rgba[i]) == uint8_t(out.rgba[i + 1]);
                    EXPECT_TRUE(eightBit) << where << ": more than 8 bits from a writer that holds 8";
                }
            }
            if (read && oracle != independent.end()) {
                Rgb theirs;
                QString error;
                if (!runOracle(oracle->second, written, &theirs, &error)) {
                    ADD_FAILURE() << where << ": " << oracle->second.program.toStdString() << " refuses "
                                  << written.toStdString() << ": " << error.toStdString();
                } else {
                    EXPECT_EQ(theirs.width, ours.width) << where;
                    EXPECT_EQ(theirs.height, ours.height) << where;
                    if (theirs.width == ours.width && theirs.height == ours.height) {
                        EXPECT_LE(largestDifference(theirs, ours), 2) << where << " decodes differently";
                    }
                }
            }
            bitmapFree(&back);
        }
    }
    EXPECT_GT(writers, 0);
}

namespace {
// The chains that move or add whole pixels, with ImageMagick's same steps.
const QByteArray kCropElement = "<Crop method=\"0\" value_1=\"2\" value_2=\"3\" value_3=\"30\" value_4=\"17\"/>\n";
const QByteArray kCanvasElement =
    "<Canvas_resize mode=\"0\" unit=\"0\" width=\"10\" height=\"6\" relative=\"true\" orientation=\"false\" "
    "position=\"0\" color=\"#ff0000\" alpha=\"255\" colorFlag=\"false\" colorAt=\"0\"/>\n";
const QByteArray kAutoCropElement = "<Automatic_crop method=\"0\" position=\"0\" tolerance=\"0\" mode=\"0\" edges=\"15\"/>\n";
const QStringList kCropSteps = {QStringLiteral("-crop"), QStringLiteral("30x17+2+3"), QStringLiteral("+repage")};
const QStringList kCanvasSteps = {QStringLiteral("-background"), QStringLiteral("rgb(255,0,0)"), QStringLiteral("-gravity"),
                                  QStringLiteral("NorthWest"), QStringLiteral("-extent"), QStringLiteral("47x29")};
const QStringList kTrimSteps = {QStringLiteral("-trim"), QStringLiteral("+repage")};
// The base picture framed by 3 pixels of one colour, for the automatic crop.
QStringList framedPicture() {
    return basePicture() << QStringLiteral("-bordercolor") << QStringLiteral("rgb(10,200,30)") << QStringLiteral("-border")
                         << QStringLiteral("3");
}
QByteArray chainScript(const QByteArray& actions, const QString& out, const char* format) {
    return "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"g\">\n" + actions + "<Output folder=\"" +
           out.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format +
           "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n";
}
bool magick(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("convert"), arguments);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}
QByteArray magickOutput(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("convert"), arguments);
    return p.waitForFinished(60000) && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}
}  // namespace

// CMYK reaches a writer that holds it without a detour through RGB, also
// through the actions that move or add whole pixels.
TEST_F(CliWriters, CmykKeptWhereTheWriterHoldsIt) {
    if (!haveProgram("convert") || !haveProgram("tiffinfo")) GTEST_SKIP() << "ImageMagick or tiffinfo is missing";
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = path(QStringLiteral("in/ink.tif")), framed = path(QStringLiteral("in/framedink.tif"));
    const QStringList cmyk = {QStringLiteral("-colorspace"), QStringLiteral("CMYK"), QStringLiteral("-depth"),
                              QStringLiteral("8")};
    ASSERT_TRUE(magick(basePicture() << cmyk << input));
    ASSERT_TRUE(magick(framedPicture() << cmyk << framed));
    const struct {
        const char* name;
        QByteArray actions;
        QString input;
        QStringList steps;  // ImageMagick's
    } chains[] = {
        {"kept", {}, input, {}},
        {"crop", kCropElement, input, kCropSteps},
        {"canvas", kCanvasElement, input, kCanvasSteps},
        {"automatic crop", kAutoCropElement, framed, kTrimSteps},
    };
    for (const auto& c : chains) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("cmyk-") + QLatin1String(c.name));
        QDir().mkpath(out);
        const QString script = writeFile(QStringLiteral("cmyk-%1.qvb").arg(QLatin1String(c.name)),
                                         chainScript(c.actions, out, "tiff"));
        const ProgramRun run = runProgram({QStringLiteral("-cli"), script, c.input});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString written = outputOf(out, QFileInfo(c.input).fileName());
        ASSERT_FALSE(written.isEmpty()) << run.err.toStdString();
        QProcess info;
        info.start(QStringLiteral("tiffinfo"), {written});
        ASSERT_TRUE(info.waitForFinished(60000));
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        EXPECT_TRUE(text.contains(QStringLiteral("separated"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Samples/Pixel: 4"))) << text.toStdString();
        // The inks ImageMagick's same steps give.
        const QByteArray want = magickOutput(QStringList{c.input} << c.steps << QStringLiteral("-depth")
                                                                  << QStringLiteral("8") << QStringLiteral("cmyk:-"));
        const QByteArray got = magickOutput({written, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("cmyk:-")});
        EXPECT_FALSE(want.isEmpty());
        EXPECT_EQ(got, want);
    }
}

// Turns, mirrors, resizes, crops, canvases and automatic crops work on the
// 16-bit picture: a chain of them keeps the depth where the writer holds it,
// with the samples ImageMagick's same steps give; so does keeping each
// input's format. A chain with actions that need 8-bit colour still ends saved.
TEST_F(CliWriters, SixteenBitsKeptThroughGeometryActions) {
    if (!haveProgram("convert") || !haveProgram("identify")) GTEST_SKIP() << "ImageMagick is missing";
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = path(QStringLiteral("in/deep.tif")), framed = path(QStringLiteral("in/framed.tif"));
    const QString png = path(QStringLiteral("in/deeppng.png"));
    const QStringList deep = {QStringLiteral("-depth"), QStringLiteral("16")};
    ASSERT_TRUE(magick(basePicture() << deep << input));
    ASSERT_TRUE(magick(framedPicture() << deep << framed));
    ASSERT_TRUE(magick(basePicture() << deep << QStringLiteral("PNG48:") + png));
    // Grey, given a coloured canvas: it becomes 16-bit colour.
    const QString grey = path(QStringLiteral("in/deepgrey.png"));
    ASSERT_TRUE(magick(basePicture() << QStringLiteral("-colorspace") << QStringLiteral("Gray") << deep << grey));
    const QByteArray turns = "<Rotate angle=\"180\" byexif=\"false\" orient=\"0\" smooth=\"false\" crop=\"false\" "
                             "color=\"#000000\"/>\n<Mirror method=\"1\"/>\n";
    const QByteArray resize = "<Resize mode=\"0\" unit=\"0\" width=\"20\" height=\"20\" ratio=\"true\" "
                              "orientation=\"false\" enlarge=\"0\" resample=\"7\" gamma_correct=\"false\"/>\n";
    const struct {
        const char* name;
        QByteArray actions;
        QString input;
        const char* format;
        int depth;              // 0: not checked
        bool compared;          // with ImageMagick's steps
        QStringList steps;
    } chains[] = {
        {"turns", turns, input, "png", 16, true, {QStringLiteral("-rotate"), QStringLiteral("180"), QStringLiteral("-flop")}},
        {"resize", resize, input, "png", 16, false, {}},
        {"crop", kCropElement, input, "png", 16, true, kCropSteps},
        {"canvas", kCanvasElement, input, "tiff", 16, true, kCanvasSteps},
        {"automatic crop", kAutoCropElement, framed, "png", 16, true, kTrimSteps},
        {"canvas on grey", kCanvasElement, grey, "png", 16, false, {}},
        {"own format", {}, png, "", 16, true, {}},
        {"crop and negative", turns + kCropElement + "<Negative/>\n", input, "png", 0, false, {}},
    };
    for (const auto& c : chains) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("geometry-") + QLatin1String(c.name));
        QDir().mkpath(out);
        const QString script = writeFile(QStringLiteral("%1.qvb").arg(QLatin1String(c.name)),
                                         chainScript(c.actions, out, c.format));
        const ProgramRun run = runProgram({QStringLiteral("-cli"), script, c.input});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString written = outputOf(out, QFileInfo(c.input).fileName());
        ASSERT_FALSE(written.isEmpty()) << run.err.toStdString();
        if (!c.depth) continue;
        EXPECT_FALSE(run.err.contains(QStringLiteral("Reduced to 8 bits per channel"))) << run.err.toStdString();
        const Samples got = magickSamples(written + QStringLiteral("[0]"));
        EXPECT_EQ(got.depth, c.depth);
        if (!c.compared) continue;
        const QString reference = path(QStringLiteral("reference-%1.png").arg(QLatin1String(c.name)).replace(' ', '-'));
        ASSERT_TRUE(magick(QStringList{c.input} << c.steps << QStringLiteral("PNG48:") + reference));
        const Samples want = magickSamples(reference + QStringLiteral("[0]"));
        EXPECT_FALSE(want.rgba.isEmpty());
        EXPECT_TRUE(got.rgba == want.rgba) << "the samples differ from ImageMagick's";
    }
}

// Guetzli output carries the Exif, IPTC and XMP the other JPEG writers keep.
TEST_F(CliWriters, GuetzliKeepsTheMetadata) {
    if (!haveProgram("convert") || !haveProgram("exiftool") || formatIndexByName("guetzli") < 0 ||
        !formatCanWrite(formatIndexByName("guetzli")))
        GTEST_SKIP() << "ImageMagick, exiftool or the guetzli program is missing";
    QDir().mkpath(path(QStringLiteral("in")));
    const QString input = path(QStringLiteral("in/meta.jpg"));
    QProcess make, tag;
    make.start(QStringLiteral("convert"), basePicture() << input);
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);
    tag.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-Artist=Ann"), QStringLiteral("-XMP-dc:Title=T1"),
                                           QStringLiteral("-IPTC:Keywords=kw"), input});
    ASSERT_TRUE(tag.waitForFinished(60000) && tag.exitCode() == 0);
    const QString out = path(QStringLiteral("gz"));
    QDir().mkpath(out);
    const ProgramRun run = runProgram({QStringLiteral("-cli"), script(QStringLiteral("guetzli"), out), input});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString written = outputOf(out, QStringLiteral("meta.jpg"));
    ASSERT_FALSE(written.isEmpty());
    QProcess read;
    read.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-Artist"), QStringLiteral("-Title"),
                                            QStringLiteral("-Keywords"), written});
    ASSERT_TRUE(read.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(read.readAllStandardOutput()), QStringLiteral("Ann\nT1\nkw\n"));
    // Still one picture that decodes.
    BitmapRecord back{};
    ASSERT_EQ(loadImageDefault(written, &back, nullptr), kImageOk);
    EXPECT_EQ(back.width, kWidth);
    bitmapFree(&back);
}

// Medium resolution decoded from its layout: 16 ST palette words after the
// mode, then rows of 2 planes word-interleaved, as 8-bit RGB.
uint32_t be(const QByteArray& d, qint64 at, int bytes);
QByteArray degasMediumRgb(const QByteArray& d) {
    QByteArray rgb;
    if (d.size() != 32034 || d[0] != 0 || d[1] != 1) return rgb;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) {
            const int word = 34 + y * 160 + (x / 16) * 4, bit = 15 - x % 16;
            const int index = int(be(d, word, 2) >> bit & 1) | int(be(d, word + 2, 2) >> bit & 1) << 1;
            const uint32_t st = be(d, 2 + 2 * index, 2);
            for (int shift : {8, 4, 0}) rgb += char((st >> shift & 7) * 255 / 7);
        }
    return rgb;
}

// The extension is the writer's for the mode written: Degas high resolution
// is .pi3, medium .pi2, low .pi1; netpbm reads the first and the last, the
// medium one is decoded from its layout against the source picture.
TEST_F(CliWriters, DegasModesGetTheirOwnExtensions) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert is missing: no input pictures";
    QDir().mkpath(path(QStringLiteral("in")));
    const struct {
        const char* name;
        QStringList make;
        const char* written;
        const char* reader;
    } cases[] = {
        {"high.png", {"-size", "640x400", "pattern:checkerboard", "-monochrome"}, "high.pi3", "pi3topbm"},
        {"low.png", {"-size", "320x200", "gradient:red-blue", "-colors", "16", "PNG24:"}, "low.pi1", "pi1toppm"},
        {"med.png", {"-size", "640x200", "gradient:yellow-navy", "-colors", "4", "PNG24:"}, "med.pi2", nullptr},
    };
    QStringList inputs;
    for (const auto& c : cases) {
        QStringList args = c.make;
        const QString prefix = args.last().endsWith(QLatin1Char(':')) ? args.takeLast() : QString();
        inputs << path(QStringLiteral("in/")) + QLatin1String(c.name);
        QProcess make;
        make.start(QStringLiteral("convert"), args << prefix + inputs.last());
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << c.name;
    }
    const QString out = path(QStringLiteral("degas"));
    QDir().mkpath(out);
    const ProgramRun run = runProgram(QStringList{QStringLiteral("-cli"), script(QStringLiteral("degas"), out)} + inputs);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    for (const auto& c : cases) {
        const QString written = out + QLatin1Char('/') + QLatin1String(c.written);
        ASSERT_TRUE(QFileInfo::exists(written)) << c.written << run.err.toStdString();
        if (!c.reader) {
            QFile f(written);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray ours = degasMediumRgb(f.readAll());
            QProcess source;
            source.start(QStringLiteral("convert"), {inputs[int(&c - cases)], QStringLiteral("-depth"), QStringLiteral("8"),
                                                     QStringLiteral("rgb:-")});
            ASSERT_TRUE(source.waitForFinished(60000) && source.exitCode() == 0);
            const QByteArray want = source.readAllStandardOutput();
            ASSERT_EQ(ours.size(), want.size()) << c.written;
            for (int i = 0; i < want.size(); ++i)
                ASSERT_NEAR(uint8_t(ours[i]), uint8_t(want[i]), 18) << c.written << " byte " << i;
            continue;
        }
        if (!haveProgram(c.reader)) continue;
        QProcess read;
        read.start(QLatin1String(c.reader), {written});
        ASSERT_TRUE(read.waitForFinished(60000));
        EXPECT_EQ(read.exitCode(), 0) << c.written;
        EXPECT_FALSE(read.readAllStandardOutput().isEmpty()) << c.written;
    }
}

// ---- Picture Gear Pocket, parsed from its own layout

uint32_t be(const QByteArray& d, qint64 at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(at + i < d.size() ? d[int(at + i)] : 0);
    return v;
}

// The database's picture as RGB: resource list, the image's info, its tiles
// band by band and its palette (grey levels without one).
bool parsePrc(const QByteArray& d, Rgb* out, int* bits, int* paletteSize) {
    if (d.size() < 78 || d.mid(60, 8) != "IMVSIMVS") return false;
    const int count = int(be(d, 76, 2));
    qint64 info = -1, palette = -1;
    std::vector<qint64> tiles;
    for (int i = 0; i < count; ++i) {
        const QByteArray type = d.mid(78 + 10 * i, 4);
        const uint32_t id = be(d, 78 + 10 * i + 4, 2), at = be(d, 78 + 10 * i + 6, 4);
        if (type == "iINF" && id != 1000) info = at;
        if (type == "iPLT") palette = at;
        if (type == "iTIL" && id != 1000) tiles.push_back(at);
    }
    if (info < 0) return false;
    const int w = int(be(d, info, 2)), h = int(be(d, info + 2, 2)), tile = int(be(d, info + 10, 2));
    *bits = int(be(d, info + 6, 2));
    const int rowBytes = tile * *bits / 8, columns = (w + tile - 1) / tile;
    std::vector<int> index(size_t(w) * h);
    size_t next = 0;
    for (int y0 = 0; y0 < h; y0 += tile)
        for (int c = 0; c < columns; ++c) {
            if (next >= tiles.size()) return false;
            const qint64 at = tiles[next++];
            const int rows = std::min(tile, h - y0);
            if (int(be(d, at, 2)) != rows * rowBytes) return false;
            for (int r = 0; r < rows; ++r)
                for (int x = c * tile; x < std::min(w, (c + 1) * tile); ++x) {
                    const int bit = (x - c * tile) * *bits;
                    const int byte = uint8_t(d[int(at + 2 + r * rowBytes + bit / 8)]);
                    index[size_t(y0 + r) * w + x] = (byte >> (8 - *bits - bit % 8)) & ((1 << *bits) - 1);
                }
        }
    *paletteSize = palette < 0 ? 0 : int(be(d, palette, 2));
    out->width = w;
    out->height = h;
    out->bytes.clear();
    for (int v : index)
        for (int k = 0; k < 3; ++k)
            out->bytes.push_back(palette < 0 ? uint8_t(v * 255 / ((1 << *bits) - 1))
                                             : uint8_t(be(d, palette + 2 + 4 * v + 1 + k, 1)));
    return true;
}

// Palette pictures made by ImageMagick from known pixels; the written file
// read by hand. One colour over the writer's limit costs one colour, said in
// the log, and leaves every other pixel as it was.
TEST_F(CliWriters, PictureGearPocketParsedByHand) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert is missing: no input pictures";
    QDir().mkpath(path(QStringLiteral("in")));
    struct Case {
        const char* name;
        int width, height, colours;
        int bits, written;  // bits per pixel and palette entries of the file
        int changed;        // pixels that may differ from the source
    };
    const Case cases[] = {{"pal16.png", 37, 23, 16, 4, 16, 0},
                          {"pal200.png", 40, 35, 200, 8, 256, 0},
                          {"pal217.png", 31, 7, 217, 8, 256, 1}};
    // Colour k: distinct, the last two of the 217 a near pair.
    const auto colour = [](int k, int n, int c) {
        if (n == 217 && k == 216) return c == 2 ? 1 : 0;
        return c == 0 ? (k * 7) % 256 : c == 1 ? (k * 13) % 256 : (k * 29) % 256;
    };
    QStringList inputs;
    for (const Case& c : cases) {
        QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(c.width).arg(c.height).toLatin1();
        for (int i = 0; i < c.width * c.height; ++i)
            for (int k = 0; k < 3; ++k) ppm.append(char(colour(i % c.colours, c.colours, k)));
        const QString source = writeFile(QStringLiteral("in/%1.ppm").arg(QLatin1String(c.name)), ppm);
        inputs << path(QStringLiteral("in/")) + QLatin1String(c.name);
        QProcess make;
        make.start(QStringLiteral("convert"), {source, QStringLiteral("PNG8:") + inputs.last()});
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << c.name;
    }
    const QString out = path(QStringLiteral("prc"));
    QDir().mkpath(out);
    const ProgramRun run = runProgram(QStringList{QStringLiteral("-cli"), script(QStringLiteral("prc"), out)} + inputs);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("Reduced to 216 colours, the most the PRC writer takes")), 1)
        << run.err.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(out + QLatin1Char('/') + QString::fromLatin1(c.name).replace(QStringLiteral(".png"), QStringLiteral(".prc")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << run.err.toStdString();
        Rgb got;
        int bits = 0, entries = 0;
        ASSERT_TRUE(parsePrc(f.readAll(), &got, &bits, &entries));
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(entries, c.written);
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        int changed = 0;
        for (int i = 0; i < c.width * c.height; ++i) {
            bool same = true;
            for (int k = 0; k < 3; ++k) same &= got.bytes[size_t(3 * i + k)] == colour(i % c.colours, c.colours, k);
            changed += !same;
        }
        EXPECT_EQ(changed, c.changed);
    }
}

}  // namespace every_writer
