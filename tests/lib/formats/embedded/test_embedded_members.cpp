// Every member of the embedded-image family reads the picture its container
// holds: the same pixels as the picture read alone, and the container's text.
#include <gtest/gtest.h>

#include <functional>

#include "tests/lib/formats/embedded/embedded_fixtures.h"

namespace {

using namespace embtest;
using fmtest::Bytes;

// Takes the complete file of an inner picture and returns the bytes of a container file holding
// it.
typedef std::function<Bytes(const Bytes&)> Builder;

// One row of the table that drives both tests. The inner kind picks the picture handed to build,
// so it has to be a kind the container's reader can decode.
struct Member {
    // May end in "#2", as in "dwg#2". rowIndex turns that into the second row of the same short
    // name, and extensionFor drops it to get the file extension.
    const char* name;   // short name of the row
    Inner inner;
    const char* text;   // format text expected; null: the inner reader's own
    bool flipped;       // rows stored bottom-up
    Builder build;
};

// Places the picture at offset `at` behind a signature. put writes over bytes already there, so
// head must not be longer than `at`. The ESM row is the tight case: its 21 signature characters
// end exactly where the picture begins.
Bytes withHead(const Bytes& head, size_t at, const Bytes& e) {
    Bytes b = head;
    put(&b, at, e);
    return b;
}


// A BMP whose offsets count from `shift` bytes before it.
Bytes bmpShifted(const Bytes& bmp, uint32_t shift) {
    // Offset 10 of a BMP file header holds the distance to the pixel data. The bga row puts the
    // BMP 14 bytes into its file and counts from the start of that file, so a pixel offset of 54
    // has to be stored as 68.
    Bytes b = bmp;
    le32(&b, 10, rdLe32(b, 10) + shift);
    return b;
}

// Built on the first call and shared by both tests. The builders capture nothing and work only on
// the bytes passed in, so the order in which rows run does not matter to them.
const std::vector<Member>& members() {
    static const std::vector<Member> kMembers = {
        {"jbf", kJpeg, "PaintShopPro Browser Cache File", false,
         [](const Bytes& e) {
             // The length 16 is passed to keep the closing zero, which a plain C string would
             // lose. The fields then follow on from each other: the name's length at 1024, its 4
             // characters at 1028, the picture's size at 1032 + 44 = 1076, and the picture right
             // after that field at 1080.
             Bytes b = text("JASC BROWS FILE\0", 16);
             le32(&b, 19, 1);
             le32(&b, 1024, 4);
             put(&b, 1028, "name");
             le32(&b, 1032 + 44, uint32_t(e.size()));
             put(&b, 1080, e);
             return b;
         }},
        {"epsp", kTiff, nullptr, false,
         [](const Bytes& e) {
             // The DOS EPS binary header takes 32 bytes. It points to the PostScript part (offset
             // 32, length 8, exactly the characters put there) and to the TIFF preview at 32 + 8 =
             // 40. A checksum of 0xFFFF means that there is none to verify.
             Bytes b = text("\xC5\xD0\xD3\xC6", 4);
             le32(&b, 4, 32);
             le32(&b, 8, 8);
             le32(&b, 20, 40);
             le32(&b, 24, uint32_t(e.size()));
             le16(&b, 28, 0xFFFF);
             put(&b, 32, "%!PS\n%%\n");
             put(&b, 40, e);
             return b;
         }},
        {"sfw", kJpegStandard, "Seattle Film Works", true, [](const Bytes& e) { return sfwFromJpeg(e); }},
        {"pwp", kJpegStandard, "Seattle Film Works", true,
         [](const Bytes& e) {
             // A chain of one file. Its record starts at 20, with the size at 20 + 256 + 4 and the
             // data at 20 + 256 + 16. The next record would start where the data end, so a size of
             // 0 is written 256 + 4 bytes past that point to end the chain.
             const Bytes sfw = sfwFromJpeg(e);
             Bytes b = text("SFW95\0", 6);
             le32(&b, 20 + 256 + 4, uint32_t(sfw.size()));
             put(&b, 20 + 256 + 16, sfw);
             le32(&b, b.size() + 256 + 4, 0);
             return b;
         }},
        {"cam", kJpeg, "QV Camera", false,
         [](const Bytes& e) {
             // The directory has a 6-byte head and 16 bytes for an entry, so with one entry the
             // data start at 6 + 16 = 22. Entry type 9 is the one that answers with the text "QV
             // Camera".
             Bytes b = text("\x07\x20MM", 4);
             be16(&b, 4, 1);
             be16(&b, 6, 9);
             be32(&b, 8, uint32_t(e.size()));
             put(&b, 22, e);
             return b;
         }},
        {"j6i", kJpeg, "Ricoh Digital Camera", false,
         [](const Bytes& e) {
             // The literal is split because a hex escape takes in all hex digits that follow:
             // unsplit, the D of DSCIM would become part of \x3E. The same goes for the A of AFX
             // and the C of CardMaker further down.
             Bytes b = text("\x80\x3E" "DSCIM");
             be32(&b, 56, 64);
             put(&b, 64, e);
             return b;
         }},
        {"pmp", kJpeg, "Sony DSC-F1 Cyber-shot", false, [](const Bytes& e) { return e; }},
        {"sj1", kJpeg, "Sega SJ-1 DIGIO", false,
         [](const Bytes& e) {
             Bytes b = text("SJPX\x01\0\0\0", 8);
             be32(&b, 56, 64);
             put(&b, 64, e);
             return b;
         }},
        {"qtif", kJpeg, "QuickTime Image", false,
         [](const Bytes& e) {
             // QuickTime atoms start with a big-endian size that includes their own 8-byte head.
             // idsc covers 0 to 85, a skip atom of 12 bytes covers 86 to 97, and idat starts at 98
             // with the picture at 106. The skip atom means the picture data do not directly
             // follow the description.
             Bytes b;
             be32(&b, 0, 86);
             put(&b, 4, "idsc");
             put(&b, 12, "jpeg");
             be32(&b, 86, 12);
             put(&b, 90, "skip");
             be32(&b, 98, uint32_t(8 + e.size()));
             put(&b, 102, "idat");
             put(&b, 106, e);
             return b;
         }},
        {"dwg#2", kPng, "DWG preview", false,
         [](const Bytes& e) {
             // The preview section starts at 32, as stored at 13, and its entry count is the byte
             // at 32 + 20 = 52. Entries of 9 bytes follow from 53: a code byte, a 32-bit offset
             // and a 32-bit size. The first has code 1 and is empty; the second, at 62, has code 6
             // and leads to the PNG at 100.
             Bytes b = text("AC1018");
             le32(&b, 13, 32);
             b.resize(52);
             b.push_back(2);
             put(&b, 53, {1, 0, 0, 0, 0, 0, 0, 0, 0});
             put(&b, 62, {6});
             le32(&b, 63, 100);
             le32(&b, 67, uint32_t(e.size()));
             put(&b, 100, e);
             return b;
         }},
        {"ifx", kPng, "IcoFX", false,
         [](const Bytes& e) {
             Bytes b = text("FXIM");
             le32(&b, 8, uint32_t(e.size()));
             put(&b, 20, e);
             return b;
         }},
        {"bip", kTga, "Character Studio (thumbnail)", false, [](const Bytes& e) { return withHead(Bytes(24, 7), 24, e); }},
        {"pld", kPng, "PhotoLine", false, [](const Bytes& e) { return withHead(text("Photo Line Document"), 40, e); }},
        {"wbc", kJpeg, "WebShots", false,
         [](const Bytes& e) {
             Bytes b = text("\xAB\x16\xFA\x95\xA0\x21", 6);
             le32(&b, 2196, 1);
             put(&b, 2200, e);
             return b;
         }},
        {"bum", kBmp, nullptr, false, [](const Bytes& e) { return e; }},
        {"car", kPng, "NeoBook Cartoon", false,
         [](const Bytes& e) {
             Bytes b = text("SN");
             le32(&b, 2, 16);
             put(&b, 16, e);
             return b;
         }},
        {"esmp", kJpeg, "ESM Software PIX", false, [](const Bytes& e) { return withHead(text("ESM Software PIX file"), 21, e); }},
        {"vob", kGif, "Vue d'Esprit", true,
         [](const Bytes& e) {
             // Two strings with 16-bit lengths come before the picture: 3 characters at 32 after
             // the length at 30, then an empty one whose length is at 35. The picture lies 8 bytes
             // past the end of that length field, at 45, so changing "abc" moves everything behind
             // it.
             Bytes b = text("Vue d'Esprit\0 Version 2", 23);
             le16(&b, 30, 3);
             put(&b, 32, "abc");
             le16(&b, 35, 0);
             put(&b, 45, e);
             return b;
         }},
        {"til", kJpeg, "Buttonz & Tilez texture", false, [](const Bytes& e) { return withHead(text("QDB\0", 4), 8, e); }},
        {"pxa", kJpeg, "Pixia", false, [](const Bytes& e) { return withHead(text("Pixia"), 45800, e); }},
        {"lvp", kJpeg, "LView Pro Image", false, [](const Bytes& e) { return withHead(text("\0\0\0\0LView Pro Image File", 24), 101, e); }},
        {"sdg", kBmp, "Star Office Gallery", false,
         [](const Bytes& e) {
             // An 11-byte entry head, the BMP, then a 16-bit zero that belongs to the entry. In a
             // gallery of several pictures the next SGA3 comes directly after it.
             Bytes b = text("SGA3");
             put(&b, 11, e);
             le16(&b, b.size(), 0);
             return b;
         }},
        {"bif", kJpeg, "byLight", false, [](const Bytes& e) { return withHead(text("\xFA\xBA"), 374, e); }},
        {"pan", kJpeg, "SmoothMove Pan Viewer", false, [](const Bytes& e) { return withHead(text("IPSM"), 64, e); }},
        {"bga", kBmp, "OS/2 Graphics", false,
         [](const Bytes& e) { return withHead(text("BA\x28\0\0\0", 6), 14, bmpShifted(e, 14)); }},
        {"tnl", kJpeg, "Thumbnail", false, [](const Bytes& e) { return withHead(text("DISPTNL5"), 168, e); }},
        {"ecc", kPng, "Ecchi", false,
         [](const Bytes& e) { return withHead(text("ECCH\0\0\xFF\xFF\0\0", 10), 44, e); }},
        {"psf", kJpeg, "PhotoStudio File", false,
         [](const Bytes& e) {
             // Stored offsets count from byte 16 of the file: 200 at offset 76 means the picture
             // is at 216.
             Bytes b = text("FSPA");
             le32(&b, 28, 1);
             le32(&b, 76, 200);
             put(&b, 216, e);
             return b;
         }},
        {"ipg", kBmp, "Mindjongg", false,
         [](const Bytes& e) {
             Bytes b = text("\x05IPK01");
             le32(&b, 84, 100);
             le32(&b, 88, uint32_t(e.size()));
             put(&b, 100, e);
             return b;
         }},
        {"hta", kPng, "Hemera Thumbs", false, [](const Bytes& e) { return withHead(text("\x89HTA"), 64, e); }},
        {"afx", kJpeg, "Auto F/X", false,
         [](const Bytes& e) {
             Bytes b = text("\x89" "AFX");
             be32(&b, 284, 300);
             put(&b, 300, e);
             return b;
         }},
        {"pp4", kTiff, "Micrografx Picture Publisher 4.0", false,
         [](const Bytes& e) {
             Bytes b = text("II");
             le32(&b, 42, 64);
             put(&b, 64, e);
             return b;
         }},
        {"pp5", kTiff, "Micrografx Picture Publisher 5.0", false,
         [](const Bytes& e) { return withHead(text("PPUBII"), 10, e); }},
        {"bms", kBmp, "Playback Bitmap Sequence", false, [](const Bytes& e) { return withHead(text("BMSWinPlay"), 16, e); }},
        {"sdt", kGif, "SmartDraw 6 template", true, [](const Bytes& e) { return withHead(text("SMARTDRW"), 32, e); }},
        {"skp", kPng, "SketchUp component", false,
         [](const Bytes& e) { return withHead(text("\x0ESketchUp Model"), 40, e); }},
        {"eif", kTiff, "Eroiica", false,
         [](const Bytes& e) {
             // The builder stores a count of 1 at offset 30 but no position for the TIFF, so the
             // reader has to find the picture at 40 by itself.
             Bytes b = text("\x7C\x3E\x24\x24\x27\x58\x21\x01", 8);
             le16(&b, 30, 1);
             put(&b, 40, e);
             return b;
         }},
        {"tjp", kJpeg, "Tilepic", false,
         [](const Bytes& e) {
             Bytes b = text("TPC\x0A");
             be32(&b, 24, 1);
             be32(&b, 40, 64);
             put(&b, 64, e);
             return b;
         }},
        {"xp0", kJpeg, "SecretPhotos puzzle", false, [](const Bytes& e) { return withHead(text("\x01\0\0\0", 4), 1779, e); }},
        {"ptg", kPng, "Artrage", false,
         [](const Bytes& e) {
             Bytes b = text("Ambient Design Project file. ");
             put(&b, 31, "ArtRage 2");
             le32(&b, 46, 0xFF003081u);
             le32(&b, 50, uint32_t(e.size()));
             le32(&b, 54, 0);
             put(&b, 58, e);
             return b;
         }},
        {"indd", kJpeg, "InDesign", false,
         [](const Bytes& e) {
             // The base64 text is cut into lines of 76 characters, with the XML entity for a line
             // feed after each. 100 characters become 76, the entity, 24 and the entity again. The
             // entity must be skipped as a whole: its x and A are also base64 digits and would
             // shift all the data after them if decoded.
             std::string encoded = base64(e), wrapped;
             for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "&#xA;";
             Bytes b = text("\x06\x06\xED\xF5\xD8\x1D\x46\xE5", 8);
             append(&b, text("<x:xmpmeta><xmpGImg:image>"));
             append(&b, text(wrapped.c_str()));
             append(&b, text("</xmpGImg:image></x:xmpmeta>"));
             return b;
         }},
        {"ipt", kPng, "Inventor Thumbnail", false, [](const Bytes& e) { return withHead(text("\xD0\xCF\x11\xE0"), 64, e); }},
        {"iam", kPng, "Inventor Thumbnail", false, [](const Bytes& e) { return withHead(text("\xD0\xCF\x11\xE0"), 64, e); }},
        {"ipn", kPng, "Inventor Thumbnail", false, [](const Bytes& e) { return withHead(text("\xD0\xCF\x11\xE0"), 64, e); }},
        {"btn", kBmp, "JustButtons animated bitmap", false,
         [](const Bytes& e) { return withHead(text("\0\0\0\0\0\0\0\0\0\0\0\0TPF0", 16), 24, e); }},
        {"xar", kGif, "Xara", false,
         [](const Bytes& e) {
             Bytes b = text("XARA");
             le32(&b, 12, 0);
             le32(&b, 20, uint32_t(e.size()));
             put(&b, 24, e);
             return b;
         }},
        {"zmf", kBmp, "Zoner Callisto Metafile (preview)", false,
         [](const Bytes& e) { return withHead(text("\xD0\xCF\x11\xE0"), 3072, e); }},
        {"sif", kJpeg, "SIF", false, [](const Bytes& e) { return withHead(text("SIF"), 10, e); }},
        {"tsk", kPng, "Pocket PC Themes", false, [](const Bytes& e) { return withHead(text("MSCF"), 30, e); }},
        {"pzp", kPng, "MGI Photosuite Project", false, [](const Bytes& e) { return withHead(ole(), 516, e); }},
        {"cncd", kPng, "CoverDesigner", false, [](const Bytes& e) { return withHead(text("COVER EDITOR"), 16, e); }},
        {"cnct", kPng, "CoverDesigner template", false, [](const Bytes& e) { return withHead(text("COVER EDITOR"), 16, e); }},
        {"ssp", kJpeg, "Axialis Screensaver", false, [](const Bytes& e) { return withHead(text("AXSSP"), 9, e); }},
        {"pps", kPng, "PowerPoint", false,
         [](const Bytes& e) {
             // A picture record has an 8-byte head of type and length, then 17 bytes before the
             // picture. The length covers those 17 as well, and the PNG lands at 512 + 8 + 17 =
             // 537. The type value must match the kind of picture; the JPEG row below uses
             // another.
             Bytes b = ole();
             le32(&b, 512, 0xF01E6E00u);
             le32(&b, 516, uint32_t(17 + e.size()));
             put(&b, 537, e);
             return b;
         }},
        {"ppt", kJpeg, "PowerPoint", false,
         [](const Bytes& e) {
             // A record without a picture comes first: its 8-byte head and 4 bytes of content fill
             // 512 to 523. The picture record therefore starts at 524, and the JPEG at 524 + 25 =
             // 549.
             Bytes b = ole();
             le32(&b, 512, 0x0000000Fu);
             le32(&b, 516, 4);
             le32(&b, 524, 0xF01D46A0u);
             le32(&b, 528, uint32_t(17 + e.size()));
             put(&b, 549, e);
             return b;
         }},
        {"aphp", kJpeg, "Adobe PhotoParade", false, [](const Bytes& e) { return withHead(text("\0\0\0\x18XPB!", 8), 20, e); }},
        {"upe4", kJpeg, "Ulead Texture", false,
         [](const Bytes& e) {
             Bytes b = text("IIO2");
             le16(&b, 676, 57);
             le32(&b, 684, uint32_t(e.size()));
             put(&b, 700, e);
             le32(&b, b.size(), 0);
             return b;
         }},
        {"fff#2", kJpeg, "MAGGI Hairstyles & Cosmetics", false,
         [](const Bytes& e) {
             // There is no signature at the start of this file; the text that marks it sits at
             // 452. Its length is given as 24 so that the closing zero is written too.
             Bytes b;
             put(&b, 452, text("hairstyles & cosmetic  \0", 24));
             put(&b, 3272, e);
             return b;
         }},
        {"upst", kJpeg, "Ulead Pattern", false,
         [](const Bytes& e) {
             Bytes b = text("IIO1");
             le16(&b, 256, 1);
             le32(&b, 532, 20);
             put(&b, 572, e);
             return b;
         }},
        {"afphoto", kPng, "Affinity Photo", false,
         [](const Bytes& e) {
             Bytes b = text("\0\xFFKA\0\0\0\0nsrP", 12);
             le32(&b, 24, 11);
             put(&b, 40, e);
             return b;
         }},
        {"afdesig", kPng, "Affinity Photo", false,
         [](const Bytes& e) {
             // Same bytes and same expected text as the afphoto row. The text cannot show which of
             // the three rows read the file; the row index given to the load decides that.
             Bytes b = text("\0\xFFKA\0\0\0\0nsrP", 12);
             le32(&b, 24, 11);
             put(&b, 40, e);
             return b;
         }},
        {"afpub", kPng, "Affinity Photo", false,
         [](const Bytes& e) {
             Bytes b = text("\0\xFFKA\0\0\0\0nsrP", 12);
             le32(&b, 24, 11);
             put(&b, 40, e);
             return b;
         }},
        {"jig2", kJpeg, "Weekly Puzzle", false,
         [](const Bytes& e) { return withHead(text("_Jigsaw Puzzle File_"), 100, Bytes(e.begin() + 2, e.end())); }},
        {"fmf", kTiff, "Fax man", false,
         [](const Bytes& e) {
             // Replaces the two letters of the TIFF byte order mark with FF and leaves the rest as
             // it was, so the file no longer says which byte order it uses.
             Bytes b = e;
             b[0] = b[1] = 'F';
             return b;
         }},
        {"skf", kBmp, "Autodesk SKETCH Thumbnail", false, [](const Bytes& e) { return withHead(text("\x0A\0\0\0", 4), 20, e); }},
        {"qcad", kBmp, "Autodesk SKETCH Thumbnail", false, [](const Bytes& e) { return withHead(text("\x0A\0\0\0", 4), 20, e); }},
        {"wzl", kBmp, "Winzle Puzzle", false,
         [](const Bytes& e) {
             // The first 78 bytes are XORed with 0x0D, so that the leading "BM" (0x42 0x4D) is
             // stored as 0x4F 0x40. The same XOR restores them. Bytes from 78 on stay plain, and
             // the BMP must be at least 78 bytes long.
             Bytes b = e;
             for (size_t i = 0; i < 78; ++i) b[i] ^= 0x0D;
             return b;
         }},
        {"crd", kJpeg, "PowerCard maker", false, [](const Bytes& e) { return withHead(text("\x09" "CardMaker"), 16, e); }},
        {"frm2", kPng, "Album b\xC3\xA9" "b\xC3\xA9", false, [](const Bytes& e) { return e; }},
        {"fpr", kPng, "FunPhotor", false, [](const Bytes& e) { return withHead(text("FPR1"), 4, e); }},
        {"cart", kTiff, "Crayola ART", false, [](const Bytes& e) { return withHead(text("II\x03\x01"), 60, e); }},
    };
    return kMembers;
}

// The row of a short name; "name#2" is the second row that carries it.
int rowIndex(const std::string& name) {
    // Only the presence of '#' counts, not what follows it. A name without one goes straight to
    // the library's own lookup; with one, the result is the second match in table order, or -1 if
    // there is no second row.
    const size_t hash = name.find('#');
    if (hash == std::string::npos) return formatIndexByName(name.c_str());
    const std::string base = name.substr(0, hash);
    // A row may have no short name, and comparing a std::string with a null pointer is undefined,
    // so null is tested first. `seen` grows only on a match: for "dwg#2" the first dwg row makes
    // it 1 and the second makes it 2 and is returned.
    for (int i = 0, seen = 0; i < formatCount(); ++i)
        if (const char* n = formatShortName(i))
            if (base == n && ++seen == 2) return i;
    return -1;
}

// Without a '#', find returns npos and substr keeps the whole name: "jbf" stays "jbf", while
// "dwg#2" gives "dwg".
std::string extensionFor(const std::string& name) { return name.substr(0, name.find('#')); }

// Gives both tests the same set of source pictures and skips them when the tools that make the
// pictures are missing.
class EmbeddedMembers : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        FormatFileTest::SetUp();
        // Static, so the external tools run once for the whole class and pictures_ stays valid
        // from test to test. A failed attempt is kept too: the next test skips without trying
        // again.
        static const Pictures pictures = makePictures();
        if (!pictures.ok) GTEST_SKIP() << "ImageMagick's convert and cjpeg are needed to make the pictures";
        pictures_ = &pictures;
    }
    const Pictures* pictures_ = nullptr;
};

