// Maker notes of every supported layout decode to the names and texts that
// exiftool shows for the same notes; the lens pass turns lens records into
// texts; notes that no decoder reads leave an empty group; broken notes are
// read safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/exif/exif.h"
#include "makernote_samples.h"

namespace {

struct Decoded {
    bool hasGroup = false;
    std::vector<std::string> names;
    std::vector<std::string> texts;
    std::vector<int> types;

    const std::string* text(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return &texts[i];
        return nullptr;
    }
    // The text, or a marker that no expected text equals.
    std::string at(const std::string& name) const {
        const std::string* t = text(name);
        return t ? *t : "<missing " + name + ">";
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const std::string& s : names) n += s == name;
        return n;
    }
    int typeOf(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return types[i];
        return -1;
    }
};

Decoded decode(const Bytes& block) {
    Decoded d;
    MetadataBlock* chain = makeNode(kMetaExif, block);
    ExifDirectories* tree = exifParseDirectories(chain);
    for (int32_t g = 0; tree && g < tree->count; ++g) {
        if (tree->groups[g].kind != kExifIfdMakerNote) continue;
        d.hasGroup = true;
        for (int32_t i = 0; i < tree->groups[g].count; ++i) {
            const ExifTagEntry& e = tree->groups[g].entries[i];
            d.names.push_back(e.name ? e.name : "");
            d.texts.push_back(e.text ? e.text : "");
            d.types.push_back(e.type);
        }
    }
    exifDirectoriesFree(tree);
    metadataFreeChain(&chain);
    return d;
}

// exiftool -a -G1 -s over several files: per file, tag name -> value of the
// maker-note groups (the standard groups and exiftool's own are left out).
std::map<std::string, std::map<std::string, std::string>> exiftoolNotes(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"exiftool", "-a", "-G1", "-s"};
    args.insert(args.end(), files.begin(), files.end());
    std::string out;
    runTool(args, &out);
    std::map<std::string, std::map<std::string, std::string>> result;
    std::string current = files.size() == 1 ? files[0] : "";
    std::stringstream lines(out);
    std::string line;
    const char* const skipped[] = {"[System]", "[File]", "[JFIF]", "[ExifIFD]", "[IFD0]", "[ExifTool]", "[Composite]"};
    while (std::getline(lines, line)) {
        if (line.rfind("======== ", 0) == 0) {
            current = line.substr(9);
            continue;
        }
        bool skip = line.empty() || line[0] != '[';
        for (const char* s : skipped) skip = skip || line.rfind(s, 0) == 0;
        if (skip) continue;
        const size_t close = line.find(']'), colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos) continue;
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        result[current].emplace(tag, line.substr(colon + 3));
    }
    return result;
}

struct NoteCase {
    const char* sample;
    const char* name;      // our entry name
    const char* expected;  // our text
    const char* exiftool;  // exiftool's tag showing the same text, or null
};

