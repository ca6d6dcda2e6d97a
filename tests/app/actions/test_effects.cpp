/*
 * Runs effect actions from the catalogue on small in-memory pictures and judges them by their
 * pixels. Depending on the test, a result must differ from an untouched picture, equal a direct
 * library call, or equal the result on a converted copy. Actions alter the picture in place, so
 * each run starts from a fresh, identically painted one. Each test creates its own catalogue,
 * borrows prototypes from it by name and deletes it at the end.
 */
#include <QList>

#include "app/actions/catalogue.h"
#include "app/actions/effectactions.h"
#include "lib/core/resize.h"
#include "lib/ops/blend.h"
#include "lib/ops/convert.h"
#include "lib/ops/convolve.h"
#include "lib/ops/finishing.h"
#include "lib/ops/looks.h"
#include "tests/app/actions/paint_support.h"

using namespace paintsupport;

namespace {
// A 64 x 40 RGB picture with varied colours.
struct Picture : Canvas {
    // The pattern is fixed, so two new pictures are equal and one can stand as the untouched
    // original of the other.
    Picture() : Canvas(kPixRgb, 64, 40, 0, 0, 0) {
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + 3 * x;
                // The first two channels are ramps that stay within a byte: at most 63 * 4 = 252
                // here and 39 * 6 = 234 below.
                p[0] = uint8_t(x * 4);
                p[1] = uint8_t(y * 6);
                // Wraps around on purpose of variety: x 10 and y 5 give 350, stored as 94.
                p[2] = uint8_t((x * y * 7) & 0xFF);
            }
    }
};

// Size and pixel type are compared first, so that the row lengths agree. Rows are then compared
// one by one over their pixels only, which leaves any padding at the row ends out of the result.
bool samePixels(const BitmapRecord& a, const BitmapRecord& b) {
    if (a.width != b.width || a.height != b.height || a.pixelType != b.pixelType) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(bitmapRow(&a, y), bitmapRow(&b, y), size_t(a.width) * a.bytesPerPixel) != 0) return false;
    return true;
}

// Returns the first action of that exact name, still owned by the list, or nullptr when there is
// none.
ProcessBase* find(const QList<ProcessBase*>& list, const char* name) {
    for (ProcessBase* p : list)
        if (qstrcmp(p->name(), name) == 0) return p;
    return nullptr;
}
}  // namespace

TEST(EffectActions, EveryFamilyRowRunsItsOperation) {
    const QList<ProcessBase*> list = createActionCatalogue();
    int families = 0;
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = actionCatalogueEntries()[i];
        // Only flagged rows are run here; the count at the end notices when a row loses its flag
        // and would be skipped silently.
        if (!e.flag) continue;
        SCOPED_TRACE(e.name);
        ProcessBase* p = find(list, e.name);
        ASSERT_NE(nullptr, p);
        ++families;
        // The middle of the row's range (a quarter for ranges around 0);
        // filters take a 3 x 3 neighbourhood.
        int value = (e.minimum + e.maximum) / 2;
        // A range of -100 to 100 has its middle at 0, so 25 is used.
        if (value == 0) value = e.maximum / 4;
        Picture picture;
        EXPECT_TRUE(p->apply(QString(), &picture.bm, paramsOf({{"value", value}, {"size", 3}}), nullptr));
        Picture original;
        EXPECT_FALSE(samePixels(picture.bm, original.bm)) << "the picture changed";
    }
    EXPECT_EQ(38, families) << "every family row of the table";
    qDeleteAll(list);
}

