#pragma once
// The sweep over a reader's damaged files and a writer's odd inputs, shared
// by the family test folders.
//
// Readers: a whole file is cut at ten points, five of them inside its
// header, and each field of its header is set out of range (0, all ones,
// the largest signed value in either byte order). A cut file never loads
// as whole: it fails, saying "truncated" once the bytes left show the
// format, or it loads the very pixels of the whole file where the table
// says the cut took only what the picture does not need. A field out of
// range loads the same picture (the field is not read) or fails; a failure
// with the rows read so far gives its reason.
//
// Writers: every pixel type the writer takes, at odd sizes down to 1 x 1,
// reads back through our reader at the written size with the written
// pixels (where the format keeps them), and through the independent reader
// where one is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace sweep {

using fmtest::Bytes;

// One reader's whole file and what the sweep needs to know of its layout.
struct Subject {
    std::string name;   // for messages
    Bytes bytes;        // the whole file; empty: its maker is missing here (skipped)
    std::string ext;    // the extension the file goes by
    size_t header = 0;  // bytes before the picture data
    // Bytes that show the format (its signature): a shorter cut may be "not
    // an image". Formats known by their name alone show it at once.
    size_t known = 0;
    // Header bytes whose fields are set out of range: from 0 up to this
    // (0: the whole header, at most 128 bytes of a binary one).
    size_t fields = 0;
    // Header ranges [first, last) of free values (names, palettes, text
    // comments, reserved space) that any value may take: left alone.
    std::vector<std::pair<size_t, size_t>> values;
    // Cuts from the end (in bytes) that may load whole: only bytes the
    // picture does not need are cut (trailers, padding). They must give the
    // whole file's pixels.
    size_t wholeWithin = 0;
    // Header ranges [from, to) whose fields may change the picture and still
    // load: values with a meaning for every setting (flags, orientation, a
    // background colour), each with its reason.
    struct Free {
        size_t from, to;
        const char* reason;
    };
    std::vector<Free> freeFields;
    // A text header: its fields are the decimal numbers in it, each set to
    // 0, to a negative value and to one past any side or count.
    bool text = false;
    // Fields of fixed width: the numbers keep their width (all 0s, all 9s,
    // a minus sign in front).
    bool fixedWidth = false;
};

// Where a text header ends: just after the first `mark` found (0: none).
inline size_t after(const Bytes& b, const std::string& mark) {
    const auto at = std::search(b.begin(), b.end(), mark.begin(), mark.end());
    return at == b.end() ? 0 : size_t(at - b.begin()) + mark.size();
}

// A subject with its layout's first facts; the others are set by name.
inline Subject subject(std::string name, Bytes bytes, std::string ext, size_t header, size_t known) {
    Subject s;
    s.name = std::move(name);
    s.bytes = std::move(bytes);
    s.ext = std::move(ext);
    s.header = header;
    s.known = known;
    return s;
}

// One writer and how its files are checked.
struct Writer {
    const char* format;  // short name
    // The independent reader: a command that writes PNM to standard output,
    // or to the file "%2" stands for, "%1" standing for the file; empty: none.
    std::vector<std::string> oracle;
    bool keepsPixels = true;  // the written samples come back as they were
    bool keepsAlpha = false;  // and their alpha too
    // Colour stored multiplied by alpha: under alpha it comes back rounded,
    // so ours and the independent reader are held to each other there.
    bool premultiplied = false;
    std::function<void(SaveParams*)> tune = nullptr;  // write settings other than the defaults
    std::function<void(LoadParams*)> tuneLoad = nullptr;  // and the read settings that match them
    // Two-level pictures our reader shows in the device's own two colours:
    // held by which pixels are dark.
    bool twoLevels = false;
    // Writers of fixed screens: the sizes they hold, in place of the odd
    // sizes; a kind the screen of a size does not take is refused.
    std::vector<std::pair<int, int>> sizes = {};
    // Of alpha only 0 is kept, partly transparent colour goes on white (XPM):
    // under alpha ours and the independent reader are held to each other.
    bool alphaOnWhite = false;
};

// Each pixel as dark (0) or light (255), by its green sample.
inline oracle::Image darkMap(const oracle::Image& im) {
    oracle::Image out;
    out.width = im.width;
    out.height = im.height;
    out.channels = 1;
    const int step = im.channels > 0 ? im.channels : 1;
    for (size_t i = 0; i + step <= im.data.size(); i += step)
        out.data.push_back(im.data[i + (step >= 3 ? 1 : 0)] >= 128 ? 255 : 0);
    return out;
}

