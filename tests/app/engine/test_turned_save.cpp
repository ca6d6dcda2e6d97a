// A turn or mirror at the end of the chain hands the writer its rows as they
// are made from the untouched picture; the files are those of turning the
// whole picture first, byte for byte.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/actions/transformactions.h"
#include "app/core/io/imagesave.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/convertthread.h"
#include "engine_fixture.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/ops/transform.h"

using namespace enginetest;

namespace {

class TurnedSave : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!hasMagick()) GTEST_SKIP() << "ImageMagick is missing";
    }
};

ActionInstance step(ProcessBase* prototype, std::initializer_list<std::pair<const char*, QVariant>> values) {
    ActionInstance a;
    a.prototype = prototype;
    for (const auto& v : values) a.params.valueRef(v.first) = v.second;
    return a;
}

BitmapRecord loaded(const QString& path, uint32_t flags = 0) {
    LoadParams p;
    loadParamsInit(&p);
    p.flags |= flags;
    BitmapRecord bm{};
    EXPECT_EQ(kImageOk, imageLoad(QFile::encodeName(path).constData(), &bm, &p, nullptr)) << qPrintable(path);
    return bm;
}

}  // namespace

// Every pixel type ImageMagick makes for us, through the writers that take
// rows as made, by every turn: the chain ending in the turn against the same
// chain with a turn by 0 degrees after it, which turns the whole picture.
TEST_F(TurnedSave, RowsAsMadeWriteTheFilesOfTheWholeTurn) {
    QDir().mkpath(file("in"));
    const QString plasma = file("in/plasma.png");
    ASSERT_TRUE(magick({"-seed", "7", "-size", "37x23", "plasma:fractal", plasma}));
    const struct {
        const char* name;
        QStringList make;  // arguments after the plasma picture
    } inputs[] = {
        {"bilevel.pbm", {"-monochrome"}},
        {"fax.tif", {"-monochrome", "-compress", "Group4"}},
        {"pal4.png", {"-colors", "16", "PNG8:"}},
        {"pal8.bmp", {"-colors", "200", "-type", "Palette"}},
        {"grey8.png", {"-colorspace", "Gray", "-depth", "8"}},
        {"grey16.png", {"-colorspace", "Gray", "-depth", "16"}},
        {"rgb.bmp", {"-type", "TrueColor"}},
        {"rgba.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "PNG32:"}},
        {"rgb16.png", {"-depth", "16", "PNG48:"}},
        {"cmyk.tif", {"-colorspace", "CMYK"}},
    };
    QStringList names;
    for (const auto& in : inputs) {
        QStringList args{plasma};
        QString target = file("in/") + QString::fromLatin1(in.name);
        for (const QString& a : in.make) {
            if (a.endsWith(QLatin1Char(':'))) target.prepend(a);
            else args << a;
        }
        ASSERT_TRUE(magick(args << target)) << in.name;
        names << QString::fromLatin1(in.name);
    }
    ProcessConvertRotate rotate;
    ProcessConvertMirror mirror;
    const struct {
        const char* name;
        ActionInstance action;
    } turns[] = {
        {"90", step(&rotate, {{"angle", 90}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}})},
        {"180", step(&rotate, {{"angle", 180}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}})},
        {"270", step(&rotate, {{"angle", -90}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}})},
        {"mirror", step(&mirror, {{"method", 1}})},
        {"flip", step(&mirror, {{"method", 0}})},
    };
    const ActionInstance none = step(&rotate, {{"angle", 0}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}});
    const int writers[] = {KnownJpeg, KnownPng, KnownTiff, KnownBmp, KnownTga};
    for (int writer : writers) {
        const int format = knownFormatIndex(writer);
        ASSERT_GE(format, 0);
        for (const auto& turn : turns) {
            const QString tag = QString::fromLatin1(knownFormatShortName(writer)) + "-" + turn.name;
            QStringList outputs[2];
            for (int road = 0; road < 2; ++road) {
                const QString folder = file(QStringLiteral("%1/%2").arg(road ? "whole" : "rows", tag));
                QStringList files;
                for (const QString& n : names) files << file("in/" + n);
                ConvertParams p = paramsFor(files, format);
                p.folder = folder;
                p.actions = road ? QList<ActionInstance>{turn.action, none} : QList<ActionInstance>{turn.action};
                ConvertThread w(p, nullptr);
                SignalLog log(w);
                w.start();
                ASSERT_TRUE(w.wait(60000));
                outputs[road] = QDir(folder).entryList(QDir::Files, QDir::Name);
                EXPECT_EQ(names.size(), outputs[road].size()) << qPrintable(tag) << " " << qPrintable(log.lines.join("\n"));
            }
            ASSERT_EQ(outputs[0], outputs[1]) << qPrintable(tag);
            for (const QString& out : outputs[0]) {
                const QByteArray rows = readAll(file("rows/" + tag + "/" + out));
                EXPECT_FALSE(rows.isEmpty()) << qPrintable(tag) << " " << qPrintable(out);
                EXPECT_TRUE(rows == readAll(file("whole/" + tag + "/" + out))) << qPrintable(tag) << " " << qPrintable(out);
            }
        }
    }
}