// clang-format off
const NoteCase kCases[] = {
    // Canon: array elements, single values and the lens record.
    {"canon", "Macro", "Normal", "MacroMode"},
    {"canon", "Quality", "Fine", "Quality"},
    {"canon", "Flash mode", "Auto", "CanonFlashMode"},
    {"canon", "Drive mode", "Continuous", "ContinuousDrive"},
    {"canon", "Focus Mode", "One-shot AF", "FocusMode"},
    {"canon", "Record Mode", "JPEG", "RecordMode"},
    {"canon", "Easy Mode", "Manual", "EasyMode"},
    {"canon", "ISO value", "100", "CameraISO"},  // 0x4064: the low bits are the ISO
    {"canon", "Metering mode", "Evaluative", "MeteringMode"},
    {"canon", "AF point", "Auto AF point selection", "AFPoint"},
    {"canon", "Exposure mode", "Program AE", "CanonExposureMode"},
    {"canon", "AutoISO", "100", "AutoISO"},
    {"canon", "BaseISO", "100", "BaseISO"},
    {"canon", "White balance", "Auto", "WhiteBalance"},
    {"canon", "Slow shutter", "None", "SlowShutter"},
    {"canon", "Sequence number", "5", "SequenceNumber"},
    {"canon", "Picture info", "IMG:EOS 40D JPEG", "CanonImageType"},
    {"canon", "Firmware version", "Firmware Version 1.0.3", "CanonFirmwareVersion"},
    {"canon", "Image number", "123-4567", "FileNumber"},
    {"canon", "Owner name", "Ada", "OwnerName"},
    {"canon", "Model ID", "2147484048", nullptr},
    {"canon", "LensID", "18 55 137", nullptr},
    // Nikon, later layout, big-endian inside a little-endian block.
    {"nikon", "ISO", "200", "ISO"},
    {"nikon", "Serial Number", "1234567", "SerialNumber"},
    {"nikon", "Color Space", "sRGB", "ColorSpace"},
    {"nikon", "Flash mode", "Fired, TTL Mode", "FlashMode"},
    {"nikon", "Shutter Count", "4321", "ShutterCount"},
    {"nikon", "Lens type", "D G VR ", nullptr},
    {"nikon", "Focus Distance", "x2.5 m", nullptr},
    {"nikon", "Digital zoom", "x2.0", nullptr},
    {"nikon", "AF Point", "Top", nullptr},
    {"nikon", "PictureControlVersion", "0100", "PictureControlVersion"},
    {"nikon", "PictureControlAdjust", "Full Control", "PictureControlAdjust"},
    {"nikon", "PictureControlQuickAdjust", "Normal", "PictureControlQuickAdjust"},
    {"nikon", "Sharpness", "3", "Sharpness"},
    {"nikon", "Brightness", "-2", "Brightness"},
    {"nikon", "HueAdjustment", "None", "HueAdjustment"},
    {"nikon", "FilterEffect", "Orange", "FilterEffect"},
    {"nikon", "ToningEffect", "Sepia", "ToningEffect"},
    {"nikon", "ToningSaturation", "2", "ToningSaturation"},
    {"nikon", "FileInfo Version", "0100", "FileInfoVersion"},
    {"nikon", "Directory Number", "100", "DirectoryNumber"},
    {"nikon", "File Number", "1234", "FileNumber"},
    {"nikon", "LensID", "35 50 6 1.8 2.0 ", nullptr},
    {"nikon", "Lens ID Number", "6", "LensIDNumber"},
    {"nikon", "Lens FStops", "6.00", "LensFStops"},
    {"nikon", "Minimal Focal Length", "35.0 mm", nullptr},
    {"nikon", "Max Aperture at Minimal Focal", "F1.8", nullptr},
    {"nikon", "MCU Version", "2", "MCUVersion"},
    // Pentax ("AOC" signature, offsets from the TIFF start).
    {"pentax", "Version", "4.1.0.0", "PentaxVersion"},
    {"pentax", "Preview Image Size", "640x480", "PreviewImageSize"},
    {"pentax", "Model ID", "K10D", "PentaxModelID"},
    {"pentax", "Quality", "Best", "Quality"},
    {"pentax", "Flash Mode", "Auto, Fired; Internal", "FlashMode"},
    {"pentax", "Exposure Time", "1/250", "ExposureTime"},
    {"pentax", "FNumber", "5.6", "FNumber"},
    {"pentax", "Exposure Compensation", "+1.0", "ExposureCompensation"},
    {"pentax", "Focal Length", "50.0 mm", "FocalLength"},
    {"pentax", "DSP Firmware Version", "1.01.02.03", "DSPFirmwareVersion"},
    {"pentax", "Effective LV", "4.0", "EffectiveLV"},
    {"pentax", "Image Processing", "Unprocessed", nullptr},
    {"pentax", "Picture Mode", "Aperture Priority;  1/3 EV steps", nullptr},
    {"pentax", "Drive Mode", "Continuous;No Timer;Shutter Button;Multiple Exposure", nullptr},
    {"pentax", "ColorSpace", "Adobe RGB", "ColorSpace"},
    {"pentax", "Lens Type", "smc PENTAX-DA 18-55mm F3.5-5.6 AL", "LensType"},
    {"pentax", "Camera Temperature", "-5", nullptr},
    {"pentax", "Flash Exposure Comp", "-0.5", "FlashExposureComp"},
    {"pentax", "Dynamic Range Expansion", "On", nullptr},
    {"pentax-later", "Quality", "Premium", nullptr},
    {"pentax-later", "Black Point", "11 22 33 44", "BlackPoint"},
    {"pentax-later", "WB_RGGBLevelsDaylight", "8000 4096 4096 6000", "WB_RGGBLevelsDaylight"},
    // Minolta: camera settings as big-endian words.
    {"minolta", "Version", "MLT0", "MakerNoteVersion"},
    {"minolta", "Exposure mode", "Aperture Priority", "ExposureMode"},
    {"minolta", "ISO", "100", "ISO"},
    {"minolta", "Shutter speed [s]", "1/256", "ExposureTime"},
    {"minolta", "Aperture", "5.7", "FNumber"},
    {"minolta", "Exposure Compensation", "1", nullptr},
    {"minolta", "Focal length [mm]", "50.0000", nullptr},
    {"minolta", "Focal distance", "3 m", "FocusDistance"},
    {"minolta", "Date", "2004:05:06", "MinoltaDate"},
    {"minolta", "Time", "13:07:09", "MinoltaTime"},
    {"minolta", "Saturation", "1", nullptr},
    {"minolta", "Flash Exposure Comp", "1.0", nullptr},
    {"minolta", "Brightness", "1.0000", nullptr},
    {"minolta", "Model", "DiMAGE 7Hi", "MinoltaModelID"},
    {"minolta", "Color Mode", "Vivid color", nullptr},
    {"minolta", "Minolta Quality", "Fine", nullptr},
    // Fujifilm: offsets from the note.
    {"fujifilm", "Maker Note Version", "0130", "Version"},
    {"fujifilm", "White balance", "Auto", "WhiteBalance"},
    {"fujifilm", "Flash mode", "On", "FujiFlashMode"},
    {"fujifilm", "Flash Strength", "-0.33", nullptr},
    {"fujifilm", "Macro mode", "Off", "Macro"},
    {"fujifilm", "Picture Mode", "Aperture-priority AE", "PictureMode"},
    // Olympus, both layouts.
    {"olympus", "Compression setting", "HQ", nullptr},
    {"olympus", "Macro mode", "Off", "Macro"},
    {"olympus", "Firmware version", "SX755", nullptr},
    {"olympus-old", "Macro mode", "On", "Macro"},
    {"olympus-old", "Digital zoom", "0", nullptr},
    // Panasonic, Sigma, Sanyo, Casio, the first Nikon layout, Ricoh.
    {"panasonic", "Image Quality", "High", "ImageQuality"},
    {"panasonic", "Focus Mode", "Auto", "FocusMode"},
    {"panasonic", "Shooting Mode", "Program", "ShootingMode"},
    {"panasonic", "Lens Type", "LUMIX G VARIO 14-42/F3.5-5.6", "LensType"},
    {"sigma", "Serial Number", "1000123", "SerialNumber"},
    {"sigma", "Drive mode", "SINGLE", "DriveMode"},
    {"sanyo", "Macro", "Macro", "Macro"},
    {"sanyo", "Wide Range", "On", "WideRange"},
    {"sanyo", "Scene Select", "TV", "SceneSelect"},
    {"casio-qvc", "Quality Mode", "Fine", "QualityMode"},
    {"casio-qvc", "Image Size", "2592x1944", "CasioImageSize"},
    {"casio-qvc", "Quality", "Fine", "Quality"},
    {"casio", "Recording Mode", "Single Shutter", "RecordingMode"},
    {"casio", "Quality Setting", "Fine", "Quality"},
    {"casio", "Digital zoom", "Off", "DigitalZoom"},
    {"nikon-first", "Image Quality", "UXGA Fine", nullptr},
    {"nikon-first", "Color Mode", "Color", nullptr},
    {"ricoh", "Ricoh Makernote", "Rdc", "MakerNoteType"},
    {"ricoh", "Film ISO", "100", nullptr},
    {"ricoh", "SensorSerial1", "(00118111)", nullptr},
    // Sony: the lens type, which the lens list names.
    {"sony", "LensID", "2550", nullptr},
};
// clang-format on

