// Damaged copies of every scientific format, read through their own row
// (first and a far page) and through the content probe: each ends with a
// result code, never a crash, hang or stray memory access (the sanitizer
// build checks that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/science/science_builders.h"

using fmtest::Bytes;
using namespace sci;

namespace {

// Adds nothing to the shared fixture; the suite has a name of its own so that its long runs can be
// picked or left out by filter.
class ScienceCorpus : public fmtest::FormatFileTest {};

// Byte i is i * step cut to 8 bits, so the data wrap instead of saturating: with step 13, byte 19
// is 247 and byte 20 is 4. The same arguments give the same bytes, which lets a failing run be
// repeated.
Bytes ramp(size_t n, int step = 7) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(i * size_t(step)));
    return b;
}

// An Analyze-7 (little-endian) or NIfTI (big-endian) header of 348 bytes.
Bytes analyzeHeader(bool bigEndian, int w, int h, int d, int type, int bits) {
    // The resizes place the fields: the header size fills bytes 0 to 3, the four dimension words
    // start at 40 with the count 3, and type and bits sit at 70 and 72. Each gap is filled with
    // zeros.
    Bytes b;
    bigEndian ? put32be(b, 348) : put32le(b, 348);
    b.resize(40, 0);
    for (int v : {3, w, h, d}) bigEndian ? put16be(b, uint16_t(v)) : put16le(b, uint16_t(v));
    b.resize(70, 0);
    for (int v : {type, bits}) bigEndian ? put16be(b, uint16_t(v)) : put16le(b, uint16_t(v));
    b.resize(348, 0);
    return b;
}

