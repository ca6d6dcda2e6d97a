/*
 * Loads real files into a Bitmap and checks how the facts about the file are divided between the
 * handle and the ImageInfo filled beside it. The fixture writes a tiny BMP into a private
 * directory before each case; the orientation case makes its own JPEG with outside tools. Both
 * load and loadWithOptions are covered, as they report an applied orientation differently.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include "app/actions/bitmap.h"
#include "app/core/io/imageinfo.h"
#include "app/core/settings/knownformats.h"
#include "app/core/io/loadrequest.h"
#include "tests/support/library_environment.h"

namespace {
// A 2 x 2 24-bit BMP: bottom row blue, green; top row red, white.
QByteArray smallBmp() {
    const unsigned char bytes[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
        16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 0, 255, 0, 0, 0,        // stored first: the bottom row
        0, 0, 255, 255, 255, 255, 0, 0,
    };
    // The size is passed because the data contains zero bytes, where a length taken as for a C
    // string would stop.
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

class BitmapLoad : public PrivateLibraryTest {
protected:
    void SetUp() override {
        PrivateLibraryTest::SetUp();
        // A failed ASSERT in the base set-up only returns from that function, so it has to be
        // asked for here before the directory is used.
        if (HasFatalFailure()) return;
        path = dir.filePath("small.bmp");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when f goes out of scope at the end of the set-up,
        // before the case reads it.
        f.write(smallBmp());
    }
    QString path;
};

TEST_F(BitmapLoad, LoadFillsTheHandleAndTheInformation) {
    Bitmap b;
    ImageInfo info;
    EXPECT_NE(b.load(dir.filePath("missing.bmp"), LoadRequest(ReadOptions()), &info, 0), kImageOk);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(info.valid, 0);  // a failed load leaves it alone

    ASSERT_EQ(b.load(path, LoadRequest(ReadOptions()), &info, 0), kImageOk);
    EXPECT_EQ(b.width(), 2);
    EXPECT_EQ(b.height(), 2);
    EXPECT_EQ(info.valid, 1);
    EXPECT_GE(b.sourceFormatIndex, 0);
    EXPECT_EQ(b.sourceFormatIndex, info.info.formatIndex);
    EXPECT_EQ(b.sourceImageCount, info.info.imageCount);
    EXPECT_EQ(info.appliedOrientation, 0);

    // Sharing with an ImageInfo takes the format index from that information rather than from the
    // other handle.
    Bitmap shared(b, &info);
    EXPECT_EQ(shared.record(), b.record());
    EXPECT_EQ(shared.sourceFormatIndex, info.info.formatIndex);
    ImageInfo invalid;
    // The information is not valid here, so the index falls back to -1 although b itself has a
    // real one.
    shared.shareFrom(b, &invalid);
    EXPECT_EQ(shared.sourceFormatIndex, -1);

    Bitmap again;
    ImageInfo copied;
    ASSERT_EQ(again.loadWithOptions(path, ReadOptions(), &copied), kImageOk);
    EXPECT_EQ(copied.valid, 1);
    EXPECT_EQ(copied.info.formatIndex, info.info.formatIndex);
    EXPECT_EQ(copied.info.width, 2);
    EXPECT_EQ(again.sourceFormatIndex, info.info.formatIndex);
    EXPECT_TRUE(Bitmap().toQImage(QRect(0, 0, 1, 1), false).isNull());
    EXPECT_EQ(again.toQImage(QRect(0, 0, 2, 2), false).size(), QSize(2, 2));
}
bool runTool(const QString& tool, const QStringList& args) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) return false;
    QProcess p;
    p.start(program, args);
    // A program that crashed has no meaningful exit code, so the exit status is tested first.
    // Running longer than 30 seconds counts as failure too.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(BitmapLoad, AppliedOrientationGoesToTheHandle) {
    const QString jpeg = dir.filePath("turned.jpg");
    // The second tool runs only if the first has succeeded, as it edits the file the first one
    // writes. A failure of either skips the case.
    if (!runTool("convert", {"-size", "4x2", "xc:red", jpeg}) ||
        !runTool("exiftool", {"-q", "-overwrite_original", "-Orientation=6", "-n", jpeg}))
        GTEST_SKIP() << "ImageMagick or exiftool missing";

    Bitmap b;
    ImageInfo info;
    ASSERT_EQ(b.load(jpeg, LoadRequest(ReadOptions()), &info, 0), kImageOk);
    // Stored as 4 x 2; orientation 6 is a quarter turn, so the width becomes 2.
    EXPECT_EQ(b.width(), 2);  // turned upright
    EXPECT_NE(b.appliedOrientation, 0);
    // load notes the applied orientation on the handle alone and leaves 0 in the information,
    // whereas loadWithOptions below sets both.
    EXPECT_EQ(info.appliedOrientation, 0);

    Bitmap d;
    ImageInfo infoD;
    ASSERT_EQ(d.loadWithOptions(jpeg, ReadOptions(), &infoD), kImageOk);
    EXPECT_EQ(d.width(), 2);
    EXPECT_EQ(d.appliedOrientation, b.appliedOrientation);
    EXPECT_EQ(infoD.appliedOrientation, b.appliedOrientation);
}
}  // namespace
