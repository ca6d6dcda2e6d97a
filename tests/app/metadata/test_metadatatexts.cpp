// Location codes, lens names and the texts of image generators.
#include "app/metadata/metadatatexts.h"
#include "exif_builder.h"
#include "metadata_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// The open location code's published encoding vectors: latitude, longitude, length, code.
const struct {
    double latitude, longitude;
    int length;
    const char* code;
} kEncodingVectors[] = {
    {20.375, 2.775, 6, "7FG49Q00+"}, {20.3700625, 2.7821875, 10, "7FG49QCJ+2V"},
    {20.3701125, 2.782234375, 11, "7FG49QCJ+2VX"}, {20.3701135, 2.78223535156, 13, "7FG49QCJ+2VXGJ"},
    {47.0000625, 8.0000625, 10, "8FVC2222+22"}, {-41.2730625, 174.7859375, 10, "4VCPPQGP+Q9"},
    {0.5, -179.5, 4, "62G20000+"}, {-89.5, -179.5, 4, "22220000+"}, {20.5, 2.5, 4, "7FG40000+"},
    {-89.9999375, -179.9999375, 10, "22222222+22"}, {0.5, 179.5, 4, "6VGX0000+"}, {1, 1, 11, "6FH32222+222"},
    {90, 1, 4, "CFX30000+"}, {92, 1, 4, "CFX30000+"}, {90, 1, 10, "CFX3X2X2+X2"}, {1, 180, 4, "62H20000+"},
    {1, 181, 4, "62H30000+"}, {20.3701135, 362.78223535156, 13, "7FG49QCJ+2VXGJ"},
    {47.0000625, 728.0000625, 10, "8FVC2222+22"}, {-41.2730625, 1254.7859375, 10, "4VCPPQGP+Q9"},
    {20.3701135, -357.217764648, 13, "7FG49QCJ+2VXGJ"}, {47.0000625, -711.9999375, 10, "8FVC2222+22"},
    {-41.2730625, -905.2140625, 10, "4VCPPQGP+Q9"}, {1.2, 3.4, 10, "6FH56C22+22"},
    {37.539669125, -122.375069724, 15, "849VGJQF+VX7QR3J"}, {37.539669125, -122.375069724, 16, "849VGJQF+VX7QR3J"},
    {37.539669125, -122.375069724, 100, "849VGJQF+VX7QR3J"}, {35.6, 3.033, 10, "8F75J22M+26"},
    {-48.71, 142.78, 8, "4R347QRJ+"}, {-70, 163.7, 8, "3V252P22+"}, {-2.804, 7.003, 13, "6F9952W3+C6222"},
    {13.9, 164.88, 12, "7V56WV2J+2222"}, {-13.23, 172.77, 8, "5VRJQQCC+"}, {40.6, 129.7, 8, "8QGFJP22+"},
    {-52.166, 13.694, 14, "3FVMRMMV+JJ2222"}, {-14, 106.9, 6, "5PR82W00+"}, {70.3, -87.64, 13, "C62J8926+22222"},
    {66.89, -106, 10, "95RPV2R2+22"}, {2.5, -64.23, 11, "67JQGQ2C+222"}, {-56.7, -47.2, 14, "38MJ8R22+222222"},
    {-34.45, -93.719, 6, "46Q8H700+"}, {-35.849, -93.75, 12, "46P85722+C222"}, {65.748, 24.316, 12, "9GQ6P8X8+6C22"},
    {-57.32, 130.43, 12, "3QJGMCJJ+2222"}, {17.6, -44.4, 6, "789QJJ00+"}, {-27.6, -104.8, 6, "554QC600+"},
    {41.87, -145.59, 13, "83HPVCC6+22222"}, {-4.542, 148.638, 13, "6R7CFJ5Q+66222"},
    {-37.014, -159.936, 10, "43J2X3P7+CJ"}, {-57.25, 125.49, 15, "3QJ7QF2R+2222222"},
    {48.89, -80.52, 13, "86WXVFRJ+22222"}, {53.66, 170.97, 14, "9V5GMX6C+222222"},
    {0.49, -76.97, 15, "67G5F2RJ+2222222"}, {40.44, -36.7, 12, "89G5C8R2+2222"}, {58.73, 69.95, 8, "9JCFPXJ2+"},
    {16.179, 150.075, 12, "7R8G53HG+J222"}, {-55.574, -70.061, 12, "37PFCWGQ+CJ22"},
    {76.1, -82.5, 15, "C68V4G22+2222222"}, {58.66, 149.17, 10, "9RCFM56C+22"}, {-67.2, 48.6, 6, "3H4CRJ00+"},
    {-5.6, -54.5, 14, "6867CG22+222222"}, {-34, 145.5, 14, "4RR72G22+222222"}, {-34.2, 66.4, 12, "4JQ8RC22+2222"},
    {17.8, -108.5, 6, "759HRG00+"}, {10.734, -168.294, 10, "722HPPM4+JC"}, {-28.732, 54.32, 8, "5H3P789C+"},
    {64.1, 107.9, 12, "9PP94W22+2222"}, {79.7525, 6.9623, 8, "CFF8QX36+"}, {-63.6449, -25.1475, 8, "398P9V43+"},
    {35.019, 148.827, 11, "8R7C2R9G+JR2"}, {71.132, -98.584, 15, "C6334CJ8+RC22222"},
    {53.38, -51.34, 12, "985C9MJ6+2222"}, {-1.2, 170.2, 12, "6VCGR622+2222"}, {50.2, -162.8, 11, "922V6622+222"},
    {-25.798, -59.812, 10, "5862652Q+R6"}, {81.654, -162.422, 14, "C2HVMH3H+J62222"}, {-75.7, -35.4, 8, "29P68J22+"},
    {67.2, 115.1, 11, "9PVQ6422+222"}, {-78.137, -42.995, 12, "28HVV274+6222"}, {-56.3, 114.5, 11, "3PMPPG22+222"},
    {10.767, -62.787, 13, "772VQ687+R6222"}, {-19.212, 107.423, 10, "5PG9QCQF+66"},
    {21.192, -45.145, 15, "78HP5VR4+R222222"}, {16.701, 148.648, 14, "7R8CPJ2X+C62222"},
    {52.25, -77.45, 15, "97447H22+2222222"}, {-68.54504, -62.81725, 11, "373VF53M+X4J"},
    {76.7, -86.172, 12, "C68MPR2H+2622"}, {-6.2, 96.6, 13, "6M5RRJ22+22222"}, {59.32, -157.21, 12, "93F48QCR+2222"},
    {29.7, 39.6, 12, "7GXXPJ22+2222"}, {-18.32, 96.397, 10, "5MHRM9JW+2R"}, {-30.3, 76.5, 11, "4JXRPG22+222"},
    {50.342, -112.534, 15, "95298FR8+RC22222"}, {80.0100000001, 58.57, 15, "CHGW2H6C+2222222"},
    {80.0099999999, 58.57, 15, "CHGW2H5C+X2RRRRR"}, {-80.0099999999, 58.57, 15, "2HFWXHRC+2222222"},
    {-80.0100000001, 58.57, 15, "2HFWXHQC+X2RRRRR"}, {47.000000080000000, 8.00022229, 15, "8FVC2222+235235C"},
    {68.3500147997595, 113.625636875353, 15, "9PWM9J2G+272FWJV"},
    {38.1176000887231, 165.441989844555, 15, "8VC74C9R+2QX445C"},
    {-28.1217794010122, -154.066811473758, 15, "5337VWHM+77PR2GR"},
};

}  // namespace