TEST(MakerNotes, DecodedTextsMatchExiftool) {
    std::map<std::string, Decoded> decoded;
    std::map<std::string, std::string> files;
    TempDir dir;
    const bool oracle = haveTool("exiftool") && haveTool("convert");
    const std::string base = dir.file("base.jpg");
    if (oracle) runTool({"convert", "-size", "8x8", "xc:gray", "-strip", base});
    std::vector<std::string> paths;
    for (const MakerSample& s : makerSamples()) {
        decoded[s.id] = decode(s.block);
        if (!oracle) continue;
        files[s.id] = dir.file(std::string(s.id) + ".jpg");
        writeFile(files[s.id], jpegWithSegment(readFile(base), 0xE1, s.block));
        paths.push_back(files[s.id]);
    }
    const auto tool = oracle ? exiftoolNotes(paths) : decltype(exiftoolNotes(paths))();
    for (const NoteCase& c : kCases) {
        SCOPED_TRACE(std::string(c.sample) + " / " + c.name);
        const std::string* ours = decoded[c.sample].text(c.name);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(*ours, c.expected);
        if (!c.exiftool || !oracle) continue;
        const auto& fileTags = tool.at(files[c.sample]);
        const auto it = fileTags.find(c.exiftool);
        ASSERT_NE(it, fileTags.end()) << "exiftool shows no " << c.exiftool;
        EXPECT_EQ(it->second, c.expected);
    }
    if (!oracle) GTEST_SKIP() << "exiftool or ImageMagick convert missing: our texts checked, exiftool's not";
}

