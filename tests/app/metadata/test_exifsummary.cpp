// The Exif summary, value texts, user comments and exposure fractions.
#include "app/metadata/exifsummary.h"
#include "app/core/settings/browsersettings.h"
#include "exif_builder.h"
#include "metadata_fixture.h"

TEST(ExposureFraction, ReducesForDisplay) {
    const struct {
        int n, d, en, ed;
    } cases[] = {
        {10, 1250, 1, 125}, {1, 60, 1, 60},   {3, 10, 3, 10},    {4, 10, 4, 10},   {15, 10, 15, 10},
        {33, 100, 3, 10},   {0, 0, 0, 1},     {5, 0, 5, 1},      {-1, -60, 1, 60}, {100, 300, 1, 3},
        {2, 9, 1, 5},       {23, 10, 23, 10}, {0, 7, 0, 1},      {10, 10, 1, 1},   {99, 100, 1, 1},
        {3, -10, -3, 10},   {INT32_MIN, -1, INT32_MAX, 1},
    };
    for (const auto& c : cases) {
        int n = -99, d = -99;
        exposureFraction(c.n, c.d, &n, &d);
        EXPECT_EQ(n, c.en) << c.n << "/" << c.d;
        EXPECT_EQ(d, c.ed) << c.n << "/" << c.d;
    }
}

namespace {

QByteArray unicodeComment(const QString& text, bool bigEndian) {
    QByteArray out("UNICODE\0", 8);
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

}  // namespace

TEST(UserComment, GuessesTheUnicodeByteOrderAndBoundsOtherHeaders) {
    const QByteArray be = unicodeComment(QStringLiteral("Hi"), true);
    const QByteArray le = unicodeComment(QStringLiteral("Hi"), false);
    EXPECT_EQ(decodeUserComment(be.constData(), be.size()), QStringLiteral("Hi"));
    EXPECT_EQ(decodeUserComment(le.constData(), le.size()), QStringLiteral("Hi"));
    const QByteArray lower = "unicode" + QByteArray(1, '\0') + be.mid(8);
    EXPECT_EQ(decodeUserComment(lower.constData(), lower.size()), QStringLiteral("Hi"));
    // One unit gives equal sums, read byte-swapped.
    const QByteArray single = unicodeComment(QStringLiteral("A"), false);
    EXPECT_EQ(decodeUserComment(single.constData(), single.size()), QString(QChar(0x4100)));

    const QByteArray nuls = QByteArray(8, '\0') + "abc";
    EXPECT_EQ(decodeUserComment(nuls.constData(), nuls.size()), QStringLiteral("abc"));
    const QByteArray ascii = QByteArray("ASCII\0\0\0", 8) + "caf\xE9" + QByteArray(1, '\0') + "tail";
    EXPECT_EQ(decodeUserComment(ascii.constData(), ascii.size()), QString::fromLatin1("caf\xE9"));
    EXPECT_TRUE(decodeUserComment(ascii.constData(), 8).isEmpty());
    // No NUL inside the value: the text stops at its length.
    const QByteArray unterminated = QByteArray("ASCII\0\0\0", 8) + "abcdef";
    EXPECT_EQ(decodeUserComment(unterminated.constData(), 10), QStringLiteral("ab"));
    // A header that is not "UNICODE" within its eight bytes.
    const QByteArray longer = QByteArray("UNICODEX", 8) + "ab";
    EXPECT_EQ(decodeUserComment(longer.constData(), longer.size()), QStringLiteral("ab"));
}

TEST(ExifValueText, ChoosesTheCharacterSetByTagWithinTheLength) {
    const QByteArray le = unicodeComment(QStringLiteral("Hey"), false) + QByteArray(2, '\0') + "zz";
    EXPECT_EQ(exifValueText(37510, le.constData(), le.size()), QStringLiteral("Hey"));
    const QByteArray be = unicodeComment(QStringLiteral("Hey"), true);
    EXPECT_EQ(exifValueTextSized(37510, be.constData(), be.size()), QStringLiteral("Hey"));

    const QByteArray xp("T\0i\0t\0l\0e\0\0\0x\0", 14);
    EXPECT_EQ(exifValueText(40091, xp.constData(), xp.size()), QStringLiteral("Title"));
    EXPECT_EQ(exifValueText(40094, xp.constData(), 5), QStringLiteral("Ti"));  // odd tail byte ignored

    const QByteArray gps("48\xB0 51' 23.76\"", 14);
    EXPECT_EQ(exifValueText(2, gps.constData(), gps.size()), QString::fromLatin1(gps));
    EXPECT_EQ(exifValueText(271, "Canon\0junk", 10), QStringLiteral("Canon"));
    EXPECT_EQ(exifValueText(271, "Canonical", 5), QStringLiteral("Canon"));
    EXPECT_TRUE(exifValueText(271, nullptr, 5).isEmpty());

    const QByteArray description = "\xA3\xB1";  // Ł ą in ISO 8859-2
    BrowserSettings::instance().exifDescriptionCodePage = 2;
    EXPECT_EQ(exifValueText(270, description.constData(), description.size()), QString::fromUtf8("\xC5\x81\xC4\x85"));
    BrowserSettings::instance().exifDescriptionCodePage = 26;
    EXPECT_EQ(exifValueText(270, "\xC5\x81", 2), QString::fromUtf8("\xC5\x81"));
}

TEST(ExifSummary, GathersFactsInBothByteOrders) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        ExifBuilder b(bigEndian);
        b.ascii(kExifIfd0, 271, " Canon ")
            .ascii(kExifIfd0, 272, "EOS R5")
            .ascii(kExifIfd0, 270, "A view")
            .ascii(kExifIfd0, 306, "2024:05:17 15:04:05")
            .shortValue(kExifIfd0, 274, 6)
            .rational(kExifIfdExif, 33434, 10, 1250)
            .rational(kExifIfdExif, 33437, 28, 10)
            .rational(kExifIfdExif, 37378, 5, 1)
            .rational(kExifIfdExif, 37386, 507, 10)
            .rational(kExifIfdExif, 37380, -2, 3, true)
            .shortValue(kExifIfdExif, 37385, 16)
            .shortValue(kExifIfdExif, 34855, 65535)
            .shortValue(kExifIfdExif, 34864, 2)
            .longValue(kExifIfdExif, 34866, 12800)
            .ascii(kExifIfdExif, 36867, "2024:05:00 10:00:00")
            .ascii(kExifIfdExif, 42036, "RF 24-70mm F2.8")
            .raw(kExifIfdExif, 37510, 2, 12, unicodeComment(QStringLiteral("Hi"), bigEndian))
            .raw(kExifIfdInterop, 1, 2, 4, QByteArray("R98\0", 4))
            .raw(kExifIfdGps, 1, 2, 2, QByteArray("N\0", 2))
            .rationals(kExifIfdGps, 2, {{48, 1}, {51, 1}, {2376, 100}})
            .raw(kExifIfdGps, 3, 2, 2, QByteArray("W\0", 2))
            .rationals(kExifIfdGps, 4, {{2, 1}, {21, 1}, {0, 1}})
            .raw(kExifIfdGps, 5, 1, 1, QByteArray(1, '\1'))
            .rational(kExifIfdGps, 6, 355, 10);
        Chain chain;
        chain.add(kMetaExif, b.build());
        const ExifSummary s(chain.head);