// The inputs every writer meets: each kind of picture the program hands on.
enum Input { kBilevel, kPalette, kGrey, kGreyAlpha, kRgb, kRgba, kGrey16, kRgb16, kRgba16 };
inline const char* inputName(Input i) {
    static const char* const kNames[] = {"bilevel", "palette", "grey", "grey+alpha", "RGB",
                                         "RGBA", "16-bit grey", "16-bit RGB", "16-bit RGBA"};
    return kNames[i];
}

// A picture of the kind at the size; false when it cannot be made.
inline bool inputPicture(BitmapRecord* bm, Input kind, int w, int h, uint32_t seed) {
    if (kind <= kRgba) {
        const uint16_t types[] = {kPixBilevel, kPixPalette, kPixGrey, kPixRgba, kPixRgb, kPixRgba};
        const int colours[] = {2, 12, 256, 0, 0, 0};
        if (!fmtest::patternBitmap(bm, types[kind], colours[kind], w, h, seed)) return false;
        if (kind == kGreyAlpha)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t* p = bitmapRow(bm, y) + 4 * x;
                    p[1] = p[2] = p[0];
                }
        return true;
    }
    const uint16_t type = kind == kGrey16 ? kPixGrey : kind == kRgb16 ? kPixRgb : kPixRgba;
    if (bitmapAllocateDeep(bm, type, 4, w, h, 16) != kImageOk) return false;
    uint32_t r = seed * 2654435761u + 1;
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(bitmapRow(bm, y));
        for (int32_t i = 0; i < w * bm->components; ++i) {
            r = r * 1103515245u + 12345u;
            row[i] = uint16_t((i * 4099 + y * 771) ^ (r >> 20));
        }
    }
    return true;
}

// Red, green, blue of an 8-bit or 16-bit picture at 8 bits (the high byte).
inline oracle::Image eightBitRgb(const BitmapRecord& bm) {
    if (bm.bitsPerComponent != 16) return fmtest::rgbOf(bm);
    oracle::Image im;
    im.width = bm.width;
    im.height = bm.height;
    im.channels = 3;
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(bitmapRow(&bm, y));
        for (int32_t x = 0; x < bm.width; ++x)
            for (int c = 0; c < 3; ++c) im.data.push_back(uint8_t(row[x * bm.components + (bm.components == 1 ? 0 : c)] >> 8));
    }
    return im;
}

inline fmtest::Bytes eightBitAlpha(const BitmapRecord& bm) {
    if (bm.bitsPerComponent != 16) return fmtest::alphaOf(bm);
    fmtest::Bytes a;
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(bitmapRow(&bm, y));
        for (int32_t x = 0; x < bm.width; ++x) a.push_back(bm.components == 4 ? uint8_t(row[x * 4 + 3] >> 8) : 255);
    }
    return a;
}

// Counts of one family's sweep, for its closing line.
struct Tally {
    int formats = 0, cases = 0;
};

class SweepTest : public fmtest::FormatFileTest {
protected:
    // A 13 x 7 colour picture and netpbm's grey and two-level forms of it,
    // for the tools that make a family's files.
    std::string rgb, grey, bw;
    void makeSources() {
        rgb = file("src.ppm", fmtest::syntheticPpm(13, 7, 0, 3));
        grey = path("src.pgm");
        bw = path("src.pbm");
        if (oracle::toolExists("ppmtopgm")) {
            oracle::run({"ppmtopgm", rgb}, grey);
            oracle::run({"pgmtopbm", "-randomseed", "1", grey}, bw);
        }
    }

    // The files a test gathers for its family's readers.
    std::vector<Subject> subjects;
    Subject& add(std::string name, Bytes bytes, std::string ext, size_t header, size_t known) {
        subjects.push_back(subject(std::move(name), std::move(bytes), std::move(ext), header, known));
        return subjects.back();
    }

    // Every gathered file through sweepReader, and every writer through
    // sweepWriter, with what was covered on the test's output.
    void sweepReaders(const char* family) {
        Tally tally;
        for (const Subject& s : subjects) sweepReader(s, &tally);
        std::printf("[ sweep    ] %s readers: %d formats, %d cases\n", family, tally.formats, tally.cases);
    }
    void sweepWriters(const char* family, const std::vector<Writer>& writers) {
        Tally tally;
        std::vector<std::string> names;
        for (const Writer& w : writers) {
            sweepWriter(w, &tally);
            if (std::find(names.begin(), names.end(), w.format) == names.end()) names.push_back(w.format);
        }
        std::printf("[ sweep    ] %s writers: %d formats, %d cases\n", family, int(names.size()), tally.cases);
    }