// Turns the picture upside down. Rows are width * 3 bytes of RGB with no padding. They are read
// from im and written to the copy, so no row is overwritten before it is used; with a height of 4,
// row 0 comes from row 3.
oracle::Image flipped(const oracle::Image& im) {
    oracle::Image out = im;
    const size_t row = size_t(im.width) * 3;
    for (int y = 0; y < im.height; ++y)
        std::memcpy(out.data.data() + row * y, im.data.data() + row * (im.height - 1 - y), row);
    return out;
}

// The picture loaded from its own file is the reference for the one loaded out of the container.
// This proves that the right bytes were found and passed on, not that the inner decoder itself is
// correct.
TEST_F(EmbeddedMembers, EveryMemberReadsTheEmbeddedPicture) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        const Bytes& inner = pick(*pictures_, m.inner);
        fmtest::Loaded alone;
        fmtest::load(&alone, file(std::string("alone.") + extensionOf(m.inner), inner));
        // An ASSERT leaves the test function, so the first member that fails to load ends the loop
        // and the later ones are not tried. The trace names the member. The comparisons below use
        // EXPECT and let the loop go on.
        ASSERT_EQ(kImageOk, alone.result);

        const std::string path = file("member." + extensionFor(m.name), m.build(inner));
        fmtest::Loaded got;
        // The row is named instead of being left to detection, because containers can be
        // identical: skf and qcad, or ipt, iam and ipn, are built from the same bytes.
        fmtest::load(&got, path, 0, 0, rowIndex(m.name));
        ASSERT_EQ(kImageOk, got.result) << got.info.message;
        // A null text, as for epsp and bum, leaves the format text unchecked.
        if (m.text) {
            EXPECT_STREQ(m.text, got.info.formatText);
        }
        const oracle::Image want = m.flipped ? flipped(fmtest::rgbOf(alone.bm)) : fmtest::rgbOf(alone.bm);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(got.bm)));
    }
}

// Damaged copies of every container: an answer, never a crash or an over-read.
TEST_F(EmbeddedMembers, DamagedContainersAnswerWithoutHarm) {
    // Goes up by one for each member, so no two members share a seed. A row added in the middle of
    // the table changes the seed of the rows after it.
    uint32_t seed = 1;
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        const Bytes good = m.build(pick(*pictures_, m.inner));
        const std::string ext = extensionFor(m.name);
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 6, 6)) {
            fmtest::Loaded l;
            // No row is given here, unlike in the test above, so a damaged copy goes through the
            // default choice of reader and need not end up with the member it was made from.
            fmtest::load(&l, file("damaged." + ext, bad));
            // Damage may miss what matters, so a copy is allowed to load, to fail or to go
            // unrecognised. The one result ruled out is kImageStopInfo.
            EXPECT_NE(kImageStopInfo, l.result);
        }
    }
}

}  // namespace
