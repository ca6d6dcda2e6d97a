// Metadata through every writer that holds it, as exiftool reads it: JPEG
// and TIFF sources in both byte orders, tagged by exiftool with every TIFF
// type, GPS south and west, repeated IPTC fields, XMP with language
// alternatives, arrays and a description longer than a JPEG segment, a
// comment beyond Latin-1 and an ICC profile, go through the real program
// into each writer. One exiftool run reads sources and outputs, compared
// tag by tag; a tag may differ only where the table says why the format
// cannot hold it, and then the batch says so for the file. The placeholders
// that print metadata read every file as exiftool does. Beside the matrix:
// thumbnails rebuilt from the colours and dropped once stale, and the
// orientation kept when pictures load as stored.
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "cli_fixture.h"
#include "tests/support/icc_profiles.h"
#include "lib/core/format_table.h"

namespace {

bool haveTool(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

const char kComment[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE6\x9D\xB1\xE4\xBA\xAC";

// exiftool's assignments for every source, one a line (an -@ file).
QByteArray tagAssignments(const QString& descriptionFile, const QString& profileFile) {
    QByteArray lines =
        "-Make=TestMake\n-Model=Model X\n-Artist=Ann Smith\n-Copyright=(c) 2024\n-ModifyDate=2024:05:18 10:00:00\n"
        "-DateTimeOriginal=2024:05:17 15:04:05\n-CreateDate=2024:05:17 15:04:06\n-LensModel=50mm F1.8\n"
        "-ExifIFD:SerialNumber=12345\n"
        // BYTE arrays, the UTF-16 XP text, SHORT and LONG values and pairs
        "-GPSVersionID=2.3.0.0\n-XPTitle=Title \xE2\x98\x83\n-PageNumber=1 3\n-SubjectArea=10 20\n-ISO=200\n"
        "-SubjectLocation=30 40\n-StandardOutputSensitivity=200\n-ExposureProgram#=3\n-MeteringMode#=5\n"
        "-EXIF:Flash#=16\n"
        // RATIONAL and SRATIONAL, one and several
        "-ExposureTime=1/250\n-FNumber=2.8\n-FocalLength=50\n-LensInfo=24 70 2.8 2.8\n-ExposureCompensation=-0.7\n"
        "-BrightnessValue=-1.5\n-ShutterSpeedValue=1/250\n-TimeZoneOffset=2\n"
        // UNDEFINED of 1, 4 and more bytes
        "-ExifVersion=0231\n-FlashpixVersion=0100\n-ComponentsConfiguration#=1 2 3 0\n-FileSource#=3\n-SceneType#=1\n"
        "-UserComment=A user comment\n-InteropIndex=R98\n-InteropVersion=0100\n"
        // GPS in the southern and western hemispheres, below the sea
        "-GPSLatitude=33.5\n-GPSLatitudeRef=S\n-GPSLongitude=70.25\n-GPSLongitudeRef=W\n-GPSAltitude=12.5\n"
        "-GPSAltitudeRef#=1\n-GPSTimeStamp=12:30:45\n-GPSDateStamp=2024:05:17\n-GPSMapDatum=WGS-84\n"
        "-GPSProcessingMethod=GPS\n"
        "-IPTC:CodedCharacterSet=UTF8\n-IPTC:Keywords=one\n-IPTC:Keywords=two\n-IPTC:Keywords=drei \xC3\xBC\n"
        "-IPTC:City=Brest\n-IPTC:By-line=Ann\n-IPTC:By-line=Bob\n-IPTC:SupplementalCategories=sup1\n"
        "-IPTC:SupplementalCategories=sup2\n-IPTC:Caption-Abstract=Caption \xC3\xBC\n"
        "-XMP-dc:Title-x-default=Hello\n-XMP-dc:Title-de=Hallo\n-XMP-dc:Title-fr=Bonjour\n-XMP-dc:Subject=s1\n"
        "-XMP-dc:Subject=s2\n-XMP-dc:Creator=C1\n-XMP-dc:Creator=C2\n-XMP-xmp:Rating=4\n";
    lines += "-XMP-dc:Description<=" + descriptionFile.toUtf8() + "\n";
    lines += "-ICC_Profile<=" + profileFile.toUtf8() + "\n";
    return lines;
}

struct Writer {
    const char* format;     // the preset's name
    const char* shortName;  // the library's
    const char* extension;
};
const Writer kWriters[] = {
    {"JPEG", "jpeg", "jpg"},  {"PNG", "png", "png"},   {"TIFF", "tiff", "tif"},      {"PSD", "psd", "psd"},
    {"WEBP", "webp", "webp"}, {"HEIC", "heic", "heic"}, {"AVIF", "avif", "avif"}, {"JPEGXL", "jpegxl", "jxl"},
    {"GIF", "gif", "gif"},
};

// Why a format cannot hold a kind of metadata, and what the batch then says.
struct NotHeld {
    const char* writers;  // a pattern over the preset's format names
    const char* tags;     // a pattern over "Group:Tag"
    const char* note;     // what the batch says for the file; null: nothing is lost
    const char* why;
};
const NotHeld kNotHeld[] = {
    {"^TIFF$", "^Comment$", "cannot keep the comment (the Exif description takes its place)",
     "TIFF has one description, ImageDescription: the Exif block's wins"},
    {"^PSD$", "^Comment$", "cannot keep the comment", "a Photoshop document has no comment"},
    {"^(WEBP|HEIC|AVIF|JPEGXL)$", "^Comment$", "cannot keep the comment", "the container has no comment"},
    {"^(WEBP|HEIC|AVIF|JPEGXL)$", "^IPTC:", "the IPTC record (its fields are kept in XMP)",
     "the container has no place for IPTC-IIM: its fields go into XMP"},
    {"^GIF$", "^(IFD0|ExifIFD|GPS|InteropIFD):", "cannot keep the Exif data", "GIF has no place for Exif"},
    {"^GIF$", "^IPTC:", "the IPTC record", "GIF has no place for IPTC"},
    {"^GIF$", "^ICC", "cannot keep the colour profile", "GIF keeps no profile: the colours are converted to sRGB"},
    {"^JPEGXL$", "^ICC", nullptr, "the profile lies in the codestream, where exiftool does not look: djxl reads it"},
};

// Tags that describe the file rather than the picture, and exiftool's own.
bool describesTheFile(const QString& group, const QString& tag, const QJsonValue& value) {
    static const QSet<QString> layout = {
        "ImageWidth", "ImageHeight", "BitsPerSample", "Compression", "PhotometricInterpretation", "StripOffsets",
        "RowsPerStrip", "StripByteCounts", "SamplesPerPixel", "PlanarConfiguration", "XResolution", "YResolution",
        "ResolutionUnit", "Software", "Predictor", "FillOrder", "ExtraSamples", "SampleFormat"};
    if (group == QLatin1String("IFD0") && (layout.contains(tag) || (tag == QLatin1String("Orientation") && value.toInt() == 1)))
        return true;
    return group.startsWith(QLatin1String("XMP")) && tag == QLatin1String("XMPToolkit");
}

// The tags compared: Exif, IPTC, XMP and ICC groups, and the comment
// whatever group a format gives it.
std::map<QString, QJsonValue> comparedTags(const QJsonObject& file) {
    std::map<QString, QJsonValue> out;
    static const QRegularExpression kept(QStringLiteral("^(IFD0|ExifIFD|GPS|InteropIFD|IPTC|XMP-.*|ICC.*)$"));
    for (auto it = file.begin(); it != file.end(); ++it) {
        const int colon = it.key().indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString group = it.key().left(colon), tag = it.key().mid(colon + 1);
        if (tag == QLatin1String("Comment")) out[QStringLiteral("Comment")] = it.value();
        else if (kept.match(group).hasMatch() && !describesTheFile(group, tag, it.value())) out[it.key()] = it.value();
    }
    return out;
}

QString text(const QJsonValue& v) {
    if (v.isArray()) {
        QStringList items;
        for (const QJsonValue& item : v.toArray()) items << text(item);
        return items.join(QStringLiteral(", "));
    }
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
    if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return v.toString();
}

class MetadataMatrix : public LibraryScriptTest {
protected:
    void SetUp() override {
        LibraryScriptTest::SetUp();
        for (const char* tool : {"convert", "exiftool"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(testprofiles::writeProfile(profile.toStdString(), testprofiles::adobeRgbCompatible()));
        settings = writeFile(QStringLiteral("stored.ini"), "[Load]\nuseEXIFRotation=false\n");
    }

    static QByteArray run(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.start(program, arguments);
        const ProgramEnd end = waitForProgram(&p, 180000);
        EXPECT_TRUE(end.ran && end.status == 0) << program.toStdString() << " " << arguments.join(' ').toStdString()
                                                << "\n" << end.err.toStdString();
        return end.out.toUtf8();
    }
    // exiftool's reading of all the files in one run, by file.
    static std::map<QString, QJsonObject> exiftoolJson(const QStringList& files) {
        const QByteArray out = run(QStringLiteral("exiftool"), QStringList{QStringLiteral("-j"), QStringLiteral("-n"),
                                                                           QStringLiteral("-G1"), QStringLiteral("-a"),
                                                                           QStringLiteral("-struct")} + files);
        std::map<QString, QJsonObject> byFile;
        for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
            byFile[v.toObject().value(QStringLiteral("SourceFile")).toString()] = v.toObject();
        return byFile;
    }
    // The preset's run of the folders' files into `format`, pictures loaded as stored.
    ProgramRun convert(const QStringList& folders, const char* format, const QString& out, const QByteArray& nameTemplate,
                       const QByteArray& formatElements = QByteArray(), bool asStored = true) {
        const QString script = writeFile(
            QStringLiteral("run.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"m\">\n<Output folder=\"" +
                out.toUtf8() + "\" filename=\"" + nameTemplate + "\" format=\"" + format +
                "\"><Options overwrite=\"0\" keepMeta=\"true\"/>" + formatElements + "</Output>\n</Tarvel_script>\n");
        QStringList arguments = QStringList{QStringLiteral("-cli"), script} + folders;
        if (asStored) arguments << QStringLiteral("-ini") << settings;
        return runProgram(arguments);
    }
    // ImageMagick's mean colour of a picture in sRGB, 0..255 each; an
    // untagged CMYK picture through the CMYK profile the program falls back to.
    static QList<int> meanColour(const QString& file, const QStringList& profiles = QStringList()) {
        QStringList arguments{file};
        for (const QString& p : profiles) arguments << QStringLiteral("-profile") << p;
        arguments << QStringLiteral("-colorspace") << QStringLiteral("sRGB") << QStringLiteral("-resize")
                  << QStringLiteral("1x1!") << QStringLiteral("-format")
                  << QStringLiteral("%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]") << QStringLiteral("info:");
        const QString rgb = QString::fromUtf8(run(QStringLiteral("convert"), arguments));
        QList<int> out;
        for (const QString& v : rgb.trimmed().split(QLatin1Char(','))) out << v.toInt();
        return out;
    }
    // The Exif thumbnail of a file as exiftool extracts it, in a file of its own; empty without one.
    QString thumbnailOf(const QString& file) {
        QProcess p;
        p.start(QStringLiteral("exiftool"), {QStringLiteral("-b"), QStringLiteral("-ThumbnailImage"), file});
        if (!p.waitForFinished(60000)) return QString();
        const QByteArray jpeg = p.readAllStandardOutput();  // bytes, not text
        if (jpeg.isEmpty()) return QString();
        return writeFile(QStringLiteral("thumbnail.jpg"), jpeg);
    }
    QStringList filesIn(const QString& folder) const {
        QStringList files;
        QDirIterator it(folder, QDir::Files);
        while (it.hasNext()) files << it.next();
        files.sort();
        return files;
    }
    // JPEG and TIFF sources in both byte orders, tagged by exiftool.
    QStringList makeSources() {
        const QString in = path(QStringLiteral("in"));
        QDir().mkpath(in);
        const QString description = writeFile(QStringLiteral("description.txt"),
                                              "Long description " + QByteArray(150000, 'x') + " end");
        const QString tags = writeFile(QStringLiteral("tags.args"), tagAssignments(description, profile));
        for (const char* order : {"II", "MM"}) {
            const bool big = order[0] == 'M';
            const QString jpeg = in + QStringLiteral("/j_%1.jpg").arg(QLatin1String(order));
            const QString tiff = in + QStringLiteral("/t_%1.tif").arg(QLatin1String(order));
            run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("64x48"),
                                            QStringLiteral("gradient:red-blue"), jpeg});
            run(QStringLiteral("convert"),
                {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("gradient:red-blue"),
                 QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-define"),
                 QStringLiteral("tiff:endian=%1").arg(big ? QStringLiteral("msb") : QStringLiteral("lsb")),
                 QStringLiteral("-compress"), QStringLiteral("none"), tiff});
            const QString byteOrder = QStringLiteral("-ExifByteOrder=%1").arg(big ? "Big-endian" : "Little-endian");
            run(QStringLiteral("exiftool"),
                {QStringLiteral("-q"), QStringLiteral("-q"), QStringLiteral("-overwrite_original"), byteOrder,
                 QStringLiteral("-@"), tags, QStringLiteral("-Orientation#=6"), QStringLiteral("-ImageDescription=Described"),
                 QStringLiteral("-Comment=") + QString::fromUtf8(kComment), jpeg});
            // ImageMagick's colour tags out: the profile describes the colours.
            run(QStringLiteral("exiftool"),
                {QStringLiteral("-q"), QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                 QStringLiteral("-WhitePoint="), QStringLiteral("-PrimaryChromaticities="), QStringLiteral("-@"), tags,
                 QStringLiteral("-ImageDescription=") + QString::fromUtf8(kComment), tiff});
        }
        return filesIn(in);
    }

    QString settings;
    // The profile every source carries: wide-gamut RGB, as a camera set to Adobe RGB writes.
    const QString profile = path(QStringLiteral("wide.icc"));
};

TEST_F(MetadataMatrix, EveryWriterAsExiftoolReadsIt) {
    const QStringList sources = makeSources();
    ASSERT_EQ(sources.size(), 4);
    std::vector<const Writer*> writers;
    std::map<QString, QString> said;  // per writer, what the batch wrote
    for (const Writer& w : kWriters) {
        const int index = formatIndexByName(w.shortName);
        if (index < 0 || !formatCanWrite(index)) {
            std::printf("%s cannot be written here: left out of the matrix\n", w.format);
            continue;
        }
        const ProgramRun r = convert({path(QStringLiteral("in"))}, w.format,
                                     path(QStringLiteral("out/%1").arg(QLatin1String(w.format))), "{Filename}");
        ASSERT_EQ(r.status, 0) << w.format << "\n" << r.err.toStdString();
        said[QLatin1String(w.format)] = r.out + r.err;
        writers.push_back(&w);
    }
    QStringList outputs;
    for (const Writer* w : writers) outputs += filesIn(path(QStringLiteral("out/%1").arg(QLatin1String(w->format))));
    ASSERT_EQ(outputs.size(), int(writers.size()) * 4);
    const std::map<QString, QJsonObject> read = exiftoolJson(sources + outputs);

    for (const QString& source : sources) {
        const std::map<QString, QJsonValue> from = comparedTags(read.at(source));
        ASSERT_GT(from.size(), 80u) << source.toStdString();
        for (const Writer* w : writers) {
            const QString format = QLatin1String(w->format);
            const QString output = path(QStringLiteral("out/%1/%2.%3"))
                                       .arg(format, QFileInfo(source).completeBaseName(), QLatin1String(w->extension));
            SCOPED_TRACE((QFileInfo(source).fileName() + QStringLiteral(" into ") + format).toStdString());
            ASSERT_TRUE(read.count(output)) << output.toStdString();
            const std::map<QString, QJsonValue> to = comparedTags(read.at(output));
            QSet<QString> notes;
            for (const auto& tag : from) {
                const auto got = to.find(tag.first);
                if (got != to.end() && got->second == tag.second) continue;
                // The whole packet in one: no pointer to parts outside JPEG.
                if (tag.first == QLatin1String("XMP-xmpNote:HasExtendedXMP") && format != QLatin1String("JPEG")) {
                    EXPECT_TRUE(got == to.end()) << "a pointer to parts the file does not have";
                    continue;
                }
                const NotHeld* why = nullptr;
                for (const NotHeld& n : kNotHeld)
                    if (QRegularExpression(QLatin1String(n.writers)).match(format).hasMatch() &&
                        QRegularExpression(QLatin1String(n.tags)).match(tag.first).hasMatch())
                        why = &n;
                EXPECT_TRUE(why) << tag.first.toStdString() << ": " << text(tag.second).toStdString() << " became "
                                 << (got == to.end() ? std::string("nothing") : text(got->second).toStdString());
                if (why && why->note) notes << QLatin1String(why->note);
            }
            // The batch says for this file what the format did not keep.
            const QString& log = said[format];
            for (const QString& note : notes) {
                const QRegularExpression line(QRegularExpression::escape(source) + QStringLiteral(" : The [A-Z]+ writer cannot keep .*") +
                                              QRegularExpression::escape(note.mid(note.indexOf(QLatin1String("the")))));
                EXPECT_TRUE(line.match(log).hasMatch()) << "no line says \"" << note.toStdString() << "\"\n"
                                                        << log.toStdString();
            }
            // IPTC mirrored into XMP where readers of the format look there.
            if (QRegularExpression(QStringLiteral("^(PNG|WEBP|HEIC|AVIF|JPEGXL)$")).match(format).hasMatch()) {
                const auto mirrored = [&to](const char* key) {
                    const auto it = to.find(QLatin1String(key));
                    return it == to.end() ? QString() : text(it->second);
                };
                EXPECT_EQ(mirrored("XMP-photoshop:City"), QStringLiteral("Brest"));
                EXPECT_EQ(mirrored("XMP-photoshop:SupplementalCategories"), QStringLiteral("sup1, sup2"));
            }
        }
    }

    // The profile inside a JPEG XL codestream, as its own decoder gives it.
    if (haveTool("djxl") && std::find_if(writers.begin(), writers.end(), [](const Writer* w) {
                                return QLatin1String(w->format) == QLatin1String("JPEGXL");
                            }) != writers.end()) {
        const QByteArray expected = bytesOf(profile);
        ASSERT_FALSE(expected.isEmpty());
        for (const QString& file : filesIn(path(QStringLiteral("out/JPEGXL")))) {
            const QString icc = path(QStringLiteral("jxl.icc"));
            run(QStringLiteral("djxl"), {file, path(QStringLiteral("jxl.png")), QStringLiteral("--icc_out=") + icc});
            EXPECT_EQ(bytesOf(icc), expected) << file.toStdString();
        }
    }

    // Placeholders print what exiftool reads in the same file, in every
    // output: signs of the hemispheres, units, first items of arrays, lists.
    const QByteArray nameTemplate =
        "{Folder name}_{Filename}=lat{EXIF:Latitude(f)}=lon{EXIF:Longitude(f)}=alt{EXIF:Altitude}"
        "=fl{EXIF:Focal Length}=loc{EXIF:Subject Location}=kw{IPTC:Keywords}=sub{XMP:subject}=city{XMP:City}"
        "=make{EXIF:Make}";
    QStringList folders{path(QStringLiteral("in"))};
    for (const Writer* w : writers) folders << path(QStringLiteral("out/%1").arg(QLatin1String(w->format)));
    const ProgramRun names = convert(folders, "BMP", path(QStringLiteral("names")), nameTemplate);
    ASSERT_EQ(names.status, 0) << names.err.toStdString();
    QStringList expected;
    for (const QString& file : sources + outputs) {
        const QJsonObject& t = read.at(file);
        auto value = [&t](const char* key) { return t.value(QLatin1String(key)); };
        auto fixed = [&](const char* key, int decimals) {
            return value(key).isUndefined() ? QString() : QString::number(value(key).toDouble(), 'f', decimals);
        };
        const QString firstItem = text(value("ExifIFD:SubjectLocation")).section(QLatin1Char(' '), 0, 0);
        expected << QStringLiteral("%1_%2=lat%3=lon%4=alt%5=fl%6=loc%7=kw%8=sub%9")
                            .arg(QFileInfo(QFileInfo(file).path()).fileName(), QFileInfo(file).completeBaseName(),
                                 fixed("Composite:GPSLatitude", 5), fixed("Composite:GPSLongitude", 5),
                                 fixed("GPS:GPSAltitude", 2), text(value("ExifIFD:FocalLength")), firstItem,
                                 text(value("IPTC:Keywords")), text(value("XMP-dc:Subject"))) +
                        QStringLiteral("=city%1=make%2")
                            .arg(text(value("XMP-photoshop:City")), text(value("IFD0:Make")));
    }
    expected.sort();
    QStringList made;
    for (const QString& file : filesIn(path(QStringLiteral("names")))) made << QFileInfo(file).completeBaseName();
    made.sort();
    EXPECT_EQ(made, expected);
    EXPECT_TRUE(expected.contains(QString::fromUtf8(
        "in_j_MM=lat-33.50000=lon-70.25000=alt12.50=fl50=loc30=kwone, two, drei \xC3\xBC=subs1, s2=city=makeTestMake")))
        << expected.join('\n').toStdString();
}

// The thumbnail a CMYK JPEG's Exif block gets is made from its colours (it
// was made from the C, M and Y bytes taken as red, green and blue). One the
// save does not rebuild goes when the picture was turned across it, in
// every output that keeps Exif; it stays when the picture was not turned.
TEST_F(MetadataMatrix, ThumbnailsFollowThePicture) {
    QDir().mkpath(path(QStringLiteral("cmyk")));
    QDir().mkpath(path(QStringLiteral("turned")));
    const QString small = path(QStringLiteral("small.jpg"));
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("16x12"), QStringLiteral("xc:blue"), small});
    const QString cmyk = path(QStringLiteral("cmyk/red.jpg"));
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:red"),
                                    QStringLiteral("-colorspace"), QStringLiteral("CMYK"), cmyk});
    const QString turned = path(QStringLiteral("turned/side.jpg"));
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:green"), turned});
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=X"),
                                     QStringLiteral("-ThumbnailImage<=") + small, cmyk});
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=6"),
                                     QStringLiteral("-ThumbnailImage<=") + small, turned});

    ProgramRun r = convert({path(QStringLiteral("cmyk"))}, "JPEG", path(QStringLiteral("out/cmyk")), "{Filename}");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString thumbnail = thumbnailOf(path(QStringLiteral("out/cmyk/red.jpg")));
    ASSERT_FALSE(thumbnail.isEmpty());
    // Untagged CMYK goes through the default CMYK profile the build put beside the program.
    const QString cmykProfile = shippedProfile("USWebCoatedSWOP.icc"), srgbProfile = path(QStringLiteral("sRGB.icc"));
    if (!QFileInfo::exists(cmykProfile)) GTEST_SKIP() << "the build found no CMYK profile to put beside the program";
    ASSERT_TRUE(testprofiles::writeProfile(srgbProfile.toStdString(), testprofiles::srgb()));
    const QList<int> picture = meanColour(cmyk, {cmykProfile, srgbProfile}), made = meanColour(thumbnail);
    ASSERT_EQ(made.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(made[i], picture[i], 24) << "channel " << i;

    const struct {
        const char* format;
        const char* extension;
        QByteArray elements;
        bool asStored;
        bool thumbnailKept;
    } cases[] = {
        {"JPEG", "jpg", "<JPEG rebuildThumb=\"false\"/>", false, false},
        {"PNG", "png", "", false, false},
        {"JPEG", "jpg", "<JPEG rebuildThumb=\"false\"/>", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.asStored ? ", loaded as stored" : ", turned on load"));
        const QString out = path(QStringLiteral("out/turned"));
        QDir(out).removeRecursively();
        r = convert({path(QStringLiteral("turned"))}, c.format, out, "{Filename}", c.elements, c.asStored);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(!thumbnailOf(out + QStringLiteral("/side.") + QLatin1String(c.extension)).isEmpty(), c.thumbnailKept);
    }
}