    // Loads by extension, as the program does, keeping the rows a damaged file gave.
    void loadNamed(fmtest::Loaded* l, const std::string& path) {
        fmtest::load(l, path, 0, kLoadKeepIncomplete | kLoadTrustExtension);
    }

    static bool samePixels(const fmtest::Loaded& a, const fmtest::Loaded& b) {
        return a.bm.width == b.bm.width && a.bm.height == b.bm.height &&
               fmtest::rgbOf(a.bm).data == fmtest::rgbOf(b.bm).data && fmtest::alphaOf(a.bm) == fmtest::alphaOf(b.bm);
    }

    // A failure that kept rows says why.
    static ::testing::AssertionResult failedInWords(const fmtest::Loaded& l) {
        if (l.result == kImageOk) return ::testing::AssertionFailure() << "loaded";
        if ((l.result == kImageReadError || l.result == kImageCorrupt) && !l.info.message[0])
            return ::testing::AssertionFailure() << "result " << l.result << " without a reason";
        return ::testing::AssertionSuccess();
    }

    void sweepReader(const Subject& s, Tally* tally) {
        SCOPED_TRACE(s.name);
        if (s.bytes.empty()) {
            std::printf("[ sweep    ] %s: no maker here, left out\n", s.name.c_str());
            return;
        }
        const size_t n = s.bytes.size();
        ASSERT_GT(n, s.header) << "the file holds nothing past its header";
        const std::string wholePath = file("whole." + s.ext, s.bytes);
        fmtest::Loaded whole;
        loadNamed(&whole, wholePath);
        ASSERT_EQ(kImageOk, whole.result) << "the whole file does not load: " << whole.info.message;
        const int format = whole.info.formatIndex;
        ++tally->formats;

        // Five cuts inside the header (every byte of a short one), five in the data.
        std::set<size_t> cuts;
        const size_t h = s.header;
        if (h <= 5) {
            for (size_t i = 1; i <= h; ++i) cuts.insert(i);
        } else {
            for (size_t k = 0; k < 5; ++k) cuts.insert(1 + k * (h - 1) / 4);
        }
        for (size_t k = 0; k < 3; ++k) cuts.insert(h + k * (n - h) / 3);
        cuts.insert(n - 2);
        cuts.insert(n - 1);
        for (const size_t at : cuts) {
            if (at == 0 || at >= n) continue;
            SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(n) + " bytes");
            ++tally->cases;
            fmtest::Loaded l;
            loadNamed(&l, file("cut." + s.ext, Bytes(s.bytes.begin(), s.bytes.begin() + long(at))));
            if (l.result == kImageOk && l.info.formatIndex == format) {
                EXPECT_LE(n - at, s.wholeWithin) << "a cut file loaded as whole";
                EXPECT_TRUE(samePixels(l, whole)) << "a cut file loaded with other pixels";
                continue;
            }
            if (l.result == kImageOk) continue;  // the bytes left are another format's file
            if (l.bm.pixels) {
                EXPECT_LE(l.bm.height, whole.bm.height) << "more rows than the whole file";
            }
            if (at >= s.known) {
                EXPECT_NE(nullptr, std::strstr(l.info.message, "truncated"))
                    << "reason \"" << l.info.message << "\", code " << l.result;
            }
        }

