/*
 * Covers the parameter store that actions read from: lookups by name, entry order, the conversion
 * of loosely typed values into colours and bounded numbers, the hand-over to and from panels, and
 * keys resolved against a rule table during compilation. Complaints about absent keys go to
 * stderr, so lookups run between CaptureStderr and GetCapturedStderr and the whole captured text
 * is compared, which also proves that nothing else was said. The cases that expect a complaint set
 * an owner name that no other case uses, since one reported earlier in the run would stay silent.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QStringList>

#include <cmath>
#include <limits>

#include "app/actions/actionparams.h"
#include "app/actions/processbase.h"

namespace {
// Each case reports for owners of its own: a line is said once per action for the run.
std::string missingLine(const char* action, const char* key) {
    // Captured output is compared with this as a whole, so it has to match the message character
    // for character, line break included.
    return std::string("#### PARAMS: ERROR!!!!! the action \"") + action + "\" has no attribute \"" + key + "\"\n";
}

TEST(ActionParams, AbsentKeyReadsAsZeroAndIsSaidOncePerActionNamingIt) {
    ActionParams p;
    p.setOwner("Absent key test A");
    p.valueRef("width") = 640;
    testing::internal::CaptureStderr();
    // The reference is kept and read again after further lookups, so what an absent key returns
    // must stay usable for that long.
    const QVariant& v = p.value("height");
    EXPECT_EQ(paramInt(p, "depth"), 0);
    // Three keys are missing in this stretch: "height", "depth" and, through the copy, "ratio".
    // Only the first is reported, so the copy must count as the same owner.
    const ActionParams copy = p;  // the same action's parameters, as a batch copies them per file
    EXPECT_FALSE(paramBool(copy, "ratio"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missingLine("Absent key test A", "height"));
    EXPECT_EQ(v.toInt(), 0);
    EXPECT_EQ(v.toDouble(), 0.0);
    EXPECT_FALSE(v.toBool());
    EXPECT_TRUE(v.toString().isEmpty());
    EXPECT_FALSE(v.value<QColor>().isValid());

    ActionParams other;
    other.setOwner("Absent key test B");
    other.valueRef("width") = 640;
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.value("width").toInt(), 640);
    // This miss uses up the one report for owner B, which is why the absent "color" read below
    // adds nothing to the captured text.
    EXPECT_EQ(other.value("Width").toInt(), 0);  // case-sensitive
    uint8_t rgba[4];
    paramColorToRgba(rgba, other, "color");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missingLine("Absent key test B", "Width"));
}

// Entries stay where their first write put them: b, a, c, then the empty key. Later writes change
// the value in place, so "b" goes from 1 to 3 at index 0 and "a" from 2 to 5 at index 1, even
// though the second write to "a" comes through the other lookup function.
TEST(ActionParams, WritableLookupsKeepFirstWriteOrder) {
    ActionParams p;
    p.valueRef("b") = 1;
    p.valueRef("a") = 2;
    p.valueRef("b") = 3;  // existing entry, not a second one
    p.valueRefByString(QStringLiteral("c")) = 4;
    p.valueRefByString(QStringLiteral("a")) = 5;
    p.valueRef(nullptr) = 6;  // the empty key
    ASSERT_EQ(p.size(), 4);
    EXPECT_EQ(p.keyAt(0), "b");
    EXPECT_EQ(p.keyAt(1), "a");
    EXPECT_EQ(p.keyAt(2), "c");
    EXPECT_EQ(p.keyAt(3), "");
    EXPECT_EQ(p.valueAt(0).toInt(), 3);
    EXPECT_EQ(p.valueAt(1).toInt(), 5);
    // valueRef adds an entry when it finds none, so the unchanged size after this call shows that
    // the null key and "" lead to the same one.
    EXPECT_EQ(p.valueRef("").toInt(), 6);
    EXPECT_EQ(p.size(), 4);

    // Copies are values: a write to one leaves the other alone.
    ActionParams copy = p;
    copy.valueRef("a") = 9;
    EXPECT_EQ(p.valueAt(1).toInt(), 5);
    EXPECT_EQ(copy.valueAt(1).toInt(), 9);
}

TEST(ActionParams, ColourReaders) {
    struct Case {
        QVariant stored;
        uint8_t rgba[4];
    };
    // Text that names no colour and a plain number both read as opaque black through
    // paramColorToRgba, without any report, because the key itself is present.
    const Case cases[] = {
        {QColor(10, 20, 30, 40), {10, 20, 30, 40}},
        {QStringLiteral("#ff0000"), {255, 0, 0, 255}},
        {QStringLiteral("blue"), {0, 0, 255, 255}},
        {QStringLiteral("not a colour"), {0, 0, 0, 255}},
        {42, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        ActionParams p;
        p.valueRef("color") = c.stored;
        uint8_t out[4];
        testing::internal::CaptureStderr();
        paramColorToRgba(out, p, "color");
        // Starts as a valid colour so that the check for an invalid one below can pass only if
        // paramColor has overwritten it.
        RgbaColour colour(1, 2, 3);
        // The result tells whether the key exists, not whether its value is a colour: it is true
        // for "not a colour" as well, with the output left invalid.
        EXPECT_TRUE(paramColor(p, "color", colour));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.rgba[i]) << c.stored.toString().toStdString() << " " << i;
        // Red and blue both zero singles out the two unreadable rows. Testing red alone would also
        // catch "blue", whose channels are 0, 0, 255.
        if (c.rgba[0] == 0 && c.rgba[2] == 0) EXPECT_FALSE(colour.isValid());
        else EXPECT_EQ(colour, RgbaColour(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]));
    }

    // With the key absent the two readers differ: paramColor returns false, says nothing and
    // leaves its output as it was, while paramColorToRgba reports the key and replaces the nines
    // with opaque black.
    ActionParams empty;
    empty.setOwner("Colour reader test");
    RgbaColour kept(1, 2, 3);
    uint8_t out[4] = {9, 9, 9, 9};
    testing::internal::CaptureStderr();
    // Runs before paramColorToRgba because the owner is reported only once; in the other order a
    // report made here would go unnoticed.
    EXPECT_FALSE(paramColor(empty, "color", kept));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kept, RgbaColour(1, 2, 3));
    testing::internal::CaptureStderr();
    paramColorToRgba(out, empty, "color");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missingLine("Colour reader test", "color"));
    EXPECT_EQ(out[0] + out[1] + out[2], 0);
    EXPECT_EQ(out[3], 255);
}

// The colour type of parameters reads every text QColor reads, to the same
// 8-bit channels, and writes the text scripts hold.
TEST(RgbaColour, ReadsTextsAsQColorDoes) {
    // QColor itself supplies the expected results, so no channel values are written down here. The
    // added texts vary case, inner and outer spaces, trailing letters and full-width digits.
    QStringList texts = QColor::colorNames();
    texts << QStringLiteral("Dark Blue") << QStringLiteral("TRANSPARENT") << QStringLiteral("redx")
          << QStringLiteral(" #102030") << QStringLiteral("#102030 ") << QStringLiteral("#ＦＦＦ");
    // Mixes digit counts that QColor reads with counts between them, and adds signs and an "0x"
    // that a lenient number parser would let through.
    for (const char* t :
         {"#fff",    "#FfF",     "#123",       "#102030",    "#80102030",  "#00102030",     "#1234",
          "#12345",  "#1234567", "#123456789", "#fff000aaa", "#fffffffff", "#123456789abc", "#8000ff00ff00",
          "#12g456", "#",        "",           "#-12345",    "#+12345",    "#0x1234"})
        texts << QString::fromUtf8(t);
    for (const QString& text : texts) {
        const QColor expected(text);
        const RgbaColour c = RgbaColour::fromText(text);
        EXPECT_EQ(c.isValid(), expected.isValid()) << text.toStdString();
        if (expected.isValid()) {
            EXPECT_EQ(c.rgba(), expected.rgba()) << text.toStdString();
        }
    }
    // An opaque colour is written with six digits; any other alpha goes in front, so 255, 0, 16
    // with alpha 0 becomes "#00ff0010". An invalid colour gives an empty text.
    EXPECT_EQ(RgbaColour(255, 0, 16).name(), QStringLiteral("#ff0010"));
    EXPECT_EQ(RgbaColour(255, 0, 16, 0).name(), QStringLiteral("#00ff0010"));
    EXPECT_EQ(RgbaColour().name(), QString());
    // A channel above 255 makes the colour invalid instead of wrapping round to 0.
    EXPECT_FALSE(RgbaColour(256, 0, 0).isValid());
    // In a variant: its text both ways, equality, and the window's QColor.
    const QVariant v = QVariant::fromValue(RgbaColour(1, 2, 3, 4));
    EXPECT_EQ(v.toString(), QStringLiteral("#04010203"));
    EXPECT_EQ(v, QVariant::fromValue(RgbaColour::fromText(QStringLiteral("#04010203"))));
    EXPECT_EQ(v.value<QColor>(), QColor(1, 2, 3, 4));
    EXPECT_EQ(variantToParamColor(QVariant(QColor(5, 6, 7))), RgbaColour(5, 6, 7));
}

TEST(ActionParams, NumbersFromScriptsStayInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QVariant stored;
        int32_t asInt;
        double asDouble;
    };
    // As integers, values are rounded (12.6 gives 13) and held at the limits of int32_t: 1 << 40
    // is 1099511627776 and becomes INT32_MAX, while the double keeps it exactly. NaN and infinity
    // read as 0 in both forms, so infinity is not treated as a very large number.
    const Case cases[] = {
        {12, 12, 12.0},
        {12.6, 13, 12.6},
        {QStringLiteral("250"), 250, 250.0},
        {QStringLiteral("abc"), 0, 0.0},
        {1e300, INT32_MAX, 1e300},
        {-1e300, INT32_MIN, -1e300},
        {std::nan(""), 0, 0.0},
        {inf, 0, 0.0},
        {qlonglong(1) << 40, INT32_MAX, double(qlonglong(1) << 40)},
        {true, 1, 1.0},
    };
    for (const Case& c : cases) {
        ActionParams p;
        p.valueRef("v") = c.stored;
        EXPECT_EQ(paramInt(p, "v"), c.asInt) << c.stored.toString().toStdString();
        EXPECT_EQ(paramDouble(p, "v"), c.asDouble) << c.stored.toString().toStdString();
    }
}

// Follows one action through three states: without panels it has no dialog and empty parameters,
// with panels each call is passed on, and with the pointer cleared again it is back to empty
// parameters.
TEST(ProcessBase, PanelOperationsGoThroughTheCataloguesPanels) {
    struct Stub : ProcessBase {
        const char* name() const override { return "Stub action"; }
        ApplyResult apply(const QString&, BitmapRecord*, const ActionParams&,
                          ApplyContext*) const override { return true; }
                          } stub;
    // Stand-ins for widgets: the panels only compare the pointers.
    static int panelObject, otherObject;
    // These pointers must never be dereferenced, as nothing of type QWidget lies behind them. The
    // objects are static because the methods of a local struct cannot name automatic variables of
    // the function around it.
    QWidget* const panel = reinterpret_cast<QWidget*>(&panelObject);
    QWidget* const plain = reinterpret_cast<QWidget*>(&otherObject);

    EXPECT_EQ(stub.createDialog(), nullptr);
    EXPECT_TRUE(stub.getParams(panel).isEmpty());

    struct StubPanels : ActionPanels {
        QWidget* create(const ProcessBase& action) const override {
            return qstrcmp(action.name(), "Stub action") == 0 ? reinterpret_cast<QWidget*>(&panelObject) : nullptr;
        }
        bool getParams(QWidget* w, ActionParams* out) const override {
            // Returning false marks a widget that is not a panel, and the action then hands back
            // empty parameters.
            if (w != reinterpret_cast<QWidget*>(&panelObject)) return false;
            out->valueRef("value") = 7;
            return true;
        }
        bool setParams(QWidget* w, const ActionParams& p) const override {
            if (w != reinterpret_cast<QWidget*>(&panelObject)) return false;
            lastSet = p;
            return true;
        }
        bool setLabelAndRange(QWidget*, const QString&, double, double) const override { return false; }
        void takeRanges(QWidget*, const ActionParamRule*) const override {}
        // Mutable because setParams is const in the interface, yet the case has to see what
        // arrived.
        mutable ActionParams lastSet;
    } panels;
    // The action gets the address of a local object, so that object has to live as long as calls
    // go through it.
    stub.panels = &panels;

    EXPECT_EQ(stub.createDialog(), panel);
    ActionParams read = stub.getParams(panel);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.keyAt(0), "value");
    EXPECT_TRUE(stub.getParams(plain).isEmpty());  // a plain widget carries no settings
    stub.setParams(panel, read);
    EXPECT_EQ(panels.lastSet.size(), 1);

    stub.panels = nullptr;
    EXPECT_TRUE(stub.getParams(panel).isEmpty());
}
}  // namespace

namespace {
// Constexpr so that paramKey can search the rows while compiling; the row with the null key closes
// the table.
constexpr ActionParamRule kKeyTable[] = {
    {"width", ParamKind::Number, 0, 10, "1"},
    {"colour", ParamKind::Colour, 0, 0, "#ffffff"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// A name the table lacks does not compile: paramKey(kKeyTable, "widht") here
// would stop the build.
constexpr ParamKey kWidth = paramKey(kKeyTable, "width");
static_assert(kWidth.kind == ParamKind::Number, "a key carries its row's kind");
// This is the second row, so the search must go past the first one.
static_assert(paramKey(kKeyTable, "colour").kind == ParamKind::Colour, "every row is found");

TEST(ParamKey, ReadsAsTheNameOfItsRow) {
    // Comparing two char pointers with EXPECT_EQ compares addresses, not text, which is exactly
    // what is meant here.
    EXPECT_EQ(kWidth.name, kKeyTable[0].key);  // the row's own text, not a copy
    ActionParams p;
    // A ParamKey is accepted where a plain name is, and the entry it creates is stored under the
    // text "width".
    p.valueRef(kWidth) = 2.5;
    EXPECT_EQ(paramDouble(p, kWidth), 2.5);
    EXPECT_EQ(p.keyAt(0), "width");
}
}  // namespace