// exiv2 as a second opinion, on the values where it agrees with exiftool.
TEST(MakerNotes, SecondOpinionOfExiv2) {
    if (!haveTool("exiv2") || !haveTool("convert")) GTEST_SKIP() << "exiv2 or ImageMagick convert missing";
    const struct {
        const char* sample;
        const char* name;
        const char* key;
    } cases[] = {
        {"canon", "Quality", "Exif.CanonCs.Quality"},
        {"canon", "Drive mode", "Exif.CanonCs.DriveMode"},
        {"canon", "Easy Mode", "Exif.CanonCs.EasyMode"},
        {"canon", "ISO value", "Exif.CanonCs.ISOSpeed"},
        {"canon", "Metering mode", "Exif.CanonCs.MeteringMode"},
        {"canon", "AutoISO", "Exif.CanonSi.AutoISO"},
        {"nikon", "ISO", "Exif.Nikon3.ISOSpeed"},
        {"nikon", "Color Space", "Exif.Nikon3.ColorSpace"},
        {"nikon", "Sharpness", "Exif.NikonPc.Sharpness"},
        {"nikon", "Brightness", "Exif.NikonPc.Brightness"},
        {"nikon", "ToningEffect", "Exif.NikonPc.ToningEffect"},
        {"pentax", "Model ID", "Exif.Pentax.ModelID"},
        {"pentax", "Focal Length", "Exif.Pentax.FocalLength"},
        {"pentax", "Lens Type", "Exif.Pentax.LensType"},
        {"minolta", "Date", "Exif.MinoltaCsOld.MinoltaDate"},
        {"minolta", "Time", "Exif.MinoltaCsOld.MinoltaTime"},
        {"fujifilm", "Picture Mode", "Exif.Fujifilm.PictureMode"},
        {"panasonic", "Image Stabilization", "Exif.Panasonic.ImageStabilization"},
        {"sigma", "Drive mode", "Exif.Sigma.DriveMode"},
        {"casio-qvc", "Image Size", "Exif.Casio2.ImageSize"},
        {"casio", "Recording Mode", "Exif.Casio.RecodingMode"},
    };
    TempDir dir;
    const std::string base = dir.file("base.jpg");
    runTool({"convert", "-size", "8x8", "xc:gray", "-strip", base});
    std::map<std::string, Bytes> blocks;
    for (const MakerSample& s : makerSamples()) blocks[s.id] = s.block;
    std::map<std::string, std::map<std::string, std::string>> shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " / " + c.name);
        if (!shown.count(c.sample)) {
            const std::string file = dir.file(std::string(c.sample) + ".jpg");
            writeFile(file, jpegWithSegment(readFile(base), 0xE1, blocks.at(c.sample)));
            std::string out;
            runTool({"exiv2", "-q", "-pa", file}, &out);
            std::stringstream lines(out);
            std::string line;
            // key, type, count, then the text
            while (std::getline(lines, line)) {
                std::stringstream words(line);
                std::string key, type, count;
                words >> key >> type >> count;
                std::string value;
                std::getline(words, value);
                value.erase(0, value.find_first_not_of(' '));
                shown[c.sample].emplace(key, value);
            }
        }
        const Decoded decoded = decode(blocks.at(c.sample));
        ASSERT_NE(decoded.text(c.name), nullptr);
        const auto it = shown[c.sample].find(c.key);
        ASSERT_NE(it, shown[c.sample].end()) << "exiv2 shows no " << c.key;
        EXPECT_EQ(decoded.at(c.name), it->second);
    }
}