        // Fields out of range: each 32-bit, 16-bit and 8-bit field of the header.
        const size_t span = s.fields ? std::min(s.fields, h) : std::min<size_t>(h, 128);
        const auto isValue = [&](size_t from, size_t size) {
            for (const auto& r : s.values)
                if (from < r.second && from + size > r.first) return true;
            return false;
        };
        const auto isFree = [&](size_t from, size_t size) {
            for (const auto& f : s.freeFields)
                if (from < f.to && from + size > f.from) return true;
            return false;
        };
        struct Setting {
            size_t at;
            Bytes value;
            size_t replaces;  // bytes the value stands for
        };
        std::vector<Setting> settings;
        if (s.text) {
            const size_t last = s.fields ? s.fields : h;
            for (size_t at = 0; at < last; ++at) {
                if (s.bytes[at] < '0' || s.bytes[at] > '9' || (at > 0 && s.bytes[at - 1] >= '0' && s.bytes[at - 1] <= '9'))
                    continue;
                size_t end = at;
                while (end < last && s.bytes[end] >= '0' && s.bytes[end] <= '9') ++end;
                Bytes negative(s.bytes.begin() + long(at), s.bytes.begin() + long(end));
                if (s.fixedWidth) {
                    negative[0] = '-';
                    settings.push_back({at, Bytes(end - at, '0'), end - at});
                    settings.push_back({at, Bytes(end - at, '9'), end - at});
                } else {
                    for (const char* v : {"0", "99999999999"})
                        settings.push_back({at, Bytes(v, v + std::strlen(v)), end - at});
                    negative.insert(negative.begin(), '-');
                }
                settings.push_back({at, negative, end - at});
            }
        }
        for (size_t at = 0; !s.text && at + 4 <= span; at += 4)
            for (const Bytes& v : {Bytes{0, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x7F, 0xFF, 0xFF, 0xFF},
                                   Bytes{0xFF, 0xFF, 0xFF, 0x7F}})
                settings.push_back({at, v, 4});
        for (size_t at = 0; !s.text && at + 2 <= span; at += 2)
            for (const Bytes& v : {Bytes{0, 0}, Bytes{0xFF, 0xFF}}) settings.push_back({at, v, 2});
        for (size_t at = 0; !s.text && at < span; ++at) settings.push_back({at, Bytes{0xFF}, 1});
        for (const Setting& set : settings) {
            if (isValue(set.at, set.replaces)) continue;
            Bytes changed = s.bytes;
            if (set.replaces == set.value.size() &&
                std::equal(set.value.begin(), set.value.end(), changed.begin() + long(set.at)))
                continue;
            changed.erase(changed.begin() + long(set.at), changed.begin() + long(set.at + set.replaces));
            changed.insert(changed.begin() + long(set.at), set.value.begin(), set.value.end());
            char what[96];
            if (s.text)
                std::snprintf(what, sizeof what, "the number at %zu set to %.*s", set.at, int(set.value.size()),
                              reinterpret_cast<const char*>(set.value.data()));
            else
                std::snprintf(what, sizeof what, "%zu bytes at %zu set to %02X%02X..", set.value.size(), set.at,
                              set.value[0], set.value.size() > 1 ? set.value[1] : 0);
            SCOPED_TRACE(what);
            ++tally->cases;
            fmtest::Loaded l;
            loadNamed(&l, file("field." + s.ext, changed));
            if (l.result == kImageOk) {
                if (l.info.formatIndex != format || isFree(set.at, set.replaces)) continue;
                EXPECT_TRUE(samePixels(l, whole)) << "a header field out of range gave another picture, "
                                                  << l.bm.width << "x" << l.bm.height;
            } else {
                EXPECT_TRUE(failedInWords(l));
            }
        }
    }

    // Each kind of input the writer takes, at odd sizes down to 1 x 1: it
    // saves, our reader loads the file at the written size with the written
    // pixels (where the format keeps them), and so does the independent
    // reader where there is one. Kinds the writer does not take are refused
    // before anything is written.
    void sweepWriter(const Writer& w, Tally* tally) {
        SCOPED_TRACE(w.format);
        const int format = formatIndexByName(w.format);
        ASSERT_GE(format, 0);
        ++tally->formats;
        const bool oracleHere = !w.oracle.empty() && oracle::toolExists(w.oracle[0].c_str());
        int taken = 0;
        for (int k = kBilevel; k <= kRgba16; ++k) {
            const Input kind = Input(k);
            const std::vector<std::pair<int, int>> odd = {{1, 1}, {1, 6}, {13, 1}, {13, 7}, {31, 5}};
            for (const auto& size : w.sizes.empty() ? odd : w.sizes) {
                SCOPED_TRACE(std::string(inputName(kind)) + " " + std::to_string(size.first) + "x" +
                             std::to_string(size.second));
                BitmapRecord bm{};
                ASSERT_TRUE(inputPicture(&bm, kind, size.first, size.second, uint32_t(k * 31 + size.first)));
                char ext[16];
                if (!formatWriteCheck(format, &bm, ext, sizeof ext)) {
                    bitmapFree(&bm);
                    continue;
                }
                ++taken;
                ++tally->cases;
                SaveParams sp;
                saveParamsInit(&sp);
                sp.formatIndex = int16_t(format);
                if (w.tune) w.tune(&sp);
                const char* own = formatDefaultExtension(format);
                const std::string p = path(std::string("sweep.") + (own && *own ? own : "bin"));
                const ImageResult saved = imageSave(p.c_str(), &bm, &sp);
                if (saved == kImageBadPixelType && !w.sizes.empty()) {
                    bitmapFree(&bm);
                    --taken;
                    --tally->cases;
                    continue;
                }
                ASSERT_EQ(kImageOk, saved) << "a type the writer takes is refused";
                fmtest::Loaded back;
                LoadParams lp;
                loadParamsInit(&lp);
                lp.formatIndex = int16_t(format);
                if (w.tuneLoad) w.tuneLoad(&lp);
                back.result = imageLoad(p.c_str(), &back.bm, &lp, &back.info);
                ASSERT_EQ(kImageOk, back.result) << "our reader refuses it: " << back.info.message;
                EXPECT_EQ(size.first, back.bm.width);
                EXPECT_EQ(size.second, back.bm.height);
                // 16-bit samples are stored at 8 bits by most writers: rounded,
                // where the high byte truncates.
                const int slack = kind >= kGrey16 ? 1 : 0;
                const bool alpha = kind == kGreyAlpha || kind == kRgba || kind == kRgba16;
                const bool exact = w.keepsPixels && !((w.premultiplied || w.alphaOnWhite) && alpha);
                const oracle::Image sent = eightBitRgb(bm), got = fmtest::rgbOf(back.bm);
                if (w.twoLevels) {
                    EXPECT_TRUE(fmtest::nearRgb(darkMap(sent), darkMap(got), 0)) << "our reader";
                } else if (exact) {
                    EXPECT_TRUE(fmtest::nearRgb(sent, got, slack)) << "our reader";
                }
                if (w.keepsAlpha && alpha) {
                    EXPECT_EQ(eightBitAlpha(bm), fmtest::alphaOf(back.bm)) << "alpha";
                }
                // The independent reader at the smallest and a middle size, which
                // holds every kind of row ending.
                const bool oracleSize = (size.first == 1 && size.second == 1) || size.first == 13 || !w.sizes.empty();
                if (oracleHere && oracleSize) {
                    std::vector<std::string> args = w.oracle;
                    const std::string pnm = path("oracle.pnm");
                    bool toFile = false;
                    for (std::string& a : args) {
                        for (const auto& slot : {std::pair<const char*, const std::string*>{"%1", &p}, {"%2", &pnm}}) {
                            const size_t at = a.find(slot.first);
                            if (at == std::string::npos) continue;
                            a.replace(at, 2, *slot.second);
                            toFile = toFile || slot.second == &pnm;
                        }
                    }
                    oracle::Image theirs;
                    const bool decoded = toFile ? oracle::run(args) && fmtest::toolRgb({"pnmtopnm", pnm}, &theirs)
                                                : fmtest::toolRgb(args, &theirs);
                    EXPECT_TRUE(decoded) << w.oracle[0] << " refuses the file";
                    if (w.twoLevels) {
                        EXPECT_TRUE(fmtest::nearRgb(darkMap(sent), darkMap(theirs), 0)) << w.oracle[0];
                    } else if (exact) {
                        EXPECT_TRUE(fmtest::nearRgb(sent, theirs, slack)) << w.oracle[0];
                    } else {
                        EXPECT_TRUE(fmtest::nearRgb(got, theirs, w.premultiplied ? 2 : 0))
                            << w.oracle[0] << " reads it otherwise than ours";
                    }
                }
                bitmapFree(&bm);
            }
        }
        EXPECT_GT(taken, 0) << "the writer takes none of the inputs";
    }

    // The bytes a writer of ours makes of a bitmap; empty when it refuses.
    Bytes written(const char* shortName, const BitmapRecord& bm, ImageResult* result = nullptr) {
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName(shortName));
        const char* ext = formatDefaultExtension(sp.formatIndex);
        const std::string p = path(std::string("written.") + (ext && *ext ? ext : "bin"));
        const ImageResult r = imageSave(p.c_str(), const_cast<BitmapRecord*>(&bm), &sp);
        if (result) *result = r;
        return r == kImageOk ? fmtest::readFile(p) : Bytes();
    }

    // A picture of the type at the size: a pattern with flat runs and noise.
    static bool picture(BitmapRecord* bm, uint16_t type, int colours, int w, int h, uint32_t seed) {
        return fmtest::patternBitmap(bm, type, colours, w, h, seed);
    }

    // What a tool writes: to standard output, or to the path standing for the
    // empty argument (appended to the last one when there is none).
    Bytes made(std::vector<std::string> args, bool toStdout, const std::string& ext) {
        if (!oracle::toolExists(args[0].c_str()) && args[0][0] != '/') return Bytes();
        const std::string out = path("made." + ext);
        if (!toStdout) {
            auto slot = std::find(args.begin(), args.end(), std::string());
            if (slot != args.end()) *slot = out;
            else args.back() += out;
        }
        const bool ok = toStdout ? oracle::run(args, out) : oracle::run(args);
        return ok ? fmtest::readFile(out) : Bytes();
    }
};

}  // namespace sweep