TEST(OpenLocationCode, MatchesThePublishedEncodingVectors) {
    for (const auto& v : kEncodingVectors) {
        char buffer[256];
        const int n = openLocationCode(v.latitude, v.longitude, v.length, buffer, sizeof buffer);
        EXPECT_EQ(n, int(std::strlen(v.code))) << v.latitude << "," << v.longitude << "," << v.length;
        EXPECT_STREQ(n > 0 ? buffer : "", v.code) << v.latitude << "," << v.longitude << "," << v.length;
    }
}

TEST(OpenLocationCode, RejectsBadLengthsAndSmallBuffers) {
    char buffer[12];
    EXPECT_EQ(openLocationCode(1, 1, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(openLocationCode(1, 1, 7, buffer, sizeof buffer), 0);
    EXPECT_EQ(openLocationCode(1, 1, 10, buffer, 11), 0);  // 11 characters and the terminator
    EXPECT_EQ(openLocationCode(1, 1, 10, buffer, 12), 11);
    EXPECT_EQ(openLocationCode(std::nan(""), 1, 10, buffer, sizeof buffer), 0);
}

namespace {

// A JPEG whose Exif block exiftool wrote with the given tag assignments.
class ToolExif : public ::testing::Test {
protected:
    void SetUp() override {
        exiftool = findTool("exiftool");
        convert = findTool("convert");
        if (exiftool.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
        ASSERT_TRUE(dir.isValid());
    }
    QByteArray exifOf(const QStringList& assignments) {
        const QString file = dir.path() + QStringLiteral("/f%1.jpg").arg(counter++);
        EXPECT_FALSE(runTool(convert, {"-size", "8x8", "xc:gray", file}).isNull());
        EXPECT_FALSE(runTool(exiftool, QStringList{"-q", "-overwrite_original"} + assignments + QStringList{file}).isNull());
        return jpegExifBlock(readFile(file));
    }
    QString exiftool, convert;
    QTemporaryDir dir;
    int counter = 0;
};

}  // namespace

TEST_F(ToolExif, LocationCodeOfTheGpsPosition) {
    QString north, south;
    {
        Chain chain;
        chain.add(kMetaExif, exifOf({"-GPSLatitude=47.5", "-GPSLatitudeRef=N", "-GPSLongitude=8.5", "-GPSLongitudeRef=E"}));
        locationCodeText(&north, chain.head);
    }
    {
        Chain chain;
        chain.add(kMetaExif, exifOf({"-GPSLatitude=47.5", "-GPSLatitudeRef=S", "-GPSLongitude=8.5", "-GPSLongitudeRef=E"}));
        locationCodeText(&south, chain.head);
    }
    char expected[32];
    ASSERT_GT(openLocationCode(47.5, 8.5, 10, expected, sizeof expected), 0);
    EXPECT_EQ(north, QString::fromLatin1(expected));
    EXPECT_EQ(north.size(), 11);
    EXPECT_EQ(north.indexOf(QLatin1Char('+')), 8);
    ASSERT_GT(openLocationCode(-47.5, 8.5, 10, expected, sizeof expected), 0);
    EXPECT_EQ(south, QString::fromLatin1(expected));
    EXPECT_NE(north, south);

    Chain none;
    none.add(kMetaExif, exifOf({"-Make=Canon"}));
    QString text = QStringLiteral("stale");
    locationCodeText(&text, none.head);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(ToolExif, LensNameFromTheExifLensModel) {
    Chain chain;
    chain.add(kMetaExif, exifOf({"-Make=Canon", "-Model=Canon EOS 5D", "-LensModel=24-70mm F2.8"}));
    QString text;
    lensIdText(&text, chain.head);
    EXPECT_EQ(text, QStringLiteral("Canon 24-70mm F2.8"));

    Chain noLens;
    noLens.add(kMetaExif, exifOf({"-Make=Canon"}));
    lensIdText(&text, noLens.head);
    EXPECT_TRUE(text.isEmpty());
    lensIdText(&text, nullptr);
    EXPECT_TRUE(text.isEmpty());
}

// Sony's note: "SONY DSC ", three zero bytes and an IFD holding the lens type.
QByteArray sonyExif(uint32_t lensType) {
    ExifBuilder note(false);
    note.longValue(kExifIfd0, 0xB027, lensType);
    const QByteArray ifd = note.build().mid(6 + 8);
    ExifBuilder b(false);
    b.ascii(kExifIfd0, 271, "SONY").ascii(kExifIfd0, 272, "DSLR-A700");
    b.raw(kExifIfdExif, 37500, 7, uint32_t(12 + ifd.size()), QByteArray("SONY DSC \0\0\0", 12) + ifd);
    return b.build();
}

TEST(LensNames, AListedIdNamesItsLensAndAPrefixOfOneNamesNothing) {
    const struct {
        uint32_t lensType;
        const char* name;
    } cases[] = {
        {2550, "Minolta AF 50mm F1.7"},
        // The list is found under the camera's maker, not its model's first word.
        {212, "Tamron 28-300mm F3.5-6.3 Di PZD"},
        // 21 is not listed: "212" holds it, but is another lens.
        {21, ""},
    };
    for (const auto& c : cases) {
        Chain chain;
        chain.add(kMetaExif, sonyExif(c.lensType));
        QString text = QStringLiteral("stale");
        lensIdText(&text, chain.head);
        EXPECT_EQ(text, QString::fromLatin1(c.name)) << c.lensType;
    }
}

namespace {

// A name/value text node: a 32-bit count, then NUL-terminated names and values.
QByteArray textPairs(const QList<QPair<QByteArray, QByteArray>>& pairs, int declaredCount = -1) {
    QByteArray out;
    const uint32_t count = declaredCount < 0 ? uint32_t(pairs.size()) : uint32_t(declaredCount);
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& p : pairs) out += p.first + '\0' + p.second + '\0';
    return out;
}

QString extra(const QByteArray& node, const QString& option, bool parameters) {
    Chain chain;
    chain.add(kMetaTextPairs, node);
    QString out = QStringLiteral("stale");
    extraMetadataText(&out, chain.head, option, parameters);
    return out;
}

}  // namespace

TEST(GenerationTexts, ParametersAndPromptByOption) {
    const QByteArray node = textPairs({{"Software", "gen"},
                                       {"parameters", "a cat\nSteps: 20, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: 1, "
                                                      "Size: 7.5, Hires (x): 2, Last: 9\nNext line: z"},
                                       {"prompt", R"({"seed": 42, "nodes": [{"seed": "a"}, {"inner": {"seed": "b"}}]})"}});
    const struct {
        const char* option;
        bool parameters;
        const char* text;
    } cases[] = {
        {"CFG scale", true, "7"},
        {"Steps", true, "20"},
        {"Size", true, "7.5"},
        {"Sampler", true, "DPM++ 2M Karras"},
        {"Hires (x)", true, "2"},  // the option is a name, not a pattern
        {"Last", true, "9"},       // the last field of a line
        {"Next line", true, "z"},  // and of the text
        {"Absent", true, ""},
        {"seed", false, ""},  // a top-level number
        {"inner", false, ""},
        {"missing", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extra(node, QString::fromLatin1(c.option), c.parameters), QString::fromLatin1(c.text)) << c.option;
    EXPECT_EQ(extra(node, QString(), false), QString::fromLatin1(R"({"seed": 42, "nodes": [{"seed": "a"}, {"inner": {"seed": "b"}}]})"));
    EXPECT_TRUE(extra(node, QString(), false).startsWith(QLatin1Char('{')));

    const QByteArray nested = textPairs({{"invokeai_metadata", R"({"a": {"seed": "x"}, "b": [{"seed": "y"}]})"}});
    EXPECT_EQ(extra(nested, QStringLiteral("seed"), false), QStringLiteral("x;y"));
    EXPECT_TRUE(extra(textPairs({{"prompt", "not json"}}), QStringLiteral("seed"), false).isEmpty());

    // UTF-8 values (iTXt) read as UTF-8, others (tEXt) as Latin-1.
    EXPECT_EQ(extra(textPairs({{"parameters", "un caf\xC3\xA9 \xE2\x98\x95"}}), QString(), true),
              QString::fromUtf8("un caf\xC3\xA9 \xE2\x98\x95"));
    EXPECT_EQ(extra(textPairs({{"parameters", "caf\xE9"}}), QString(), true), QString::fromUtf8("caf\xC3\xA9"));

    // A count larger than the node holds, and a text without its terminator, end the search.
    EXPECT_TRUE(extra(textPairs({{"a", "b"}}, 5), QString(), true).isEmpty());
    EXPECT_TRUE(extra(QByteArray("\1\0\0\0parameters\0unterminated", 27), QString(), true).isEmpty());
}

TEST(GenerationTexts, JsonFindKeyPrefersADirectMember) {
    // "a" is walked first; the direct member drops what it collected.
    const QJsonDocument doc = QJsonDocument::fromJson(R"({"a": {"k": "deep"}, "k": "top", "y": [{"k": "z"}]})");
    EXPECT_EQ(jsonFindKey(doc.object(), QStringLiteral("k")), QStringLiteral("top"));
    const QJsonDocument later = QJsonDocument::fromJson(R"({"x": {"k": "deep"}, "y": [{"k": "z"}, {"k": 3}]})");
    EXPECT_EQ(jsonFindKey(later.object(), QStringLiteral("k")), QStringLiteral("deep;z"));
}