TEST(EffectActions, KeysChooseTheOperation) {
    const QList<ProcessBase*> list = createActionCatalogue();
    struct Case {
        const char* what;
        const char* action;
        Keys keys;
        // Does by direct library calls what the action should do with these keys. It is a plain
        // function pointer, so the lambdas cannot capture anything and repeat the numbers of their
        // row.
        ImageResult (*direct)(BitmapRecord*);
    } cases[] = {
        {"edge detect 3 is light", "Edge detect", {{"type", 3}},
         [](BitmapRecord* b) -> ImageResult { return filterEdgeDetectLight(b, nullptr, nullptr); }},
        {"edge detect 2 is heavy", "Edge detect", {{"type", 2}},
         [](BitmapRecord* b) -> ImageResult { return filterEdgeDetectHeavy(b, nullptr, nullptr); }},
        {"bloom 0", "Bloom", {{"method", 0}, {"blur", 4}, {"opacity", 80}},
         [](BitmapRecord* b) -> ImageResult { return effectBloom(b, nullptr, 4, 80); }},
        {"bloom 1 blends in mode 7", "Bloom", {{"method", 1}, {"blur", 4}, {"opacity", 80}},
         [](BitmapRecord* b) -> ImageResult { return effectBlendBlurredCopy(b, nullptr, 7, 4, 80); }},
        {"bloom 5 blends in mode 8", "Bloom", {{"method", 5}, {"blur", 4}, {"opacity", 80}},
         [](BitmapRecord* b) -> ImageResult { return effectBlendBlurredCopy(b, nullptr, 8, 4, 80); }},
        {"retro at power 0.01 has no vignette", "Retro", {{"effect", 3}, {"power", 0.01}},
         [](BitmapRecord* b) -> ImageResult { return effectRetro(b, 3); }},
        {"retro at power 0.5 darkens by 2", "Retro", {{"effect", 3}, {"power", 0.5}},
         [](BitmapRecord* b) -> ImageResult {
             const uint8_t black[4] = {0, 0, 0, 0};
             const ImageResult r = effectRetro(b, 3);
             // Power 0.5 must equal a vignette of strength 2.0 laid over the finished look. If the
             // look fails, its error is passed on.
             return r == kImageOk ? effectVignette(b, nullptr, 2.0, 1.4, 0, 0, black) : r;
         }},
        {"fantasy XRay", "Fantasy", {{"effect", 10}},
         [](BitmapRecord* b) -> ImageResult { return applyFantasyEffect(b, nullptr, 10) ? kImageOk : kImageBadParameter; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ProcessBase* p = find(list, k.action);
        ASSERT_NE(nullptr, p);
        Picture viaAction, direct;
        EXPECT_TRUE(p->apply(QString(), &viaAction.bm, paramsOf(k.keys), nullptr));
        // The reference must succeed, or the comparison would be made against an unfinished
        // picture.
        ASSERT_EQ(kImageOk, k.direct(&direct.bm));
        EXPECT_TRUE(samePixels(viaAction.bm, direct.bm));
    }
    qDeleteAll(list);
}

TEST(EffectActions, OwnKeyActionsRunAndRefuseWhatTheyCannotDo) {
    const QList<ProcessBase*> list = createActionCatalogue();
    struct Case {
        const char* action;
        Keys keys;
    } runs[] = {
        {"Add noise", {{"type", 0}, {"value", 20.0}}},
        {"Add noise", {{"type", 3}, {"value", 20.0}}},
        {"Crystallize", {{"method", 2}, {"scale", 4.0}, {"random", 0.0}, {"edge", 0.2}, {"fade", true}}},
        {"Old camera", {{"shadow", true}, {"sepia", true}, {"power", 1.0}}},
        {"Photo Spread", {{"angle", 12.9}, {"count", 3}}},
        {"Unsharp Mask", {{"radius", 3}, {"amount", 0.5}, {"threshold", 0.0}}},
        {"Vignetting", {{"power", 1.0}, {"radius", 1.0}, {"xoffset", 0}, {"yoffset", 0}, {"color", QColor(Qt::black)}}},
        {"Waves", {{"value1", 8.0}, {"value2", 0.0}, {"value3", 3.0}}},
    };
    for (const Case& k : runs) {
        SCOPED_TRACE(k.action);
        ProcessBase* p = find(list, k.action);
        ASSERT_NE(nullptr, p);
        Picture picture, original;
        EXPECT_TRUE(p->apply(QString(), &picture.bm, paramsOf(k.keys), nullptr));
        EXPECT_FALSE(samePixels(picture.bm, original.bm));
    }
    // Covers both ends of the accepted range; 14, tried below, is the first number refused. Only
    // success is asked for here, not a change.
    for (int effect = 0; effect <= 13; ++effect) {
        SCOPED_TRACE(effect);
        Picture picture;
        EXPECT_TRUE(find(list, "Fantasy")->apply(QString(), &picture.bm, paramsOf({{"effect", effect}}), nullptr));
    }
    // An unknown look is refused; a black and white picture takes the look
    // its RGB copy takes.
    Picture unknown, original;
    EXPECT_FALSE(find(list, "Fantasy")->apply(QString(), &unknown.bm, paramsOf({{"effect", 14}}), nullptr));
    // A refusal must also leave the pixels as they were.
    EXPECT_TRUE(samePixels(unknown.bm, original.bm));
    for (const char* name : {"Fantasy", "Retro"})
        for (int effect : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << name << " " << effect);
            Picture bilevel;
            ASSERT_EQ(kImageOk, convertBitmapType(&bilevel.bm, nullptr, kTargetBilevel, kDitherNone));
            Picture copy;
            bitmapFree(&copy.bm);  // the conversion fills an empty record
            // The copy has to be taken before the action runs, since that rewrites the bilevel
            // picture itself.
            ASSERT_EQ(kImageOk, convertBitmapType(&bilevel.bm, &copy.bm, kTargetRgb, kDitherNone));
            // One set serves both actions: the Fantasy cases above need only the effect, Retro
            // also takes the power.
            const ActionParams params = paramsOf({{"effect", effect}, {"power", 1.0}});
            EXPECT_TRUE(find(list, name)->apply(QString(), &bilevel.bm, params, nullptr));
            EXPECT_TRUE(find(list, name)->apply(QString(), &copy.bm, params, nullptr));
            // The pixel type is compared too, so the bilevel picture must come out in the same
            // type as its RGB copy.
            EXPECT_TRUE(samePixels(bilevel.bm, copy.bm));
        }
    qDeleteAll(list);
}