TEST(MakerNotes, NotesNoDecoderReadsLeaveAnEmptyGroup) {
    const Bytes someIfd = noteIfd({Order{false}.shortField(1, {2})}, false, 0);
    const struct {
        const char* why;
        Bytes block;
    } cases[] = {
        {"GoPro", exifWithNote(false, "GoPro", "HERO9", [&](uint32_t) { return someIfd; })},
        {"Konica Minolta is no Minolta maker code",
         exifWithNote(false, "KONICA MINOLTA", "DiMAGE A200", [&](uint32_t) { return someIfd; })},
        {"Minolta note starting with +",
         exifWithNote(false, "Minolta", "DiMAGE", [](uint32_t) { return text("+M\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16); })},
        {"Olympus without its signature",
         exifWithNote(false, "OLYMPUS", "E-1", [&](uint32_t) { return someIfd; })},
        {"Nikon note of an unknown kind",
         exifWithNote(false, "NIKON", "D1", [](uint32_t) { return text("Nikon\0\x03\0\0\0MM\0\x2a\0\0\0\x08\0\0", 20); })},
        {"unknown maker", exifWithNote(false, "Hasselblad", "X1D", [&](uint32_t) { return someIfd; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Decoded d = decode(c.block);
        EXPECT_TRUE(d.hasGroup);
        EXPECT_TRUE(d.names.empty());
    }
}

// A Nikon lens record of a version enciphered by the camera maker stays raw:
// the cipher tables are not ours to have.
TEST(MakerNotes, LensRecords) {
    auto nikonWithLens = [](const Bytes& lens) {
        return exifWithNote(false, "NIKON CORPORATION", "NIKON D200", [&](uint32_t at) {
            const Order o{false};
            return noteIfd({Order::ascii(29, "7654321"), Order::bytes(152, 7, lens), o.longField(167, {99})}, false, at);
        });
    };
    // Version 0101 and later plain ones keep their fields from byte 11.
    Bytes plain = {'0', '1', '0', '1', 0, 0, 0, 0, 0, 100, 0, 60, 48, 36, 76, 30, 40, 7};
    Decoded d = decode(nikonWithLens(plain));
    ASSERT_NE(d.text("LensID"), nullptr);
    EXPECT_EQ(d.at("LensID"), "14 45 60 2.4 3.2 ");
    EXPECT_EQ(d.typeOf("LensID"), 2);
    EXPECT_EQ(d.at("Focus distance"), "3.162278");  // 10^(100/40) / 100
    EXPECT_EQ(d.at("Maximum Focal Length"), "45.0 mm");
    EXPECT_EQ(d.at("Max Aperture at Maximum Focal"), "F3.2");

    Bytes enciphered = plain;
    std::memcpy(enciphered.data(), "0204", 4);
    d = decode(nikonWithLens(enciphered));
    EXPECT_EQ(d.typeOf("LensID"), 7);
    EXPECT_EQ(d.count("Lens ID Number"), 0u);
    // A record too short for its fields is left as it is.
    d = decode(nikonWithLens(Bytes(plain.begin(), plain.begin() + 15)));
    EXPECT_EQ(d.typeOf("LensID"), 7);

    // Canon: without a lens type the id comes from the record, at a place
    // that depends on the model; a record too short for it gives no id.
    auto canonWithLens = [](const char* model, size_t recordSize, uint32_t modelId) {
        return exifWithNote(false, "Canon", model, [=](uint32_t at) {
            const Order o{false};
            Bytes settings(56, 0);
            settings[0] = 56;
            settings[46] = 200;  // long focal
            settings[48] = 70;   // short focal
            Bytes record(recordSize, 0);
            for (size_t i = 0; i < recordSize; ++i) record[i] = uint8_t(i);
            return noteIfd({{1, 3, 28, settings}, Order::bytes(13, 7, record), o.longField(16, {modelId})}, false, at);
        });
    };
    const struct {
        const char* model;
        size_t recordSize;
        uint32_t modelId;
        const char* expected;
    } canonCases[] = {
        {"Canon EOS 40D", 300, 0x80000190, "70 200 215"},
        {"Canon EOS 5D", 300, 0x80000213, "70 200 152"},
        {"Canon EOS-1D Mark III", 300, 0x80000169, "70 200 18"},
        {"Canon EOS 40D", 100, 0x80000190, "70 200"},
    };
    for (const auto& c : canonCases) {
        const Decoded canon = decode(canonWithLens(c.model, c.recordSize, c.modelId));
        ASSERT_NE(canon.text("LensID"), nullptr) << c.model;
        EXPECT_EQ(canon.at("LensID"), c.expected) << c.model;
    }
    // Compact cameras (model ids below 2^31) keep the raw record.
    EXPECT_EQ(decode(canonWithLens("Canon PowerShot G9", 300, 0x2090000)).typeOf("LensID"), 7);
}

// Offsets, counts and directory links that point anywhere but into the note's
// bytes are refused entry by entry; the rest of the note still decodes.
TEST(MakerNotes, BrokenEntriesAreRefusedAlone) {
    const Order le{false}, be{true};
    auto canonWith = [&](const std::vector<NoteField>& extra, bool patchBadOffset) {
        return exifWithNote(false, "Canon", "Canon EOS 40D", [=](uint32_t at) {
            std::vector<NoteField> fields = {Order::ascii(9, "Ada", 32)};
            fields.insert(fields.end(), extra.begin(), extra.end());
            Bytes note = noteIfd(fields, false, at);
            if (patchBadOffset) {
                // The second entry's value offset now points past the block.
                const size_t field = 2 + 12 + 8;
                note[field] = 0xF0;
                note[field + 1] = 0xFF;
                note[field + 2] = 0xFF;
                note[field + 3] = 0x7F;
            }
            return note;
        });
    };
    Decoded d = decode(canonWith({Order::ascii(6, "IMG:EOS 40D JPEG", 32)}, true));
    EXPECT_EQ(d.text("Picture info"), nullptr);
    ASSERT_NE(d.text("Owner name"), nullptr);

    // A count whose value would be larger than the whole note.
    d = decode(canonWith({{7, 2, 0x10000000, le.u32({0})}}, false));
    EXPECT_EQ(d.text("Firmware version"), nullptr);
    EXPECT_NE(d.text("Owner name"), nullptr);

    // A camera-settings array that claims more bytes than it has: only the
    // elements inside the value are read.
    Bytes settings(8, 0);
    settings[0] = 0xFF;
    settings[2] = 2;  // element 1: Macro, Normal
    d = decode(canonWith({{1, 3, 4, settings}}, false));
    EXPECT_EQ(d.at("Macro"), "Normal");
    EXPECT_EQ(d.text("Focus Mode"), nullptr);

    // A Nikon note whose own header points its directory past the block.
    d = decode(exifWithNote(false, "NIKON", "D70", [](uint32_t) {
        return text("Nikon\0\x02\x10\0\0MM\0\x2a\x7f\xff\xff\xf0\0\0\0\0", 22);
    }));
    EXPECT_TRUE(d.hasGroup);
    EXPECT_TRUE(d.names.empty());

    // A Ricoh second-level link pointing back at the note's own directory, or
    // past the block: the walk ends after one level either way.
    for (uint32_t target : {0u, 0x7FFFFFF0u}) {
        d = decode(exifWithNote(true, "RICOH", "GR", [&](uint32_t at) {
            Bytes note = text("Ricoh\0\0\0", 8);
            append(&note, noteIfd({Order::ascii(1, "Rdc"), be.longField(16385, {target ? target : at + 8})}, true, 8));
            return note;
        }));
        EXPECT_EQ(d.count("Ricoh Makernote"), 1u);
        EXPECT_LE(d.names.size(), 3u);
    }

    // Directory tables that do not fit in the note.
    d = decode(exifWithNote(false, "Panasonic", "DMC-FZ30", [](uint32_t) {
        return text("Panasonic\0\0\0\xff\x7f", 14);
    }));
    EXPECT_TRUE(d.names.empty());
    d = decode(exifWithNote(true, "CASIO COMPUTER CO.,LTD.", "EX-Z750", [](uint32_t) {
        return text("QVC\0\0\0\0\x09\0\x08\0\x04", 12);
    }));
    EXPECT_TRUE(d.names.empty());
}

// Damaged copies of every sample (cut short, bytes flipped in the note and
// its directory) decode without a fault; the sanitizer builds check the reads.
TEST(MakerNotes, DamagedNotesReadSafely) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const MakerSample& s : makerSamples()) {
        SCOPED_TRACE(s.id);
        for (size_t cut = 20; cut < s.block.size(); cut += 7) decode(Bytes(s.block.begin(), s.block.begin() + long(cut)));
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = s.block;
            const int flips = 1 + int(next() % 6);
            for (int i = 0; i < flips; ++i) {
                // Mostly inside the note (past the fixed directories), sometimes anywhere.
                const size_t from = next() % 4 ? 80 : 6;
                const size_t at = from + next() % (damaged.size() - from);
                damaged[at] = next() % 3 ? uint8_t(next()) : uint8_t(damaged[at] ^ (1u << (next() % 8)));
            }
            decode(damaged);
        }
    }
}

// The translation file renames maker-note rows and their value texts; it is
// read once per process, so this case runs in a process of its own.
void translateAndCheck() {
    TempDir dir;
    Bytes f = {'E', 'X', 'I', 'F', 'L', 'N', 'G', 0, 0, 0};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    auto putText = [&](const std::string& s) {
        put32(uint32_t(s.size()));
        f.insert(f.end(), s.begin(), s.end());
    };
    put32(41168);  // Pentax: Quality, with the text of "Best"
    put32(8);
    putText("Qualitaet");
    put32(1);
    put32(2);
    putText("Beste");
    put32(40977);  // Canon camera settings: element 1
    put32(1);
    putText("Makro");
    put32(0);
    const std::string path = dir.file("names.lng");
    writeFile(path, f);
    exifSetTagNamesFile(path.c_str());
    const Decoded pentax = decode(pentaxSample()), canon = decode(canonSample());
    const bool ok = pentax.at("Qualitaet") == "Beste" && canon.at("Makro") == "Normal";
    dir.remove();
    std::exit(ok ? 0 : 1);
}

TEST(MakerNotes, TranslationFileRenamesMakerRows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(translateAndCheck(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A maker note of `prefix` then a little-endian directory of one entry: 8
// bytes at `offset`, which lie in the note when it starts at TIFF offset 100.
std::vector<uint8_t> movableNote(const std::string& prefix, uint32_t offset) {
    std::vector<uint8_t> note(prefix.begin(), prefix.end());
    const uint8_t entry[] = {1, 0, 0x10, 0, 5, 0, 1, 0, 0, 0, uint8_t(offset), uint8_t(offset >> 8), 0, 0};
    note.insert(note.end(), entry, entry + sizeof entry);
    note.resize(note.size() + 4 + 8, 0);  // next-directory link, the value
    return note;
}

uint32_t entryOffset(const std::vector<uint8_t>& note, size_t prefix) {
    const uint8_t* p = note.data() + prefix + 2 + 8;
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// Moving a note from TIFF offset 100 to 300: offsets counted from the TIFF
// start move with it; notes counting from themselves, and directories that
// point outside the note, stay as they are.
TEST(MakerNoteMove, OffsetsFollowTheNoteOnlyWhenTheyCountFromTheTiffStart) {
    struct Case {
        std::string prefix;
        uint32_t offset;  // of the entry's value
        uint32_t moved;   // expected after the move
    } cases[] = {
        {"", 100 + 18, 300 + 18},                                       // Canon: the directory at once
        {std::string("AOC\0II", 6), 100 + 24, 300 + 24},                // after a signature
        {std::string("Nikon\0\x02\x10\0\0", 10), 100 + 28, 100 + 28},  // counts from its own header
        {"", 40, 40},                                                   // points before the note
        {"", 100 + 60, 100 + 60},                                       // points past its end
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> note = movableNote(c.prefix, c.offset);
        exifMakerNoteRebase(note.data(), uint32_t(note.size()), 100, 300);
        EXPECT_EQ(entryOffset(note, c.prefix.size()), c.moved) << c.prefix.size() << " " << c.offset;
    }
}

}  // namespace