TEST_F(ScienceCorpus, DamagedFilesEndWithAResult) {
    // The first member is both the file extension and the name given to formatIndex, so it has to
    // be one the format table knows. Data lengths follow the headers: the first avw needs 5 x 3 x
    // 4 samples of 2 bytes, which is 120, and the first fit 3 planes of 8 x 4 padded samples,
    // which is 96.
    std::vector<std::pair<std::string, Bytes>> seeds = {
        {"avw", avw({"DataType=AVW_SIGNED_SHORT", "Width=5", "Height=3", "Depth=4"}, ramp(120, 13))},
        {"avw", avw({"DataType=AVW_DOUBLE_FLOAT", "Width=2", "Height=2", "Depth=2", "MoreInformation=-1"},
                    ramp(64, 29))},
        {"mrc", [] { Bytes b; for (uint32_t v : {6u, 4u, 3u, 1u}) put32be(b, v); b.resize(1024, 0);
                     Bytes d = ramp(144, 11); b.insert(b.end(), d.begin(), d.end()); return b; }()},
        {"pd", maleMri(7900, 6, 4, {1, 900, 40, 7, 65535, 3, 8, 9, 10, 11, 300, 12, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"kro", kro(5, 3, 16, 4, ramp(120, 3))},
        {"pfm", pfm("PF\n3 2\n-1.0\n", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1, 2, -3, 4, 5, 6, 7, 8, 9},
                    false)},
        {"hf", hf(3, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f})},
        {"fit", fit(5, 3, 3, 4, 3, 0, 4, 2, ramp(3 * 8 * 4))},
        {"fit", fit(5, 3, 2, 2, 2, 9, 4, 2, ramp(3 * 2 * 8))},
        {"spot", spot(6, 3, 3, 50)},
        {"byusir", byuSir(4, 3, -30, 100, 2, ramp(24, 37))},
        {"byusir", byuSir(3, 2, 0, 1, 4, ramp(24, 41))},
        {"b16", [] { Bytes b; putText(b, "PCO-"); put32le(b, 0), put32le(b, 20), put32le(b, 4), put32le(b, 3);
                     Bytes d = ramp(24, 17); b.insert(b.end(), d.begin(), d.end()); return b; }()},
        {"bias", bias(10, 40, 3, 2, 32, ramp(24, 23))},
        {"bias", bias(0, 4, 12, 2, 1, ramp(4))},
    };
    // Readers whose files tie their size to the header: a flip of a size field
    // is refused, so these seeds mostly test the rows and palettes.
    {
        // The colour count 20 lands at byte 11 and the header ends at 16. Of the 68 bytes that
        // follow, 20 x 3 = 60 are the palette and the last 8 the rows.
        Bytes vi;
        put16be(vi, 0x5649), vi.push_back(1), put16le(vi, 5), put16le(vi, 2), put16le(vi, 0), put16le(vi, 0);
        vi.push_back(20);
        vi.resize(16, 0);
        const Bytes rest = ramp(60 + 8, 5);
        vi.insert(vi.end(), rest.begin(), rest.end());
        seeds.emplace_back("vi", vi);
        Bytes dta;
        put16be(dta, 0x0100), put32be(dta, 0x47126DB0), put16le(dta, 4), put16le(dta, 2);
        // The ten bytes written so far are padded to 896 with a non-zero filler; the 4 x 2 samples
        // come after it.
        dta.resize(896, 0x33);
        const Bytes rows = ramp(8);
        dta.insert(dta.end(), rows.begin(), rows.end());
        seeds.emplace_back("dta", dta);
        Bytes ssi;
        putText(ssi, "srisunim");
        // Data type 0, 16 bits, then 3 and 2 as big-endian words: the 256-byte header is followed
        // by 3 x 2 x 2 = 12 bytes.
        ssi.insert(ssi.end(), {0, 0, 16, 2, 0, 3, 0, 2});
        ssi.resize(256, 0);
        const Bytes px = ramp(12, 9);
        ssi.insert(ssi.end(), px.begin(), px.end());
        seeds.emplace_back("ssi", ssi);
        Bytes vit(116, 0);
        // Only the non-zero bytes of the 116-byte header are set. The 3, 2 and 3 among them
        // multiply to the 18 bytes appended below.
        vit[1] = 0x5B, vit[2] = 0x07, vit[3] = 0x20, vit[87] = 3, vit[91] = 2, vit[107] = 3;
        const Bytes planes = ramp(18, 3);
        vit.insert(vit.end(), planes.begin(), planes.end());
        seeds.emplace_back("vit", vit);
        Bytes im5(80, 0);
        // 3 x 2 x 2 samples of 16 bits make the 24 bytes that follow the 80-byte header.
        im5[1] = 'i', im5[4] = 3, im5[8] = 2, im5[12] = 2, im5[48] = 16;
        const Bytes s = ramp(24, 19);
        im5.insert(im5.end(), s.begin(), s.end());
        seeds.emplace_back("im5", im5);
        Bytes anv(1078, 0);
        // Each row of 5 samples is padded to 8 bytes, so two rows take the 16 bytes added after
        // offset 1078.
        anv[0] = 'A', anv[1] = 'N', anv[18] = 5, anv[22] = 2;
        const Bytes chart = ramp(16, 31);
        anv.insert(anv.end(), chart.begin(), chart.end());
        seeds.emplace_back("anv", anv);
        Bytes winm;
        put32be(winm, 0xFC312201);
        winm.resize(68, 0);
        put16le(winm, 3), put16le(winm, 2);
        winm.resize(118, 0);
        // The two window levels, high one first; the samples start at 290.
        put16le(winm, 900), put16le(winm, 100);
        winm.resize(290, 0);
        const Bytes w = ramp(12, 77);
        winm.insert(winm.end(), w.begin(), w.end());
        seeds.emplace_back("winm", winm);
    }
    int runs = 0;
    uint32_t seed = 77;
    for (const auto& s : seeds) {
        const int index = ws::formatIndex(s.first.c_str());
        // A negative index means that the name is not in the format table; the test stops there,
        // since the loads below would not go through the intended row.
        ASSERT_GE(index, 0) << s.first;
        fmtest::Loaded whole;
        // The undamaged seed must load first. A seed that was refused from the start would leave
        // its damaged copies testing little beyond the signature check.
        fmtest::load(&whole, file("whole." + s.first, s.second), 0, 0, index);
        EXPECT_EQ(kImageOk, whole.result) << s.first << " " << whole.info.message;
        // The seed number moves on for every entry, so two seeds of the same format do not share
        // one damage pattern, yet a rerun repeats the same numbers.
        for (const Bytes& damaged : fmtest::damagedCopies(s.second, seed++, 24, 10)) {
            const std::string p = file("damaged." + s.first, damaged);
            for (int32_t page : {0, 1000000}) {
                // The result is not compared with anything, because damage may leave a file
                // readable or not. Returning from the load is what is tested.
                fmtest::Loaded own;
                fmtest::load(&own, p, page, kLoadKeepIncomplete, index);
            }
            fmtest::Loaded probed;
            // No format index is passed here, so the reader is chosen from the file itself.
            fmtest::load(&probed, p);
            ++runs;
        }
    }
    // Analyze and NIfTI pairs: the header and the slices damaged in turn.
    for (bool big : {false, true}) {
        const char* format = big ? "nifti" : "az7";
        // 4 x 3 x 5 samples of 4 bytes give 240 bytes, in agreement with the 32 bits in the
        // header.
        const Bytes head = analyzeHeader(big, 4, 3, 5, 16, 32), body = ramp(4 * 3 * 5 * 4, 13);
        const std::string img = path(std::string("pair_") + format + ".img");
        // The companion keeps the image's name and differs in its last three letters, which is how
        // the reader finds it.
        const std::string hdr = img.substr(0, img.size() - 3) + "hdr";
        fmtest::writeFile(hdr, head);
        fmtest::writeFile(img, body);
        fmtest::Loaded whole;
        fmtest::load(&whole, img, 2, 0, ws::formatIndex(format));
        EXPECT_EQ(kImageOk, whole.result) << format << " " << whole.info.message;
        for (const Bytes& damaged : fmtest::damagedCopies(body, seed++, 8, 6)) {
            fmtest::writeFile(img, damaged);
            fmtest::Loaded l;
            // Page 4 is the last of the five slices, so a body cut short at any point loses part
            // of what is asked for.
            fmtest::load(&l, img, 4, kLoadKeepIncomplete);
            ++runs;
        }
        // The intact slices go back before the header is damaged, so that the second loop tests
        // one kind of damage at a time.
        fmtest::writeFile(img, body);
        for (const Bytes& damaged : fmtest::damagedCopies(head, seed++, 24, 6)) {
            fmtest::writeFile(hdr, damaged);
            fmtest::Loaded l;
            fmtest::load(&l, img, 1, kLoadKeepIncomplete);
            ++runs;
        }
        // Without this the damaged header of the last run would stay beside the image.
        std::remove(hdr.c_str());
    }
    // Guards against a run that passes because no damaged copy was made at all.
    EXPECT_GT(runs, 0);
}

}  // namespace