// Which saves take rows as made: the picture goes to the writer as it is,
// so its rows may come from elsewhere; a writer that wants another pixel
// type, a profile to convert, a thumbnail to make or a writer that reads the
// pixels itself keeps the whole picture.
TEST_F(TurnedSave, RowsAsMadeOnlyWhereTheSaveTakesThePictureAsItIs) {
    const QString rgb = file("rgb.png"), pal = file("pal.png"), cmyk = file("cmyk.tif");
    ASSERT_TRUE(magick({"-size", "20x10", "gradient:red-blue", rgb}));
    ASSERT_TRUE(magick({"-size", "20x10", "gradient:red-blue", "-colors", "8", "PNG8:" + pal}));
    ASSERT_TRUE(magick({"-size", "20x10", "gradient:red-blue", "-colorspace", "CMYK", cmyk}));
    BitmapRecord colour = loaded(rgb), palette = loaded(pal), inks = loaded(cmyk, kLoadKeepCmyk);
    ASSERT_EQ(kPixPalette, palette.pixelType);
    ASSERT_EQ(kPixCmyk, inks.pixelType);
    auto takes = [](const BitmapRecord& bm, int writer, const std::function<void(SaveRequest*)>& change = {}) {
        SaveRequest request;
        defaultSaveParams(&request);
        request.params.formatIndex = int16_t(knownFormatIndex(writer));
        if (change) change(&request);
        BitmapRecord turned;
        TurnedRows* rows = turnedRowsOpen(&bm, kTurnClockwise, &turned);
        const bool yes = rows && saveTakesRowsAsMade(&turned, request);
        turnedRowsClose(rows);
        bitmapFree(&turned);
        return yes;
    };
    EXPECT_TRUE(takes(colour, KnownJpeg));
    EXPECT_TRUE(takes(colour, KnownPng));
    EXPECT_TRUE(takes(palette, KnownPng));
    EXPECT_FALSE(takes(palette, KnownJpeg));  // made grey or colour first
    EXPECT_FALSE(takes(colour, KnownGif));    // reduced to a palette
    EXPECT_FALSE(takes(colour, KnownWebp));   // not a writer known to read rows only
    const auto keep = [](SaveRequest* r) { r->params.flags |= kSaveKeepIcc; };
    const auto convert = [](SaveRequest* r) { r->params.flags &= ~uint32_t(kSaveKeepIcc); };
    EXPECT_TRUE(takes(inks, KnownJpeg, keep));
    EXPECT_FALSE(takes(inks, KnownJpeg, convert));  // press colours go to sRGB
    EXPECT_FALSE(takes(inks, KnownPng, keep));      // PNG holds no CMYK
    // An Exif block in a JPEG gets a thumbnail made from the turned picture.
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    colour.metadata = metadataNewNode(kMetaExif, exif, int32_t(sizeof exif));
    const auto thumbnail = [](SaveRequest* r) {
        r->rebuildThumbnail = true;
        r->params.keepExif = 1;
    };
    EXPECT_FALSE(takes(colour, KnownJpeg, thumbnail));
    // Left out with the Exif block, the thumbnail cannot change the file.
    EXPECT_TRUE(takes(colour, KnownJpeg, [&](SaveRequest* r) { thumbnail(r), r->params.keepExif = 0; }));
    EXPECT_TRUE(takes(colour, KnownPng, thumbnail));
    bitmapFree(&colour);
    bitmapFree(&palette);
    bitmapFree(&inks);
}

// A JPEG whose Exif block the save leaves out (metadata not kept) needs no
// new thumbnail, and gets none: with rows as made the picture has no pixels
// to make one from (a picture small enough to be its own thumbnail would be
// copied from them). The file is that of the whole turn.
TEST_F(TurnedSave, ExifLeftOutGetsNoThumbnailMade) {
    if (QStandardPaths::findExecutable("exiftool").isEmpty()) GTEST_SKIP() << "exiftool is missing";
    const QString in = file("in.jpg");
    ASSERT_TRUE(magick({"-size", "64x48", "gradient:red-blue", in}));
    QProcess tag;
    tag.start("exiftool", {"-q", "-overwrite_original", "-Artist=Ann", in});
    ASSERT_TRUE(tag.waitForFinished(30000) && tag.exitCode() == 0);
    ProcessConvertRotate rotate;
    const ActionInstance quarter =
        step(&rotate, {{"angle", 90}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}});
    const ActionInstance none =
        step(&rotate, {{"angle", 0}, {"byexif", false}, {"crop", false}, {"smooth", false}, {"orient", 0}});
    QByteArray written[2];
    for (int road = 0; road < 2; ++road) {
        ConvertParams p = paramsFor({in}, knownFormatIndex(KnownJpeg));
        p.folder = file(road ? "whole" : "rows");
        p.keepMetadata = false;
        p.formatOptions.write.JPEGRebuildThumb = true;
        p.actions = road ? QList<ActionInstance>{quarter, none} : QList<ActionInstance>{quarter};
        ConvertThread w(p, nullptr);
        SignalLog log(w);
        w.start();
        ASSERT_TRUE(w.wait(60000));
        written[road] = readAll(p.folder + "/in.jpg");
        ASSERT_FALSE(written[road].isEmpty()) << qPrintable(log.lines.join("\n"));
    }
    EXPECT_TRUE(written[0] == written[1]);
}