        EXPECT_EQ(s.make, QStringLiteral("Canon"));
        EXPECT_EQ(s.model, QStringLiteral("EOS R5"));
        EXPECT_EQ(s.description, QStringLiteral("A view"));
        EXPECT_EQ(s.dateTime, QDateTime(QDate(2024, 5, 17), QTime(15, 4, 5)));
        EXPECT_TRUE(s.dateTimeOriginal.isNull());  // day 0 is no date
        EXPECT_TRUE(s.presence & ExifSummary::HasDateTimeOriginal);
        EXPECT_EQ(s.orientation, 6);
        EXPECT_EQ(s.exposureTimeNumerator, 1);
        EXPECT_EQ(s.exposureTimeDenominator, 125);
        EXPECT_NEAR(s.fNumber, 2.8, 1e-6);
        EXPECT_NEAR(s.aperture, 5.657, 1e-3);
        EXPECT_EQ(s.focalLength, 50);
        EXPECT_EQ(s.iso, 12800);
        EXPECT_EQ(s.flash, 16);
        EXPECT_NEAR(s.exposureBias, -0.667, 1e-3);
        EXPECT_TRUE(s.presence & ExifSummary::HasExposureBias);
        EXPECT_EQ(s.lensModel, QStringLiteral("RF 24-70mm F2.8"));
        EXPECT_EQ(s.userComment, QStringLiteral("Hi"));
        EXPECT_EQ(s.interopIndex, QStringLiteral("R98"));
        EXPECT_NEAR(s.latitude, 48.8566, 1e-4);
        EXPECT_EQ(s.latitudeText, QString::fromLatin1("N48\xB0" "51'23.76\""));
        EXPECT_NEAR(s.longitude, -2.35, 1e-9);
        EXPECT_EQ(s.longitudeText, QString::fromLatin1("W2\xB0" "21'0.00\""));
        EXPECT_NEAR(s.altitude, -35.5, 1e-6);
        EXPECT_FALSE(s.presence & ExifSummary::HasRating);
    }
}

TEST(ExifSummary, EdgeRulesOfIsoGpsAndTypes) {
    ExifBuilder b(false);
    b.shortValue(kExifIfdExif, 34855, 65535)
        .shortValue(kExifIfdExif, 34864, 7)
        .raw(kExifIfdExif, 37510, 7, 11, QByteArray(8, '\0') + "abc")  // UNDEFINED: no usable kind
        .raw(kExifIfd0, 40094, 1, 4, QByteArray("a\0b\0", 4))          // BYTE: no usable kind
        .rational(kExifIfdExif, 37378, 4, 1)
        .rationals(kExifIfdGps, 2, {{47, 1}, {30, 1}, {0, 1}});
    Chain chain;
    chain.add(kMetaExif, b.build());
    const ExifSummary s(chain.head);
    EXPECT_EQ(s.iso, 65535);
    EXPECT_TRUE(s.userComment.isEmpty());
    EXPECT_FALSE(s.presence & ExifSummary::HasUserComment);
    EXPECT_FALSE(s.presence & ExifSummary::HasXpKeywords);
    EXPECT_NEAR(s.aperture, 4.0, 1e-6);
    EXPECT_NEAR(s.latitude, -47.5, 1e-9);  // no reference counts as south
    EXPECT_TRUE(s.latitudeText.startsWith(QLatin1Char('S')));

    const ExifSummary empty(nullptr);
    EXPECT_EQ(empty.presence, 0u);
    EXPECT_EQ(empty.orientation, -1);
}
