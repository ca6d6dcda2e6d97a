// Exif blocks written by exiftool read back as exiftool reports them, and our
// in-place edits leave blocks that exiftool validates and reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"

namespace {

// Compares the library with exiftool, once per byte order. ToolFixture has ImageMagick draw a
// plain JPEG and a thumbnail, lets exiftool write tags into a copy, and takes the Exif segment out
// of that copy as a metadata chain. One test compares what the library finds in the chain with
// what exiftool prints for the file. The other edits the chain step by step, puts it back into the
// plain JPEG and has exiftool validate and read the result; its edits build on each other, so
// their order matters. Without the tools both tests are skipped.
bool haveTools() { return haveTool("exiftool") && haveTool("convert"); }

// exiftool -n -T of the tags: one tab-separated line, "-" for missing.
std::vector<std::string> exiftoolValues(const std::string& file, const std::vector<std::string>& tags) {
    std::vector<std::string> args = {"exiftool", "-n", "-T"};
    for (const std::string& t : tags) args.push_back("-" + t);
    args.push_back(file);
    std::string out;
    // The exit code isn't checked: a failed run shows up as values that don't match.
    runTool(args, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    std::vector<std::string> values;
    std::stringstream ss(out);
    std::string v;
    while (std::getline(ss, v, '\t')) values.push_back(v);
    // Guarantees one element per tag, so callers may index by position even if the tool printed
    // fewer columns; those are empty strings.
    values.resize(tags.size());
    return values;
}

// With -s3 only bare values are printed, and -a keeps repeated warnings. A file without complaints
// therefore gives exactly "OK", and any warning adds a line that breaks the comparison.
std::string validate(const std::string& file) {
    std::string out;
    runTool({"exiftool", "-validate", "-warning", "-a", "-s3", file}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string dateText(const ExifDateTime& d) {
    char buf[64];
    // ExifDateTime counts years from 1900 and months from 0, so 2021:03 is held as 121 and 2.
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", d.year + 1900, d.month + 1, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

// Owns the chain and frees it in the destructor, so a test that leaves early through an ASSERT
// doesn't leak it.
struct ToolFixture {
    TempDir dir;
    std::string jpeg;   // the file exiftool wrote
    Bytes base;         // a plain JPEG to put our blocks into
    MetadataBlock* chain = nullptr;

    ~ToolFixture() { metadataFreeChain(&chain); }

    // Must succeed before chain and write() are used: on false the chain is still null. The flag
    // picks exiftool's MM (big-endian) or II (little-endian).
    bool make(bool bigEndian) {
        // This local base is a path and hides the member of the same name, which is why the bytes
        // go to this->base below.
        const std::string base = dir.file("base.jpg"), thumb = dir.file("thumb.jpg");
        jpeg = dir.file("exif.jpg");
        if (runTool({"convert", "-size", "64x48", "xc:red", "-strip", base}) != 0) return false;
        if (runTool({"convert", "-size", "160x120", "gradient:blue-yellow", "-strip", thumb}) != 0) return false;
        // exiftool changes its file in place, so it works on a copy and the base stays free of
        // Exif data.
        runTool({"cp", base, jpeg});
        // A # after a tag name makes exiftool take the number as it stands, and <= reads the value
        // from a file. The negative cases come from the reference tags: S, W and altitude
        // reference 1.
        const int rc = runTool({"exiftool", "-q", "-overwrite_original", std::string("-ExifByteOrder=") + (bigEndian ? "MM" : "II"),
                                "-Make=NIKON CORPORATION", "-Model=D70", "-XResolution=300", "-YResolution=300",
                                "-ResolutionUnit=cm", "-Orientation#=6", "-DateTimeOriginal=2021:03:04 05:06:07",
                                "-CreateDate=2020:01:02 03:04:05", "-ModifyDate=2019:12:31 23:59:58",
                                "-ExposureTime=0.004", "-FNumber=2.8", "-GPSLatitude=48.5", "-GPSLatitudeRef=S",
                                "-GPSLongitude=11.25", "-GPSLongitudeRef=W", "-GPSAltitude=120.5", "-GPSAltitudeRef#=1",
                                "-InteropIndex=R98", "-ExifImageWidth=64", "-ExifImageHeight=48",
                                "-ThumbnailImage<=" + thumb, jpeg});
        if (rc != 0) return false;
        this->base = readFile(base);
        // The explicit length 6 is needed: without it the string would end at the first zero byte
        // and hold only "Exif".
        const Bytes block = jpegSegment(readFile(jpeg), 0xE1, std::string("Exif\0\0", 6));
        if (block.empty()) return false;
        chain = makeNode(kMetaExif, block);
        return true;
    }

    // Our chain's block in a JPEG file, for exiftool.
    std::string write(const std::string& name) const {
        const std::string path = dir.file(name);
        writeFile(path, jpegWithSegment(base, 0xE1, Bytes(chain->data, chain->data + chain->size)));
        return path;
    }
};

class ExifTools : public ::testing::TestWithParam<bool> {};

TEST_P(ExifTools, ReadsWhatExiftoolWrote) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    ToolFixture f;
    ASSERT_TRUE(f.make(GetParam()));
    const std::vector<std::string> v = exiftoolValues(
        f.jpeg, {"ExifByteOrder", "Orientation", "IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit",
                 "DateTimeOriginal", "CreateDate", "ModifyDate", "GPSLatitude", "GPSLongitude", "GPS:GPSAltitude",
                 "GPSAltitudeRef", "InteropIndex", "Make", "ExposureTime", "ExifImageWidth"});
    // The other values prove little about a byte order unless exiftool really wrote the one asked
    // for.
    ASSERT_EQ(GetParam() ? "MM" : "II", v[0]);

    int32_t orientation = 0;
    ASSERT_EQ(1, exifFindOrientation(f.chain, &orientation));
    EXPECT_EQ(std::stoi(v[1]), orientation);

    int32_t x = 0, y = 0;
    ASSERT_EQ(1, exifFindResolution(f.chain, &x, &y));
    // Unit 3 is the centimetre, while the library reports dots per inch: 300 * 2.54 is 762, and
    // the added 0.5 rounds to the nearest whole number.
    const double scale = v[4] == "3" ? 2.54 : 1.0;
    EXPECT_EQ(int(std::stod(v[2]) * scale + 0.5), x);
    EXPECT_EQ(int(std::stod(v[3]) * scale + 0.5), y);

    ExifDateTime taken, digitized, modified;
    // 7 has the bits of all three dates set.
    ASSERT_EQ(7, exifGetDates(f.chain, &taken, &digitized, &modified));
    EXPECT_EQ(v[5], dateText(taken));
    EXPECT_EQ(v[6], dateText(digitized));
    EXPECT_EQ(v[7], dateText(modified));

    double lat, lon, alt;
    ASSERT_EQ(1, exifFindGpsPosition(f.chain, &lat, &lon, &alt));
    EXPECT_NEAR(std::stod(v[8]), lat, 1e-9);
    EXPECT_NEAR(std::stod(v[9]), lon, 1e-9);
    // exiftool gives this altitude without a sign, so reference 1 (below sea level) has to turn
    // 120.5 into -120.5. Latitude and longitude already arrive signed.
    EXPECT_NEAR(std::stod(v[10]) * (v[11] == "1" ? -1 : 1), alt, 1e-9);

    // Room for three characters such as R98 and the closing zero.
    char index[4];
    ASSERT_EQ(1, exifFindInteropIndex(f.chain, index));
    EXPECT_EQ(v[12], std::string(index));

    char* make = exifGetTagText(f.chain, 1, 271);
    ASSERT_TRUE(make);
    EXPECT_EQ(v[13], make);
    std::free(make);
    char* exposure = exifGetTagText(f.chain, 2, 33434);
    ASSERT_TRUE(exposure);
    // Turns exiftool's decimal seconds into the library's fraction: 1 / 0.004 is 250, so "1/250".
    // The 0.5 absorbs a quotient that falls just short of 250.
    EXPECT_EQ("1/" + std::to_string(int(1 / std::stod(v[14]) + 0.5)), exposure);
    std::free(exposure);

    TagList* list = tagListFromExif(f.chain, -1);
    ASSERT_TRUE(list);
    // Stays false if the list has no entry 40962, so the check covers presence as well as value.
    bool width = false;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->entries[i].tag == 40962) width = list->entries[i].value == std::stoi(v[15]);
    EXPECT_TRUE(width);
    tagListFree(list);

    int32_t tw = 0, th = 0;
    EXPECT_EQ(1, exifFindThumbnailSize(f.chain, &tw, &th));
    EXPECT_EQ(160, tw);
    EXPECT_EQ(120, th);

    ExifDirectories* tree = exifParseDirectories(f.chain);
    ASSERT_TRUE(tree);
    EXPECT_EQ(GetParam() ? 1 : 0, tree->bigEndian);
    exifDirectoriesFree(tree);
}

TEST_P(ExifTools, InPlaceEditsStayValid) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    ToolFixture f;
    ASSERT_TRUE(f.make(GetParam()));
    // The baseline: if the block didn't validate before any edit, the later checks would say
    // nothing about the edits.
    ASSERT_EQ("OK", validate(f.write("unchanged.jpg")));

    ASSERT_EQ(kImageOk, exifSetResolution(f.chain, 200, 150));
    std::string file = f.write("resolution.jpg");
    EXPECT_EQ("OK", validate(file));
    std::vector<std::string> v = exiftoolValues(file, {"IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit"});
    EXPECT_EQ("200", v[0]);
    EXPECT_EQ("150", v[1]);
    EXPECT_EQ("2", v[2]);  // the values are per inch, whatever unit the block had

    ASSERT_EQ(kImageOk, exifSetImageSize(f.chain, 40, 30));
    // This 8 is looked for again after the thumbnail's removal, to show that IFD0 came through.
    ASSERT_EQ(kImageOk, exifSetOrientation(f.chain, 8));
    file = f.write("size.jpg");
    EXPECT_EQ("OK", validate(file));
    v = exiftoolValues(file, {"ExifImageWidth", "ExifImageHeight", "Orientation"});
    EXPECT_EQ("40", v[0]);
    EXPECT_EQ("30", v[1]);
    EXPECT_EQ("8", v[2]);

    // A new thumbnail made by our encoder.
    const int32_t w = 96, h = 72;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 / 3);
    std::vector<uint8_t> jpeg(rgb.size() + 4096);
    int32_t length = 0;
    // The stride is in bytes, so three channels need w * 3.
    ASSERT_EQ(kImageOk, exifEncodeThumbnail(rgb.data(), w, h, w * 3, 3, jpeg.data(), int32_t(jpeg.size()), &length, 80));
    ASSERT_GT(length, 0);
    // Takes the address of the chain, as the call may put a new node at its head.
    EXPECT_EQ(kImageOk, exifSetThumbnail(&f.chain, jpeg.data(), uint32_t(length)));
    file = f.write("thumbnail.jpg");
    EXPECT_EQ("OK", validate(file));
    int32_t tw = 0, th = 0;
    EXPECT_EQ(1, exifFindThumbnailSize(f.chain, &tw, &th));
    EXPECT_EQ(w, tw);
    EXPECT_EQ(h, th);
    std::string extracted;
    runTool({"exiftool", "-b", "-ThumbnailImage", file}, &extracted);
    // Built with an explicit length because JPEG data contains zero bytes. Equality shows that the
    // stored length covers just the image and no padding after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg.data()), size_t(length)), extracted);

    exifRemoveThumbnail(f.chain, 0);
    file = f.write("removed.jpg");
    EXPECT_EQ("OK", validate(file));
    // Missing tags print as "-". The first two must be gone with the thumbnail, the last two
    // belong to other directories and must keep their values.
    v = exiftoolValues(file, {"ThumbnailLength", "IFD1:XResolution", "Orientation", "GPSLatitude"});
    EXPECT_EQ("-", v[0]);
    EXPECT_EQ("-", v[1]);  // the emptied thumbnail IFD is no longer linked
    EXPECT_EQ("8", v[2]);
    EXPECT_EQ("-48.5", v[3]);
    EXPECT_EQ(0, exifFindThumbnailSize(f.chain, &tw, &th));
}

// false runs little-endian and true big-endian; the lambda puts that into the test names in place
// of a bare index.
INSTANTIATE_TEST_SUITE_P(ByteOrder, ExifTools, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "BigEndian" : "LittleEndian"; });

}  // namespace
