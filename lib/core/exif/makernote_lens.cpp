// The pass after the parse that turns the Nikon and Canon lens records of the
// maker-note group into readable lens entries.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/core/exif/makernote.h"

namespace {

// The first group of the kind wins, and the pointer leads into the tree, which keeps ownership.
// Null means there is no such group.
ExifDirectory* findGroup(ExifDirectories* tree, int kind) {
    for (int32_t i = 0; i < tree->count; ++i)
        if (tree->groups[i].kind == kind) return &tree->groups[i];
    return nullptr;
}

const char* entryText(const ExifDirectory* group, int tag, int type) {
    // The image may have no IFD0 group, so a null group simply reads as a missing entry.
    if (!group) return nullptr;
    for (int32_t i = 0; i < group->count; ++i)
        if (group->entries[i].tag == tag && group->entries[i].type == type) return group->entries[i].text;
    return nullptr;
}

bool containsNoCase(const char* text, const char* part) { return text && strcasestr(text, part) != nullptr; }

// Asking for the undefined type means a record that makeText has already turned into ASCII is not
// found again, nor are the ASCII entries nikonLens adds under the same tag.
ExifTagEntry* findLensRecord(ExifDirectory* group, int tag) {
    for (int32_t i = 0; i < group->count; ++i) {
        ExifTagEntry& e = group->entries[i];
        if (e.tag == tag && e.type == kTiffUndefined && e.name && strcasecmp(e.name, "LensID") == 0) return &e;
    }
    return nullptr;
}

// The record's raw bytes give way to the readable text.
void makeText(ExifTagEntry* e, const char* text) {
    // The entry owns both buffers. Because the old text is freed before the copy is made, the new
    // text must not point into it.
    std::free(e->value);
    e->value = nullptr;
    e->size = 0;
    e->type = kTiffAscii;
    std::free(e->text);
    e->text = strdup(text);
}

// Listed raw values win over the formula: 120 is not listed and gives 5 * 2^5 = 160, while 26 is
// listed as 10.5 where the formula would round to 11.
double nikonLensFocalLength(uint8_t raw) {
    const double fixed = nikonFocalException(raw);
    return fixed >= 0 ? fixed : std::floor(5 * std::pow(2.0, raw / 24.0) + 0.5);
}

// Rounds to one decimal: raw 36 gives 2^1.5 = 2.828, then 28.28 + 0.5 floored to 28, so 2.8.
double nikonAperture(uint8_t raw) { return std::floor(std::pow(2.0, raw / 24.0) * 10 + 0.5) / 10; }

void nikonLens(ExifDirectory* group) {
    ExifTagEntry* e = findLensRecord(group, 152);
    if (!e || !e->value || e->size < 4) return;
    // Versions 020x are enciphered with the camera maker's tables, which we
    // do not have: such records stay raw.
    if (std::memcmp(e->value, "020", 3) == 0) return;
    // This is the offset of the lens number, not of the first byte used: the focus byte lies two
    // bytes before it.
    const int32_t start = std::memcmp(e->value, "0100", 4) == 0 ? 6 : 11;
    // Bytes f[0] to f[6] are read, so a "0100" record needs 13 bytes and the other layout 18.
    if (e->size < start + 7) return;
    const uint8_t* f = e->value + start;
    // Logarithmic scale: raw 80 gives 10^2 / 100 = 1.00.
    const double focus = std::pow(10.0, f[-2] / 40.0) / 100;
    const int lensNumber = f[0];
    const double stops = f[1] / 12.0;
    const double minFocal = nikonLensFocalLength(f[2]), maxFocal = nikonLensFocalLength(f[3]);
    const double minAperture = nikonAperture(f[4]), maxAperture = nikonAperture(f[5]);
    const int mcu = f[6];

    char text[128];
    // One fractional end, such as 10.5, switches both focal lengths to one decimal.
    if (minFocal == std::floor(minFocal) && maxFocal == std::floor(maxFocal))
        std::snprintf(text, sizeof text, "%d %d %d %.1f %.1f ", int(minFocal), int(maxFocal), lensNumber, minAperture,
                      maxAperture);
    else
        std::snprintf(text, sizeof text, "%.1f %.1f %d %.1f %.1f ", minFocal, maxFocal, lensNumber, minAperture,
                      maxAperture);
    makeText(e, text);  // before the appends below move the entries

    char buf[64];
    // The lambda passes whatever buf holds at that moment, so each snprintf has to come right
    // before its own add.
    auto add = [&](const char* name) { exifDirectoryAddTag(group, 152, kTiffAscii, name, 0, nullptr, buf); };
    std::snprintf(buf, sizeof buf, "%f", focus);
    add("Focus distance");
    std::snprintf(buf, sizeof buf, "%d", lensNumber);
    add("Lens ID Number");
    std::snprintf(buf, sizeof buf, "%.2f", stops);
    add("Lens FStops");
    std::snprintf(buf, sizeof buf, "%.1f mm", minFocal);
    add("Minimal Focal Length");
    std::snprintf(buf, sizeof buf, "%.1f mm", maxFocal);
    add("Maximum Focal Length");
    std::snprintf(buf, sizeof buf, "F%.1f", minAperture);
    add("Max Aperture at Minimal Focal");
    std::snprintf(buf, sizeof buf, "F%.1f", maxAperture);
    add("Max Aperture at Maximum Focal");
    std::snprintf(buf, sizeof buf, "%d", mcu);
    add("MCU Version");
}

// A camera-settings element of the group, or -1 without one.
int32_t canonSetting(const ExifDirectory* group, int index, int bigEndian) {
    const ExifTagRow* row = makerFindRow(kCanonSettingsTable, index);
    if (!row) return -1;
    const char* name = exifRowName(row);
    for (int32_t i = 0; i < group->count; ++i) {
        const ExifTagEntry& e = group->entries[i];
        // The index alone is not enough, since ordinary Canon tags use the same numbers: 9 is both
        // "Owner name" and the "Record Mode" element. The name tells them apart.
        if (e.tag == index && e.name && std::strcmp(e.name, name) == 0 && e.value && e.size >= 2)
            return exifReadU16(e.value, bigEndian);
    }
    return -1;
}

void canonLens(ExifDirectory* group, const char* model, int bigEndian) {
    ExifTagEntry* e = findLensRecord(group, 13);
    if (!e) return;
    const int32_t lensType = canonSetting(group, 22, bigEndian);
    const int32_t shortFocal = canonSetting(group, 24, bigEndian);
    const int32_t longFocal = canonSetting(group, 23, bigEndian);
    int id = 0;
    // A missing setting (-1), 0 and 0xFFFF all count as no lens type, and the id is then read from
    // the raw record.
    if (lensType > 0 && lensType != 0xFFFF) {
        id = lensType;
    } else {
        int32_t at = 13;
        if (containsNoCase(model, "EOS 40D")) at = 215;
        else if (containsNoCase(model, "EOS 5D")) at = 152;
        else if (containsNoCase(model, "EOS-1Ds Mark III") || containsNoCase(model, "EOS-1D Mark III")) at = 274;
        // A record too short for the model's position has no id.
        if (e->value && at < e->size) id = e->value[at];
    }
    // A missing focal length is printed as 0 instead of the -1 marker.
    const int shortMm = shortFocal < 0 ? 0 : shortFocal, longMm = longFocal < 0 ? 0 : longFocal;
    char text[64];
    if (id) std::snprintf(text, sizeof text, "%d %d %d", shortMm, longMm, id);
    else std::snprintf(text, sizeof text, "%d %d", shortMm, longMm);
    makeText(e, text);
}

}  // namespace

void exifPostProcessMakerNotes(ExifDirectories* tree, int) {
    if (!tree) return;
    ExifDirectory* notes = findGroup(tree, kExifIfdMakerNote);
    if (!notes) return;
    const ExifDirectory* ifd0 = findGroup(tree, kExifIfd0);
    const char* make = entryText(ifd0, kTagMake, kTiffAscii);
    const char* model = entryText(ifd0, kTagModel, kTiffAscii);
    const char* modelId = entryText(notes, 16, kTiffLong);
    const bool nikon = containsNoCase(make, "nikon");
    const bool canon = containsNoCase(make, "canon");
    // Canon notes go on only without a model ID text or with one of at least 2^31: 2147483647
    // returns here, 2147483648 does not.
    if (!nikon && !(canon && (!modelId || std::strtoull(modelId, nullptr, 10) >= 2147483648ull))) return;
    // Both passes run for either maker; each returns early when its own lens record is absent.
    nikonLens(notes);
    canonLens(notes, model, tree->bigEndian);
}