// Loaded as stored, a turned photo keeps its Orientation tag in every output
// that keeps Exif, TIFF's included, so viewers show it upright; turned on
// load, it is written upright without the turn.
TEST_F(MetadataMatrix, OrientationStaysWhenPicturesLoadAsStored) {
    const QString in = path(QStringLiteral("side"));
    QDir().mkpath(in);
    const QString photo = in + QStringLiteral("/side.jpg");
    run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("40x20"), QStringLiteral("xc:gray"), photo});
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=6"), photo});
    for (const bool asStored : {true, false}) {
        QStringList outputs;
        for (const Writer& w : {kWriters[0], kWriters[1], kWriters[2]}) {
            const QString out = path(QStringLiteral("out/%1%2").arg(QLatin1String(w.format)).arg(asStored));
            const ProgramRun r = convert({in}, w.format, out, "{Filename}", QByteArray(), asStored);
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            outputs << out + QStringLiteral("/side.") + QLatin1String(w.extension);
        }
        for (const auto& file : exiftoolJson(outputs)) {
            SCOPED_TRACE(file.first.toStdString());
            const int orientation = file.second.value(QStringLiteral("IFD0:Orientation")).toInt(1);
            EXPECT_EQ(orientation, asStored ? 6 : 1);
            EXPECT_EQ(file.second.value(QStringLiteral("File:ImageWidth")).toInt() +
                          file.second.value(QStringLiteral("IFD0:ImageWidth")).toInt() +
                          file.second.value(QStringLiteral("PNG:ImageWidth")).toInt(),
                      asStored ? 40 : 20);
        }
    }
}

}  // namespace
