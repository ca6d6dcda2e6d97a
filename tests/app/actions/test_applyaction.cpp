// Running an action on a picture its operation does not take as it is: the
// picture is converted and the action runs again from the untouched picture;
// a real failure names the action and why.
#include <gtest/gtest.h>

#include <cstring>

#include <QColor>

#include "app/actions/bitmap.h"
#include "app/actions/geometryactions.h"
#include "app/actions/modeactions.h"
#include "app/actions/processbase.h"
#include "app/actions/transformactions.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/params_of.h"

namespace {
// Takes only 8-bit RGB, but scribbles on any other picture before refusing it.
struct RgbOnly : ProcessBase {
    const char* name() const override { return "RGB only"; }
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams&, ApplyContext* context) const override {
        ++runs;
        if (image->pixelType != kPixRgb) {
            std::memset(image->pixels, 0x55, size_t(image->bytesPerLine));
            return false;
        }
        bitmapRow(image, 0)[0] = 1;  // the mark of a run
        return true;
    }
    mutable int runs = 0;
};

// Fails on every picture with a reason of its own.
struct AlwaysFails : ProcessBase {
    const char* name() const override { return "Broken"; }
    ApplyResult apply(const QString&, BitmapRecord*, const ActionParams&, ApplyContext*) const override {
        ++runs;
        return ApplyResult::failed(QStringLiteral("the disk is full"));
    }
    mutable int runs = 0;
};

Bitmap greyPicture(uint8_t level) {
    Bitmap b;
    EXPECT_TRUE(b.allocateNew(4, 2, kPixRgb));
    std::memset(b.pixels(), level, size_t(b.bytesPerLine()) * 2);
    EXPECT_EQ(kImageOk, convertBitmapType(b.record(), nullptr, kTargetGrey256, kDitherNone));
    return b;
}
}  // namespace

TEST(ApplyAction, APictureOfAnotherKindIsConvertedFromItsUntouchedState) {
    Bitmap picture = greyPicture(200);
    picture.sourceFormatIndex = 7;
    RgbOnly action;
    ApplyContext context;
    QString reason;
    ASSERT_TRUE(applyAction(action, QString(), &picture, ActionParams(), &context, &reason)) << reason.toStdString();
    EXPECT_EQ(2, action.runs);
    EXPECT_EQ(kPixRgb, picture.pixelType());
    // The first run's scribble is gone: every byte but the mark is the grey.
    const uint8_t* row = picture.scanLine(0);
    EXPECT_EQ(1, row[0]);
    for (int i = 1; i < 12; ++i) EXPECT_EQ(200, row[i]) << i;

    EXPECT_EQ(7, picture.sourceFormatIndex);

    // 8-bit RGB runs once.
    RgbOnly again;
    ASSERT_TRUE(applyAction(again, QString(), &picture, ActionParams(), &context, &reason));
    EXPECT_EQ(1, again.runs);

    // A picture the action takes at once keeps what it knows of its file.
    Bitmap grey = greyPicture(90);
    grey.sourceFormatIndex = 7;
    ASSERT_TRUE(applyAction(ProcessConvertRemoveAlpha(), QString(), &grey, ActionParams(), &context, &reason));
    EXPECT_EQ(7, grey.sourceFormatIndex);
}

TEST(ApplyAction, ARealFailureNamesTheActionAndTheReason) {
    for (bool rgb : {false, true}) {
        Bitmap picture = greyPicture(10);
        if (rgb) {
            ASSERT_EQ(kImageOk, picture.convertTo32Bit());
        }
        QString reason;
        const AlwaysFails action;
        EXPECT_FALSE(applyAction(action, QString(), &picture, ActionParams(), nullptr, &reason));
        EXPECT_TRUE(reason.contains(QStringLiteral("\"Broken\""))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("the disk is full"))) << reason.toStdString();
        // Its own reason is final: the grey picture is not converted to try again.
        EXPECT_EQ(1, action.runs) << rgb;
        EXPECT_EQ(rgb ? kPixRgba : kPixGrey, picture.pixelType()) << rgb;
    }
}

TEST(ApplyAction, NothingToRemoveOrClearPassesThePictureOn) {
    const ProcessConvertRemoveAlpha remove;
    const ProcessConvertClearTransparentPixels clear;
    for (const ProcessBase* action : {static_cast<const ProcessBase*>(&remove), static_cast<const ProcessBase*>(&clear)}) {
        SCOPED_TRACE(action->name());
        for (uint16_t target : {uint16_t(kTargetRgb), uint16_t(kTargetGrey256), uint16_t(kTargetPalette256),
                                uint16_t(kTargetBilevel)}) {
            Bitmap picture = greyPicture(120);
            ASSERT_EQ(kImageOk, convertBitmapType(picture.record(), nullptr, target, kDitherNone));
            const uint16_t type = picture.pixelType();
            QString reason;
            EXPECT_TRUE(applyAction(*action, QString(), &picture, ActionParams(), nullptr, &reason))
                << target << " " << reason.toStdString();
            EXPECT_EQ(type, picture.pixelType()) << target;
        }
    }
}

TEST(ApplyAction, AFillColourAGreyPictureCannotHoldMakesItColour) {
    using acttest::paramsOf;
    const QColor red(255, 0, 0);
    const ProcessConvertAspectPad pad;
    const ProcessConvertCanvasResize canvas;
    const ProcessConvertRotate rotate;
    struct Case {
        const char* what;
        const ProcessBase& action;
        ActionParams params;
    } cases[] = {
        {"aspect pad", pad, paramsOf({{"ratio", 1.0}, {"mode", 0}, {"color", red}})},
        {"canvas", canvas,
         paramsOf({{"mode", 0}, {"unit", 0}, {"width", 4}, {"height", 4}, {"relative", true}, {"position", 4},
                   {"color", red}, {"alpha", 255}, {"colorFlag", 0}, {"orientation", false}, {"width2", 0.0},
                   {"height2", 0.0}, {"width3", 0.0}, {"height3", 0.0}})},
        {"rotate", rotate,
         paramsOf({{"angle", 30.0}, {"byexif", false}, {"orient", 0}, {"smooth", false}, {"crop", false},
                   {"color", red}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap picture = greyPicture(120);
        ASSERT_TRUE(c.action.apply(QString(), picture.record(), c.params, nullptr));
        ASSERT_TRUE(picture.pixelType() == kPixRgb || picture.pixelType() == kPixRgba) << picture.pixelType();
        bool filled = false;
        for (int32_t y = 0; y < picture.height() && !filled; ++y)
            for (int32_t x = 0; x < picture.width() && !filled; ++x) {
                const uint8_t* p = picture.scanLine(y) + int64_t(x) * picture.bytesPerPixel();
                filled = p[0] == 255 && p[1] == 0 && p[2] == 0;
            }
        EXPECT_TRUE(filled) << "no pixel of the fill colour";
    }
    // A grey fill keeps a grey picture grey.
    Bitmap grey = greyPicture(120);
    ASSERT_TRUE(pad.apply(QString(), grey.record(), paramsOf({{"ratio", 1.0}, {"mode", 0}, {"color", QColor(9, 9, 9)}}),
                          nullptr));
    EXPECT_EQ(kPixGrey, grey.pixelType());
}
